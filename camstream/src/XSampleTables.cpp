#include "XSampleTables.h"

#include "XBoxHeader.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace XSampleTables {

namespace {

using Byte = unsigned char;

uint32_t Be16(const Byte* p)
{
    return (uint32_t(p[0]) << 8) | p[1];
}

using XBoxHeader::Be32;
using XBoxHeader::Be64;

// A box inside the moov: its type and where its payload lies, as offsets into the moov's bytes.
struct Box
{
    char type[5] = {};
    size_t at = 0;      // of its header
    size_t payload = 0;
    size_t end = 0;

    bool is(const char* t) const { return std::memcmp(type, t, 4) == 0; }
    size_t length() const { return end - payload; }
};

// A box type as text for an error (bytes outside printable ASCII as '?').
std::string TypeText(const Byte* p)
{
    std::string t(4, '?');
    for (int i = 0; i < 4; ++i)
        if (p[i] >= 0x20 && p[i] < 0x7f)
            t[size_t(i)] = char(p[i]);
    return t;
}

// How the samples' sizes are stored: one size for all, or a table of 32-, 16-, 8- or 4-bit fields.
struct Sizes
{
    uint64_t count = 0;
    uint32_t constant = 0; // when there is no table
    const Byte* table = nullptr;
    unsigned bits = 0;

    uint32_t at(uint64_t i) const
    {
        switch (bits) {
        case 32: return Be32(table + 4 * i);
        case 16: return Be16(table + 2 * i);
        case 8: return table[i];
        default: return (i & 1) ? (table[i / 2] & 0x0f) : (table[i / 2] >> 4);
        }
    }
};

class Reader
{
public:
    Reader(const Byte* data, size_t size, const std::function<bool()>& stop) : d(data), n(size), stop(stop) {}

    Tables read();

private:
    // Whether the read is to end now (its stop was asked): it fails then, with kStopped.
    bool stopping()
    {
        if (stop && !stopped)
            stopped = stop();
        return stopped;
    }

    bool fail(const std::string& what)
    {
        if (error.empty())
            error = (track.empty() ? std::string() : track + ": ") + what;
        return false;
    }

    bool children(const Box& parent, std::vector<Box>* out);
    bool single(const std::vector<Box>& list, const char* type, const Box** found);
    bool fullBox(const Box& b, size_t fieldBytes);
    bool readTrack(const Box& trak, Track* t);
    bool readTimes(const Box& stts, Track* t);
    bool readSizes(const Box& b, Sizes* s);
    bool readChunks(const Box& stsc, const Box& offsets, const Sizes& sizes, Track* t);

    const Byte* d;
    size_t n;
    const std::function<bool()>& stop;
    bool stopped = false;
    std::string track; // which track an error is about
    std::string error;
};

// The boxes of a payload, each inside it; a size that runs past the parent (or under its own
// header) fails. Up to 7 bytes may trail the last box (a 32-bit terminator some writers leave).
bool Reader::children(const Box& parent, std::vector<Box>* out)
{
    out->clear();
    size_t pos = parent.payload;
    XBoxHeader::Header h;
    for (XBoxHeader::Fit fit; (fit = XBoxHeader::Inside(d, pos, parent.end, &h)) != XBoxHeader::Fit::End;) {
        const Byte* p = d + pos;
        if (fit == XBoxHeader::Fit::CutHeader)
            return fail("box '" + TypeText(p + 4) + "' at byte " + std::to_string(pos)
                        + ": its 64-bit size runs past '" + parent.type + "'");
        if (fit == XBoxHeader::Fit::BadSize)
            return fail("box '" + TypeText(p + 4) + "' at byte " + std::to_string(pos) + ": size "
                        + std::to_string(h.size) + " does not fit in the " + std::to_string(parent.end - pos)
                        + " bytes left of '" + parent.type + "'");
        Box b;
        std::memcpy(b.type, p + 4, 4);
        b.at = pos;
        b.payload = pos + h.headerSize;
        b.end = pos + size_t(h.size);
        out->push_back(b);
        pos = b.end;
    }
    return true;
}

// The box of a type in a list, when there is one; two of them fail (which one a player takes is
// not certain).
bool Reader::single(const std::vector<Box>& list, const char* type, const Box** found)
{
    *found = nullptr;
    for (const Box& b : list) {
        if (!b.is(type))
            continue;
        if (*found)
            return fail(std::string("two '") + type + "' boxes");
        *found = &b;
    }
    return true;
}

// A full box (version and flags) with at least `fieldBytes` behind them.
bool Reader::fullBox(const Box& b, size_t fieldBytes)
{
    if (b.length() < 4 || b.length() - 4 < fieldBytes)
        return fail(std::string("'") + b.type + "' of " + std::to_string(b.length()) + " bytes is too short");
    return true;
}

// stts: entries of (sample count, sample delta).
bool Reader::readTimes(const Box& stts, Track* t)
{
    if (!fullBox(stts, 4))
        return false;
    const Byte* p = d + stts.payload;
    const uint32_t entries = Be32(p + 4);
    if (entries > (stts.length() - 8) / 8)
        return fail("stts: " + std::to_string(entries) + " entries do not fit in its "
                    + std::to_string(stts.length() - 8) + " bytes");
    uint64_t samples = 0, ticks = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const Byte* e = p + 8 + size_t(i) * 8;
        uint64_t span = 0;
        if (__builtin_add_overflow(samples, uint64_t(Be32(e)), &samples)
            || __builtin_mul_overflow(uint64_t(Be32(e)), uint64_t(Be32(e + 4)), &span)
            || __builtin_add_overflow(ticks, span, &ticks))
            return fail("stts: the sum of its entries overflows at entry " + std::to_string(i));
    }
    t->samples = samples;
    t->durationTicks = ticks;
    return true;
}

