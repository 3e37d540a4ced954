#include "XVideoCapture.h"
#include "XFilter.h"
#include "cameracatalog.h"
#include "reservedhost.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <QDebug>
#include <QRegularExpression>
#include <QSize>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// True (with one log line) when the source is a URL of a reserved host, or a pipeline that
// names one (rtspsrc location=..., uridecodebin uri=...): such a source fails at once instead
// of asking the name server.
bool NamesReservedHost(const std::string& source)
{
    static const QRegularExpression url(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://[^\\s!\"']+"));
    QRegularExpressionMatchIterator it = url.globalMatch(QString::fromStdString(source));
    while (it.hasNext()) {
        if (refuseReservedHost(hostOfUrl(it.next().captured(0))))
            return true;
    }
    return false;
}

// OpenCV's video capture, opened through the camera catalogue.
class OpenCvCameraDevice : public CameraDevice
{
public:
    void requestSize(int width, int height) override { requested = QSize(width, height); }
    bool open(int camIndex) override
    {
        CameraCatalog::Entry entry;
        if (!CameraCatalog::entryAt(camIndex, &entry)) {
            qWarning() << "no camera with index" << camIndex;
            return false;
        }
        // A pipeline standing in for a camera delivers the size asked for.
        if (entry.backend == CameraCatalog::GSTREAMER)
            entry.source = CameraCatalog::sizedPipeline(entry.source, requested);
        return openWith(entry.source.toStdString(), entry.backend);
    }
    bool openSource(const std::string& source) override
    {
        return openWith(source, CameraCatalog::backendFor(QString::fromStdString(source)));
    }
    bool isOpened() const override { return cap.isOpened(); }
    std::string exclusiveDeviceOf(int camIndex) const override
    {
        CameraCatalog::Entry entry;
        if (!CameraCatalog::entryAt(camIndex, &entry) || entry.backend != CameraCatalog::V4L2)
            return {};
        return entry.source.toStdString();
    }
    std::string exclusiveDeviceOfSource(const std::string& source) const override
    {
        return CameraCatalog::backendFor(QString::fromStdString(source)) == CameraCatalog::V4L2 ? source
                                                                                               : std::string();
    }
    bool set(int prop, double value) override { return cap.set(prop, value); }
    double get(int prop) const override { return cap.get(prop); }
    bool grab() override { return cap.grab(); }
    bool retrieve(cv::Mat& frame) override { return cap.retrieve(frame); }
    void release() override { cap.release(); }

private:
    cv::VideoCapture cap;
    QSize requested;

    bool openWith(const std::string& source, CameraCatalog::Backend backend)
    {
        int api = cv::CAP_V4L2;
        if (backend == CameraCatalog::GSTREAMER)
            api = cv::CAP_GSTREAMER;
        else if (backend == CameraCatalog::FFMPEG)
            api = cv::CAP_FFMPEG;
        if (backend != CameraCatalog::V4L2 && NamesReservedHost(source))
            return false;
        try {
            return cap.open(source, api);
        } catch (const std::exception& e) {
            qWarning() << "camera open error:" << e.what();
            return false;
        }
    }
};

QString FourccText(double code)
{
    const int c = static_cast<int>(code);
    QString s;
    for (int i = 0; i < 4; ++i) {
        const char ch = static_cast<char>((c >> (8 * i)) & 0xff);
        s.append(ch >= 32 && ch < 127 ? QChar(ch) : QChar('?'));
    }
    return s;
}

// Calls given up on that may still hang at once before the camera is no longer opened afresh.
constexpr size_t kMaxAbandoned = 2;

// Time on the monotonic clock, in milliseconds.
long long NowMs()
{
    return GetCurTime() / 1000;
}

} // namespace

// ---- DeviceCaller ---------------------------------------------------------------------

