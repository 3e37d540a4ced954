/*
 * Builds small MP4 recordings without the recording engine. encodePicture has libx264 encode one
 * 64x64 key frame and keeps the packet and its stream parameters in a Picture. writeStopped muxes
 * that single packet once per second with the recorder's own muxer options and the given comment
 * tag, optionally padding it to a set size. For the Killed ending, cutLastFragment then truncates
 * the file partway into its last mdat box. write runs these steps in that order, and dropFromCache
 * flushes a file and evicts it from the page cache.
 */
#include "syntheticrecording.h"

#include "XRecordFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace SyntheticRecording {

const char kComment[] = R"({"Resolution":"64X64","StartTime":1765698000,"VisualAngle":[{"id":1,"name":"Front"}]})";

namespace {

std::string avError(int rc)
{
    // Zero-filled, so the result is still a terminated string if av_strerror writes nothing.
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, buf, sizeof buf);
    return buf;
}

// One encoded key frame (64x64 H.264) and the stream parameters it needs.
struct Picture
{
    AVPacket *packet = nullptr;
    AVCodecParameters *par = nullptr;
    // Picture owns both pointers. Both free calls accept null, so a Picture whose encode stopped
    // partway is freed correctly.
    ~Picture()
    {
        av_packet_free(&packet);
        avcodec_parameters_free(&par);
    }
};

bool encodePicture(Picture *out)
{
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        std::fprintf(stderr, "no libx264 in libavcodec\n");
        return false;
    }
    AVCodecContext *c = avcodec_alloc_context3(codec);
    c->width = 64;
    c->height = 64;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick per second, so pts 0 is the first second.
    c->time_base = AVRational { 1, 1 };
    c->framerate = AVRational { 1, 1 };
    // A group size of 1 makes every frame a key frame.
    c->gop_size = 1;
    // Puts the parameter sets in extradata, which avcodec_parameters_from_context copies into par
    // for the muxer's stream header.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "x264-params", "log=-1", 0); // no encoder statistics in the test's output
    // From here on, each step runs only if every earlier step succeeded. The frame and the context
    // are freed on every path.
    bool ok = avcodec_open2(c, codec, nullptr) == 0;
    AVFrame *f = av_frame_alloc();
    f->format = c->pix_fmt;
    f->width = c->width;
    f->height = c->height;
    ok = ok && av_frame_get_buffer(f, 0) == 0;
    if (ok) {
        // Fills the luma plane (64x64) with rows of value 16 + 3y, which runs from 16 on row 0 to
        // 205 on row 63. Both 32x32 chroma planes are set to 128. Rows are addressed through
        // linesize because a plane's stride can exceed its width.
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < (p ? 32 : 64); ++y)
                std::fill_n(f->data[p] + y * f->linesize[p], p ? 32 : 64, uint8_t(p ? 128 : 16 + y * 3));
        f->pts = 0;
        // Sending null after the frame drains the encoder, so its one packet can be received
        // immediately.
        ok = avcodec_send_frame(c, f) == 0 && avcodec_send_frame(c, nullptr) == 0;
        out->packet = av_packet_alloc();
        ok = ok && avcodec_receive_packet(c, out->packet) == 0;
        out->par = avcodec_parameters_alloc();
        ok = ok && avcodec_parameters_from_context(out->par, c) >= 0;
    }
    av_frame_free(&f);
    avcodec_free_context(&c);
    if (!ok)
        std::fprintf(stderr, "cannot encode the picture\n");
    return ok;
}