// stsz (a size for all samples, or a 32-bit size per sample) or stz2 (4-, 8- or 16-bit sizes).
bool Reader::readSizes(const Box& b, Sizes* s)
{
    if (!fullBox(b, 8))
        return false;
    const Byte* p = d + b.payload;
    const size_t room = b.length() - 12;
    s->count = Be32(p + 8);
    s->table = p + 12;
    if (b.is("stsz")) {
        s->constant = Be32(p + 4);
        if (s->constant != 0)
            return true;
        s->bits = 32;
        if (s->count > room / 4)
            return fail("stsz: " + std::to_string(s->count) + " sizes do not fit in its " + std::to_string(room)
                        + " bytes");
        return true;
    }
    s->bits = p[7];
    uint64_t need = 0;
    switch (s->bits) {
    case 4: need = s->count / 2 + s->count % 2; break;
    case 8: need = s->count; break;
    case 16: need = s->count * 2; break; // count < 2^32: no wrap
    default: return fail("stz2: field size " + std::to_string(s->bits));
    }
    if (need > room)
        return fail("stz2: " + std::to_string(s->count) + " sizes of " + std::to_string(s->bits)
                    + " bits do not fit in its " + std::to_string(room) + " bytes");
    return true;
}

// stsc runs (first chunk, samples per chunk, description) over the chunks of stco or co64, each
// chunk holding the next samples in order. Every run is checked before a chunk of it is read.
bool Reader::readChunks(const Box& stsc, const Box& offsets, const Sizes& sizes, Track* t)
{
    if (!fullBox(stsc, 4) || !fullBox(offsets, 4))
        return false;
    const Byte* runs = d + stsc.payload + 8;
    const uint32_t runCount = Be32(d + stsc.payload + 4);
    if (runCount > (stsc.length() - 8) / 12)
        return fail("stsc: " + std::to_string(runCount) + " entries do not fit in its "
                    + std::to_string(stsc.length() - 8) + " bytes");
    const bool wide = offsets.is("co64");
    const size_t offsetBytes = wide ? 8 : 4;
    const Byte* chunkTable = d + offsets.payload + 8;
    const uint32_t chunks = Be32(d + offsets.payload + 4);
    if (chunks > (offsets.length() - 8) / offsetBytes)
        return fail(std::string(offsets.type) + ": " + std::to_string(chunks) + " offsets do not fit in its "
                    + std::to_string(offsets.length() - 8) + " bytes");

    // The runs start at chunk 1, never go backwards and start at chunks that exist.
    for (uint32_t r = 0; r < runCount; ++r) {
        const uint32_t first = Be32(runs + size_t(r) * 12);
        if (first == 0 || (r == 0 && first != 1))
            return fail("stsc: " + (r == 0 ? std::string("the first run") : "run " + std::to_string(r))
                        + " starts at chunk " + std::to_string(first));
        if (r > 0 && first < Be32(runs + size_t(r - 1) * 12))
            return fail("stsc: run " + std::to_string(r) + " starts at chunk " + std::to_string(first)
                        + ", before the run ahead of it");
        if (first > chunks)
            return fail("stsc: run " + std::to_string(r) + " starts at chunk " + std::to_string(first) + " of "
                        + std::to_string(chunks));
    }

    uint64_t sample = 0; // the next sample to place
    uint64_t lowest = UINT64_MAX, highest = 0;
    for (uint32_t r = 0; r < runCount; ++r) {
        if (stopping())
            return false;
        const uint64_t first = Be32(runs + size_t(r) * 12);
        const uint64_t next = r + 1 < runCount ? Be32(runs + size_t(r + 1) * 12) : uint64_t(chunks) + 1;
        const uint64_t perChunk = Be32(runs + size_t(r) * 12 + 4);
        if (perChunk == 0)
            continue; // chunks without samples: no bytes of the track
        if (next - first > (sizes.count - sample) / perChunk)
            return fail("stsc: run " + std::to_string(r) + " places more samples than the "
                        + std::to_string(sizes.count) + " the size table has");
        for (uint64_t c = first - 1; c < next - 1; ++c) {
            const Byte* e = chunkTable + c * offsetBytes;
            const uint64_t offset = wide ? Be64(e) : Be32(e);
            // Fewer than 2^32 samples of fewer than 2^32 bytes each: a chunk's size fits in 64 bits.
            uint64_t bytes = 0;
            if (sizes.bits == 0) {
                bytes = perChunk * sizes.constant;
            } else {
                for (uint64_t i = sample; i < sample + perChunk; ++i)
                    bytes += sizes.at(i);
            }
            uint64_t end = 0;
            if (__builtin_add_overflow(offset, bytes, &end))
                return fail(std::string(offsets.type) + ": chunk " + std::to_string(c + 1) + " at offset "
                            + std::to_string(offset) + " with " + std::to_string(bytes)
                            + " bytes ends beyond 2^64");
            lowest = std::min(lowest, offset);
            highest = std::max(highest, end);
            sample += perChunk;
        }
    }
    if (sample != sizes.count)
        return fail("the chunks hold " + std::to_string(sample) + " samples, the size table "
                    + std::to_string(sizes.count));
    t->dataStart = sample > 0 ? lowest : 0;
    t->dataEnd = highest;
    return true;
}