// Runs a camera device's calls on a thread of its own, one at a time, so that the camera
// thread can give up on a call that does not come back (a source that never delivers, a wedged
// driver, a release that hangs) instead of hanging with it. A caller given up on is abandoned:
// its worker releases the device once the call returns, then ends.
//
// Ownership: the worker and the caller share one State (the device included), so whatever the
// worker still does after its caller is gone has what it needs. The worker's std::thread is
// joined or detached in exactly one place, the destructor, by the caller's one owner: joined
// once the worker has ended, detached while a call or the device's release still holds it.
// Nothing ever waits for the worker without a bound.
class DeviceCaller
{
public:
    using Job = std::function<void(CameraDevice&)>;
    // DONE: the call returned. NOT_RUN: a stop (or the bound) came before the call began; the
    // device was not touched and the caller takes further calls. TIMED_OUT, STOPPED: given up
    // while the call was under way; the caller is then abandoned.
    enum Result { DONE, NOT_RUN, TIMED_OUT, STOPPED };

    // `ended` runs on the worker's thread once it has ended (its device released), whoever owns
    // the caller by then; it must not need the caller.
    explicit DeviceCaller(std::shared_ptr<CameraDevice> device, std::function<void()> ended = {})
        : st(std::make_shared<State>())
    {
        st->device = std::move(device);
        st->ended = std::move(ended);
        worker = std::thread(&DeviceCaller::Work, st);
    }
    ~DeviceCaller()
    {
        Abandon();
        bool held;
        {
            std::lock_guard<std::mutex> lock(st->m);
            held = st->running;
        }
        // An idle worker ends at once (after releasing a device still open, which gets a short
        // bound here); one held by a call ends by itself once the call returns.
        if (WaitEnded(held ? 0 : kEndWaitMs))
            worker.join();
        else
            worker.detach();
    }

    // Runs `job` and waits for it up to `timeoutMs`; `stop` (looked at every 50 ms) gives up
    // earlier. Whatever the job writes must belong to the job (a captured shared_ptr): a job
    // given up on goes on running after this returns. After TIMED_OUT or STOPPED the caller is
    // abandoned and takes no more jobs.
    Result Call(Job job, long long timeoutMs, const std::function<bool()>& stop = {})
    {
        std::unique_lock<std::mutex> lock(st->m);
        if (st->quit)
            return NOT_RUN;
        const unsigned long long ticket = st->finished + 1;
        st->job = std::move(job);
        st->cv.notify_all();
        const long long deadline = NowMs() + std::max(0LL, timeoutMs);
        for (;;) {
            if (st->finished >= ticket)
                return DONE;
            const bool stopped = stop && stop();
            const long long left = deadline - NowMs();
            if (stopped || left <= 0) {
                if (st->job) {
                    // Not begun yet: withdrawn, the worker stays free for the next call.
                    st->job = nullptr;
                    return NOT_RUN;
                }
                lock.unlock();
                Abandon();
                return stopped ? STOPPED : TIMED_OUT;
            }
            st->cv.wait_for(lock, std::chrono::milliseconds(std::min(left, 50LL)));
        }
    }

    // Takes no more jobs; the worker releases the device once the call under way (if any) has
    // returned, then ends. Never waits.
    void Abandon()
    {
        std::lock_guard<std::mutex> lock(st->m);
        st->quit = true;
        st->job = nullptr;
        st->cv.notify_all();
    }

    // True until the worker has ended (after an abandon: until the call given up on returned
    // and the device was released).
    bool Busy() const
    {
        std::lock_guard<std::mutex> lock(st->m);
        return !st->exited;
    }

    // Waits up to `timeoutMs` for the worker to end (its device released); `stop` (looked at
    // every 50 ms) ends the wait earlier. True when the worker has ended.
    bool WaitEnded(long long timeoutMs, const std::function<bool()>& stop = {}) const
    {
        std::unique_lock<std::mutex> lock(st->m);
        const long long deadline = NowMs() + std::max(0LL, timeoutMs);
        while (!st->exited) {
            if (stop && stop())
                return false;
            const long long left = deadline - NowMs();
            if (left <= 0)
                return false;
            st->cv.wait_for(lock, std::chrono::milliseconds(std::min(left, 50LL)));
        }
        return true;
    }