// A recording of `seconds` with a key frame per second, stopped normally.
bool writeStopped(const QString &path, int seconds, const QByteArray &comment, const Picture &pic, int bytesPerSecond)
{
    AVFormatContext *oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, "mp4", QFile::encodeName(path).constData()) < 0) {
        std::fprintf(stderr, "no mp4 muxer\n");
        return false;
    }
    // Closes the output, if it was opened, and frees the context on every return below.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext *)> guard(oc, [](AVFormatContext *c) {
        if (c->pb)
            avio_closep(&c->pb);
        avformat_free_context(c);
    });
    AVStream *st = avformat_new_stream(oc, nullptr);
    avcodec_parameters_copy(st->codecpar, pic.par);
    // avformat_write_header may change this time base. That is why timestamps are later rescaled
    // through st->time_base after the header is written.
    st->time_base = AVRational { 1, 1000 };
    av_dict_set(&oc->metadata, "comment", comment.constData(), 0);
    AVDictionary *opts = nullptr;
    // Parses the recorder's "key=value:key=value" option string. Options the muxer does not
    // consume stay in opts and are freed below.
    av_dict_parse_string(&opts, XRecordFile::MuxerOptions(true).c_str(), "=", ":", 0);
    int rc = avio_open(&oc->pb, QFile::encodeName(path).constData(), AVIO_FLAG_WRITE);
    if (rc >= 0)
        rc = avformat_write_header(oc, &opts);
    av_dict_free(&opts);
    if (rc < 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", qPrintable(path), avError(rc).c_str());
        return false;
    }
    AVPacket *p = av_packet_alloc();
    AVPacket *padded = nullptr;
    // Pads only when the target is larger than the picture. For example, an 800-byte packet with
    // bytesPerSecond 100000 is followed by 99,200 zero bytes, and the copied properties keep its
    // flags.
    if (bytesPerSecond > pic.packet->size) {
        padded = av_packet_alloc();
        if (av_new_packet(padded, bytesPerSecond) < 0) {
            av_packet_free(&padded);
            av_packet_free(&p);
            return false;
        }
        av_packet_copy_props(padded, pic.packet);
        std::memset(padded->data, 0, bytesPerSecond);
        std::memcpy(padded->data, pic.packet->data, pic.packet->size);
    }
    for (int i = 0; i < seconds; ++i) {
        av_packet_ref(p, padded ? padded : pic.packet);
        p->stream_index = 0;
        // Converts second i to the stream's time base. For example, i = 3 with 1/1000 gives pts
        // and dts of 3000, and each packet's duration is one second in the same units.
        p->pts = p->dts = av_rescale_q(i, AVRational { 1, 1 }, st->time_base);
        p->duration = av_rescale_q(1, AVRational { 1, 1 }, st->time_base);
        p->flags |= AV_PKT_FLAG_KEY;
        rc = av_write_frame(oc, p);
        if (rc < 0) {
            std::fprintf(stderr, "cannot write to %s: %s\n", qPrintable(path), avError(rc).c_str());
            av_packet_free(&p);
            av_packet_free(&padded);
            return false;
        }
    }
    av_packet_free(&p);
    av_packet_free(&padded);
    // The trailer completes the file after the last packet, which is the normal stopped ending.
    rc = av_write_trailer(oc);
    if (rc < 0)
        std::fprintf(stderr, "cannot end %s: %s\n", qPrintable(path), avError(rc).c_str());
    return rc >= 0;
}

// Cuts the file in the middle of its last fragment's data (the index behind it goes too).
bool cutLastFragment(const QString &path)
{
    // Walks the top-level boxes by their 8-byte headers (a 4-byte big-endian size, then a type)
    // and remembers the last mdat box.
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    const qint64 size = f.size();
    qint64 pos = 0, lastData = -1, lastDataSize = 0;
    while (pos + 8 <= size) {
        if (!f.seek(pos))
            return false;
        const QByteArray h = f.read(8);
        if (h.size() != 8)
            return false;
        const auto *u = reinterpret_cast<const unsigned char *>(h.constData());
        // For example, the bytes 00 00 01 00 give a size of 256.
        const qint64 boxSize = (qint64(u[0]) << 24) | (qint64(u[1]) << 16) | (qint64(u[2]) << 8) | qint64(u[3]);
        // Sizes 0 and 1 are also rejected here, which guarantees pos always advances.
        if (boxSize < 8) // this writer uses 32-bit sizes only
            return false;
        if (h.mid(4, 4) == "mdat") {
            lastData = pos;
            lastDataSize = boxSize;
        }
        pos += boxSize;
    }
    // Keeps the mdat header and half its payload, and drops everything after it. For example, an
    // mdat at 5000 with size 1008 is cut to 5000 + 8 + 500 = 5508 bytes, while its header still
    // claims 1008.
    if (lastData < 0 || !f.resize(lastData + 8 + (lastDataSize - 8) / 2)) {
        std::fprintf(stderr, "cannot cut %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

// Rejects seconds below 1 before encoding. The Killed ending is a stopped recording that is then
// cut.
bool write(const QString &path, int seconds, Ending ending, const QByteArray &comment, int bytesPerSecond)
{
    Picture pic;
    if (seconds < 1 || !encodePicture(&pic) || !writeStopped(path, seconds, comment, pic, bytesPerSecond))
        return false;
    return ending == Stopped || cutLastFragment(path);
}

// Best effort: a file that cannot be opened is skipped and errors are ignored. fdatasync runs
// first because dirty pages are not dropped, and a length of 0 advises to the end of the file.
void dropFromCache(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

} // namespace SyntheticRecording
