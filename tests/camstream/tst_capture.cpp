// Camera capture: the camera catalogue, opening and size requests, the capture loop with its
// failure count, frames that change size or format, and a real GStreamer/FFmpeg source.
#include "XController.h"
#include "XFilter.h"
#include "XVideoCapture.h"
#include "cameracatalog.h"
#include "logcapture.h"
#include "pipecamera.h"
#include "tempworkdir.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace {

QByteArray TestPipeline(int w, int h, const char* extra = "is-live=true pattern=ball")
{
    return QByteArray("videotestsrc ") + extra + " ! video/x-raw,width=" + QByteArray::number(w)
        + ",height=" + QByteArray::number(h) + ",framerate=25/1 ! videoconvert ! appsink";
}

// Sets QUORVEX_CAMERA for the lifetime of the object.
class CameraEnv
{
public:
    explicit CameraEnv(const QByteArray& source)
        : old(qgetenv(CameraCatalog::EnvVariable))
        , had(qEnvironmentVariableIsSet(CameraCatalog::EnvVariable))
    {
        qputenv(CameraCatalog::EnvVariable, source);
    }
    ~CameraEnv()
    {
        if (had)
            qputenv(CameraCatalog::EnvVariable, old);
        else
            qunsetenv(CameraCatalog::EnvVariable);
    }

private:
    QByteArray old;
    bool had;
};

// A scripted camera. Each script letter is one read: 'o' a frame, 'f' a failed read, 'e' an
// empty frame, 'h' a read that does not return until unhang(). After the script every read is
// `after`. Frames come from `frames` in turn (or a black frame of the reported size). With
// `openHangs` the open does not return until unhang() either, with `releaseHangs` the release.
// With `exclusive` the cameras of one Shared behave as V4L2 devices: camera N is busy (its open
// fails) while another FakeCamera holds it open.
class FakeCamera : public CameraDevice
{
public:
    struct Shared {
        std::mutex lock;
        std::string script;
        char after = 'o'; // what each read gives once the script is done
        size_t next = 0;
        std::vector<cv::Mat> frames;
        size_t nextFrame = 0;
        std::vector<std::pair<int, double>> sets;
        bool ignoreSize = false;
        double reportW = 640;
        double reportH = 480;
        bool openOk = true;
        bool openHangs = false;
        bool releaseHangs = false;
        bool exclusive = false;
        std::map<int, int> holders; // camera index -> devices holding it open
        std::atomic<int> opens { 0 };
        std::atomic<int> busyOpens { 0 }; // opens refused because another device held the camera
        std::atomic<int> reads { 0 };
        std::atomic<int> releases { 0 };
        std::condition_variable hangEnds;
        bool hung = true;
        // Lets every hanging call return (a read then fails).
        void unhang()
        {
            std::lock_guard<std::mutex> g(lock);
            hung = false;
            hangEnds.notify_all();
        }
        void hang(std::unique_lock<std::mutex>& g)
        {
            hangEnds.wait(g, [this] { return !hung; });
        }
    };

    explicit FakeCamera(std::shared_ptr<Shared> s)
        : sh(std::move(s))
    {
    }
    bool open(int camIndex) override
    {
        std::unique_lock<std::mutex> g(sh->lock);
        ++sh->opens;
        if (sh->openHangs)
            sh->hang(g);
        if (sh->exclusive && sh->holders[camIndex] > 0) {
            ++sh->busyOpens;
            return false;
        }
        opened = sh->openOk;
        if (opened) {
            index = camIndex;
            ++sh->holders[camIndex];
        }
        return opened;
    }
    bool openSource(const std::string&) override { return open(0); }
    bool isOpened() const override { return opened; }
    std::string exclusiveDeviceOf(int camIndex) const override
    {
        return sh->exclusive ? "fake camera " + std::to_string(camIndex) : std::string();
    }
    bool set(int prop, double value) override
    {
        std::lock_guard<std::mutex> g(sh->lock);
        sh->sets.emplace_back(prop, value);
        if (prop == cv::CAP_PROP_FRAME_WIDTH && !sh->ignoreSize)
            sh->reportW = value;
        if (prop == cv::CAP_PROP_FRAME_HEIGHT && !sh->ignoreSize)
            sh->reportH = value;
        return true;
    }
    double get(int prop) const override
    {
        std::lock_guard<std::mutex> g(sh->lock);
        if (prop == cv::CAP_PROP_FRAME_WIDTH)
            return sh->reportW;
        if (prop == cv::CAP_PROP_FRAME_HEIGHT)
            return sh->reportH;
        if (prop == cv::CAP_PROP_FPS)
            return 30;
        return 0;
    }
    bool grab() override
    {
        std::unique_lock<std::mutex> g(sh->lock);
        current = sh->next < sh->script.size() ? sh->script[sh->next++] : sh->after;
        ++sh->reads;
        if (current == 'h') {
            sh->hang(g);
            return false;
        }
        return current != 'f';
    }
    bool retrieve(cv::Mat& frame) override
    {
        std::lock_guard<std::mutex> g(sh->lock);
        if (current == 'e') {
            frame = cv::Mat();
            return true;
        }
        if (!sh->frames.empty())
            frame = sh->frames[sh->nextFrame++ % sh->frames.size()].clone();
        else
            frame = cv::Mat::zeros(static_cast<int>(sh->reportH), static_cast<int>(sh->reportW), CV_8UC3);
        return true;
    }
    void release() override
    {
        std::unique_lock<std::mutex> g(sh->lock);
        if (sh->releaseHangs)
            sh->hang(g);
        if (opened)
            --sh->holders[index];
        opened = false;
        ++sh->releases;
    }

private:
    std::shared_ptr<Shared> sh;
    bool opened = false;
    int index = -1;
    char current = 'o';
};

// Counts the camera's status signals on the camera thread.
struct StatusCounter {
    std::atomic<int> starts { 0 };
    std::atomic<int> failures { 0 };
    void attach(XVideoCapture* cap)
    {
        QObject::connect(
            cap, &XVideoCapture::videoProcStatus, cap,
            [this](int s) {
                if (s == XVideoCapture::START)
                    ++starts;
                else if (s == XVideoCapture::FAILED)
                    ++failures;
            },
            Qt::DirectConnection);
    }
};

