#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The header of an MP4 box (ISO base media file format): a 32-bit size and a four-byte type; a
// size of 1 means a 64-bit size follows the type, a size of 0 that the box runs to the end of the
// file. One reading of it for every reader of boxes (the recording file walk, the sample-table
// reader), in plain C++ so that the sample-table reader still builds on its own.
namespace XBoxHeader {

inline uint32_t Be32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint64_t Be64(const unsigned char* p)
{
    return (uint64_t(Be32(p)) << 32) | Be32(p + 4);
}

struct Header
{
    uint64_t size = 0;       // of the whole box, header included, as written (see toEnd)
    unsigned headerSize = 8; // 16 with a 64-bit size
    uint32_t type = 0;       // the four bytes, big-endian (`Type("moov")`)

    // A 32-bit size of 0: "up to the end of the file". (A 64-bit size of 0 is only too small.)
    bool toEnd() const { return size == 0 && headerSize == 8; }
};

// A type's name as `Header::type` holds it.
constexpr uint32_t Type(const char (&name)[5])
{
    return (uint32_t(static_cast<unsigned char>(name[0])) << 24) | (uint32_t(static_cast<unsigned char>(name[1])) << 16)
        | (uint32_t(static_cast<unsigned char>(name[2])) << 8) | uint32_t(static_cast<unsigned char>(name[3]));
}

// Reads the header at `p`, `avail` bytes being at hand there: false when they are fewer than the
// header takes (8 bytes, 16 with a 64-bit size). The size is as written; whether it fits is the
// caller's to judge (see Inside).
inline bool Read(const unsigned char* p, size_t avail, Header* h)
{
    if (avail < 8)
        return false;
    h->size = Be32(p);
    h->type = Be32(p + 4);
    h->headerSize = 8;
    if (h->size == 1) {
        if (avail < 16)
            return false;
        h->size = Be64(p + 8);
        h->headerSize = 16;
    }
    return true;
}

// Where a box inside another stands: at `pos` of a payload ending at `end` (both offsets into
// `data`, pos <= end).
enum class Fit {
    Inside,    // a box whose header and size lie inside what is left of the payload
    End,       // fewer than 8 bytes left: no further box (up to 7 may trail the last one)
    CutHeader, // a 64-bit size that runs past the payload
    BadSize    // a size under its header's, 0, or beyond what is left of the payload
};

// The box at `pos` inside a payload ending at `end`; its size is compared with what is left of
// the payload, never added to anything, so no size can wrap past it.
inline Fit Inside(const unsigned char* data, size_t pos, size_t end, Header* h)
{
    if (end - pos < 8)
        return Fit::End;
    if (!Read(data + pos, end - pos, h))
        return Fit::CutHeader;
    if (h->size < h->headerSize || h->size > end - pos)
        return Fit::BadSize;
    return Fit::Inside;
}

} // namespace XBoxHeader
