#include "xdata.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/time.h>
}

#include <cstring>

XData::XData(char* src, int size, long long p)
    : opt(p)
{
    if (size <= 0)
        return;
    this->data = new char[size];
    this->size = size;
    if (src)
        std::memcpy(this->data, src, static_cast<size_t>(size));
    else
        std::memset(this->data, 0, static_cast<size_t>(size));
}

XData XData::FromPacket(AVPacket* pkt, int size, long long flags)
{
    XData d;
    d.data = reinterpret_cast<char*>(pkt);
    d.size = pkt ? size : 0;
    d.opt = flags;
    d.owner = OWN_PACKET;
    return d;
}

XData XData::Adopt(char* bytes, int size, long long opt)
{
    XData d;
    d.data = bytes;
    d.size = bytes ? size : 0;
    d.opt = opt;
    d.owner = OWN_BYTES;
    return d;
}

XData XData::Borrow(void* ptr, int size, long long opt)
{
    XData d;
    d.data = static_cast<char*>(ptr);
    d.size = ptr ? size : 0;
    d.opt = opt;
    d.owner = BORROWED;
    return d;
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
    data = nullptr;
    size = 0;
}

long long GetCurTime()
{
    return av_gettime_relative();
}
