/*
 * Turns captured media into encoded packets with FFmpeg. BGR24 images become YUV420P, YUV420P
 * frames are rescaled, and PCM blocks are resampled, before being sent to a libx264 encoder and an
 * AAC encoder. Each Init call must succeed before its matching conversion or encode call, since
 * these return empty data while their context is missing; Close drops every context. Conversions
 * write into the object's own reusable yuv and pcm frames, which the next conversion overwrites.
 * Encoding and flushing are serialised by one mutex, and the last time per stream is tracked so
 * that times fed to an encoder increase. All times are in microseconds.
 */
#include "XMediaEncode.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <QDebug>


namespace {

// Codec time base: every time stamp inside the engine is in microseconds.
constexpr AVRational kMicroseconds { 1, 1000000 };

} // namespace

XMediaEncode* XMediaEncode::Get(unsigned char index)
{
    // FFmpeg 5 registers its codecs itself; nothing to do on the first call.
    static CXMediaEncode encoders[2];
    if (index >= 2) {
        qWarning() << "XMediaEncode::Get: no encoder" << index;
        return nullptr;
    }
    return &encoders[index];
}

XMediaEncode::~XMediaEncode() = default;

int XMediaEncode::GopSize(int fps, double gopInSecond)
{
    // The negated test also catches NaN. Example: 25 fps with a 2-second GOP gives a keyframe
    // every 50 frames.
    if (!(gopInSecond > 0))
        gopInSecond = kDefaultGopInSecond;
    return static_cast<int>(fps * gopInSecond);
}

XData XMediaEncode::CutAudioFrame(XData pcm, int samples)
{
    // Shortens an AVFrame in place and recomputes the byte size at 2 bytes per sample per channel;
    // for example, 1024 samples on 2 channels gives 4096. A request at or above the frame's length
    // leaves it unchanged. Empty input returns empty data that keeps the timestamp.
    AVFrame* f = reinterpret_cast<AVFrame*>(pcm.data);
    if (pcm.IsEmpty() || !f || samples <= 0) {
        XData r;
        r.opt = pcm.opt;
        return r;
    }
    if (samples < f->nb_samples) {
        f->nb_samples = samples;
        pcm.size = samples * f->ch_layout.nb_channels * 2;
    }
    return pcm;
}

XData XMediaEncode::PkgCpy(const XData& d)
{
    const AVPacket* src = reinterpret_cast<const AVPacket*>(d.data);
    if (!src || d.size <= 0)
        return XData();
    AVPacket* pkt = av_packet_alloc();
    if (!pkt)
        return XData();
    // av_packet_ref makes a new packet that refers to the source's payload, so the result's
    // lifetime is independent of d's packet struct.
    if (av_packet_ref(pkt, src) < 0) {
        av_packet_free(&pkt);
        return XData();
    }
    return XData::FromPacket(pkt, pkt->size, pkt->flags);
}

CXMediaEncode::CXMediaEncode() = default;

CXMediaEncode::~CXMediaEncode()
{
    qDebug() << " ~CXMediaEncode() ";
    Close();
}

