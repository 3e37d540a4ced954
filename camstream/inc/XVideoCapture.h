#pragma once

#include "xdatathread.h"

#include <opencv2/core.hpp>

#include <QMutex>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class XFilter;

// Where camera frames come from. The program uses OpenCV's video capture; tests put a
// scripted device in its place. Properties are OpenCV's cv::CAP_PROP_* numbers.
class CameraDevice
{
public:
    virtual ~CameraDevice() = default;
    // The frame size the next open(camIndex) asks for (a source that can be told its size opens
    // with it); 0 x 0 asks for none.
    virtual void requestSize(int width, int height) { (void)width; (void)height; }
    // Opens camera `camIndex` of the camera catalogue.
    virtual bool open(int camIndex) = 0;
    // Opens a source text: a GStreamer pipeline, a file name or a URL.
    virtual bool openSource(const std::string& source) = 0;
    virtual bool isOpened() const = 0;
    // The device an open of camera `camIndex` (or of `source`) takes for itself alone, such as a
    // V4L2 device node that stays busy until its holder has released it; empty for a source that
    // every open gets afresh (a pipeline, a file, a URL). An open of such a device first waits
    // for an earlier holder's release.
    virtual std::string exclusiveDeviceOf(int camIndex) const { (void)camIndex; return {}; }
    virtual std::string exclusiveDeviceOfSource(const std::string& source) const { (void)source; return {}; }
    virtual bool set(int prop, double value) = 0;
    virtual double get(int prop) const = 0;
    virtual bool grab() = 0;
    virtual bool retrieve(cv::Mat& frame) = 0;
    virtual void release() = 0;
};

// The camera thread: grabs frames at a fixed pace, runs the picture filters over each and
// queues a copy of the result (BGR, 3 bytes per pixel, width x height) stamped with its
// capture time.
class XVideoCapture : public XDataThread
{
    Q_OBJECT
public:
    enum CapStatus {
        START = 0,
        FAILED = 1,
        // Not a status of an open (videoProcStatus never carries it): the code the controller
        // reports when deviceReleased came while no preview runs (see XController).
        RELEASED = 2,
    };

    int width = 0; // frame width read back from the opened camera
    int height = 0; // frame height read back
    int set_height = 480; // requested height
    int set_width = 640; // requested width
    int set_fps = 20; // requested frame rate
    int fps = 0; // pacing rate of the capture loop
    // Longest time an open may take (also the bound of a release at a stop, see ReleaseCam); a
    // started camera until its first picture (counted from the thread's start, the open included);
    // then the longest time without a picture. Past any of them the camera counts as failed
    // (FAILED).
    int openBoundMs = 10000;
    int firstPictureBoundMs = 10000;
    int stallBoundMs = 5000;
    // Longest time an open waits for an earlier holder of the same device to release it (a
    // release left to run in the background by a stop); then the open goes ahead anyway. Not
    // counted in openBoundMs.
    int releaseWaitMs = 3000;
    QMutex fmutex; // guards filters and the filter pass of a frame
    QMutex fmutex_lastImage;
    std::vector<XFilter*> filters; // not owned

    // The camera; only index 0 exists.
    static XVideoCapture* Get(unsigned char index = 0);

    virtual bool Init(int camIndex) = 0;
    virtual bool Init(const char* url) = 0;
    // Starts the thread, which opens camera `camIndex` first (as Init) and then captures:
    // START with the first picture, FAILED when the open fails or takes longer than
    // openBoundMs, or the first picture is not there within firstPictureBoundMs. The calling
    // thread never waits for the camera.
    virtual bool StartOpen(int camIndex) = 0;
    void Stop() override = 0;

    void AddFilter(XFilter* f);
    void ClearFilter();

signals:
    void videoProcStatus(int status);
    // An open was refused because the camera was still held by calls given up on, and one of
    // them has returned since (its device released): an open may succeed now. Sent from the
    // thread that ran the call, once per refusal.
    void deviceReleased();
};

class DeviceCaller;