bool Reader::readTrack(const Box& trak, Track* t)
{
    std::vector<Box> kids;
    if (!children(trak, &kids))
        return false;
    const Box* tkhd = nullptr;
    const Box* mdia = nullptr;
    if (!single(kids, "tkhd", &tkhd) || !single(kids, "mdia", &mdia))
        return false;
    // tkhd: version and flags, creation and modification times (32 or 64 bits), track id.
    if (tkhd && tkhd->length() >= 4) {
        const Byte* p = d + tkhd->payload;
        const size_t idAt = p[0] == 1 ? 20 : 12;
        if ((p[0] == 0 || p[0] == 1) && tkhd->length() >= idAt + 4)
            t->id = Be32(p + idAt);
    }
    track = "track " + std::to_string(t->id);
    if (!mdia)
        return fail("no 'mdia'");

    std::vector<Box> media;
    if (!children(*mdia, &media))
        return false;
    const Box* mdhd = nullptr;
    const Box* minf = nullptr;
    if (!single(media, "mdhd", &mdhd) || !single(media, "minf", &minf))
        return false;
    if (!mdhd)
        return fail("no 'mdhd'");
    // mdhd: version and flags, creation and modification times, timescale, duration.
    if (!fullBox(*mdhd, 0))
        return false;
    const Byte version = d[mdhd->payload];
    if (version != 0 && version != 1)
        return fail("mdhd: version " + std::to_string(version));
    if (!fullBox(*mdhd, version == 1 ? 28 : 16))
        return false;
    t->timescale = Be32(d + mdhd->payload + (version == 1 ? 20 : 12));
    if (!minf)
        return fail("no 'minf'");

    std::vector<Box> info;
    if (!children(*minf, &info))
        return false;
    const Box* stbl = nullptr;
    if (!single(info, "stbl", &stbl))
        return false;
    if (!stbl)
        return fail("no 'stbl'");
    std::vector<Box> tables;
    if (!children(*stbl, &tables))
        return false;
    const Box *stts = nullptr, *stsz = nullptr, *stz2 = nullptr, *stsc = nullptr, *stco = nullptr, *co64 = nullptr;
    if (!single(tables, "stts", &stts) || !single(tables, "stsz", &stsz) || !single(tables, "stz2", &stz2)
        || !single(tables, "stsc", &stsc) || !single(tables, "stco", &stco) || !single(tables, "co64", &co64))
        return false;
    if (stsz && stz2)
        return fail("both 'stsz' and 'stz2'");
    if (stco && co64)
        return fail("both 'stco' and 'co64'");
    if (!stts || !(stsz || stz2) || !stsc || !(stco || co64))
        return fail(std::string("no '") + (!stts ? "stts" : !(stsz || stz2) ? "stsz" : !stsc ? "stsc" : "stco") + "'");

    if (!readTimes(*stts, t))
        return false;
    Sizes sizes;
    if (!readSizes(stsz ? *stsz : *stz2, &sizes))
        return false;
    if (sizes.count != t->samples)
        return fail("the size table has " + std::to_string(sizes.count) + " samples, the time table "
                    + std::to_string(t->samples));
    if (!readChunks(*stsc, stco ? *stco : *co64, sizes, t))
        return false;

    if (t->timescale == 0) {
        if (t->samples > 0)
            return fail("mdhd: timescale 0");
        return true;
    }
    t->durationUs = TicksToUs(t->durationTicks, t->timescale);
    if (t->durationUs < 0)
        return fail("a length of " + std::to_string(t->durationTicks) + " ticks at " + std::to_string(t->timescale)
                    + " per second is beyond reach");
    return true;
}