bool CXMediaEncode::InitScale()
{
    if (inWidth <= 0 || inHeight <= 0 || outWidth <= 0 || outHeight <= 0) {
        qWarning() << "InitScale: bad size" << inWidth << inHeight << outWidth << outHeight;
        return false;
    }
    // release hands the old context to sws_getCachedContext, which reuses it when the parameters
    // match or frees it and returns a new one, and reset takes ownership of the result. The input
    // is taken to be BGR24.
    vsc.reset(sws_getCachedContext(vsc.release(), inWidth, inHeight, AV_PIX_FMT_BGR24,
        outWidth, outHeight, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!vsc) {
        qWarning() << "sws_getCachedContext failed!";
        return false;
    }
    yuv.reset(av_frame_alloc());
    if (!yuv)
        return false;
    yuv->format = AV_PIX_FMT_YUV420P;
    yuv->width = outWidth;
    yuv->height = outHeight;
    yuv->pts = 0;
    int ret = av_frame_get_buffer(yuv.get(), 32);
    if (ret != 0) {
        qWarning() << "InitScale: av_frame_get_buffer" << AvErrText(ret).c_str();
        yuv.reset();
        return false;
    }
    return true;
}

bool CXMediaEncode::InitResample()
{
    AVChannelLayout layout;
    // Input and output use the same default layout for the channel count and the same rate, so the
    // resampler changes only the sample format.
    av_channel_layout_default(&layout, channels);
    SwrContext* swr = nullptr;
    int ret = swr_alloc_set_opts2(&swr, &layout, static_cast<AVSampleFormat>(outSampleFmt), sampleRate,
        &layout, static_cast<AVSampleFormat>(inSampleFmt), sampleRate, 0, nullptr);
    asc.reset(swr);
    if (ret < 0 || !asc) {
        qWarning() << "swr_alloc_set_opts failed!";
        av_channel_layout_uninit(&layout);
        return false;
    }
    ret = swr_init(asc.get());
    if (ret != 0) {
        qWarning() << AvErrText(ret).c_str();
        av_channel_layout_uninit(&layout);
        asc.reset();
        return false;
    }
    qDebug() << "音频重采样 上下文初始化成功!";

    pcm.reset(av_frame_alloc());
    if (!pcm) {
        av_channel_layout_uninit(&layout);
        return false;
    }
    pcm->format = outSampleFmt;
    av_channel_layout_copy(&pcm->ch_layout, &layout);
    av_channel_layout_uninit(&layout);
    // The output frame holds exactly one block of nbSamples.
    pcm->nb_samples = nbSamples;
    pcm->sample_rate = sampleRate;
    ret = av_frame_get_buffer(pcm.get(), 0);
    if (ret != 0) {
        qWarning() << AvErrText(ret).c_str();
        pcm.reset();
        return false;
    }
    return true;
}

XData CXMediaEncode::Resample(const XData& d)
{
    XData r;
    r.opt = d.opt;
    if (!asc || !pcm || d.IsEmpty())
        return r;
    // Example: 1024 samples on 2 channels in a 2-byte input format need 4096 bytes, and shorter
    // blocks are refused.
    const int need = nbSamples * channels * av_get_bytes_per_sample(static_cast<AVSampleFormat>(inSampleFmt));
    if (d.size < need) {
        qWarning() << "Resample: block of" << d.size << "bytes, expected" << need;
        return r;
    }
    if (av_frame_make_writable(pcm.get()) < 0)
        return r;
    pcm->nb_samples = nbSamples;
    // The input is interleaved, so only the first plane pointer is set.
    const uint8_t* in[AV_NUM_DATA_POINTERS] = { reinterpret_cast<const uint8_t*>(d.data) };
    int len = swr_convert(asc.get(), pcm->data, pcm->nb_samples, in, nbSamples);
    if (len <= 0)
        return r;
    pcm->nb_samples = len;
    pcm->pts = d.opt;
    // The reported size assumes 2 bytes per sample, whatever outSampleFmt is.
    return XData::Borrow(pcm.get(), len * pcm->ch_layout.nb_channels * 2, d.opt);
}

XData CXMediaEncode::RGBToYUV(const XData& d)
{
    XData r;
    r.opt = d.opt;
    if (!vsc || !yuv || d.IsEmpty())
        return r;
    // Example: 640x480 at 3 bytes per pixel needs 921600 bytes.
    const int need = inWidth * inHeight * inPixSize;
    if (d.size < need) {
        qWarning() << "RGBToYUV: frame of" << d.size << "bytes, expected" << need;
        return r;
    }
    if (av_frame_make_writable(yuv.get()) < 0)
        return r;
    const uint8_t* src[AV_NUM_DATA_POINTERS] = { reinterpret_cast<const uint8_t*>(d.data) };
    // Input rows are taken as tightly packed, with no padding between them.
    int srcStride[AV_NUM_DATA_POINTERS] = { inWidth * inPixSize };
    int h = sws_scale(vsc.get(), src, srcStride, 0, inHeight, yuv->data, yuv->linesize);
    if (h <= 0) {
        qWarning() << "outputslice error " << h;
        return r;
    }
    yuv->pts = d.opt;
    int size = 0;
    for (int i = 0; i < AV_NUM_DATA_POINTERS && yuv->linesize[i] > 0; ++i)
        size += yuv->linesize[i];
    return XData::Borrow(yuv.get(), size * outHeight, d.opt);
}

XData CXMediaEncode::ScaleYUV(const XData& yuvFrame)
{
    XData r;
    r.opt = yuvFrame.opt;
    const AVFrame* in = reinterpret_cast<const AVFrame*>(yuvFrame.data);
    if (!yuv || yuvFrame.IsEmpty() || !in || in->format != AV_PIX_FMT_YUV420P || in->width <= 0 || in->height <= 0)
        return r;
    // The cached context is rebuilt only when the incoming frame's size changes, and the output
    // always uses outWidth x outHeight.
    ysc.reset(sws_getCachedContext(ysc.release(), in->width, in->height, AV_PIX_FMT_YUV420P, outWidth, outHeight,
        AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!ysc || av_frame_make_writable(yuv.get()) < 0)
        return r;
    int h = sws_scale(ysc.get(), in->data, in->linesize, 0, in->height, yuv->data, yuv->linesize);
    if (h <= 0) {
        qWarning() << "outputslice error " << h;
        return r;
    }
    yuv->pts = yuvFrame.opt;
    int size = 0;
    for (int i = 0; i < AV_NUM_DATA_POINTERS && yuv->linesize[i] > 0; ++i)
        size += yuv->linesize[i];
    return XData::Borrow(yuv.get(), size * outHeight, yuvFrame.opt);
}

bool CXMediaEncode::OpenCodec(AvCodecContextPtr& c, AVDictionary** options)
{
    int ret = avcodec_open2(c.get(), c->codec, options);
    if (ret != 0) {
        qWarning() << "avcodec_open2 failed:" << AvErrText(ret).c_str();
        c.reset();
        return false;
    }
    qDebug() << "avcodec_open2 success!";
    return true;
}

bool CXMediaEncode::InitVideoCodec()
{
    // By name: preset, tune and profile are libx264's own options, which another H.264
    // encoder would silently ignore.
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        qWarning() << "avcodec_find_encoder  failed!";
        vc.reset();
        return false;
    }
    vc.reset(avcodec_alloc_context3(codec));
    if (!vc) {
        qWarning() << "avcodec_alloc_context3  failed!";
        return false;
    }
    qDebug() << "avcodec_alloc_context3 success!";
    if (fps <= 0 || outWidth <= 0 || outHeight <= 0) {
        qWarning() << "InitVideoCodec: bad setting, fps" << fps << "size" << outWidth << outHeight;
        vc.reset();
        return false;
    }
    // The global header puts codec setup into extradata for the container instead of repeating it
    // in the stream.
    vc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    vc->thread_count = 1;
    vc->bit_rate = bitrate;
    vc->width = outWidth;
    vc->height = outHeight;
    // With a microsecond time base, the capture timestamps in opt can be used directly as pts.
    vc->time_base = kMicroseconds;
    vc->framerate = AVRational { fps, 1 };
    vc->gop_size = GopSize(fps, gopInSecond);
    vc->max_b_frames = 3;
    vc->pix_fmt = AV_PIX_FMT_YUV420P;
    vc->qmin = 10;
    vc->qmax = 50;
    qDebug() << "fps is " << fps;

    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "preset", "ultrafast", 0);
    av_dict_set(&opts, "tune", "zerolatency", 0);
    av_dict_set(&opts, "profile", "baseline", 0);
    bool ok = OpenCodec(vc, &opts);
    av_dict_free(&opts);
    // Resetting lastv to -1 lets the first frame's time through unchanged.
    lastv = -1;
    return ok;
}

