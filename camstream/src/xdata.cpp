/*
 * Holds one buffer of media data with a tag value and a record of how it is released: bytes it
 * allocated, bytes or an AVPacket it adopted, or memory it only points at. Drop releases by that
 * record, and the move operations hand the pointer over, so one buffer has one releasing owner.
 */
#include "xdata.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/time.h>
}

#include <cstring>

XData::XData(char* src, int size, long long p)
    : opt(p)
{
    // A non-positive size leaves the item empty and ignores src.
    if (size <= 0)
        return;
    this->data = new char[size];
    this->size = size;
    // A null src gives a zero-filled buffer of the requested size.
    if (src)
        std::memcpy(this->data, src, static_cast<size_t>(size));
    else
        std::memset(this->data, 0, static_cast<size_t>(size));
}

XData::XData(XData&& other) noexcept
    : data(other.data)
    , size(other.size)
    , opt(other.opt)
    , owner(other.owner)
{
    // The moved-from item keeps no pointer, so a Drop on it releases nothing.
    other.data = nullptr;
    other.size = 0;
    other.owner = OWN_BYTES;
}

XData& XData::operator=(XData&& other) noexcept
{
    if (this != &other) {
        // The current buffer is released before the other's is taken over.
        Drop();
        data = other.data;
        size = other.size;
        opt = other.opt;
        owner = other.owner;
        other.data = nullptr;
        other.size = 0;
        other.owner = OWN_BYTES;
    }
    return *this;
}

// An item that points at `ptr` without copying it; `owner` says how Drop() releases it.
static XData wrap(char* ptr, int size, long long opt, XData::Owner owner)
{
    XData d;
    d.data = ptr;
    // A null pointer gives size 0, whatever size was passed.
    d.size = ptr ? size : 0;
    d.opt = opt;
    d.owner = owner;
    return d;
}

XData XData::FromPacket(AVPacket* pkt, int size, long long flags)
{
    return wrap(reinterpret_cast<char*>(pkt), size, flags, OWN_PACKET);
}

XData XData::Adopt(char* bytes, int size, long long opt)
{
    return wrap(bytes, size, opt, OWN_BYTES);
}

XData XData::Borrow(void* ptr, int size, long long opt)
{
    return wrap(static_cast<char*>(ptr), size, opt, BORROWED);
}

void XData::Drop()
{
    if (data) {
        switch (owner) {
        case OWN_BYTES:
            delete[] data;
            break;
        case OWN_PACKET: {
            AVPacket* pkt = reinterpret_cast<AVPacket*>(data);
            av_packet_free(&pkt);
            break;
        }
        case BORROWED:
            break;
        }
    }
    // owner is left as it was; the next wrap or move sets it again.
    data = nullptr;
    size = 0;
}

long long GetCurTime()
{
    // Microseconds from a monotonic clock, so differences are unaffected by wall-clock changes.
    return av_gettime_relative();
}
