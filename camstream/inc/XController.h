#pragma once

#include "encsetting.h"
#include "xdatathread.h"

#include <QMutex>
#include <QString>

#include <atomic>
#include <climits>
#include <string>

class XAudioRecord;
class XFmtEnc;
class XMediaEncode;

// The one object through which the program drives the media engine: the state machine
// (idle, changing, preview, record, live push), the wiring of camera, audio recorder,
// encoders and muxers, and the controller thread that encodes captured frames and blocks
// into the recording and, during a live push, into the live stream.
//
// Fixed parts: camera 0, audio recorder 0, encoder 0 and muxer 0 for the recording, encoder 1
// and muxer 1 for the live push. All operations run on the GUI thread.
class XController : public XDataThread
{
    Q_OBJECT
public:
    enum Status {
        IDLE = 0,
        CHANGING = 1,
        PREVIEW = 2,
        RECORD = 3, // recording without live push
        RTMP = 4, // recording with live push
    };
    // Offsets added to the codes that sigStatus carries: live muxer codes as they are, camera
    // codes plus 100 (100 first picture, 101 failed; 102 while IDLE: the camera, whose opens were
    // refused because calls given up on still held it, may be opened again), recording muxer
    // codes plus 200 (202 file open, 203 closed, 205 could not open; 201 queue trimmed and 204
    // write failed, each once per recording).
    enum StatusGroup {
        ENCODER = 0,
        CAPTURE = 100,
        RECORDER = 200,
    };

    bool hasFatalError = false; // live-push bookkeeping of the record page
    std::string outUrl; // live-push target (rtmp:// only)
    int camIndex = -1; // camera opened by StartPreview
    QString inUrl; // not used
    QString err; // text of the last start-up failure
    EncSetting camSetting; // camera size and frame rate, quality of the recording
    EncSetting streamSetting; // size limit and quality of the live push
    double set_gopinsecond = 0.0; // key-frame interval of the recording in seconds
    std::string sFilename; // recording file (a local path only)

    // How long StartRecord waits for the recording file to open.
    static constexpr unsigned long kRecordOpenWaitMs = 10000;

    static XController* Get(int index = 0);

    Status getStatus() const { return status.load(); }
    // "IDLE", "PREVIEW", "RECORD", "RTMP"; empty while CHANGING.
    QString getQStringStatus() const;
    // Largest picture side and bit rate a setting may ask for.
    static constexpr int kMaxSide = 8192;
    static constexpr double kMaxBitRate = INT_MAX;
    // quality x width x height x 24 bit/s, truncated; 0 (refused, logged) for a size outside
    // 1..kMaxSide or a rate that is not above 0 and at most kMaxBitRate.
    static int calBitRate(EncSetting setting);
    void setSFilename(const std::string& value) { sFilename = value; }

    // Sets a parameter of the rotation filter ("d": camera direction).
    virtual bool Set(std::string key, double val);
    // Opens the camera and starts the preview; the calling thread waits for the open (at most
    // the camera's open bound). A failure leaves the engine IDLE with err set.
    virtual bool StartPreview();
    // The same without waiting: the camera opens on its own thread while the engine stays
    // CHANGING; its first picture makes it PREVIEW and reports 100, a failed or overdue open
    // leaves it IDLE and reports 101. False (IDLE, err set) when the open cannot even begin.
    bool BeginPreview();
    // Stops camera and audio (a running recording is ended first); the engine becomes IDLE.
    virtual void StopPreview();
    // Sets up the recording (file, encoder 0, audio) and waits until the file is open.
    // False when anything fails, the file included; the engine then stays in PREVIEW.
    virtual bool StartRecord(std::string comment);
    // Ends the recording: the last pictures are encoded and written, the sound up to the end of
    // the last picture (waiting for the microphone's current block), then the file is closed.
    virtual void StopRecord();
    // Starts the live push during a recording. The connection is made on the muxer's thread
    // and reported through sigStatus (2 connected, 5 failed, 3 stopped); a set-up that fails
    // here reports 5 and 3 as well.
    virtual bool StartRTMP();
    // Ends the live push; the recording goes on without a pause.
    virtual void StopRTMP();
    virtual void init() {}

    // Starts the controller thread; only while recording.
    bool StartProcess();
    // End of the program's use of the engine: steps down through the states and stops every
    // engine thread.
    bool Close();