bool CXMediaEncode::InitAudioCode()
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) {
        qWarning() << "avcodec_find_encoder  failed!";
        ac.reset();
        return false;
    }
    ac.reset(avcodec_alloc_context3(codec));
    if (!ac) {
        qWarning() << "avcodec_alloc_context3  failed!";
        return false;
    }
    qDebug() << "avcodec_alloc_context3 success!";
    ac->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ac->thread_count = 1;
    ac->bit_rate = 20000;
    ac->sample_rate = sampleRate;
    ac->sample_fmt = AV_SAMPLE_FMT_FLTP;
    // The encoder takes planar float samples, so the frames it is fed have to carry this format
    // and channel count.
    av_channel_layout_default(&ac->ch_layout, channels);
    ac->time_base = kMicroseconds;
    bool ok = OpenCodec(ac, nullptr);
    if (ok && ac->frame_size != nbSamples)
        qWarning() << "audio encoder takes" << ac->frame_size << "samples per frame, blocks carry" << nbSamples;
    lasta = -1;
    return ok;
}

XData CXMediaEncode::Encode(AVCodecContext* c, AVFrame* frame, int streamIndex)
{
    // Sends one frame and takes at most one packet. When the encoder holds output back for
    // lookahead or reordering, the result is empty, and the packet comes out on a later call or at
    // Flush.
    int ret = avcodec_send_frame(c, frame);
    if (ret != 0) {
        qWarning() << "avcodec_send_frame:" << AvErrText(ret).c_str();
        return XData();
    }
    AvPacketPtr pkt(av_packet_alloc());
    if (!pkt)
        return XData();
    ret = avcodec_receive_packet(c, pkt.get());
    if (ret != 0 || pkt->size <= 0)
        return XData();
    pkt->stream_index = streamIndex;
    // The default duration is one frame in microseconds; for example, 25 fps gives 40000.
    if (c->codec_type == AVMEDIA_TYPE_VIDEO && pkt->duration <= 0 && c->framerate.num > 0)
        pkt->duration = 1000000 / c->framerate.num;
    const int size = pkt->size;
    const int flags = pkt->flags;
    return XData::FromPacket(pkt.release(), size, flags);
}

