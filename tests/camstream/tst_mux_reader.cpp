/*
 * Reads media back through FFmpeg so the tests can check it: readMedia opens a file or URL, counts
 * streams, packets and key frames, decodes video and audio, and fills a MediaFacts; seekVideo
 * seeks to a time and reports the first video packet found there; movieHeaderSeconds skips FFmpeg
 * and walks the raw MP4 boxes to read the length stated in the header. The three entry points
 * share only the small helpers in the anonymous namespace and keep no state between calls.
 */
#include "tst_mux_reader.h"
#include "XAvPtr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <QFile>

#include <cmath>
#include <memory>

namespace {

// avformat_close_input takes a pointer to the pointer, so this deleter adapts it for unique_ptr.
struct FmtClose {
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
// Returns null when no decoder exists for the codec id or when allocation, parameter copy or open
// fails; callers treat a null context as "do not decode".
AvCodecContextPtr openDecoder(AVStream *st)
{
    const AVCodec *dec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!dec)
        return nullptr;
    AvCodecContextPtr c(avcodec_alloc_context3(dec));
    if (!c || avcodec_parameters_to_context(c.get(), st->codecpar) < 0
        || avcodec_open2(c.get(), dec, nullptr) < 0)
        return nullptr;
    return c;
}

QImage toImage(const AVFrame *f)
{
    // QImage pads each row to four bytes, so the destination stride comes from bytesPerLine rather
    // than width*3.
    QImage img(f->width, f->height, QImage::Format_RGB888);
    // A scaler is built and freed on each call, converting whatever pixel format the decoder
    // produced to RGB24 at the same size; if it cannot be built, a null QImage is returned.
    SwsContext *sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                     f->height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws)
        return QImage();
    uint8_t *dst[4] = { img.bits(), nullptr, nullptr, nullptr };
    int stride[4] = { static_cast<int>(img.bytesPerLine()), 0, 0, 0 };
    sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
    sws_freeContext(sws);
    return img;
}

double seconds(int64_t ts, AVRational tb)
{
    // A missing timestamp counts as 0; for example, ts 90000 in a 1/90000 time base gives 1.0 s.
    return ts == AV_NOPTS_VALUE ? 0 : ts * av_q2d(tb);
}

double streamEnd(const AVStream *st)
{
    // Uses the stream header's start and duration, not the packets, so it can differ from the
    // packet-based end times.
    return seconds(st->start_time, st->time_base) + seconds(st->duration, st->time_base);
}

} // namespace

double MediaFacts::maxVideoGap() const
{
    // Differences are taken in read order; negative ones leave the maximum unchanged, and fewer
    // than two packets give 0.
    double gap = 0;
    for (size_t i = 1; i < videoPts.size(); ++i)
        gap = std::max(gap, videoPts[i] - videoPts[i - 1]);
    return gap;
}

MediaFacts readMedia(const QString &url, const ReadOptions &opt)
{
    MediaFacts m;
    AVDictionary *o = nullptr;
    // rw_timeout bounds each blocking network read, so a peer that never answers ends the read
    // instead of blocking.
    av_dict_set(&o, "rw_timeout", QByteArray::number(opt.rwTimeoutUs).constData(), 0);
    AVFormatContext *raw = nullptr;
    int ret = avformat_open_input(&raw, url.toUtf8().constData(), nullptr, &o);
    av_dict_free(&o);
    if (ret < 0) {
        char buf[256];
        av_strerror(ret, buf, sizeof buf);
        m.error = QString::fromUtf8(buf);
        return m;
    }
    std::unique_ptr<AVFormatContext, FmtClose> fmt(raw);
    // From here fmt owns the context, so every early return closes it; opened is set only once
    // stream info was found.
    if (avformat_find_stream_info(fmt.get(), nullptr) < 0) {
        m.error = "no stream info";
        return m;
    }
    m.opened = true;
    if (AVDictionaryEntry *e = av_dict_get(fmt->metadata, "comment", nullptr, 0)) {
        m.hasComment = true;
        m.comment = QString::fromUtf8(e->value);
    }
    // The container duration is in AV_TIME_BASE units (microseconds).
    m.durationSec = fmt->duration == AV_NOPTS_VALUE ? 0 : fmt->duration / double(AV_TIME_BASE);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters *p = fmt->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO)
            ++m.videoStreams;
        else if (p->codec_type == AVMEDIA_TYPE_AUDIO)
            ++m.audioStreams;
    }
    // A pulled FLV may carry a data stream first: never assume the index.
    const int vi = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int ai = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AvCodecContextPtr vdec, adec;
    if (vi >= 0) {
        AVStream *st = fmt->streams[vi];
        m.videoCodec = st->codecpar->codec_id;
        m.width = st->codecpar->width;
        m.height = st->codecpar->height;
        // An unknown frame rate is 0/0; the den check avoids dividing by zero.
        m.avgFps = st->avg_frame_rate.den ? av_q2d(st->avg_frame_rate) : 0;
        m.videoStreamEndSec = streamEnd(st);
        if (opt.decode)
            vdec = openDecoder(st);
    }
    if (ai >= 0) {
        AVStream *st = fmt->streams[ai];
        m.audioCodec = st->codecpar->codec_id;
        m.sampleRate = st->codecpar->sample_rate;
        m.channels = st->codecpar->ch_layout.nb_channels;
        m.audioStreamEndSec = streamEnd(st);
        if (opt.decode)
            adec = openDecoder(st);
    }

    AvPacketPtr pkt(av_packet_alloc());
    AvFramePtr frame(av_frame_alloc());
    double sumSq = 0;
    long long samples = 0;
    // A decoder may return none or several frames per packet, so receiving repeats until it
    // refuses; frame number opt.frameIndex, counted in output order, is kept as an image.
    auto drainVideo = [&]() {
        while (vdec && avcodec_receive_frame(vdec.get(), frame.get()) == 0) {
            if (m.decodedVideoFrames == opt.frameIndex)
                m.frame = toImage(frame.get());
            ++m.decodedVideoFrames;
            av_frame_unref(frame.get());
        }
    };
    auto drainAudio = [&]() {
        while (adec && avcodec_receive_frame(adec.get(), frame.get()) == 0) {
            // Only planar float samples are counted; they are scaled to the 16-bit range, so a
            // peak of 0.305 counts as about 10000.
            if (frame->format == AV_SAMPLE_FMT_FLTP) {
                for (int c = 0; c < frame->ch_layout.nb_channels; ++c) {
                    const float *s = reinterpret_cast<const float *>(frame->data[c]);
                    for (int i = 0; i < frame->nb_samples; ++i) {
                        const double v = s[i] * 32768.0;
                        sumSq += v * v;
                        ++samples;
                    }
                }
            }
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(fmt.get(), pkt.get()) >= 0) {
        AVStream *st = fmt->streams[pkt->stream_index];
        // A packet ends at pts plus duration, e.g. 1.96 s + 0.04 s = 2.0 s; the maximum over a
        // stream's packets is its end time.
        const double end = seconds(pkt->pts, st->time_base) + seconds(pkt->duration, st->time_base);
        if (pkt->stream_index == vi) {
            ++m.videoPackets;
            if (pkt->flags & AV_PKT_FLAG_KEY)
                ++m.keyFrames;
            m.videoPts.push_back(seconds(pkt->pts, st->time_base));
            m.videoEndSec = std::max(m.videoEndSec, end);
            if (vdec && avcodec_send_packet(vdec.get(), pkt.get()) == 0)
                drainVideo();
        } else if (pkt->stream_index == ai) {
            ++m.audioPackets;
            m.audioEndSec = std::max(m.audioEndSec, end);
            if (adec && avcodec_send_packet(adec.get(), pkt.get()) == 0)
                drainAudio();
        }
        av_packet_unref(pkt.get());
        // A negative maxVideoPackets means no limit; after a break the decoders are still flushed
        // below.
        if (opt.maxVideoPackets >= 0 && m.videoPackets >= opt.maxVideoPackets)
            break;
    }
    // Sending a null packet switches the decoder to draining, releasing frames it held back for
    // reordering; without it the last frames would go uncounted.
    if (vdec && avcodec_send_packet(vdec.get(), nullptr) == 0)
        drainVideo();
    if (adec && avcodec_send_packet(adec.get(), nullptr) == 0)
        drainAudio();
    m.audioRms = samples ? std::sqrt(sumSq / samples) : 0;
    return m;
}