Tables Reader::read()
{
    Tables out;
    XBoxHeader::Header h;
    if (!XBoxHeader::Read(d, n, &h))
        return out.error = "the moov is shorter than its header", out;
    const size_t header = h.headerSize;
    const uint64_t stated = h.toEnd() ? n : h.size;
    if (std::memcmp(d + 4, "moov", 4) != 0)
        return out.error = "not a moov: '" + TypeText(d + 4) + "'", out;
    if (stated < header || stated > n)
        return out.error = "the moov states " + std::to_string(stated) + " bytes, " + std::to_string(n) + " are there",
               out;
    Box moov;
    std::memcpy(moov.type, "moov", 4);
    moov.payload = header;
    moov.end = size_t(stated);

    std::vector<Box> top;
    if (!children(moov, &top))
        return out.error = error, out;
    for (const Box& b : top) {
        if (!b.is("trak"))
            continue;
        Track t;
        track.clear();
        // (A track has fewer than 2^32 samples and a trak takes 8 bytes at least: the sum cannot
        // wrap, but it is checked as every other.)
        if (stopping() || !readTrack(b, &t)
            || (__builtin_add_overflow(out.samples, t.samples, &out.samples) && !fail("more than 2^64 samples"))) {
            Tables failed;
            failed.error = stopped ? kStopped : error;
            return failed;
        }
        out.tracks.push_back(t);
        out.durationUs = std::max(out.durationUs, t.durationUs);
        out.dataEnd = std::max(out.dataEnd, t.dataEnd);
    }
    out.ok = true;
    return out;
}

} // namespace

long long TicksToUs(uint64_t ticks, uint32_t timescale)
{
    if (timescale == 0)
        return -1;
    const uint64_t whole = ticks / timescale;
    const uint64_t rest = ticks % timescale; // below 2^32: times 10^6 stays below 2^52
    if (whole > uint64_t(LLONG_MAX) / 1000000)
        return -1;
    const uint64_t us = whole * 1000000 + rest * 1000000 / timescale; // below 2^64
    return us > uint64_t(LLONG_MAX) ? -1 : static_cast<long long>(us);
}

Tables Read(const char* moov, size_t size, const std::function<bool()>& stop)
{
    if (!moov)
        size = 0;
    static const Byte none = 0;
    Reader r(moov ? reinterpret_cast<const Byte*>(moov) : &none, size, stop);
    return r.read();
}

} // namespace XSampleTables