XData CXMediaEncode::EncodeVideo(const XData& frame, int streamIndex)
{
    QMutexLocker lock(&mutex);
    if (frame.IsEmpty() || !vc)
        return XData();
    AVFrame* f = reinterpret_cast<AVFrame*>(frame.data);
    // The encoder needs strictly increasing times.
    if (f->pts <= lastv)
        f->pts = lastv + 1;
    // Example: after 1000, a frame stamped 1000 or earlier is sent as 1001.
    lastv = f->pts;
    return Encode(vc.get(), f, streamIndex);
}

XData CXMediaEncode::EncodeAudio(const XData& frame, int streamIndex)
{
    QMutexLocker lock(&mutex);
    if (frame.IsEmpty() || !ac)
        return XData();
    AVFrame* f = reinterpret_cast<AVFrame*>(frame.data);
    // Two blocks stamped in the same microsecond (or closer than one sample) still get
    // distinct, increasing times: the encoder counts in samples, so the step is one sample.
    const long long step = ac->sample_rate > 0 ? (1000000 + ac->sample_rate - 1) / ac->sample_rate : 1;
    // Example: at 44100 Hz the step is 23 µs, so after 1000 a frame stamped 1010 is sent as 1023.
    if (lasta >= 0 && f->pts < lasta + step)
        f->pts = lasta + step;
    lasta = f->pts;
    return Encode(ac.get(), f, streamIndex);
}

std::vector<XData> CXMediaEncode::Flush(AVCodecContext* c, int streamIndex)
{
    std::vector<XData> out;
    if (!c)
        return out;
    // A null frame starts draining. AVERROR_EOF means a drain had already begun, and the remaining
    // packets are still collected. A drained context takes no more frames; a new one comes from
    // the matching Init call.
    int ret = avcodec_send_frame(c, nullptr);
    if (ret != 0 && ret != AVERROR_EOF) {
        qWarning() << "flush encoder:" << AvErrText(ret).c_str();
        return out;
    }
    for (;;) {
        AVPacket* pkt = av_packet_alloc();
        if (!pkt)
            break;
        ret = avcodec_receive_packet(c, pkt);
        // The loop ends on any receive result other than success, AVERROR_EOF included, once the
        // encoder is empty.
        if (ret != 0) {
            av_packet_free(&pkt);
            break;
        }
        pkt->stream_index = streamIndex;
        if (c->codec_type == AVMEDIA_TYPE_VIDEO && pkt->duration <= 0 && c->framerate.num > 0)
            pkt->duration = 1000000 / c->framerate.num;
        out.push_back(XData::FromPacket(pkt, pkt->size, pkt->flags));
    }
    return out;
}

std::vector<XData> CXMediaEncode::FlushVideo(int streamIndex)
{
    QMutexLocker lock(&mutex);
    return Flush(vc.get(), streamIndex);
}

std::vector<XData> CXMediaEncode::FlushAudio(int streamIndex)
{
    QMutexLocker lock(&mutex);
    return Flush(ac.get(), streamIndex);
}

// The caller must hold mutex. Besides freeing every context and frame, this resets both last
// timestamps so a reopened encoder starts fresh.
void CXMediaEncode::CloseLocked()
{
    vsc.reset();
    ysc.reset();
    asc.reset();
    yuv.reset();
    pcm.reset();
    vc.reset();
    ac.reset();
    lasta = -1;
    lastv = -1;
}

void CXMediaEncode::Close()
{
    QMutexLocker lock(&mutex);
    CloseLocked();
}