SeekResult seekVideo(const QString &path, double at)
{
    SeekResult r;
    AVFormatContext *raw = nullptr;
    if (avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return r;
    std::unique_ptr<AVFormatContext, FmtClose> fmt(raw);
    if (avformat_find_stream_info(fmt.get(), nullptr) < 0)
        return r;
    const int vi = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vi < 0)
        return r;
    const AVStream *st = fmt->streams[vi];
    // The time is converted to the stream's time base, e.g. 1.5 s at 1/12800 gives 19200.
    const int64_t ts = static_cast<int64_t>(at / av_q2d(st->time_base));
    // AVSEEK_FLAG_BACKWARD asks for the key frame at or before the target rather than after it.
    if (av_seek_frame(fmt.get(), vi, ts, AVSEEK_FLAG_BACKWARD) < 0)
        return r;
    AvPacketPtr pkt(av_packet_alloc());
    // Packets of other streams are skipped; if no video packet follows the seek, ok stays false.
    while (av_read_frame(fmt.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == vi) {
            r.ok = true;
            r.pts = seconds(pkt->pts, st->time_base);
            r.key = pkt->flags & AV_PKT_FLAG_KEY;
            break;
        }
        av_packet_unref(pkt.get());
    }
    return r;
}

double movieHeaderSeconds(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // Only the first MiB is read, so moov and its mvhd must lie within it.
    const QByteArray d = f.read(1 << 20);
    auto be32 = [&d](int at) {
        const uchar *p = reinterpret_cast<const uchar *>(d.constData() + at);
        return (quint64(p[0]) << 24) | (quint64(p[1]) << 16) | (quint64(p[2]) << 8) | quint64(p[3]);
    };
    for (int pos = 0; pos + 8 <= d.size();) {
        const int size = int(be32(pos));
        // Sizes 0 (box runs to end of file) and 1 (64-bit size follows) also end the search here.
        if (size < 8)
            return -1;
        if (d.mid(pos + 4, 4) == "moov") {
            // mvhd is found by a text search starting at moov, taking the first match, not by
            // parsing moov's children.
            const int mvhd = d.indexOf("mvhd", pos);
            // Forty bytes past the type covers the furthest read, the low duration word at mvhd+36
            // in version 1.
            if (mvhd < 0 || mvhd + 40 > d.size())
                return -1;
            // The version byte follows the type; version 1 stores 64-bit creation and modification
            // times (16 bytes), version 0 32-bit ones (8), and the timescale comes next.
            const bool v1 = d.at(mvhd + 4) == 1;
            const int at = mvhd + 8 + (v1 ? 16 : 8);
            const quint64 scale = be32(at);
            const quint64 duration = v1 ? (be32(at + 4) << 32 | be32(at + 8)) : be32(at + 4);
            // A zero timescale yields -1; for example, a duration of 2040 at scale 1000 gives 2.04
            // s.
            return scale ? double(duration) / scale : -1;
        }
        pos += size;
    }
    return -1;
}