// A camera on a simulated clock. Live, it makes a frame every `framePeriodUs`: a grab before
// the next frame waits for it, a grab after several frames gets the newest and the older ones
// are lost. Not live (a file), every grab gets the next frame at once. Each read costs a few
// milliseconds, varying from frame to frame (`slowRead` makes one read take longer); every
// sleep of the capture loop overshoots a little. After `frames` frames it stops counting.
struct SimShared {
    std::atomic<long long> clock { 1000000 };
    long long framePeriodUs = 40000;
    bool live = true;
    long long oversleepUs = 700;
    int slowRead = -1; // index of a read that takes `slowReadUs`
    long long slowReadUs = 0;
    int frames = 400;
    std::atomic<int> delivered { 0 };
    std::atomic<int> lost { 0 };
    std::vector<long long> grabTimes; // camera thread only, read after Stop
    long long lastIndex = 0;
};

class SimCamera : public CameraDevice
{
public:
    explicit SimCamera(std::shared_ptr<SimShared> s)
        : sh(std::move(s))
    {
        sh->lastIndex = sh->clock / sh->framePeriodUs;
    }
    bool open(int) override { return opened = true; }
    bool openSource(const std::string&) override { return open(0); }
    bool isOpened() const override { return opened; }
    bool set(int, double) override { return true; }
    double get(int prop) const override
    {
        if (prop == cv::CAP_PROP_FRAME_WIDTH)
            return 16;
        if (prop == cv::CAP_PROP_FRAME_HEIGHT)
            return 12;
        return 0;
    }
    bool grab() override
    {
        if (sh->delivered >= sh->frames) {
            QThread::msleep(1); // done: idle until stopped
            return true;
        }
        const int n = sh->delivered;
        long long now = sh->clock;
        sh->grabTimes.push_back(now);
        if (sh->live) {
            const long long next = sh->lastIndex + 1;
            if (now < next * sh->framePeriodUs) {
                now = next * sh->framePeriodUs; // waits for the next frame
                sh->lastIndex = next;
            } else {
                sh->lastIndex = now / sh->framePeriodUs; // the newest; older ones are gone
                sh->lost += int(sh->lastIndex - next);
            }
        }
        static const long long costs[] = { 2000, 7500, 3100, 5900, 2600, 4400, 6800, 3700 };
        now += n == sh->slowRead ? sh->slowReadUs : costs[n % 8];
        sh->clock = now;
        ++sh->delivered;
        return true;
    }
    bool retrieve(cv::Mat& frame) override
    {
        frame = cv::Mat(12, 16, CV_8UC3, cv::Scalar(1, 2, 3));
        return true;
    }
    void release() override { opened = false; }

private:
    std::shared_ptr<SimShared> sh;
    bool opened = false;
};

class SimCapture : public CXVideoCapture
{
public:
    explicit SimCapture(std::shared_ptr<SimShared> s)
        : CXVideoCapture(std::make_unique<SimCamera>(s))
        , sh(std::move(s))
    {
    }

protected:
    long long Clock() const override { return sh->clock; }
    void Pause(long long us) override { sh->clock += us + sh->oversleepUs; }

private:
    std::shared_ptr<SimShared> sh;
};

// A capture that is stopped at a chosen point of its loop: `stopAtClock` counts the loop's looks
// at its clock (one before each read, two after each picture), and the stop is requested at that
// look, from the camera thread itself. The look before the second read (4) is the moment between
// the loop's own stop check and its read.
class StopAtClockCapture : public CXVideoCapture
{
public:
    StopAtClockCapture(std::unique_ptr<CameraDevice> device, int stopAt)
        : CXVideoCapture(std::move(device))
        , stopAtClock(stopAt)
    {
    }

protected:
    long long Clock() const override
    {
        if (++clockLooks == stopAtClock)
            const_cast<StopAtClockCapture*>(this)->requestInterruption();
        return CXVideoCapture::Clock();
    }

private:
    const int stopAtClock;
    mutable std::atomic<int> clockLooks { 0 };
};

// A filter that always throws, as OpenCV does on a bad region.
class ThrowingFilter : public XFilter
{
public:
    bool Filter(cv::Mat*, cv::Mat*) override { throw cv::Exception(-215, "test", "Filter", __FILE__, __LINE__); }
};

// A filter that leaves its output untouched.
class NoOutputFilter : public XFilter
{
public:
    bool Filter(cv::Mat*, cv::Mat*) override { return true; }
};

std::vector<XData> Drain(XDataThread& q)
{
    std::vector<XData> items;
    for (XData d = q.Pop(); d.size > 0; d = q.Pop())
        items.push_back(std::move(d));
    return items;
}

void DropAll(std::vector<XData>& items)
{
    for (XData& d : items)
        d.Drop();
    items.clear();
}

// Playing time of a file as libavformat reads it (seconds); -1 when it cannot be opened.
double PlayableSeconds(const QString& path)
{
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return -1;
    double seconds = -1;
    if (avformat_find_stream_info(ic, nullptr) >= 0 && ic->duration > 0)
        seconds = ic->duration / double(AV_TIME_BASE);
    avformat_close_input(&ic);
    return seconds;
}

// Sets the camera's open and stall bounds for a test (the first picture's bound as the open's)
// and puts the defaults back.
struct CameraBounds {
    CameraBounds(int openMs, int stallMs)
    {
        XVideoCapture::Get(0)->openBoundMs = openMs;
        XVideoCapture::Get(0)->firstPictureBoundMs = openMs;
        XVideoCapture::Get(0)->stallBoundMs = stallMs;
    }
    ~CameraBounds()
    {
        XVideoCapture::Get(0)->openBoundMs = 10000;
        XVideoCapture::Get(0)->firstPictureBoundMs = 10000;
        XVideoCapture::Get(0)->stallBoundMs = 5000;
    }
};

// Waits until `done`, up to `ms`, without turning the event loop: statuses that the camera thread
// queues for the controller meanwhile stay queued.
bool WaitWithoutEvents(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(5);
    }
    return true;
}

} // namespace

class TestCapture : public QObject
{
    Q_OBJECT
private slots:
    void catalogueListsEnvironmentCameraFirst();
    void backendForSource_data();
    void backendForSource();
    void periodAndFourcc_data();
    void periodAndFourcc();
    void initRequestsSizeOnlyWhenDifferent_data();
    void initRequestsSizeOnlyWhenDifferent();
    void initRefusesOpenCameraAndFailedOpen();
    void failureCount_data();
    void failureCount();
    void pacingKeepsEveryFrameOfAPacedSource_data();
    void pacingKeepsEveryFrameOfAPacedSource();
    void slowFrameIsNotFollowedByABurst();
    void changingFramesNeverOverRead();
    void filterFailureDoesNotStopCapture();
    void gstreamerCameraDeliversSetSize_data();
    void gstreamerCameraDeliversSetSize();
    void cameraThatDoesNotAnswerFails_data();
    void cameraThatDoesNotAnswerFails();
    void openGivenUpSaysWhatHappened_data();
    void openGivenUpSaysWhatHappened();
    void reopenWaitsForTheEarlierRelease_data();
    void reopenWaitsForTheEarlierRelease();
    void stopBeforeAReadNeverWaitsForTheRelease();
    void refusedCameraSaysWhenItMayOpenAgain();
    void beginPreviewNeverWaitsForTheCamera();
    void staleStatusOfAnEarlierOpenIsIgnored_data();
    void staleStatusOfAnEarlierOpenIsIgnored();
    void stallMidRecordingKeepsThePlayableFile();
    void endingSourceReportsFailure_data();
    void endingSourceReportsFailure();
    void controllerReports101WhenSourceEnds();
};