    // The device that this caller's device takes for itself alone once opened (empty: none).
    std::string holds;

private:
    // How long the destructor waits for an idle worker to end. Its device is normally released
    // by then (a stop releases it with a bound of its own), so the worker ends within
    // microseconds; a release that still has to run and hangs is left to the detached worker.
    static constexpr long long kEndWaitMs = 1000;

    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::shared_ptr<CameraDevice> device;
        std::function<void()> ended;
        Job job;
        unsigned long long finished = 0;
        bool running = false; // a job is under way
        bool quit = false;
        bool exited = false; // the worker is past its last use of the device
    };
    std::shared_ptr<State> st;
    std::thread worker; // joined or detached by the destructor only

    static void Work(std::shared_ptr<State> st)
    {
        std::unique_lock<std::mutex> lock(st->m);
        for (;;) {
            st->cv.wait(lock, [&] { return st->job || st->quit; });
            if (st->quit)
                break;
            Job job = std::move(st->job);
            st->job = nullptr;
            st->running = true;
            lock.unlock();
            try {
                job(*st->device);
            } catch (const std::exception& e) {
                qWarning() << "camera call failed:" << e.what();
            }
            job = nullptr; // what the job holds goes with it, outside the lock
            lock.lock();
            st->running = false;
            ++st->finished;
            st->cv.notify_all();
        }
        // Nobody waits for this device's calls any more: it is released here, where it is used,
        // however long that takes (nobody waits for it without a bound).
        st->running = true;
        lock.unlock();
        try {
            if (st->device->isOpened())
                st->device->release();
        } catch (const std::exception& e) {
            qWarning() << "camera release failed:" << e.what();
        }
        lock.lock();
        st->running = false;
        st->exited = true;
        st->cv.notify_all();
        const std::function<void()> ended = std::move(st->ended);
        st->ended = nullptr;
        lock.unlock();
        if (ended)
            ended();
    }
};

// ---- XVideoCapture --------------------------------------------------------------------

XVideoCapture* XVideoCapture::Get(unsigned char index)
{
    static CXVideoCapture cams[1];
    if (index != 0) {
        qWarning() << "XVideoCapture::Get: no camera" << index;
        return nullptr;
    }
    return &cams[0];
}

void XVideoCapture::AddFilter(XFilter* f)
{
    QMutexLocker lock(&fmutex);
    filters.push_back(f);
}

void XVideoCapture::ClearFilter()
{
    QMutexLocker lock(&fmutex);
    filters.clear();
}

// ---- CXVideoCapture -------------------------------------------------------------------

// Who hears that a caller's worker has ended: the capture, as long as it exists. The workers
// hold the notice, so one that ends after the capture is gone finds nobody to tell.
struct CXVideoCapture::EndNotice {
    std::mutex m;
    CXVideoCapture* owner = nullptr;
};

CXVideoCapture::CXVideoCapture(std::unique_ptr<CameraDevice> device)
    : endNotice(std::make_shared<EndNotice>())
{
    endNotice->owner = this;
    if (device) {
        cam = std::move(device);
    } else {
        makeDevice = [] { return std::make_unique<OpenCvCameraDevice>(); };
        cam = makeDevice();
    }
    setDataBufname("XvideoCaputre");
}

CXVideoCapture::CXVideoCapture(std::function<std::unique_ptr<CameraDevice>()> make)
    : makeDevice(std::move(make))
    , endNotice(std::make_shared<EndNotice>())
{
    endNotice->owner = this;
    cam = makeDevice();
    setDataBufname("XvideoCaputre");
}

