#include "XVideoCapture.h"
#include "XFilter.h"
#include "cameracatalog.h"
#include "reservedhost.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <QDebug>
#include <QRegularExpression>
#include <QSize>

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

} // namespace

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

CXVideoCapture::CXVideoCapture(std::unique_ptr<CameraDevice> device)
    : cam(device ? std::move(device) : std::make_unique<OpenCvCameraDevice>())
{
    setDataBufname("XvideoCaputre");
}

CXVideoCapture::~CXVideoCapture()
{
    qInfo() << "~CXVideoCapture()";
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

bool CXVideoCapture::Init(int camIndex)
{
    qInfo() << "cam is opened?";
    if (cam->isOpened()) {
        qWarning() << "cam has opened, close it firstly!";
        return false;
    }
    qInfo() << "try to open cam!";
    cam->requestSize(set_width, set_height);
    if (!cam->open(camIndex)) {
        qWarning() << "cam open failed!";
        return false;
    }
    qInfo().noquote() << QString::number(camIndex) + " cam open success1111";
    return ConfigureOpened();
}

bool CXVideoCapture::Init(const char* url)
{
    qInfo() << "cam is opened?";
    if (cam->isOpened()) {
        qWarning() << "cam has opened, close it firstly!";
        return false;
    }
    url_ = url ? url : "";
    qInfo() << "try to open cam!";
    if (url_.empty() || !cam->openSource(url_)) {
        qWarning() << "cam open failed!";
        return false;
    }
    qInfo() << "cam open success";
    return ConfigureOpened();
}

bool CXVideoCapture::ConfigureOpened()
{
    if (set_width != 0 && set_height != 0) {
        qInfo() << "in setting debug....";
        const int fourcc = FourccFor(set_width, set_height);
        qInfo() << "fourcc code " << fourcc;
        const bool ok = cam->set(cv::CAP_PROP_FOURCC, fourcc);
        if (fourcc == cv::VideoWriter::fourcc('Y', 'U', 'Y', '2'))
            qInfo().noquote() << QString::fromUtf8("fourcc code result\u3000YUV2 is ") + (ok ? "true" : "false");
        else
            qInfo().noquote() << QString("fourcc code result MJPEG is ") + (ok ? "true" : "false");
        qInfo() << "readback settings" << FourccText(cam->get(cv::CAP_PROP_FOURCC));
        qInfo() << "get_width";
        if (static_cast<int>(cam->get(cv::CAP_PROP_FRAME_WIDTH)) != set_width)
            cam->set(cv::CAP_PROP_FRAME_WIDTH, set_width);
        qInfo() << "finish set width";
        if (static_cast<int>(cam->get(cv::CAP_PROP_FRAME_HEIGHT)) != set_height)
            cam->set(cv::CAP_PROP_FRAME_HEIGHT, set_height);
        qInfo() << "finish set height";
        qInfo() << "get_fps";
    }
    // The size the camera delivers is read after the request, so that every consumer reads
    // frames of the size that is really produced.
    width = static_cast<int>(cam->get(cv::CAP_PROP_FRAME_WIDTH));
    height = static_cast<int>(cam->get(cv::CAP_PROP_FRAME_HEIGHT));
    const double camFps = cam->get(cv::CAP_PROP_FPS);
    if (width <= 0 || height <= 0) {
        // Some sources only tell their size with the first frame.
        cv::Mat first;
        bool got = false;
        try {
            got = cam->grab() && cam->retrieve(first) && !first.empty();
        } catch (const std::exception& e) {
            qWarning() << "camera read error:" << e.what();
        }
        if (got) {
            width = first.cols;
            height = first.rows;
        } else {
            width = set_width > 0 ? set_width : 640;
            height = set_height > 0 ? set_height : 480;
        }
    }
    qInfo() << "readback settings" << width << height << camFps << FourccText(cam->get(cv::CAP_PROP_FOURCC));
    fps = set_fps;
    return true;
}

void CXVideoCapture::ReleaseCam()
{
    if (cam->isOpened())
        cam->release();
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
    emit videoProcStatus(START);
    const int period = PeriodMs(fps);
    const long long periodUs = PeriodUs(fps);
    int failures = 0;
    bool inEmptyRun = false;
    bool filterFailing = false;
    // When the next frame is due. The schedule is absolute, so the time lost in one sleep is
    // made up by the next instead of adding up: a camera that delivers exactly `fps` frames a
    // second keeps every one of them.
    long long due = 0;
    bool scheduled = false;
    // The buffer the next queued frame is made in: the camera writes into it, the filters
    // work on it in place, and the queue takes it over without a copy.
    std::unique_ptr<char[]> buffer;
    int bufferBytes = 0;
    while (!isExit && !isInterruptionRequested()) {
        const long long t0 = Clock();
        const int frameBytes = width > 0 && height > 0 ? width * height * 3 : 0;
        if (frameBytes > 0 && (!buffer || bufferBytes != frameBytes)) {
            buffer.reset(new char[static_cast<size_t>(frameBytes)]);
            bufferBytes = frameBytes;
        }
        cv::Mat frame;
        if (frameBytes > 0)
            frame = cv::Mat(height, width, CV_8UC3, buffer.get());
        bool got = false;
        try {
            got = cam->grab() && cam->retrieve(frame);
        } catch (const std::exception& e) {
            qWarning() << "camera read error:" << e.what();
            got = false;
        }
        if (!got) {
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
        if (frame.empty() || frame.data == nullptr || frame.rows * frame.cols == 0) {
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
        if (buffer && bufferBytes == bytes && frame.data == reinterpret_cast<uchar*>(buffer.get())) {
            // The picture is already in the buffer: the queue takes it as it is.
            bufferBytes = 0;
            Push(XData::Adopt(buffer.release(), bytes, stamp));
        } else {
            Push(XData(reinterpret_cast<char*>(frame.data), bytes, stamp));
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
    if (cam->isOpened() && isInterruptionRequested()) {
        qInfo() << "interrupt to release cam";
        cam->release();
        qInfo() << "finish release cam";
    }
}
