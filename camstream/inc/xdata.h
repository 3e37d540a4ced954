#pragma once

// One item handed between the stages of the media engine: a raw camera frame, a block of
// microphone samples, or an encoder's output frame/packet.
//
// An item owns its buffer: it can be moved but not copied, and its destructor frees the buffer
// the way it was allocated (byte arrays with delete[], FFmpeg packets with av_packet_free), as
// the FFmpeg objects in XAvPtr.h are freed by their unique_ptr. Borrowed pointers (an encoder's
// own reusable frame, a view of a queued item) are never freed. Drop() frees early.

struct AVPacket;

class XData
{
public:
    // Who frees `data` when the item is dropped.
    enum Owner {
        OWN_BYTES = 0, // byte array allocated by XData (delete[])
        OWN_PACKET = 1, // AVPacket* allocated with av_packet_alloc (av_packet_free)
        BORROWED = 2, // points into another object; Drop only forgets it
    };

    char* data = nullptr; // payload, or an FFmpeg frame/packet pointer
    int size = 0; // bytes; 0 or less means the item carries nothing
    long long opt = 0; // capture time in microseconds, or packet flags (1 = key frame)
    Owner owner = OWN_BYTES;

    XData() = default;
    // Deep copy: a new buffer of `size` bytes holding a copy of `data` (zero-filled when
    // `data` is null). `size` <= 0 gives an empty item with opt = p.
    XData(char* data, int size, long long p);
    XData(const XData&) = delete;
    XData& operator=(const XData&) = delete;
    // The moved-from item is left empty (and owns nothing).
    XData(XData&& other) noexcept;
    XData& operator=(XData&& other) noexcept;
    virtual ~XData() { Drop(); }

    // Takes ownership of an FFmpeg packet; Drop() frees it with av_packet_free.
    static XData FromPacket(AVPacket* pkt, int size, long long flags);
    // Takes over a byte array allocated with new[] (no copy); Drop() frees it.
    static XData Adopt(char* bytes, int size, long long opt);
    // Points at memory owned elsewhere; Drop() never frees it.
    static XData Borrow(void* ptr, int size, long long opt);
    // A borrowed view of this item's buffer (same fields, frees nothing); valid while this
    // item holds its buffer.
    XData View() const { return Borrow(data, size, opt); }

    bool IsEmpty() const { return size <= 0 || data == nullptr; }
    AVPacket* Packet() const { return owner == OWN_PACKET ? reinterpret_cast<AVPacket*>(data) : nullptr; }

    // Frees the buffer, sets data to null and size to 0.
    void Drop();
};

// Microseconds from the monotonic clock (FFmpeg's av_gettime_relative). Engine time stamps
// only ever appear as differences, so a step of the wall clock cannot break a recording.
long long GetCurTime();