void TestCapture::catalogueListsEnvironmentCameraFirst()
{
    {
        CameraEnv env(TestPipeline(320, 240));
        const QList<CameraCatalog::Entry> list = CameraCatalog::cameras();
        QVERIFY(!list.isEmpty());
        QCOMPARE(list.first().description, QString("QUORVEX_CAMERA"));
        QCOMPARE(list.first().source, QString::fromLatin1(TestPipeline(320, 240)));
        QCOMPARE(list.first().backend, CameraCatalog::GSTREAMER);
        QCOMPARE(CameraCatalog::descriptions().first(), QString("QUORVEX_CAMERA"));
        CameraCatalog::Entry e;
        QVERIFY(CameraCatalog::entryAt(0, &e));
        QVERIFY(!CameraCatalog::entryAt(-1, &e));
        QVERIFY(!CameraCatalog::entryAt(list.size(), &e));
    }
    qunsetenv(CameraCatalog::EnvVariable);
    for (const CameraCatalog::Entry& e : CameraCatalog::cameras())
        QVERIFY(e.description != "QUORVEX_CAMERA");
}

void TestCapture::backendForSource_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("backend");
    QTest::newRow("pipeline") << QString(TestPipeline(640, 480)) << int(CameraCatalog::GSTREAMER);
    QTest::newRow("file") << "clip.mp4" << int(CameraCatalog::FFMPEG);
    QTest::newRow("url") << "rtmp://127.0.0.1:19350/live/cam" << int(CameraCatalog::FFMPEG);
    QTest::newRow("device") << "/dev/video2" << int(CameraCatalog::V4L2);
}

void TestCapture::backendForSource()
{
    QFETCH(QString, source);
    QFETCH(int, backend);
    QCOMPARE(int(CameraCatalog::backendFor(source)), backend);
}

void TestCapture::periodAndFourcc_data()
{
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<QString>("fourcc");
    QTest::newRow("20 fps, 1280x720") << 20 << 50 << 1280 << 720 << "MJPG";
    QTest::newRow("30 fps, 1280x719") << 30 << 33 << 1280 << 719 << "YUY2";
    QTest::newRow("0 fps, 640x480") << 0 << 40 << 640 << 480 << "YUY2";
    QTest::newRow("-5 fps, 1920x1080") << -5 << 40 << 1920 << 1080 << "MJPG";
}

void TestCapture::periodAndFourcc()
{
    QFETCH(int, fps);
    QFETCH(int, period);
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(QString, fourcc);
    QCOMPARE(CXVideoCapture::PeriodMs(fps), period);
    const QByteArray f = fourcc.toLatin1();
    QCOMPARE(CXVideoCapture::FourccFor(w, h), cv::VideoWriter::fourcc(f[0], f[1], f[2], f[3]));
}

void TestCapture::initRequestsSizeOnlyWhenDifferent_data()
{
    QTest::addColumn<int>("reportW");
    QTest::addColumn<int>("reportH");
    QTest::addColumn<bool>("ignoresSize");
    QTest::addColumn<int>("sizeSets");
    QTest::addColumn<int>("expectW");
    QTest::addColumn<int>("expectH");
    QTest::newRow("already 1280x720") << 1280 << 720 << false << 0 << 1280 << 720;
    QTest::newRow("width differs") << 640 << 720 << false << 1 << 1280 << 720;
    QTest::newRow("both differ") << 640 << 480 << false << 2 << 1280 << 720;
    // A camera that keeps its own size: the size it really delivers is what is read back.
    QTest::newRow("camera ignores request") << 640 << 480 << true << 2 << 640 << 480;
}

void TestCapture::initRequestsSizeOnlyWhenDifferent()
{
    QFETCH(int, reportW);
    QFETCH(int, reportH);
    QFETCH(bool, ignoresSize);
    QFETCH(int, sizeSets);
    QFETCH(int, expectW);
    QFETCH(int, expectH);
    auto sh = std::make_shared<FakeCamera::Shared>();
    sh->reportW = reportW;
    sh->reportH = reportH;
    sh->ignoreSize = ignoresSize;
    CXVideoCapture cap(std::make_unique<FakeCamera>(sh));
    cap.set_width = 1280;
    cap.set_height = 720;
    cap.set_fps = 25;
    QVERIFY(cap.Init(0));
    int sets = 0;
    bool fourccSet = false;
    for (const auto& s : sh->sets) {
        if (s.first == cv::CAP_PROP_FRAME_WIDTH || s.first == cv::CAP_PROP_FRAME_HEIGHT)
            ++sets;
        if (s.first == cv::CAP_PROP_FOURCC) {
            fourccSet = true;
            QCOMPARE(int(s.second), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
        }
        QVERIFY(s.first != cv::CAP_PROP_FPS); // the frame rate is never set
    }
    QVERIFY(fourccSet);
    QCOMPARE(sets, sizeSets);
    QCOMPARE(cap.width, expectW);
    QCOMPARE(cap.height, expectH);
    QCOMPARE(cap.fps, 25); // pacing follows the request, not the camera's 30
    cap.Stop();
}

void TestCapture::initRefusesOpenCameraAndFailedOpen()
{
    auto sh = std::make_shared<FakeCamera::Shared>();
    CXVideoCapture cap(std::make_unique<FakeCamera>(sh));
    QVERIFY(cap.Init(0));
    QVERIFY(!cap.Init(0)); // already open: refused, and left open
    QCOMPARE(sh->releases.load(), 0);
    cap.Stop();
    QCOMPARE(sh->releases.load(), 1);
    QVERIFY(cap.Init(0)); // released by Stop, so it opens again
    cap.Stop();

    auto broken = std::make_shared<FakeCamera::Shared>();
    broken->openOk = false;
    CXVideoCapture none(std::make_unique<FakeCamera>(broken));
    QVERIFY(!none.Init(0));
}

void TestCapture::failureCount_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("failed");
    QTest::newRow("ok") << "ooo" << 0;
    QTest::newRow("3 failures") << "fffo" << 0;
    QTest::newRow("4 failures") << "ffffo" << 1;
    QTest::newRow("6 failures") << "ffffffo" << 3;
    QTest::newRow("good frame resets") << "fffofffo" << 0;
    QTest::newRow("empty frame resets") << "fffefffo" << 0;
}