    bool getEnableAudio() const { return enableAudio; }
    void setEnableAudio(bool value) { enableAudio = value; }
    bool getEnableVideo() const { return enableVideo; }
    void setEnableVideo(bool value) { enableVideo = value; }

    // Frames and audio blocks encoded into the recording since the last StartRecord.
    long long RecordedFrames() const { return recordedFrames; }
    long long RecordedBlocks() const { return recordedBlocks; }
    // Camera frames and audio blocks the capture queues dropped during the last recording
    // (the controller fell behind); logged at its stop.
    long long DroppedFrames() const { return droppedFrames; }
    long long DroppedBlocks() const { return droppedBlocks; }

signals:
    void sigStatus(int status);
    // The engine's state (Status) has changed; sent on the GUI thread, by the call that changed
    // it (a receiver that drives the engine itself had better take it queued).
    void statusChanged(int status);

public slots:
    // A status of the current camera open (the camera's statuses arrive through a connection
    // per open, which drops those of earlier opens before they get here).
    void getVideoStatus(int status);
    void getEncStatus(int st);
    void getRecordStatus(int st);

protected:
    void run() override;
    void Wake() override;

private:
    XController();

    // One output of the engine: its encoder, its muxer, and the indices of its streams there.
    // Get builds the recording's and the live push's once; StartRecord and StartRTMP add the
    // streams. Each frame and block is encoded for every active output in one loop.
    struct Output {
        XMediaEncode* enc = nullptr;
        XFmtEnc* mux = nullptr;
        int vindex = 0;
        int aindex = 0;
        std::atomic<bool> audio { false }; // the output has an audio stream
    };
    enum OutputId { REC = 0, LIVE = 1 };

    bool enableAudio = true;
    bool enableVideo = true;
    Output outputs[2];
    std::atomic<Status> status { IDLE };
    int encIndex = 0;
    int encIndex_p = 1;
    int fmtIndex_r = 0;
    int fmtIndex_p = 1;
    int vcIndex = 0;
    int acIndex = 0;
    QMutex qMutex_state;
    // Wakes the controller thread when the camera or the microphone pushes, or at a stop.
    XWakeup wakeup;
    long long beginTime = 0;
    std::atomic<long long> recordedFrames { 0 };
    std::atomic<long long> recordedBlocks { 0 };
    std::atomic<long long> droppedFrames { 0 };
    std::atomic<long long> droppedBlocks { 0 };
    // Where the recording's picture and sound end (microseconds since beginTime); only the
    // controller thread writes them.
    long long videoEnd = 0;
    long long audioEnd = 0;
    // Reported failures of the recording muxer, each once per recording.
    int recordFailuresReported = 0;

    // BeginPreview's open is under way (GUI thread only).
    bool openPending = false;
    // The camera open whose statuses count (0: none, after a stop) and the number of opens so
    // far (GUI thread only); the connection that brings the statuses of the current open.
    quint64 videoOpen = 0;
    quint64 videoOpens = 0;
    QMetaObject::Connection videoStatusLink;
    // A camera status of open `open`: handled (getVideoStatus) only for the current open.
    void takeVideoStatus(quint64 open, int status);
    // The camera may be opened again after its opens were refused (XVideoCapture::deviceReleased).
    void takeCameraRelease();

    bool PreparePreview(bool* done);
    bool OpenPreview(bool wait);
    void SetStatus(Status s);
    bool InitAudio();
    bool initAudioRTMP();
    bool initAudioStream(XAudioRecord* audio, Output& out);
    void ReleasePreview();
    void FailRecord();
    bool FailRTMP(const QString& why);
    bool EncodePass();
    // Encodes a block; into the recording only the part before `until` (the rest is dropped).
    void EncodeAudioBlock(XData& ad, long long until = LLONG_MAX);
    void EncodeVideoFrame(XData& vd);
    void FinishRecording();
    // Duration of one audio block in microseconds.
    long long AudioBlockUs() const;
    // The outputs fed in a state: none, the recording, or the recording and the live push.
    static int ActiveOutputs(Status s) { return s == RTMP ? 2 : (s == RECORD ? 1 : 0); }
    // Whether the live push's audio can take the recording's resampled block as it is.
    bool SameAudioSetting() const;
    int CameraFps() const;
};
