#pragma once

#include "XAvPtr.h"
#include "xdatathread.h"

#include <QMutex>
#include <QWaitCondition>

#include <atomic>
#include <string>

// A muxer thread: receives encoded packets in its queue and writes them into a container.
// Muxer 0 writes the local recording (MP4 file), muxer 1 pushes the live stream (FLV over
// RTMP). The output is opened on the muxer's own thread, so a slow connection never blocks
// the caller.
class XFmtEnc : public XDataThread
{
    Q_OBJECT
public:
    enum RtmpStatusCode {
        ENCERROR = 1, // the queue overflowed and was trimmed
        CONNECT = 2, // the header was written
        STOP = 3, // the muxer thread ended
        ENCFATALERROR = 4, // writing a packet failed
        FAILEDTOSTAR = 5, // opening the output or writing the header failed
    };

    std::string comment; // container comment written with the header
    int index = 0; // 0 recording muxer, 1 live muxer

    static XFmtEnc* Get(unsigned char index = 0);

    // Creates the output context for a format ("mp4", "flv") and a target: an rtmp:// URL or a
    // local file path (no other protocols). False when the target is refused or the muxer is busy.
    virtual bool Init(const char* format, const char* url) = 0;
    // Adds a stream with the codec parameters of `c`; its index, or -1.
    virtual int AddStream(const AVCodecContext* c) = 0;
    virtual bool SendHead(std::string comment) = 0;
    // Writes one packet (the muxer takes it over and frees it).
    virtual bool SendFrame(XData d) = 0;
    // Ends the thread (bounded): it writes the trailer and emits STOP. A local file is drained
    // first (every queued packet written); a live stream discards what is still queued.
    virtual void Close() = 0;
    // Waits up to `ms` for the outcome of the header: CONNECT, FAILEDTOSTAR, or 0 when still open.
    virtual int WaitHead(unsigned long ms) = 0;

    // The push URL with the value of every "auth_key" replaced by "***", for log lines.
    static std::string MaskUrl(const std::string& url);
    // An rtmp:// URL with a host.
    static bool IsPushUrl(const std::string& url);
    // A plain local path: not empty and without a "scheme:" prefix.
    static bool IsLocalPath(const std::string& path);

    // Packets the queue dropped since the last Clear: trimmed after an overflow, and video
    // packets discarded while waiting for the next key frame after a trim.
    long long TrimDropped() const { return trimDropped; }
    long long KeyWaitDropped() const { return keyDropped; }

protected:
    std::atomic<long long> trimDropped { 0 };
    std::atomic<long long> keyDropped { 0 };

signals:
    void fmpEncProcStatus(int status);
    void sendSize(int bytes);
};

class CXFmtEnC : public XFmtEnc
{
    Q_OBJECT
public:
    CXFmtEnC();
    ~CXFmtEnC() override;

    bool Init(const char* format, const char* url) override;
    int AddStream(const AVCodecContext* c) override;
    bool SendHead(std::string comment) override;
    bool SendFrame(XData d) override;
    void Close() override;
    int WaitHead(unsigned long ms) override;

    // Trims the queue when it overflows (see the .cpp); never copies packets.
    void Push(XData d) override;
    void Clear() override;

    // I/O allowance of each blocking step of a live output (open, header, packet, trailer).
    static constexpr long long kNetIoLimitUs = 5000000;
    // The allowance of the output set up by Init: kNetIoLimitUs for a live stream, 0 (none)
    // for a local file, which is never cut short however slow the disk.
    long long IoLimitUs() const { return isNetwork ? kNetIoLimitUs : 0; }
    // Queue bound of a local file: room for a disk that stalls a while, never trimmed lightly.
    static constexpr int kFileQueueLimit = 750;

protected:
    void run() override;

private:
    AVIOInterruptCB int_cb;
    std::atomic<long long> ioStartTime { -1 };
    AVFormatContext* ic = nullptr; // owned; freed by the thread's end or by Close/Init
    const AVCodecContext* vc = nullptr; // not owned
    const AVCodecContext* ac = nullptr;
    AVStream* vs = nullptr;
    AVStream* as = nullptr;
    std::string url;

    bool isNetwork = false; // live output: 5 s I/O allowance, queue discarded at close
    bool fragmentedFile = false; // a recording file in fragments (XRecordFile.h)
    std::atomic<bool> abortIo { false };
    std::atomic<bool> ioFailed { false }; // a live write failed: the connection is gone
    std::atomic<int> videoIndex { -1 }; // stream index of the video stream, read by Push
    bool discardVideo = false; // after a trim without a key frame: until the next video key frame
    bool liveStarted = false; // the live stream has written its first packet
    long long liveStartDts = 0; // its time (microseconds)
    long long lastDts[2] = { 0, 0 };
    bool hasDts[2] = { false, false };

    QMutex headMutex;
    QWaitCondition headCond;
    int headState = 0;

    static int decode_interrupt_cb(void* ctx);
    void SetHeadState(int st);
    void FreeContext();
    void WriteTrailer(bool headerWritten);
    bool IsVideoPacket(const XData& d) const;
    bool IsKeyVideo(const XData& d) const;
    // Whether a live stream writes this packet (see the .cpp).
    bool LiveStreamTakes(const AVPacket* pkt, bool video);
};