void TestCapture::failureCount()
{
    QFETCH(QString, script);
    QFETCH(int, failed);
    auto sh = std::make_shared<FakeCamera::Shared>();
    sh->script = script.toStdString();
    CXVideoCapture cap(std::make_unique<FakeCamera>(sh));
    cap.set_fps = 200; // 5 ms period keeps the test short
    StatusCounter counter;
    counter.attach(&cap);
    QVERIFY(cap.Init(0));
    QVERIFY(cap.Start());
    QTRY_VERIFY_WITH_TIMEOUT(sh->reads.load() >= int(script.size()) + 2, 10000);
    cap.Stop();
    QVERIFY(cap.isFinished());
    QCOMPARE(counter.starts.load(), 1);
    QCOMPARE(counter.failures.load(), failed);
    cap.Clear();
}

void TestCapture::pacingKeepsEveryFrameOfAPacedSource_data()
{
    QTest::addColumn<int>("cameraFps");
    QTest::addColumn<int>("pacedFps");
    QTest::addColumn<bool>("everyFrame");
    QTest::newRow("25 fps camera, paced at 25") << 25 << 25 << true;
    QTest::newRow("30 fps camera, paced at 30") << 30 << 30 << true;
    QTest::newRow("24 fps camera, paced at 24") << 24 << 24 << true;
    // Pacing takes the requested rate from a faster camera: about every other frame.
    QTest::newRow("50 fps camera, paced at 25") << 50 << 25 << false;
}

void TestCapture::pacingKeepsEveryFrameOfAPacedSource()
{
    // Reads that cost between 2 and 7.5 ms and sleeps that overshoot by 0.7 ms: a loop that
    // paced each frame from its own start would fall behind the camera now and then and lose a
    // frame.
    QFETCH(int, cameraFps);
    QFETCH(int, pacedFps);
    QFETCH(bool, everyFrame);
    auto sh = std::make_shared<SimShared>();
    sh->framePeriodUs = 1000000 / cameraFps;
    SimCapture cap(sh);
    cap.set_width = 16;
    cap.set_height = 12;
    cap.set_fps = pacedFps;
    QVERIFY(cap.Init(0));
    QVERIFY(cap.Start());
    QTRY_VERIFY_WITH_TIMEOUT(sh->delivered.load() >= sh->frames, 10000);
    cap.Stop();
    if (everyFrame) {
        QCOMPARE(sh->lost.load(), 0);
    } else {
        const int expectLost = sh->frames * (cameraFps - pacedFps) / pacedFps;
        QVERIFY2(qAbs(sh->lost.load() - expectLost) <= sh->frames / 20, qPrintable(QString::number(sh->lost.load())));
    }
    std::vector<XData> items = Drain(cap);
    QVERIFY(!items.empty());
    for (size_t i = 1; i < items.size(); ++i)
        QVERIFY(items[i].opt > items[i - 1].opt); // stamped with the loop's clock, increasing
    DropAll(items);
    cap.Clear();
}

void TestCapture::slowFrameIsNotFollowedByABurst()
{
    // A source that is never waited for (a file): the loop alone paces it. One read takes
    // three periods; the grabs after it keep a full period apart, with no burst to catch up.
    auto sh = std::make_shared<SimShared>();
    sh->live = false;
    sh->slowRead = 20;
    sh->slowReadUs = 120000;
    sh->frames = 60;
    SimCapture cap(sh);
    cap.set_width = 16;
    cap.set_height = 12;
    cap.set_fps = 25;
    QVERIFY(cap.Init(0));
    QVERIFY(cap.Start());
    QTRY_VERIFY_WITH_TIMEOUT(sh->delivered.load() >= sh->frames, 10000);
    cap.Stop();
    const std::vector<long long>& t = sh->grabTimes;
    QCOMPARE(int(t.size()), sh->frames);
    for (size_t i = 1; i < t.size(); ++i) {
        const long long gap = t[i] - t[i - 1];
        if (int(i) == sh->slowRead + 1)
            QVERIFY(gap >= sh->slowReadUs); // the slow read itself, with no sleep after it
        else
            QVERIFY2(gap >= 40000, qPrintable(QString("grab %1 only %2 us after the one before").arg(i).arg(gap)));
    }
    // Over the whole run the rate is the requested one (the slow read aside).
    const long long span = t.back() - t.front() - sh->slowReadUs;
    QVERIFY(span / (long long)(t.size() - 2) <= 40000 + sh->oversleepUs + 1000);
    cap.Clear();
}

void TestCapture::changingFramesNeverOverRead()
{
    // The camera changes size and format under way, and sends empty frames: every queued
    // frame is still exactly width x height BGR, with the picture scaled or converted.
    auto sh = std::make_shared<FakeCamera::Shared>();
    sh->reportW = 320;
    sh->reportH = 240;
    sh->frames.push_back(cv::Mat(240, 320, CV_8UC3, cv::Scalar(10, 20, 30)));
    sh->frames.push_back(cv::Mat(480, 640, CV_8UC3, cv::Scalar(40, 50, 60))); // bigger
    sh->frames.push_back(cv::Mat(100, 160, CV_8UC3, cv::Scalar(70, 80, 90))); // smaller
    sh->frames.push_back(cv::Mat(240, 320, CV_8UC1, cv::Scalar(128))); // grey
    sh->frames.push_back(cv::Mat(240, 320, CV_8UC4, cv::Scalar(1, 2, 3, 255))); // with alpha
    sh->frames.push_back(cv::Mat(240, 320, CV_16UC3, cv::Scalar(200, 100, 50))); // 16 bit
    sh->script = "oeoeoooo";
    sh->after = 'e'; // then nothing more, so the queue keeps what came
    CXVideoCapture cap(std::make_unique<FakeCamera>(sh));
    cap.set_width = 320;
    cap.set_height = 240;
    cap.set_fps = 200;
    QVERIFY(cap.Init(0));
    QVERIFY(cap.Start());
    QTRY_VERIFY_WITH_TIMEOUT(sh->reads.load() >= 14, 10000);
    cap.Stop();
    std::vector<XData> items = Drain(cap);
    QCOMPARE(items.size(), size_t(6));
    QList<cv::Vec3b> firstPixels;
    for (const XData& d : items) {
        QCOMPARE(d.size, 320 * 240 * 3);
        const cv::Mat m(240, 320, CV_8UC3, d.data);
        firstPixels.append(m.at<cv::Vec3b>(120, 160));
    }
    QCOMPARE(firstPixels[0], cv::Vec3b(10, 20, 30));
    QCOMPARE(firstPixels[1], cv::Vec3b(40, 50, 60));
    QCOMPARE(firstPixels[2], cv::Vec3b(70, 80, 90));
    QCOMPARE(firstPixels[3], cv::Vec3b(128, 128, 128));
    QCOMPARE(firstPixels[4], cv::Vec3b(1, 2, 3));
    QCOMPARE(firstPixels[5], cv::Vec3b(200, 100, 50));
    DropAll(items);
    XData last = cap.GetLast();
    QCOMPARE(last.size, 320 * 240 * 3);
    last.Drop();
    cap.Clear();
}