class CXVideoCapture : public XVideoCapture
{
    Q_OBJECT
public:
    // `device` null: OpenCV's video capture (camera catalogue).
    explicit CXVideoCapture(std::unique_ptr<CameraDevice> device = nullptr);
    // Devices made by `makeDevice`: a fresh one whenever the current one is still held by a call
    // given up on.
    explicit CXVideoCapture(std::function<std::unique_ptr<CameraDevice>()> makeDevice);
    ~CXVideoCapture() override;

    // Open and read run on a thread of their own (DeviceCaller): Init gives up after
    // openBoundMs (once an earlier holder has released the device, or releaseWaitMs has
    // passed), the capture loop after firstPictureBoundMs without its first picture and
    // stallBoundMs without a further one, and a stop is never held up by a call that does not
    // return.
    bool Init(int camIndex) override;
    bool Init(const char* url) override;
    bool StartOpen(int camIndex) override;
    void Stop() override;

    // Milliseconds between frames for a pacing rate: 1000 / fps, 40 when fps <= 0.
    static int PeriodMs(int fps);
    // The same period in microseconds (1000000 / fps, 40000 when fps <= 0): the capture loop
    // paces by it, so that 30 or 24 frames a second are not rounded to 33 or 41 ms.
    static long long PeriodUs(int fps);
    // FOURCC requested for a size: MJPG from 1280 x 720 pixels on, YUY2 below.
    static int FourccFor(int width, int height);
    // Makes `frame` a continuous BGR 8-bit picture of `w` x `h` (gray and BGRA converted,
    // another size resized). False when the frame is empty or cannot be converted.
    static bool NormalizeFrame(cv::Mat& frame, int w, int h);

protected:
    void run() override;
    // The capture loop's clock (GetCurTime) and its sleep; tests replace both.
    virtual long long Clock() const;
    virtual void Pause(long long us);

private:
    struct OpenResult;
    struct EndNotice;
    std::shared_ptr<CameraDevice> cam;
    // Makes a fresh device when the current one is held by a call given up on; null (a device
    // given by a test): the device is used again once that call has returned.
    std::function<std::unique_ptr<CameraDevice>()> makeDevice;
    std::unique_ptr<DeviceCaller> caller;
    // Callers given up on whose call may still run; a device that keeps hanging does not pile
    // up more than a few threads waiting in it.
    std::vector<std::unique_ptr<DeviceCaller>> abandoned;
    std::atomic<bool> camOpen { false };
    // Set while an open is refused for callers given up on: the first of them to end then says
    // so (deviceReleased). The notice outlives the capture in the callers' workers.
    std::atomic<bool> releaseAwaited { false };
    std::shared_ptr<EndNotice> endNotice;
    std::atomic<int> pendingOpen { -1 }; // camera the thread opens first (StartOpen)
    long long releaseWaitedMs = 0; // how long the last open waited for an earlier release
    std::string url_;

    // `exclusive`: the device the open takes for itself alone (see CameraDevice), or empty.
    bool Open(const std::function<bool(CameraDevice&)>& opener, const std::string& exclusive, const QString& success);
    // Waits up to releaseWaitMs until no caller given up on holds `device` any more; false when
    // a stop ended the wait.
    bool WaitForRelease(const std::string& device);
    static void Configure(CameraDevice& d, int setW, int setH, OpenResult& res);
    // The caller for the next device call; null while the device is still held by a call given up on
    // (deviceReleased follows once one of those has returned).
    DeviceCaller* Caller();
    // A caller's worker has ended (called on its thread, possibly after the capture is gone).
    static void CallerEnded(const std::shared_ptr<EndNotice>& notice);
    // Abandons the current caller (its worker releases the device once its call has returned)
    // and keeps it with the others given up on.
    void GiveUpCaller();
    // True (logged) when called from another thread while the camera thread still runs (a stop
    // gave up on it): the device's callers belong to the camera thread until it has ended.
    bool RefusedWhileRunning();
    void ReleaseCam();
    // Runs the filters in order; false when one of them failed (the frame then passes on
    // as it entered that filter).
    bool FilterFrame(cv::Mat& frame, bool logErrors);
};
