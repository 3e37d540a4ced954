#pragma once

#include "XAvPtr.h"
#include "xdata.h"

#include <QMutex>

#include <vector>

// Sample formats, with the values of FFmpeg's AV_SAMPLE_FMT_S16 and AV_SAMPLE_FMT_FLTP.
enum XSampleFMT {
    X_S16 = 1,
    X_FLATP = 8,
};

// H.264/AAC encoder pair. Encoder 0 serves the local recording, encoder 1 the live push.
// It has no thread of its own: the controller's thread feeds it one frame or block at a time.
//
// Every time stamp is in microseconds: frames carry the capture time, both codecs run with a
// time base of 1/1000000, and the packets come out with microsecond times.
class XMediaEncode
{
public:
    int inWidth = 1280; // width of the incoming BGR frames
    int inHeight = 720; // height of the incoming frames
    int inPixSize = 3; // bytes per incoming pixel
    int channels = 2; // audio channels
    int sampleRate = 8000; // audio sample rate in Hz
    XSampleFMT inSampleFmt = X_S16; // incoming sample format
    int outWidth = 1280; // encoded width
    int outHeight = 720; // encoded height
    int bitrate = 400000; // video bit rate in bit/s
    int fps = 30; // video frame rate
    int nbSamples = 1024; // samples per channel in one audio frame
    double gopInSecond = 1.0; // key-frame interval in seconds (0 or less: kDefaultGopInSecond)
    XSampleFMT outSampleFmt = X_FLATP; // sample format given to the audio encoder
    AvCodecContextPtr vc; // H.264 encoder
    AvCodecContextPtr ac; // AAC encoder
    QMutex mutex; // held by the encode operations, the flushes and Close

    // Encoder 0 (recording) or 1 (live push); process-wide, kept until exit.
    static XMediaEncode* Get(unsigned char index = 0);

    // Colour-space scaler BGR24 inWidth x inHeight -> YUV 4:2:0 outWidth x outHeight.
    virtual bool InitScale() = 0;
    // Resampler S16 interleaved -> outSampleFmt, same layout and rate.
    virtual bool InitResample() = 0;
    // Interleaved PCM block -> the encoder's own float frame (borrowed, valid until the next call).
    virtual XData Resample(const XData& d) = 0;
    // BGR frame -> the encoder's own YUV frame (borrowed, valid until the next call).
    virtual XData RGBToYUV(const XData& d) = 0;
    // Another encoder's YUV 4:2:0 frame (as RGBToYUV gives) -> this encoder's own YUV frame of
    // outWidth x outHeight (borrowed, valid until the next call): a second output of the same
    // picture is scaled from the first one's conversion instead of converting the BGR again.
    virtual XData ScaleYUV(const XData& yuvFrame) = 0;
    virtual bool InitVideoCodec() = 0;
    virtual bool InitAudioCode() = 0;
    // Sends one frame and takes at most one packet. The packet belongs to the caller (an
    // owned packet item: size = packet bytes, opt = packet flags), ready for a muxer's queue;
    // an empty item when the encoder has nothing to give yet.
    virtual XData EncodeVideo(const XData& frame, int streamIndex) = 0;
    virtual XData EncodeAudio(const XData& frame, int streamIndex) = 0;
    // End of stream: drains what the encoder still holds, as owned packets like those of the
    // encode calls; the encoder cannot encode again until Close and re-init.
    virtual std::vector<XData> FlushVideo(int streamIndex) = 0;
    virtual std::vector<XData> FlushAudio(int streamIndex) = 0;
    // Frees the scaler, the resampler, both frames, both codecs and the packets.
    virtual void Close() = 0;
    virtual ~XMediaEncode();

    // A new packet referencing the compressed data of the packet `d` points to; the receiver
    // owns it (size = packet bytes, opt = packet flags).
    XData PkgCpy(const XData& d);

    // Key-frame interval used when none is set (0 or less).
    static constexpr double kDefaultGopInSecond = 1.0;
    // Group of pictures for a frame rate and key-frame interval: fps x seconds, truncated; an
    // interval of 0 or less (none set) means kDefaultGopInSecond, never a key frame every frame.
    static int GopSize(int fps, double gopInSecond);

    // Shortens a frame from Resample to its first `samples` samples, for the last frame of a
    // recording (the audio encoder takes one short frame at the end of a stream). Returns the
    // frame as Resample does (size follows); an empty XData when `samples` <= 0.
    static XData CutAudioFrame(XData pcm, int samples);

protected:
    XMediaEncode() = default;
};

class CXMediaEncode : public XMediaEncode
{
public:
    CXMediaEncode();
    ~CXMediaEncode() override;

    long long lasta = -1; // pts of the last audio frame sent
    long long lastv = -1; // pts of the last video frame sent

    bool InitScale() override;
    bool InitResample() override;
    XData Resample(const XData& d) override;
    XData RGBToYUV(const XData& d) override;
    XData ScaleYUV(const XData& yuvFrame) override;
    bool InitVideoCodec() override;
    bool InitAudioCode() override;
    XData EncodeVideo(const XData& frame, int streamIndex) override;
    XData EncodeAudio(const XData& frame, int streamIndex) override;
    std::vector<XData> FlushVideo(int streamIndex) override;
    std::vector<XData> FlushAudio(int streamIndex) override;
    void Close() override;

private:
    SwsContextPtr vsc; // colour-space scaler
    SwsContextPtr ysc; // YUV scaler of ScaleYUV
    SwrContextPtr asc; // resampler
    AvFramePtr yuv; // reusable YUV frame
    AvFramePtr pcm; // reusable float audio frame

    bool OpenCodec(AvCodecContextPtr& c, AVDictionary** options);
    XData Encode(AVCodecContext* c, AVFrame* frame, int streamIndex);
    std::vector<XData> Flush(AVCodecContext* c, int streamIndex);
    void CloseLocked();
};
