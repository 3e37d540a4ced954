/*
 * Gives each FFmpeg object a single owner: unique_ptr aliases whose deleters call the matching
 * FFmpeg free function, plus a helper that turns an FFmpeg error code into text.
 */
#pragma once

// One owner per FFmpeg object: std::unique_ptr with the matching free function.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

// The free function takes the address of the deleter's own copy of the pointer, so clearing it
// there leaves the unique_ptr untouched.
struct AvCodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct AvFrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct AvPacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
// sws_freeContext takes the pointer itself, not its address.
struct SwsContextFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrContextFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct AvDictionaryFree {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

using AvCodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecContextFree>;
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameFree>;
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketFree>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextFree>;
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextFree>;

// FFmpeg's text for an error code.
inline std::string AvErrText(int err)
{
    // Zero-filled, so the text always ends inside the buffer.
    char buf[AV_ERROR_MAX_STRING_SIZE] = { 0 };
    av_strerror(err, buf, sizeof(buf));
    // Copies the text up to its first NUL into the returned string.
    return buf;
}