void TestCapture::filterFailureDoesNotStopCapture()
{
    auto sh = std::make_shared<FakeCamera::Shared>();
    sh->reportW = 64;
    sh->reportH = 48;
    sh->frames.push_back(cv::Mat(48, 64, CV_8UC3, cv::Scalar(5, 6, 7)));
    CXVideoCapture cap(std::make_unique<FakeCamera>(sh));
    cap.set_width = 64;
    cap.set_height = 48;
    cap.set_fps = 200;
    ThrowingFilter throwing;
    NoOutputFilter silent;
    cap.AddFilter(&throwing);
    cap.AddFilter(&silent);
    QVERIFY(cap.Init(0));
    QVERIFY(cap.Start());
    QTRY_VERIFY_WITH_TIMEOUT(cap.Count() >= 5, 10000);
    QVERIFY(cap.isRunning());
    cap.Stop();
    std::vector<XData> items = Drain(cap);
    for (const XData& d : items) {
        QCOMPARE(d.size, 64 * 48 * 3);
        QCOMPARE(d.data[0], char(5)); // the unfiltered picture passes on
    }
    DropAll(items);
    cap.ClearFilter();
    cap.Clear();
}

// A pipeline stands in for a camera that offers every size: it delivers the size asked for,
// whatever size its caps name (the run command's source names 1280x720).
void TestCapture::gstreamerCameraDeliversSetSize_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::newRow("320x240") << TestPipeline(320, 240) << 320 << 240;
    QTest::newRow("640x480") << TestPipeline(640, 480) << 640 << 480;
    QTest::newRow("1280x720 source asked for 640x480") << TestPipeline(1280, 720) << 640 << 480;
    QTest::newRow("1280x720 source asked for 1920x1080") << TestPipeline(1280, 720) << 1920 << 1080;
    QTest::newRow("no size named, asked for 720x576")
        << QByteArray("videotestsrc is-live=true pattern=ball ! videoconvert ! appsink") << 720 << 576;
}

void TestCapture::gstreamerCameraDeliversSetSize()
{
    QFETCH(QByteArray, source);
    QFETCH(int, w);
    QFETCH(int, h);
    CameraEnv env(source);
    CXVideoCapture cap;
    cap.set_width = w;
    cap.set_height = h;
    cap.set_fps = 25;
    StatusCounter counter;
    counter.attach(&cap);
    QVERIFY(cap.Init(0));
    QCOMPARE(cap.width, w);
    QCOMPARE(cap.height, h);
    QVERIFY(cap.Start());
    QTRY_VERIFY_WITH_TIMEOUT(cap.Count() >= 5, 10000);
    cap.Stop();
    QCOMPARE(counter.starts.load(), 1);
    QCOMPARE(counter.failures.load(), 0);
    std::vector<XData> items = Drain(cap);
    QVERIFY(items.size() >= 5u);
    long long previous = -1;
    bool moving = false;
    for (size_t i = 0; i < items.size(); ++i) {
        QCOMPARE(items[i].size, w * h * 3);
        QVERIFY(items[i].opt > previous); // capture times increase
        previous = items[i].opt;
        if (i > 0 && memcmp(items[i].data, items[0].data, size_t(items[i].size)) != 0)
            moving = true;
    }
    QVERIFY(moving); // the ball moves: these are live frames, not one frame repeated
    DropAll(items);
    // Stop released the camera: it opens again.
    QVERIFY(cap.Init(0));
    cap.Stop();
    cap.Clear();
}

void TestCapture::cameraThatDoesNotAnswerFails_data()
{
    QTest::addColumn<bool>("openHangs");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QChar>("after");
    QTest::addColumn<int>("starts");
    QTest::newRow("open never returns") << true << "" << QChar('o') << 0;
    QTest::newRow("first read never returns") << false << "h" << QChar('o') << 0;
    QTest::newRow("reads stop returning") << false << "oooh" << QChar('o') << 1;
    QTest::newRow("reads bring no picture") << false << "ooo" << QChar('e') << 1;
}