CXVideoCapture::~CXVideoCapture()
{
    qInfo() << "~CXVideoCapture()";
    {
        // From here on a worker that ends tells nobody (it may still be in a call that hangs).
        std::lock_guard<std::mutex> lock(endNotice->m);
        endNotice->owner = nullptr;
    }
    requestInterruption();
    quit();
    qInfo() << "wait in videocapture";
    if (WaitStopped())
        ReleaseCam();
}

int CXVideoCapture::PeriodMs(int fps)
{
    return fps > 0 ? 1000 / fps : 40;
}

long long CXVideoCapture::PeriodUs(int fps)
{
    return fps > 0 ? 1000000LL / fps : 40000;
}

int CXVideoCapture::FourccFor(int width, int height)
{
    if (width * height < 1280 * 720)
        return cv::VideoWriter::fourcc('Y', 'U', 'Y', '2');
    return cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
}

bool CXVideoCapture::NormalizeFrame(cv::Mat& frame, int w, int h)
{
    if (frame.empty() || frame.data == nullptr || frame.rows * frame.cols == 0)
        return false;
    if (frame.depth() != CV_8U) {
        cv::Mat eight;
        frame.convertTo(eight, CV_8U);
        frame = eight;
    }
    switch (frame.channels()) {
    case 3:
        break;
    case 1: {
        cv::Mat bgr;
        cv::cvtColor(frame, bgr, cv::COLOR_GRAY2BGR);
        frame = bgr;
        break;
    }
    case 4: {
        cv::Mat bgr;
        cv::cvtColor(frame, bgr, cv::COLOR_BGRA2BGR);
        frame = bgr;
        break;
    }
    default:
        return false;
    }
    if (w > 0 && h > 0 && (frame.cols != w || frame.rows != h)) {
        cv::Mat sized;
        cv::resize(frame, sized, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
        frame = sized;
    }
    if (!frame.isContinuous())
        frame = frame.clone();
    return true;
}

struct CXVideoCapture::OpenResult {
    bool opened = false;
    int width = 0;
    int height = 0;
    double fps = 0;
    QString fourcc;
};

DeviceCaller* CXVideoCapture::Caller()
{
    if (caller)
        return caller.get();
    // Set before the callers given up on are looked at: one that ends after its look, while the
    // answer below is still a refusal, says so (deviceReleased), so a refusal is never the last
    // word on a camera whose calls do return.
    releaseAwaited = true;
    abandoned.erase(std::remove_if(abandoned.begin(), abandoned.end(),
                                   [](const std::unique_ptr<DeviceCaller>& c) { return !c->Busy(); }),
                    abandoned.end());
    if (!abandoned.empty()) {
        if (!makeDevice || abandoned.size() >= kMaxAbandoned)
            return nullptr;
        // The old device stays with the call that holds it; the camera opens afresh.
        cam = makeDevice();
    }
    releaseAwaited = false;
    const std::shared_ptr<EndNotice> notice = endNotice;
    caller = std::make_unique<DeviceCaller>(cam, [notice] { CallerEnded(notice); });
    return caller.get();
}

void CXVideoCapture::CallerEnded(const std::shared_ptr<EndNotice>& notice)
{
    // Under the notice's lock, so that the capture is not destroyed meanwhile; the signal only
    // queues its delivery to the receivers' threads.
    std::lock_guard<std::mutex> lock(notice->m);
    CXVideoCapture* capture = notice->owner;
    if (!capture || !capture->releaseAwaited.exchange(false))
        return;
    qInfo() << "a camera call given up on has returned: the camera may be opened again";
    emit capture->deviceReleased();
}

void CXVideoCapture::GiveUpCaller()
{
    camOpen = false;
    if (caller) {
        // Kept with the others given up on; its worker releases the device and ends by itself.
        caller->Abandon();
        abandoned.push_back(std::move(caller));
    }
}

bool CXVideoCapture::RefusedWhileRunning()
{
    // The device's callers belong to whichever thread drives the camera: the camera thread
    // while it runs, the calling thread otherwise. A thread that a stop gave up on still runs.
    if (!isRunning() || QThread::currentThread() == this)
        return false;
    qWarning() << "cam open failed! the camera thread of an earlier open still runs";
    return true;
}

bool CXVideoCapture::Init(int camIndex)
{
    qInfo() << "cam is opened?";
    if (camOpen) {
        qWarning() << "cam has opened, close it firstly!";
        return false;
    }
    if (RefusedWhileRunning())
        return false;
    qInfo() << "try to open cam!";
    // A sized source (the environment's pipeline) delivers the requested size.
    const int width = set_width;
    const int height = set_height;
    return Open(
        [camIndex, width, height](CameraDevice& d) {
            d.requestSize(width, height);
            return d.open(camIndex);
        },
        cam->exclusiveDeviceOf(camIndex), QString::number(camIndex) + " cam open success1111");
}

bool CXVideoCapture::Init(const char* url)
{
    qInfo() << "cam is opened?";
    if (camOpen) {
        qWarning() << "cam has opened, close it firstly!";
        return false;
    }
    if (RefusedWhileRunning())
        return false;
    url_ = url ? url : "";
    qInfo() << "try to open cam!";
    if (url_.empty()) {
        qWarning() << "cam open failed!";
        return false;
    }
    const std::string source = url_;
    return Open([source](CameraDevice& d) { return d.openSource(source); }, cam->exclusiveDeviceOfSource(source),
                QStringLiteral("cam open success"));
}

bool CXVideoCapture::StartOpen(int camIndex)
{
    if (isRunning()) {
        qWarning() << "StartOpen: the camera thread still runs";
        return false;
    }
    if (!Caller()) {
        qWarning() << "StartOpen: the camera is still held by calls that did not return";
        return false;
    }
    pendingOpen = camIndex;
    return Start();
}

bool CXVideoCapture::WaitForRelease(const std::string& device)
{
    std::vector<DeviceCaller*> holders;
    for (const std::unique_ptr<DeviceCaller>& c : abandoned) {
        if (c->holds == device && c->Busy())
            holders.push_back(c.get());
    }
    if (holders.empty())
        return true;
    const QString name = QString::fromStdString(device);
    qInfo().noquote() << "cam" << name << "is still being released: waiting for the release";
    const long long start = NowMs();
    const long long deadline = start + std::max(0, releaseWaitMs);
    const auto stopRequested = [this] { return isInterruptionRequested(); };
    for (DeviceCaller* c : holders) {
        if (!c->WaitEnded(deadline - NowMs(), stopRequested)) {
            if (isInterruptionRequested())
                return false;
            qWarning().noquote() << "cam" << name << "still not released after" << NowMs() - start
                                 << "ms: opening it anyway";
            return true;
        }
    }
    qInfo().noquote() << "cam" << name << "released after" << NowMs() - start << "ms";
    return true;
}

bool CXVideoCapture::Open(const std::function<bool(CameraDevice&)>& opener, const std::string& exclusive,
                          const QString& success)
{
    const long long start = NowMs();
    releaseWaitedMs = 0;
    DeviceCaller* call = Caller();
    if (!call) {
        qWarning() << "cam open failed! the camera is still held by a call that did not return";
        return false;
    }
    // A device that only one holder may have open (a V4L2 node) is busy until a release left to
    // run in the background has ended: opening it earlier would fail for no fault of the camera.
    if (!exclusive.empty()) {
        if (!WaitForRelease(exclusive)) {
            qWarning() << "cam open failed! given up after" << NowMs() - start
                       << "ms, while waiting for the camera's earlier release: the camera is being stopped";
            return false;
        }
        releaseWaitedMs = NowMs() - start;
    }
    call->holds = exclusive;
    const long long openStart = NowMs();
    auto res = std::make_shared<OpenResult>();
    const int setW = set_width;
    const int setH = set_height;
    const DeviceCaller::Result r = call->Call(
        [res, opener, setW, setH](CameraDevice& d) {
            res->opened = opener(d);
            if (res->opened)
                Configure(d, setW, setH, *res);
        },
        openBoundMs, [this] { return isInterruptionRequested(); });
    if (r != DeviceCaller::DONE) {
        // Said as it happened: the open ran out of its time, or was given up early by a stop.
        const long long took = NowMs() - openStart;
        const bool stopped = r == DeviceCaller::STOPPED || (r == DeviceCaller::NOT_RUN && isInterruptionRequested());
        if (!stopped)
            qWarning() << "cam open failed! timed out: no answer after" << took << "ms (bound" << openBoundMs << "ms)";
        else
            qWarning() << "cam open failed! given up after" << took << "ms: the camera is being stopped";
        // An open that never began left the device as it was, and its caller free.
        if (r != DeviceCaller::NOT_RUN)
            GiveUpCaller();
        return false;
    }
    if (!res->opened) {
        qWarning() << "cam open failed!";
        return false;
    }
    qInfo().noquote() << success;
    camOpen = true;
    width = res->width;
    height = res->height;
    qInfo() << "readback settings" << width << height << res->fps << res->fourcc;
    fps = set_fps;
    return true;
}

// Runs on the caller's thread: asks an opened camera for the requested size and reads back
// what it delivers.
void CXVideoCapture::Configure(CameraDevice& d, int setW, int setH, OpenResult& res)
{
    if (setW != 0 && setH != 0) {
        qInfo() << "in setting debug....";
        const int fourcc = FourccFor(setW, setH);
        qInfo() << "fourcc code " << fourcc;
        const bool ok = d.set(cv::CAP_PROP_FOURCC, fourcc);
        if (fourcc == cv::VideoWriter::fourcc('Y', 'U', 'Y', '2'))
            qInfo().noquote() << QString::fromUtf8("fourcc code result\u3000YUV2 is ") + (ok ? "true" : "false");
        else
            qInfo().noquote() << QString("fourcc code result MJPEG is ") + (ok ? "true" : "false");
        qInfo() << "readback settings" << FourccText(d.get(cv::CAP_PROP_FOURCC));
        qInfo() << "get_width";
        if (static_cast<int>(d.get(cv::CAP_PROP_FRAME_WIDTH)) != setW)
            d.set(cv::CAP_PROP_FRAME_WIDTH, setW);
        qInfo() << "finish set width";
        if (static_cast<int>(d.get(cv::CAP_PROP_FRAME_HEIGHT)) != setH)
            d.set(cv::CAP_PROP_FRAME_HEIGHT, setH);
        qInfo() << "finish set height";
        qInfo() << "get_fps";
    }
    // The size the camera delivers is read after the request, so that every consumer reads
    // frames of the size that is really produced.
    res.width = static_cast<int>(d.get(cv::CAP_PROP_FRAME_WIDTH));
    res.height = static_cast<int>(d.get(cv::CAP_PROP_FRAME_HEIGHT));
    res.fps = d.get(cv::CAP_PROP_FPS);
    if (res.width <= 0 || res.height <= 0) {
        // Some sources only tell their size with the first frame.
        cv::Mat first;
        bool got = false;
        try {
            got = d.grab() && d.retrieve(first) && !first.empty();
        } catch (const std::exception& e) {
            qWarning() << "camera read error:" << e.what();
        }
        if (got) {
            res.width = first.cols;
            res.height = first.rows;
        } else {
            res.width = setW > 0 ? setW : 640;
            res.height = setH > 0 ? setH : 480;
        }
    }
    res.fourcc = FourccText(d.get(cv::CAP_PROP_FOURCC));
}

void CXVideoCapture::ReleaseCam()
{
    if (!camOpen || !caller)
        return;
    // A release that does not come back within its bound is left to the caller's worker, which
    // keeps the device until it has returned (an open of the same device waits for that, up to
    // releaseWaitMs). The bound stays below the stop's own (StopWaitMs), so that a stop never
    // gives up on the camera thread because of a release.
    const long long bound = std::min<long long>(openBoundMs, StopWaitMs / 2);
    if (caller->Call([](CameraDevice& d) { d.release(); }, bound) != DeviceCaller::DONE) {
        qWarning() << "camera release did not return within" << bound << "ms: left to the background";
        GiveUpCaller();
    }
    camOpen = false;
}

void CXVideoCapture::Stop()
{
    XDataThread::Stop();
    // A thread that did not stop in time releases the camera itself when its read returns.
    if (!isRunning())
        ReleaseCam();
}

long long CXVideoCapture::Clock() const
{
    return GetCurTime();
}

void CXVideoCapture::Pause(long long us)
{
    if (us > 0)
        usleep(static_cast<unsigned long>(us));
}

bool CXVideoCapture::FilterFrame(cv::Mat& frame, bool logErrors)
{
    QMutexLocker lock(&fmutex);
    bool allOk = true;
    for (XFilter* filter : filters) {
        if (!filter)
            continue;
        cv::Mat out;
        try {
            filter->Filter(&frame, &out);
        } catch (const std::exception& e) {
            if (logErrors)
                qWarning() << "filter error, frame passed on unfiltered:" << e.what();
            allOk = false;
            continue;
        }
        // A filter that leaves its output untouched passes the frame on as it was.
        if (!out.empty())
            frame = out;
    }
    return allOk;
}

void CXVideoCapture::run()
{
    // No picture by this time (monotonic milliseconds) is a failed camera: first the first
    // picture's bound from the start (the open included), then the stall bound from each picture.
    long long pictureDue = NowMs() + firstPictureBoundMs;
    const int openIndex = pendingOpen.exchange(-1);
    if (openIndex >= 0) {
        if (!Init(openIndex)) {
            if (!isInterruptionRequested())
                emit videoProcStatus(FAILED);
            return;
        }
        // Waiting for an earlier holder's release is not the camera's own time.
        pictureDue += releaseWaitedMs;
    }
    const int period = PeriodMs(fps);
    const long long periodUs = PeriodUs(fps);
    int failures = 0;
    bool inEmptyRun = false;
    bool filterFailing = false;
    bool started = false;
    bool stallReported = false;
    // When the next frame is due. The schedule is absolute, so the time lost in one sleep is
    // made up by the next instead of adding up: a camera that delivers exactly `fps` frames a
    // second keeps every one of them.
    long long due = 0;
    bool scheduled = false;
    // The read's frame and the buffer the next queued frame is made in: the camera writes into
    // it, the filters work on it in place, and the queue takes it over without a copy. Both
    // belong to the read, so a read given up on never writes into freed memory.
    struct ReadSlot {
        std::unique_ptr<char[]> buffer;
        int bufferBytes = 0;
        cv::Mat frame;
        bool got = false;
    };
    auto slot = std::make_shared<ReadSlot>();
    const auto stopRequested = [this] { return isInterruptionRequested(); };
    while (!isExit && !isInterruptionRequested()) {
        const long long t0 = Clock();
        const int frameBytes = width > 0 && height > 0 ? width * height * 3 : 0;
        if (frameBytes > 0 && (!slot->buffer || slot->bufferBytes != frameBytes)) {
            slot->buffer.reset(new char[static_cast<size_t>(frameBytes)]);
            slot->bufferBytes = frameBytes;
        }
        slot->frame = frameBytes > 0 ? cv::Mat(height, width, CV_8UC3, slot->buffer.get()) : cv::Mat();
        slot->got = false;
        if (!stallReported && NowMs() >= pictureDue) {
            // Reads that come back without a picture for as long count as a failed camera too.
            qWarning() << "no picture from the camera for" << (started ? stallBoundMs : firstPictureBoundMs)
                       << "ms: camera failed";
            stallReported = true;
            emit videoProcStatus(FAILED);
        }
        DeviceCaller* call = caller.get();
        const long long waitMs = stallReported ? stallBoundMs : pictureDue - NowMs();
        const DeviceCaller::Result r = !call ? DeviceCaller::STOPPED
                                             : call->Call(
                                                 [slot](CameraDevice& d) {
                                                     try {
                                                         slot->got = d.grab() && d.retrieve(slot->frame);
                                                     } catch (const std::exception& e) {
                                                         qWarning() << "camera read error:" << e.what();
                                                     }
                                                 },
                                                 waitMs, stopRequested);
        if (r == DeviceCaller::NOT_RUN)
            continue; // a stop came before the read began (the loop ends), or it had no time left
        if (r != DeviceCaller::DONE) {
            GiveUpCaller();
            if (r == DeviceCaller::TIMED_OUT && !stallReported) {
                // The read itself does not come back: nothing more can be read from this camera.
                qWarning() << "no picture from the camera for" << (started ? stallBoundMs : firstPictureBoundMs)
                           << "ms: camera failed";
                emit videoProcStatus(FAILED);
            }
            break;
        }
        cv::Mat& frame = slot->frame;
        const bool noPicture = !slot->got || frame.empty() || frame.data == nullptr || frame.rows * frame.cols == 0;
        if (!slot->got) {
            qWarning() << "Get CAM error";
            ++failures;
            if (failures > 3)
                emit videoProcStatus(FAILED);
            else
                qWarning() << "xvideo error count " << failures;
            Pause(period * 1000LL);
            scheduled = false;
            continue;
        }
        if (noPicture) {
            if (!inEmptyRun)
                qWarning() << "E";
            inEmptyRun = true;
            Pause(1000);
            failures = 0;
            scheduled = false;
            continue;
        }
        inEmptyRun = false;

        // A filter that keeps failing is logged once, not on every frame.
        const bool filtered = FilterFrame(frame, !filterFailing);
        if (filtered && filterFailing)
            qInfo() << "filters work again";
        filterFailing = !filtered;
        const long long stamp = Clock();
        if (width <= 0 || height <= 0) {
            width = frame.cols;
            height = frame.rows;
        }
        try {
            if (!NormalizeFrame(frame, width, height)) {
                qWarning() << "camera frame of unknown format dropped, channels" << frame.channels();
                Pause(1000);
                continue;
            }
        } catch (const std::exception& e) {
            qWarning() << "camera frame dropped:" << e.what();
            Pause(1000);
            continue;
        }
        const int bytes = width * height * 3;
        if (slot->buffer && slot->bufferBytes == bytes && frame.data == reinterpret_cast<uchar*>(slot->buffer.get())) {
            // The picture is already in the buffer: the queue takes it as it is.
            slot->bufferBytes = 0;
            Push(XData::Adopt(slot->buffer.release(), bytes, stamp));
        } else {
            Push(XData(reinterpret_cast<char*>(frame.data), bytes, stamp));
        }
        frame = cv::Mat();
        pictureDue = NowMs() + stallBoundMs;
        stallReported = false;
        if (!started) {
            started = true;
            emit videoProcStatus(START);
        }

        const long long now = Clock();
        due = (scheduled ? due : t0) + periodUs;
        scheduled = true;
        const long long sleepUs = due - now;
        if (sleepUs > 0 && sleepUs < periodUs)
            Pause(sleepUs);
        else if (sleepUs <= 0)
            due = now; // behind: go on from here, without a burst to catch up
        failures = 0;
    }
    if (camOpen && isInterruptionRequested()) {
        qInfo() << "interrupt to release cam";
        ReleaseCam();
        qInfo() << "finish release cam";
    }
}