void TestCapture::cameraThatDoesNotAnswerFails()
{
    QFETCH(bool, openHangs);
    QFETCH(QString, script);
    QFETCH(QChar, after);
    QFETCH(int, starts);
    auto sh = std::make_shared<FakeCamera::Shared>();
    sh->openHangs = openHangs;
    sh->script = script.toStdString();
    sh->after = after.toLatin1();
    CXVideoCapture cap(std::make_unique<FakeCamera>(sh));
    cap.set_fps = 200;
    cap.openBoundMs = 600;
    cap.firstPictureBoundMs = 600;
    cap.stallBoundMs = 300;
    StatusCounter counter;
    counter.attach(&cap);
    QElapsedTimer t;
    t.start();
    // The caller never waits for the camera: with an open that never returns, a start that
    // waited for it could only come back false, after the open bound.
    QVERIFY(cap.StartOpen(0));
    QTRY_VERIFY_WITH_TIMEOUT(counter.failures.load() >= 1, 10000);
    // The failure comes from the bounds, not from the test's own patience.
    QVERIFY2(t.elapsed() < 8000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(counter.starts.load(), starts);
    // Never held up by a call that does not return: a stop that waited for it would give up
    // only after its own bound and leave the thread running.
    cap.Stop();
    QVERIFY(cap.isFinished());
    if (openHangs || script.contains('h')) {
        QVERIFY(!cap.Init(0)); // the device is still held by the call given up on
        sh->unhang();
        // That call releases the device where it ran; then the camera opens again.
        QTRY_COMPARE_WITH_TIMEOUT(sh->releases.load(), 1, 5000);
        sh->openHangs = false;
        bool reopened = false;
        QTRY_VERIFY_WITH_TIMEOUT(reopened || (reopened = cap.Init(0)), 5000);
        cap.Stop();
    }
    cap.Clear();
}

// An open that does not come back is given up either by its bound or early, by a stop: the log
// line says which, with the time it really took.
void TestCapture::openGivenUpSaysWhatHappened_data()
{
    QTest::addColumn<int>("openBoundMs");
    QTest::addColumn<bool>("stopEarly");
    QTest::addColumn<QString>("what");
    QTest::newRow("stopped while opening") << 60000 << true << "given up after";
    QTest::newRow("open bound reached") << 300 << false << "timed out: no answer after";
}

void TestCapture::openGivenUpSaysWhatHappened()
{
    QFETCH(int, openBoundMs);
    QFETCH(bool, stopEarly);
    QFETCH(QString, what);
    auto sh = std::make_shared<FakeCamera::Shared>();
    sh->openHangs = true;
    CXVideoCapture cap(std::make_unique<FakeCamera>(sh));
    cap.openBoundMs = openBoundMs;
    StatusCounter counter;
    counter.attach(&cap);
    LogCapture log;
    QElapsedTimer t;
    t.start();
    QVERIFY(cap.StartOpen(0));
    QTRY_COMPARE_WITH_TIMEOUT(sh->opens.load(), 1, 10000);
    if (stopEarly)
        cap.Stop();
    else
        QTRY_VERIFY_WITH_TIMEOUT(counter.failures.load() >= 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(log.anyContains("cam open failed! "), 10000);
    const long long spent = t.elapsed();
    const QStringList lines = log.lines().filter("cam open failed! ");
    QCOMPARE(lines.size(), 1);
    const QString line = lines.first();
    QVERIFY2(line.contains(what), qPrintable(line));
    const QRegularExpressionMatch m = QRegularExpression("after (\\d+) ms").match(line);
    QVERIFY2(m.hasMatch(), qPrintable(line));
    const long long said = m.captured(1).toLongLong();
    // (The two clocks may round a millisecond apart.)
    QVERIFY2(said <= spent + 2, qPrintable(line + " / " + QString::number(spent)));
    if (!stopEarly)
        QVERIFY2(said >= openBoundMs, qPrintable(line));
    QCOMPARE(counter.failures.load(), stopEarly ? 0 : 1); // a stop is no camera failure
    cap.Stop();
    sh->unhang();
    QTRY_COMPARE_WITH_TIMEOUT(sh->releases.load(), 1, 10000);
    cap.Clear();
}

// A stop leaves the release of the device to the background when a call still holds it (a read
// given up on, a release slower than its bound). A V4L2 device is busy until then: an open of
// the same camera waits for that release (bounded), another camera opens at once.
void TestCapture::reopenWaitsForTheEarlierRelease_data()
{
    QTest::addColumn<QString>("hangIn"); // the call that keeps the old device: "read" or "release"
    QTest::addColumn<int>("reopen"); // camera opened after the stop
    QTest::addColumn<int>("releaseWaitMs");
    QTest::addColumn<bool>("releaseEnds"); // the old release ends once the new open waits for it
    QTest::addColumn<bool>("opens");
    QTest::newRow("read given up on, same camera") << "read" << 0 << 60000 << true << true;
    QTest::newRow("slow release, same camera") << "release" << 0 << 60000 << true << true;
    // The wait is bounded: then the open goes ahead, and fails as the busy device makes it.
    QTest::newRow("release that never ends, same camera") << "release" << 0 << 300 << false << false;
    QTest::newRow("read given up on, another camera") << "read" << 1 << 60000 << false << true;
}

void TestCapture::reopenWaitsForTheEarlierRelease()
{
    QFETCH(QString, hangIn);
    QFETCH(int, reopen);
    QFETCH(int, releaseWaitMs);
    QFETCH(bool, releaseEnds);
    QFETCH(bool, opens);
    auto sh = std::make_shared<FakeCamera::Shared>();
    sh->exclusive = true;
    sh->script = hangIn == "read" ? "oh" : "";
    sh->after = 'o';
    sh->releaseHangs = hangIn == "release";
    CXVideoCapture cap([sh] { return std::make_unique<FakeCamera>(sh); });
    cap.set_fps = 100;
    cap.openBoundMs = 3000; // also the bound of a release at the stop
    cap.firstPictureBoundMs = 60000;
    cap.stallBoundMs = 60000;
    cap.releaseWaitMs = releaseWaitMs;
    StatusCounter counter;
    counter.attach(&cap);
    QVERIFY(cap.StartOpen(0));
    QTRY_COMPARE_WITH_TIMEOUT(counter.starts.load(), 1, 10000);
    if (hangIn == "read")
        QTRY_VERIFY_WITH_TIMEOUT(sh->reads.load() >= 2, 10000); // the second read hangs
    cap.Stop();
    QVERIFY(cap.isFinished());
    QCOMPARE(sh->releases.load(), 0); // the old device is still held, by a call left running
    QCOMPARE(sh->opens.load(), 1);

    LogCapture log;
    QVERIFY(cap.StartOpen(reopen));
    if (releaseEnds) {
        QTRY_VERIFY_WITH_TIMEOUT(log.anyContains("waiting for the release"), 10000);
        QCOMPARE(sh->opens.load(), 1); // not tried while the old device is held
        sh->unhang();
    }
    if (opens)
        QTRY_COMPARE_WITH_TIMEOUT(counter.starts.load(), 2, 10000);
    else
        QTRY_COMPARE_WITH_TIMEOUT(counter.failures.load(), 1, 10000);
    QCOMPARE(sh->opens.load(), 2);
    QCOMPARE(sh->busyOpens.load(), opens ? 0 : 1);
    QCOMPARE(log.anyContains("waiting for the release"), reopen == 0);
    if (!opens)
        QVERIFY(log.anyContains("still not released after"));
    cap.Stop();
    sh->unhang();
    // Both devices end released (a device whose open failed holds nothing).
    QTRY_COMPARE_WITH_TIMEOUT(sh->releases.load(), opens ? 2 : 1, 10000);
    cap.Clear();
}

// A stop that comes between the capture loop's own stop check and its next read: the read is not
// begun, and the device's release, which never returns here, holds up neither the camera thread
// (beyond the release's bound) nor, later, the capture's destruction. The release left running
// ends by itself, on the device it still has, once it returns.
void TestCapture::stopBeforeAReadNeverWaitsForTheRelease()
{
    auto sh = std::make_shared<FakeCamera::Shared>();
    sh->releaseHangs = true;
    QElapsedTimer t;
    {
        StopAtClockCapture cap(std::make_unique<FakeCamera>(sh), 4);
        cap.set_fps = 100;
        // The open and the first picture have all the time a loaded machine may need: only the
        // release is meant to run out of time here.
        cap.openBoundMs = 60000;
        cap.firstPictureBoundMs = 60000;
        cap.stallBoundMs = 60000;
        StatusCounter counter;
        counter.attach(&cap);
        LogCapture log;
        QVERIFY(cap.Init(0));
        cap.openBoundMs = 300; // from here on only the bound of the release at the stop
        t.start();
        QVERIFY(cap.Start());
        // The thread ends by itself: the stop came from inside; nothing joins the release.
        QTRY_VERIFY_WITH_TIMEOUT(cap.isFinished(), 8000);
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(counter.starts.load(), 1);
        QCOMPARE(sh->reads.load(), 1); // the second read was withdrawn before it began
        QCOMPARE(sh->releases.load(), 0); // still in the release
        QVERIFY(log.anyContains("camera release did not return within 300 ms"));
        cap.Stop();
        QVERIFY(cap.isFinished());
        cap.Clear();
        t.restart();
    } // destroyed while its device's release still hangs
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
    sh->unhang();
    QTRY_COMPARE_WITH_TIMEOUT(sh->releases.load(), 1, 5000);
}

// Two stops whose release does not come back leave two calls given up on, and the camera refuses
// to open (a further thread would only pile up in the hanging device). Once they return, the
// capture says so, once for the refusal, and the camera opens again.
void TestCapture::refusedCameraSaysWhenItMayOpenAgain()
{
    auto sh = std::make_shared<FakeCamera::Shared>();
    sh->releaseHangs = true;
    CXVideoCapture cap([sh] { return std::make_unique<FakeCamera>(sh); });
    cap.set_fps = 100;
    cap.openBoundMs = 300; // the bound of a release at a stop
    cap.firstPictureBoundMs = 60000;
    cap.stallBoundMs = 60000;
    StatusCounter counter;
    counter.attach(&cap);
    std::atomic<int> released { 0 };
    QObject::connect(&cap, &XVideoCapture::deviceReleased, &cap, [&released] { ++released; }, Qt::DirectConnection);
    for (int start = 1; start <= 2; ++start) {
        QVERIFY(cap.StartOpen(0));
        QTRY_COMPARE_WITH_TIMEOUT(counter.starts.load(), start, 10000);
        cap.Stop(); // the release hangs: left to the background
        QVERIFY(cap.isFinished());
    }
    QCOMPARE(sh->releases.load(), 0);
    {
        LogCapture log;
        QVERIFY(!cap.StartOpen(0));
        QVERIFY(log.anyContains("the camera is still held by calls that did not return"));
    }
    QCOMPARE(released.load(), 0); // not while both calls hang
    sh->unhang();
    QTRY_COMPARE_WITH_TIMEOUT(sh->releases.load(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(released.load(), 1, 10000);
    QVERIFY(cap.StartOpen(0));
    QTRY_COMPARE_WITH_TIMEOUT(counter.starts.load(), 3, 10000);
    QCOMPARE(counter.failures.load(), 0);
    cap.Stop();
    QCOMPARE(sh->releases.load(), 3);
    QCOMPARE(released.load(), 1); // said once per refusal
    cap.Clear();
}

void TestCapture::beginPreviewNeverWaitsForTheCamera()
{
    CameraBounds bounds(800, 5000);
    TempWorkDir dir;
    PipeCamera silent(dir.filePath("cam"));
    CameraEnv env(silent.pipeline());
    XController* ctl = XController::Get(0);
    QSignalSpy spy(ctl, &XController::sigStatus);
    ctl->camIndex = 0;
    ctl->camSetting = EncSetting { 25, 0.1, PipeCamera::W, PipeCamera::H };
    int ticks = 0; // timer ticks seen while the camera opens
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&ticks, ctl] {
        if (ctl->getStatus() == XController::CHANGING)
            ++ticks;
    });
    tick.start(20);
    QElapsedTimer t;
    t.start();
    // The pipe has no writer, so the open never returns: a start that waited for it could only
    // come back false, after the open bound.
    QVERIFY(ctl->BeginPreview());
    QCOMPARE(int(ctl->getStatus()), int(XController::CHANGING));
    QVERIFY(!ctl->BeginPreview()); // a second start does not stack up behind the first
    QTRY_VERIFY_WITH_TIMEOUT(spy.contains(QVariantList { 101 }), 10000);
    QVERIFY2(t.elapsed() < 8000, qPrintable(QString::number(t.elapsed()))); // from the 800 ms bound
    QVERIFY(ticks >= 3); // the event loop kept turning while the camera opened
    QVERIFY(!spy.contains(QVariantList { 100 }));
    QCOMPARE(int(ctl->getStatus()), int(XController::IDLE));
    // The reconnect tries again with a fresh device; threads stuck in a hanging camera do not pile
    // up: with two of them waiting, a further start is refused at once.
    spy.clear();
    // (Each start names its camera, as the record page does; a refused one forgets it.)
    bool again = false;
    QTRY_VERIFY_WITH_TIMEOUT(again || (ctl->camIndex = 0, again = ctl->BeginPreview()), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(spy.contains(QVariantList { 101 }), 10000);
    // Refused for the stuck threads, not merely because the camera thread is still on its way out.
    QTRY_VERIFY_WITH_TIMEOUT(XVideoCapture::Get(0)->isFinished(), 10000);
    LogCapture log;
    ctl->camIndex = 0;
    QVERIFY(!ctl->BeginPreview());
    QVERIFY(log.anyContains("the camera is still held by calls that did not return"));
    QCOMPARE(int(ctl->getStatus()), int(XController::IDLE));
    silent.finish(); // the opens given up on return and end

    // A source that delivers: its first picture makes the preview (with time enough to open on
    // a loaded machine).
    XVideoCapture::Get(0)->openBoundMs = 30000;
    spy.clear();
    CameraEnv live(TestPipeline(PipeCamera::W, PipeCamera::H));
    bool opening = false;
    QTRY_VERIFY_WITH_TIMEOUT(opening || (ctl->camIndex = 0, opening = ctl->BeginPreview()), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(spy.contains(QVariantList { 100 }), 10000);
    QCOMPARE(int(ctl->getStatus()), int(XController::PREVIEW));
    ctl->StopPreview();
}

// A status the camera thread of an earlier open sent just before that open was stopped reaches
// the controller only after the next open has begun. It is no outcome of the new open: a first
// picture does not make the preview while the new camera still opens, a failure does not tear
// the new open down, and neither reaches the record page (sigStatus).
void TestCapture::staleStatusOfAnEarlierOpenIsIgnored_data()
{
    QTest::addColumn<int>("earlierStatus");
    QTest::newRow("first picture of the earlier open") << int(XVideoCapture::START);
    QTest::newRow("failure of the earlier open") << int(XVideoCapture::FAILED);
}

void TestCapture::staleStatusOfAnEarlierOpenIsIgnored()
{
    QFETCH(int, earlierStatus);
    CameraBounds bounds(30000, 5000); // time enough to open on a loaded machine
    TempWorkDir dir;
    PipeCamera later(dir.filePath("cam"));
    XController* ctl = XController::Get(0);
    XVideoCapture* cam = XVideoCapture::Get(0);
    const auto stopAtEnd = qScopeGuard([ctl] { ctl->StopPreview(); });
    ctl->camSetting = EncSetting { 25, 0.1, PipeCamera::W, PipeCamera::H };
    // What the camera thread sends, counted where it is sent.
    std::atomic<int> sent[2] = { { 0 }, { 0 } };
    QObject sendWatch;
    connect(
        cam, &XVideoCapture::videoProcStatus, &sendWatch, [&sent](int st) { ++sent[st == XVideoCapture::START ? 0 : 1]; },
        Qt::DirectConnection);
    QSignalSpy spy(ctl, &XController::sigStatus);

    // The earlier open: a camera that delivers (its first picture), or one that does not exist.
    {
        CameraEnv earlier(TestPipeline(PipeCamera::W, PipeCamera::H));
        ctl->camIndex = earlierStatus == XVideoCapture::START ? 0 : 7;
        QVERIFY(ctl->BeginPreview());
        QVERIFY(WaitWithoutEvents([&] { return sent[earlierStatus == XVideoCapture::START ? 0 : 1] > 0; }, 20000));
    }
    QCOMPARE(spy.count(), 0); // still queued for the controller
    ctl->StopPreview();
    QCOMPARE(int(ctl->getStatus()), int(XController::IDLE));

    // The next open: a camera whose open does not end before the test lets it deliver.
    CameraEnv env(later.pipeline());
    ctl->camIndex = 0;
    QVERIFY(ctl->BeginPreview());
    QCOMPARE(int(ctl->getStatus()), int(XController::CHANGING));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(int(ctl->getStatus()), int(XController::CHANGING));
    QVERIFY(cam->isRunning()); // still opening: not torn down
    QCOMPARE(spy.count(), 0);

    // Its own first picture makes the preview, reported once.
    later.deliver(250);
    QTRY_VERIFY_WITH_TIMEOUT(spy.contains(QVariantList { 100 }), 20000);
    QCOMPARE(int(ctl->getStatus()), int(XController::PREVIEW));
    QCOMPARE(spy.count(), 1);
}

void TestCapture::stallMidRecordingKeepsThePlayableFile()
{
    CameraBounds bounds(30000, 700); // only the stall is meant to fail
    TempWorkDir dir;
    PipeCamera stalling(dir.filePath("cam"));
    CameraEnv env(stalling.pipeline());
    stalling.deliver(50); // two seconds of pictures, then silence without an error
    XController* ctl = XController::Get(0);
    ctl->setEnableAudio(false);
    QSignalSpy spy(ctl, &XController::sigStatus);
    ctl->camIndex = 0;
    ctl->camSetting = EncSetting { 25, 0.1, PipeCamera::W, PipeCamera::H };
    ctl->set_gopinsecond = 1;
    QVERIFY(ctl->StartPreview());
    const QString file = dir.filePath("stall.mp4");
    ctl->setSFilename(file.toStdString());
    QVERIFY(ctl->StartRecord("{}"));
    QVERIFY(ctl->StartProcess());
    QTRY_VERIFY_WITH_TIMEOUT(stalling.written.load() == 50, 10000);
    QElapsedTimer t;
    t.start();
    QTRY_VERIFY_WITH_TIMEOUT(spy.contains(QVariantList { 101 }), 5000);
    QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
    // What the record page does on 101: the recording ends with what it has, the preview closes.
    ctl->StopRecord();
    ctl->StopPreview();
    ctl->setEnableAudio(true);
    stalling.finish();
    const double seconds = PlayableSeconds(file);
    QVERIFY2(seconds >= 1.0, qPrintable(QString::number(seconds)));
}

void TestCapture::endingSourceReportsFailure_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("gstreamer pipeline") << "gst";
    QTest::newRow("file through ffmpeg") << "file";
}

void TestCapture::endingSourceReportsFailure()
{
    QFETCH(QString, kind);
    TempWorkDir dir;
    QByteArray source;
    if (kind == "gst") {
        source = TestPipeline(160, 120, "num-buffers=8");
    } else {
        const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
        if (ffmpeg.isEmpty())
            QSKIP("ffmpeg is not installed");
        QProcess p;
        p.start(ffmpeg, { "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25",
                            "-frames:v", "8", "-pix_fmt", "yuv420p", dir.filePath("clip.mp4") });
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        source = dir.filePath("clip.mp4").toLocal8Bit();
    }
    CameraEnv env(source);
    CXVideoCapture cap;
    cap.set_width = 160;
    cap.set_height = 120;
    cap.set_fps = 50;
    StatusCounter counter;
    counter.attach(&cap);
    QVERIFY(cap.Init(0));
    QVERIFY(cap.Start());
    QTRY_VERIFY_WITH_TIMEOUT(counter.failures.load() >= 1, 15000);
    cap.Stop();
    std::vector<XData> items = Drain(cap);
    QVERIFY(items.size() >= 5u); // the frames before the end arrived
    for (const XData& d : items)
        QCOMPARE(d.size, 160 * 120 * 3);
    DropAll(items);
    cap.Clear();
}

void TestCapture::controllerReports101WhenSourceEnds()
{
    CameraEnv env(TestPipeline(160, 120, "num-buffers=10"));
    XController* ctl = XController::Get(0);
    QSignalSpy spy(ctl, &XController::sigStatus);
    ctl->camIndex = 0;
    ctl->camSetting.width = 160;
    ctl->camSetting.height = 120;
    ctl->camSetting.fps = 25;
    ctl->camSetting.quality = 0.1;
    QVERIFY(ctl->StartPreview());
    QTRY_VERIFY_WITH_TIMEOUT(spy.contains(QVariantList { 101 }), 15000);
    QVERIFY(spy.contains(QVariantList { 100 }));
    ctl->StopPreview();
}

QTEST_MAIN(TestCapture)
#include "tst_capture.moc"
