// Fuzzing of the sample-table reader: seed moovs (built in, and the moovs of MP4 files given on
// the command line) with their table fields changed by a seeded PRNG (counts, sizes, offsets,
// versions, flags, entry values, box sizes and types; bytes inserted or taken out with or without
// the enclosing sizes following), each read from a heap block of exactly its size. Every result is
// checked against the rules of the result itself and, where the tables are small enough to expand
// sample by sample, against a plain reference reading of the same bytes. Build it with
// -fsanitize=address,undefined to find reads outside the moov and arithmetic that wraps.
//
//   sampletablesfuzz [-n iterations] [-s seed] [file.mp4 ...]
//
// Prints what it found (a mismatch is written to ./sampletablesfuzz-<seed>-<iteration>.moov) and
// exits 1 when it found anything.

#include "XSampleTables.h"
#include "moovbuilder.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace moovbuilder;

namespace {

// ---- The reference: the same rules, read sample by sample into plain arrays, in 128-bit sums.

using u128 = unsigned __int128;
// The limit is held as a 128-bit value, so sums can be compared with 2^64-1 before they are
// narrowed and cannot wrap first.
constexpr u128 kMax64 = u128(~uint64_t(0));
// For example, a size table stating 5,000,000 samples throws TooBig before any vector of that
// length is allocated.
constexpr uint64_t kExpandLimit = 4000000; // samples or chunks; beyond it the reference does not judge

// Refused means the reference rejects the bytes, and main turns it into a default result; TooBig
// means the input is not judged at all.
struct Refused {};
struct TooBig {};

// A box seen by the reference: its four type bytes, where its payload starts after the 8- or
// 16-byte header, and one past its last byte.
struct RefBox
{
    std::string type;
    size_t payload, end;
};

// Holds a reference to the moov bytes, so the string must outlive the Ref; n is the length that
// every read is checked against.
struct Ref
{
    const std::string& d;
    size_t n;

    // The check is written as at > n || n - at < bytes so that at + bytes cannot overflow; it
    // returns the big-endian value of 1 to 8 bytes.
    uint64_t rd(size_t at, int bytes) const
    {
        if (at > n || n - at < size_t(bytes))
            throw std::out_of_range("reference read outside the moov");
        return ReadBe(d, at, bytes);
    }

    // Lists the sibling boxes in [from, to); a leftover of fewer than 8 bytes is ignored. For
    // example, a box at 100 with size 24 gives payload 108 and end 124.
    std::vector<RefBox> kids(size_t from, size_t to) const
    {
        std::vector<RefBox> out;
        size_t pos = from;
        while (to >= pos + 8) {
            u128 size = rd(pos, 4);
            size_t header = 8;
            // A size of 1 means a 64-bit size follows the type; a size of 0 is not special here,
            // so it fails the check below because it is smaller than the header.
            if (size == 1) {
                if (to < pos + 16)
                    throw Refused();
                size = rd(pos + 8, 8);
                header = 16;
            }
            // The size is compared as u128, so a 64-bit size near 2^64 cannot wrap when it is
            // checked against the space left.
            if (size < header || size > to - pos)
                throw Refused();
            out.push_back({ d.substr(pos + 4, 4), pos + header, pos + size_t(size) });
            pos += size_t(size);
        }
        return out;
    }

    // Returns the only child of this type or nullptr; a second child of the same type refuses the
    // whole moov.
    static const RefBox* one(const std::vector<RefBox>& list, const char* type)
    {
        const RefBox* found = nullptr;
        for (const RefBox& b : list) {
            if (b.type != type)
                continue;
            if (found)
                throw Refused();
            found = &b;
        }
        return found;
    }

    XSampleTables::Track track(const RefBox& trak) const
    {
        XSampleTables::Track t;
        const std::vector<RefBox> k = kids(trak.payload, trak.end);
        const RefBox* tkhd = one(k, "tkhd");
        const RefBox* mdia = one(k, "mdia");
        // tkhd is optional; the id is 12 bytes into the payload for version 0 and 20 for version
        // 1, and any other version or a short box leaves the id at its default.
        if (tkhd && tkhd->end - tkhd->payload >= 4) {
            const uint64_t v = rd(tkhd->payload, 1);
            const size_t idAt = v == 1 ? 20 : 12;
            if (v <= 1 && tkhd->end - tkhd->payload >= idAt + 4)
                t.id = uint32_t(rd(tkhd->payload + idAt, 4));
        }
        if (!mdia)
            throw Refused();
        const std::vector<RefBox> m = kids(mdia->payload, mdia->end);
        const RefBox* mdhd = one(m, "mdhd");
        const RefBox* minf = one(m, "minf");
        if (!mdhd || mdhd->end - mdhd->payload < 4)
            throw Refused();
        const uint64_t version = rd(mdhd->payload, 1);
        // mdhd needs 20 payload bytes for version 0 and 32 for version 1, and the timescale lies
        // at 12 or 20.
        if (version > 1 || mdhd->end - mdhd->payload < (version == 1 ? 32u : 20u))
            throw Refused();
        t.timescale = uint32_t(rd(mdhd->payload + (version == 1 ? 20 : 12), 4));
        if (!minf)
            throw Refused();
        const std::vector<RefBox> info = kids(minf->payload, minf->end);
        const RefBox* stbl = one(info, "stbl");
        if (!stbl)
            throw Refused();
        const std::vector<RefBox> s = kids(stbl->payload, stbl->end);
        const RefBox* stts = one(s, "stts");
        const RefBox* stsz = one(s, "stsz");
        const RefBox* stz2 = one(s, "stz2");
        const RefBox* stsc = one(s, "stsc");
        const RefBox* stco = one(s, "stco");
        const RefBox* co64 = one(s, "co64");
        // stts and stsc are required, together with exactly one of stsz/stz2 and exactly one of
        // stco/co64; having both or neither refuses.
        if (!stts || !stsc || bool(stsz) == bool(stz2) || bool(stco) == bool(co64))
            throw Refused();

        // Times.
        if (stts->end - stts->payload < 8)
            throw Refused();
        // The entry count is u128, so entries * 8 cannot wrap; the table must fit after the 8
        // bytes of version, flags and count.
        const u128 entries = rd(stts->payload + 4, 4);
        if (entries * 8 > stts->end - stts->payload - 8)
            throw Refused();
        u128 samples = 0, ticks = 0;
        for (size_t i = 0; i < size_t(entries); ++i) {
            samples += rd(stts->payload + 8 + 8 * i, 4);
            // Ticks are the sum of count * delta; for example, entries {8, 512} and {2, 1024} give
            // 4096 + 2048 = 6144. Any running total above 2^64-1 refuses.
            ticks += u128(rd(stts->payload + 8 + 8 * i, 4)) * rd(stts->payload + 12 + 8 * i, 4);
            if (ticks > kMax64)
                throw Refused();
        }

        // Sizes.
        const RefBox& z = stsz ? *stsz : *stz2;
        if (z.end - z.payload < 12)
            throw Refused();
        const uint64_t count = rd(z.payload + 8, 4);
        uint64_t constant = 0;
        // stsz with a nonzero constant size has no table (0 bits); with a zero constant it uses
        // 32-bit entries; stz2 takes its width from the byte at payload + 7 and allows only 4, 8
        // or 16.
        unsigned bits = 32;
        if (stsz) {
            constant = rd(z.payload + 4, 4);
            if (constant)
                bits = 0;
        } else {
            bits = unsigned(rd(z.payload + 7, 1));
            if (bits != 4 && bits != 8 && bits != 16)
                throw Refused();
        }
        // The table is rounded up to whole bytes; for example, 9 samples at 4 bits need (36 + 7) /
        // 8 = 5 bytes. The size count must also equal the sample total of stts.
        if ((u128(count) * bits + 7) / 8 > z.end - z.payload - 12)
            throw Refused();
        if (u128(count) != samples)
            throw Refused();

        // Runs and chunks.
        if (stsc->end - stsc->payload < 8)
            throw Refused();
        const u128 runCount = rd(stsc->payload + 4, 4);
        if (runCount * 12 > stsc->end - stsc->payload - 8)
            throw Refused();
        const RefBox& c = stco ? *stco : *co64;
        const int width = stco ? 4 : 8;
        if (c.end - c.payload < 8)
            throw Refused();
        const u128 chunks = rd(c.payload + 4, 4);
        if (chunks * width > c.end - c.payload - 8)
            throw Refused();
        std::vector<uint64_t> first, perChunk;
        for (size_t r = 0; r < size_t(runCount); ++r) {
            first.push_back(rd(stsc->payload + 8 + 12 * r, 4));
            perChunk.push_back(rd(stsc->payload + 12 + 12 * r, 4));
            // The first-chunk numbers must start at 1, never fall and never pass the chunk count;
            // equal neighbours are allowed, and the earlier run then covers no chunk.
            if (first[r] == 0 || (r == 0 && first[r] != 1) || (r > 0 && first[r] < first[r - 1]) || first[r] > chunks)
                throw Refused();
        }
        if (count > kExpandLimit || chunks > kExpandLimit)
            throw TooBig();
        // Each run sets its per-chunk count for chunks first[r] to next - 1, and the last run
        // reaches the final chunk; for example, runs {1,4},{3,2} over 3 chunks give 4, 4, 2 = 10
        // samples.
        std::vector<uint64_t> chunkSamples(size_t(chunks), 0);
        for (size_t r = 0; r < first.size(); ++r) {
            const uint64_t next = r + 1 < first.size() ? first[r + 1] : uint64_t(chunks) + 1;
            for (uint64_t k = first[r]; k < next; ++k)
                chunkSamples[k - 1] = perChunk[r];
        }
        std::vector<uint32_t> size(static_cast<size_t>(count));
        for (uint64_t i = 0; i < count; ++i) {
            if (bits == 0)
                size[i] = uint32_t(constant);
            else if (bits == 4)
                size[i] = uint32_t(rd(z.payload + 12 + i / 2, 1) >> (i % 2 ? 0 : 4)) & 0x0f;
            else
                size[i] = uint32_t(rd(z.payload + 12 + i * (bits / 8), int(bits / 8)));
        }
        uint64_t sample = 0;
        u128 lowest = kMax64, highest = 0;
        for (size_t k = 0; k < size_t(chunks); ++k) {
            // Chunks holding no samples are skipped, so their offsets count toward neither
            // dataStart nor dataEnd.
            if (chunkSamples[k] == 0)
                continue;
            // A chunk that would run past the stated sample count refuses, and so does a chunk
            // whose end (offset plus its sizes) goes above 2^64-1.
            if (chunkSamples[k] > count - sample)
                throw Refused();
            const u128 offset = rd(c.payload + 8 + size_t(width) * k, width);
            u128 end = offset;
            for (uint64_t i = 0; i < chunkSamples[k]; ++i)
                end += size[sample + i];
            if (end > kMax64)
                throw Refused();
            sample += chunkSamples[k];
            lowest = std::min(lowest, offset);
            highest = std::max(highest, end);
        }
        // Every stated sample must be placed in some chunk; leftover samples refuse.
        if (sample != count)
            throw Refused();
        t.samples = count;
        t.durationTicks = uint64_t(ticks);
        // With no samples no chunk is counted, so dataStart is forced to 0 and highest stays 0.
        t.dataStart = count ? uint64_t(lowest) : 0;
        t.dataEnd = uint64_t(highest);
        // A timescale of zero is accepted only for a track without samples, and its duration then
        // keeps its default.
        if (t.timescale == 0) {
            if (count)
                throw Refused();
            return t;
        }
        // The division truncates; for example, 6144 ticks at 12800 give 6144 * 1,000,000 / 12800 =
        // 480,000 us.
        const u128 us = ticks * 1000000 / t.timescale;
        if (us > u128(LLONG_MAX))
            throw Refused();
        t.durationUs = (long long)us;
        return t;
    }

    // Read() as the rules have it; TooBig when the tables are too large to expand.
    XSampleTables::Tables read() const
    {
        XSampleTables::Tables out;
        if (n < 8)
            throw Refused();
        // A stated size of 0 means the moov runs to the end of the data, and a size of 1 means a
        // 64-bit size follows; the type must be moov.
        u128 stated = rd(0, 4);
        size_t header = 8;
        if (stated == 1) {
            if (n < 16)
                throw Refused();
            stated = rd(8, 8);
            header = 16;
        } else if (stated == 0) {
            stated = n;
        }
        if (d.compare(4, 4, "moov") != 0 || stated < header || stated > n)
            throw Refused();
        // Only trak children count; the sample total is a sum, while duration and dataEnd are the
        // largest values over the tracks.
        for (const RefBox& b : kids(header, size_t(stated))) {
            if (b.type != "trak")
                continue;
            out.tracks.push_back(track(b));
            out.samples += out.tracks.back().samples;
            out.durationUs = std::max(out.durationUs, out.tracks.back().durationUs);
            out.dataEnd = std::max(out.dataEnd, out.tracks.back().dataEnd);
        }
        out.ok = true;
        return out;
    }
};

// ---- Seeds.

std::vector<std::string> BuiltInSeeds()
{
    // These moovs cover the stsz table, a constant stsz size, stz2 at each width, co64 with mdhd
    // version 1, two empty tracks and many chunks; main checks that the reader accepts each of
    // them.
    std::vector<std::string> seeds;
    TrackTables video;
    video.id = 1;
    video.timescale = 12800;
    video.times = { { 8, 512 }, { 2, 1024 } };
    video.sizes = { 100, 101, 102, 103, 104, 105, 106, 107, 108, 109 };
    video.runs = { { 1, 4 }, { 3, 2 } };
    video.offsets = { 1000, 2000, 3000 };
    TrackTables audio;
    audio.id = 2;
    audio.timescale = 48000;
    audio.times = { { 5, 1024 } };
    audio.constantSize = 20;
    audio.sampleCount = 5;
    audio.runs = { { 1, 5 } };
    audio.offsets = { 500 };
    // In video, runs {1,4},{3,2} over 3 chunks place 4 + 4 + 2 = 10 samples, which matches the 8 +
    // 2 of its times; audio has 5 samples of constant size 20 in one chunk.
    seeds.push_back(Moov({ video, audio }));

    for (int bits : { 4, 8, 16 }) {
        TrackTables t = video;
        t.compactBits = bits;
        t.sizes = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
        t.times = { { 9, 40 } };
        // Chunk 1 holds 4 samples, chunks 2 and 3 hold 1 each and chunk 4 holds 3, which makes the
        // 9 samples of {9, 40}; sizes 1 to 9 fit even in 4 bits.
        t.runs = { { 1, 4 }, { 2, 1 }, { 4, 3 } };
        t.offsets = { 100, 200, 300, 400 };
        seeds.push_back(Moov({ t }));
    }
    TrackTables wide = video;
    wide.wide = true;
    // The last chunk holds samples 108 and 109, so its end of 2^64 - 1 - 1000 + 217 stays just
    // below the 64-bit limit.
    wide.offsets = { 1ull << 33, (1ull << 40) + 7, ~uint64_t(0) - 1000 };
    wide.mdhdVersion = 1;
    seeds.push_back(Moov({ wide, audio }));
    TrackTables large = video;
    large.largeSizes = true;
    seeds.push_back(Moov({ large }));
    TrackTables empty;
    empty.timescale = 12800;
    seeds.push_back(Moov({ empty, empty }));
    // Many chunks of varied fill.
    TrackTables many = video;
    many.runs = { { 1, 1 }, { 10, 3 }, { 20, 0 }, { 25, 4 }, { 40, 2 } };
    many.offsets.clear();
    uint32_t filled = 0;
    for (uint32_t c = 1; c <= 140; ++c) {
        // This mirrors the runs above: 9 chunks of 1, 10 of 3, 5 of 0, 15 of 4 and 101 of 2 give
        // 301 samples, so stts and the sizes agree with the chunks.
        filled += c < 10 ? 1 : c < 20 ? 3 : c < 25 ? 0 : c < 40 ? 4 : 2;
        many.offsets.push_back(10000 + 5000 * c);
    }
    many.times = { { filled, 3 } };
    many.sizes.clear();
    for (uint32_t i = 0; i < filled; ++i)
        many.sizes.push_back(i * 7 % 1000);
    seeds.push_back(Moov({ many, audio }));
    return seeds;
}

// ---- The fields of a moov that the mutations aim at.

enum class Kind { Size, Type, Version, Flags, Count, Entry, Timescale, FieldSize };

// One mutable field: its byte offset in the moov, its width in bytes, what it is, and for a count
// the number of whole entries its box has room for.
struct Field
{
    size_t at;
    int width;
    Kind kind;
    uint64_t limit = 0; // for a count: the most entries its box holds
};

struct Indexed
{
    std::vector<Field> fields;
    std::vector<std::pair<size_t, size_t>> boxes; // [at, end) of every box walked, with a 32-bit size
};

// Walks the boxes as the reader does, down at most 8 levels and only into moov, trak, mdia, minf
// and stbl; it stops at the first bad size, so anything after that point is not indexed.
void IndexBoxes(const std::string& d, size_t from, size_t to, Indexed* out, int depth)
{
    size_t pos = from;
    while (depth < 8 && to >= pos + 8) {
        uint64_t size = ReadBe(d, pos, 4);
        size_t header = 8;
        // A 64-bit size is indexed at pos + 8, but such a box is not added to boxes, so edits that
        // keep sizes in step never change it.
        if (size == 1 && to >= pos + 16) {
            out->fields.push_back({ pos + 8, 8, Kind::Size });
            size = ReadBe(d, pos + 8, 8);
            header = 16;
        } else {
            out->fields.push_back({ pos, 4, Kind::Size });
        }
        if (size < header || size > to - pos)
            return;
        out->fields.push_back({ pos + 4, 4, Kind::Type });
        const size_t p = pos + header, end = pos + size_t(size);
        if (header == 8)
            out->boxes.push_back({ pos, end });
        const std::string type = d.substr(pos + 4, 4);
        if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl") {
            IndexBoxes(d, p, end, out, depth + 1);
        } else if (end - p >= 8) {
            out->fields.push_back({ p, 1, Kind::Version });
            out->fields.push_back({ p + 1, 3, Kind::Flags });
            const size_t len = end - p;
            auto table = [&](size_t countAt, size_t entriesAt, size_t entryBytes, int fieldWidth) {
                if (len < countAt + 4)
                    return;
                // The limit is the number of entries that fit after entriesAt; for example, stco
                // with a 20-byte payload has (20 - 8) / 4 = 3. Entry fields are added for every
                // slot up to the end, whatever the count says.
                out->fields.push_back({ p + countAt, 4, Kind::Count, len >= entriesAt ? (len - entriesAt) / entryBytes : 0 });
                for (size_t e = entriesAt; e + size_t(fieldWidth) <= len; e += size_t(fieldWidth))
                    out->fields.push_back({ p + e, fieldWidth, Kind::Entry });
            };
            if (type == "stts")
                table(4, 8, 8, 4);
            else if (type == "stsc")
                table(4, 8, 12, 4);
            else if (type == "stco")
                table(4, 8, 4, 4);
            else if (type == "co64")
                table(4, 8, 8, 8);
            else if (type == "stsz") {
                // The constant size of stsz is indexed as an entry, and its table count is at 8
                // with 4-byte entries from 12.
                out->fields.push_back({ p + 4, 4, Kind::Entry });
                table(8, 12, 4, 4);
            } else if (type == "stz2") {
                out->fields.push_back({ p + 7, 1, Kind::FieldSize });
                // stz2 entries are indexed one byte at a time, whatever its field size.
                table(8, 12, 1, 1);
            } else if (type == "mdhd" || type == "tkhd") {
                // The word at 12 or 20 is the timescale for mdhd and the id for tkhd, matching
                // Ref::track; every 4-byte word from 4 up to 36 is also indexed as an entry.
                const bool v1 = d[p] == 1;
                const size_t at = v1 ? 20 : 12;
                if (len >= at + 4)
                    out->fields.push_back({ p + at, 4, type == "mdhd" ? Kind::Timescale : Kind::Entry });
                for (size_t e = 4; e + 4 <= std::min<size_t>(len, 36); e += 4)
                    out->fields.push_back({ p + e, 4, Kind::Entry });
            }
        }
        pos = end;
    }
}

Indexed Index(const std::string& d)
{
    Indexed out;
    IndexBoxes(d, 0, d.size(), &out, 0);
    return out;
}

// Writes the low width bytes of v big-endian; the caller keeps at + width inside d.
void Put(std::string& d, size_t at, int width, uint64_t v)
{
    for (int i = width - 1; i >= 0; --i, v >>= 8)
        d[at + size_t(i)] = char(v & 0xff);
}

class Mutator
{
public:
    // The same seed and the same seed moovs give the same sequence of inputs, so a finding can be
    // reproduced with -s.
    explicit Mutator(uint64_t seed) : rng(seed) {}

    // below(0) returns 0 instead of dividing by zero.
    uint64_t below(uint64_t n) { return n ? rng() % n : 0; }
    bool chance(int percent) { return int(below(100)) < percent; }

    uint64_t interesting(int width, uint64_t current, uint64_t limit, Kind kind)
    {
        static const uint64_t small[] = { 0, 1, 2, 3, 4, 7, 8, 12, 15, 16, 17, 0x7f, 0x80, 0xff, 0x100, 0x7fff, 0x8000,
                                          0xffff, 0x10000, 0x1fffffff, 0x20000000, 0x3fffffff, 0x40000000,
                                          0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff };
        static const uint64_t large[] = { 1ull << 32, (1ull << 32) + 1, 1ull << 40, 1ull << 62, (1ull << 63) - 1,
                                          1ull << 63, ~uint64_t(0) - 0xffff, ~uint64_t(0) - 1, ~uint64_t(0) };
        // The mask keeps values within the field; for example, 3-byte flags get 0xffffff.
        const uint64_t mask = width >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * width)) - 1;
        switch (below(kind == Kind::Count ? 7 : 6)) {
        case 0: return small[below(sizeof small / sizeof *small)] & mask;
        case 1: return (width == 8 ? large[below(sizeof large / sizeof *large)] : small[below(sizeof small / sizeof *small)]) & mask;
        case 2: return (current + 1 + below(16)) & mask;
        // Going below zero wraps and is then masked; for example, a 4-byte current of 0 minus 1
        // gives 0xffffffff.
        case 3: return (current - 1 - below(16)) & mask;
        case 4: return rng() & mask;
        case 5: return (current ^ (uint64_t(1) << below(uint64_t(8 * width)))) & mask;
        // below(3) - 1 is -1, 0 or +1 in wrapping arithmetic, so a limit of 3 gives 2, 3 or 4.
        default: return (limit + below(3) - 1) & mask; // a count at the edge of its box
        }
    }

    // One change to `d` (which may change its length).
    void mutate(std::string& d)
    {
        // The fields are indexed again on every call, because earlier changes may have moved them.
        const Indexed ix = Index(d);
        const int what = int(below(100));
        if (what < 60 && !ix.fields.empty()) {
            // A field: counts and entries most of the time.
            const Field* f = nullptr;
            const Kind wanted[] = { Kind::Count, Kind::Count, Kind::Entry, Kind::Entry, Kind::Size, Kind::Version,
                                    Kind::Flags, Kind::Timescale, Kind::FieldSize, Kind::Type };
            // Counts and entries are listed twice, so they are wanted twice as often; after 8
            // draws without a match, any field is taken.
            const Kind k = wanted[below(sizeof wanted / sizeof *wanted)];
            for (int tries = 0; tries < 8 && !f; ++tries) {
                const Field& c = ix.fields[below(ix.fields.size())];
                if (c.kind == k)
                    f = &c;
            }
            if (!f)
                f = &ix.fields[below(ix.fields.size())];
            switch (f->kind) {
            case Kind::Type: {
                static const char* const types[] = { "stts", "stsz", "stz2", "stsc", "stco", "co64", "mdhd", "tkhd",
                                                     "trak", "mdia", "minf", "stbl", "free", "ctts" };
                d.replace(f->at, 4, types[below(sizeof types / sizeof *types)], 4);
                break;
            }
            case Kind::Version: {
                static const uint64_t versions[] = { 0, 1, 2, 255 };
                // 80% of the time one of the listed versions is used, otherwise any byte.
                Put(d, f->at, 1, chance(80) ? versions[below(4)] : below(256));
                break;
            }
            case Kind::FieldSize: {
                static const uint64_t bits[] = { 0, 4, 8, 16, 32, 7, 1 };
                Put(d, f->at, 1, chance(80) ? bits[below(7)] : below(256));
                break;
            }
            default:
                Put(d, f->at, f->width, interesting(f->width, ReadBe(d, f->at, f->width), f->limit, f->kind));
            }
        } else if (what < 70 && !ix.fields.empty()) {
            // A value of one field into another of the same width.
            const Field& a = ix.fields[below(ix.fields.size())];
            const Field& b = ix.fields[below(ix.fields.size())];
            // Only fields of equal width swap, so the length of the moov does not change; a and b
            // may be the same field.
            if (a.width == b.width)
                d.replace(a.at, size_t(a.width), d, b.at, size_t(b.width));
        } else if (what < 88 && d.size() > 8) {
            // Bytes in or out, the sizes of the boxes around them following most of the time.
            const size_t at = 8 + below(d.size() - 8);
            const bool insert = chance(50);
            // A removal is capped at the bytes left after at.
            const size_t count = insert ? 1 + below(24) : std::min<size_t>(1 + below(24), d.size() - at);
            if (insert) {
                std::string bytes;
                for (size_t i = 0; i < count; ++i)
                    bytes += char(chance(50) ? 0 : below(256));
                if (chance(30) && count >= 4) // often a whole entry of a table
                    bytes = Be(0, 4) + bytes.substr(4);
                d.insert(at, bytes);
            } else {
                d.erase(at, count);
            }
            if (chance(75)) {
                for (const auto& box : ix.boxes) {
                    // A box starting before at still has its size field at the same offset; for an
                    // insertion, at equal to the box end also counts, so appended bytes join the
                    // box.
                    if (box.first < at && at < box.second + (insert ? 1 : 0)) {
                        const uint64_t size = ReadBe(d, box.first, 4);
                        Put(d, box.first, 4, insert ? size + count : size - count);
                    }
                }
            }
        } else if (what < 95 && !ix.boxes.empty()) {
            // A box duplicated behind itself, the enclosing sizes following.
            const auto box = ix.boxes[below(ix.boxes.size())];
            // The top box at offset 0 and boxes of 100,000 bytes or more are not copied; the copy
            // follows the original, so one() meets a duplicate.
            if (box.second - box.first < 100000 && box.first > 0) {
                const std::string copy = d.substr(box.first, box.second - box.first);
                d.insert(box.second, copy);
                // Only boxes that start before the copied box and end at or after its end enclose
                // it, so preceding siblings keep their sizes.
                for (const auto& outer : ix.boxes)
                    if (outer.first < box.first && box.second <= outer.second)
                        Put(d, outer.first, 4, ReadBe(d, outer.first, 4) + copy.size());
            }
        } else if (what < 98 && !ix.fields.empty()) {
            // Bits of a field flipped at random.
            const Field& f = ix.fields[below(ix.fields.size())];
            // Flips one bit of one byte within the field.
            d[f.at + below(uint64_t(f.width))] ^= char(1u << below(8));
        } else if (!d.empty()) {
            // Cut short.
            d.resize(below(d.size()));
        }
    }

private:
    std::mt19937_64 rng;
};

// Builds one line of totals and one line per track, used when a finding is printed.
std::string Describe(const XSampleTables::Tables& t)
{
    std::string s = t.ok ? "ok" : "refused (" + t.error + ")";
    s += " samples " + std::to_string(t.samples) + " us " + std::to_string(t.durationUs) + " end "
        + std::to_string(t.dataEnd);
    for (const auto& k : t.tracks)
        s += "\n  track " + std::to_string(k.id) + " ts " + std::to_string(k.timescale) + " samples "
            + std::to_string(k.samples) + " ticks " + std::to_string(k.durationTicks) + " us "
            + std::to_string(k.durationUs) + " data " + std::to_string(k.dataStart) + ".." + std::to_string(k.dataEnd);
    return s;
}

// Compares every number of the two results, track by track in order, but not the error text.
bool Same(const XSampleTables::Tables& a, const XSampleTables::Tables& b)
{
    if (a.ok != b.ok || a.samples != b.samples || a.durationUs != b.durationUs || a.dataEnd != b.dataEnd
        || a.tracks.size() != b.tracks.size())
        return false;
    for (size_t i = 0; i < a.tracks.size(); ++i) {
        const auto &x = a.tracks[i], &y = b.tracks[i];
        if (x.id != y.id || x.timescale != y.timescale || x.samples != y.samples || x.durationTicks != y.durationTicks
            || x.durationUs != y.durationUs || x.dataStart != y.dataStart || x.dataEnd != y.dataEnd)
            return false;
    }
    return true;
}

// What a result says of itself: a refusal holds nothing, an answer adds up.
std::string SelfFault(const XSampleTables::Tables& t)
{
    // An empty string means the result is consistent. A refusal must give a reason and hold no
    // tracks or totals.
    if (!t.ok)
        return t.error.empty() ? "refused without a reason"
               : (!t.tracks.empty() || t.samples || t.dataEnd || t.durationUs) ? "a refusal holding results" : "";
    uint64_t samples = 0, end = 0;
    long long us = 0;
    for (const auto& k : t.tracks) {
        samples += k.samples;
        end = std::max(end, k.dataEnd);
        us = std::max(us, k.durationUs);
        // A track with samples needs dataStart no greater than dataEnd, a track without samples
        // needs both at 0, and no duration may be negative.
        if (k.durationUs < 0 || (k.samples && k.dataStart > k.dataEnd) || (!k.samples && (k.dataStart || k.dataEnd)))
            return "a track that does not add up";
    }
    // The totals must be the sum of the track samples and the largest dataEnd and durationUs of
    // the tracks.
    if (samples != t.samples || end != t.dataEnd || us != t.durationUs)
        return "totals that are not the tracks'";
    return "";
}

} // namespace

int main(int argc, char** argv)
{
    uint64_t iterations = 100000, seed = 1;
    std::vector<std::string> seeds = BuiltInSeeds();
    const size_t builtIn = seeds.size();
    // Any argument that is not a complete -n or -s pair is taken as an MP4 file; a value strtoull
    // cannot read gives 0.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-n" && i + 1 < argc)
            iterations = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "-s" && i + 1 < argc)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else {
            const std::string moov = MoovOfFile(a);
            if (moov.empty()) {
                std::fprintf(stderr, "%s: no moov\n", a.c_str());
                // Exit code 2 tells a bad input file apart from findings, which give 1.
                return 2;
            }
            seeds.push_back(moov);
        }
    }

    // The seeds themselves are read alike by both.
    int findings = 0;
    // A seed that the reader refuses counts as a finding before any mutation.
    for (const std::string& s : seeds) {
        const XSampleTables::Tables t = XSampleTables::Read(s.data(), s.size());
        if (!t.ok) {
            std::fprintf(stderr, "a seed is refused: %s\n", t.error.c_str());
            ++findings;
        }
    }

    Mutator m(seed);
    uint64_t ok = 0, refused = 0, compared = 0, tooBig = 0;
    std::map<std::string, uint64_t> reasons;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t it = 0; it < iterations; ++it) {
        std::string d = seeds[m.below(seeds.size())];
        // Usually 1 to 4 changes are made, and with a 20% chance 1 to 12.
        const int changes = 1 + int(m.below(m.chance(20) ? 12 : 4));
        for (int c = 0; c < changes; ++c)
            m.mutate(d);

        // A heap block of exactly the moov's size: one byte read beyond it is the sanitizer's.
        char* block = static_cast<char*>(std::malloc(d.size() ? d.size() : 1));
        std::memcpy(block, d.data(), d.size());
        const XSampleTables::Tables t = XSampleTables::Read(block, d.size());
        std::free(block);
        if (t.ok) {
            ++ok;
        } else {
            ++refused;
            // The reason without the track and with numbers as '#'.
            std::string reason;
            // Normalises the reason for counting: a "track ..." prefix up to ": " is dropped, text
            // inside quotes is removed while the quotes are kept, each run of digits becomes one
            // '#', and the result stops near 60 characters.
            const size_t from = t.error.compare(0, 6, "track ") == 0 ? t.error.find(": ") + 2 : 0;
            bool quoted = false;
            for (size_t i = from; i < t.error.size() && reason.size() < 60; ++i) {
                const char c = t.error[i];
                if (c == '\'')
                    quoted = !quoted;
                if (quoted && c != '\'')
                    continue;
                // A digit right after '#' is skipped, so "x12" becomes "x#".
                if (!(std::isdigit(uint8_t(c)) && !reason.empty() && reason.back() == '#'))
                    reason += std::isdigit(uint8_t(c)) ? '#' : c;
            }
            ++reasons[reason];
        }

        // A fault the result shows in itself takes precedence over a difference from the
        // reference.
        std::string fault = SelfFault(t);
        XSampleTables::Tables expected;
        bool judged = true;
        try {
            expected = Ref { d, d.size() }.read();
        } catch (const Refused&) {
            // A refusal by the reference becomes a default result; two refusals therefore agree
            // whatever their reasons, since the contents are compared only when both read.
            expected = XSampleTables::Tables();
        } catch (const TooBig&) {
            judged = false;
            ++tooBig;
        }
        // TooBig inputs get only the self-check.
        if (judged) {
            ++compared;
            if (fault.empty() && (t.ok != expected.ok || (t.ok && !Same(t, expected))))
                fault = "differs from the reference";
        }
        if (!fault.empty()) {
            ++findings;
            // The mutated moov is saved under the seed and the iteration at which it was found.
            const std::string name = "sampletablesfuzz-" + std::to_string(seed) + "-" + std::to_string(it) + ".moov";
            if (FILE* f = std::fopen(name.c_str(), "wb")) {
                std::fwrite(d.data(), 1, d.size(), f);
                std::fclose(f);
            }
            std::printf("FINDING %s at iteration %llu (%s)\n  read: %s\n  reference: %s\n", fault.c_str(),
                        (unsigned long long)it, name.c_str(), Describe(t).c_str(),
                        judged ? Describe(expected).c_str() : "(not judged)");
            // The run stops after 20 findings.
            if (findings >= 20)
                break;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seed %llu: %llu inputs from %zu seeds (%zu built in) in %.1f s: %llu read, %llu refused; "
                "%llu compared with the reference, %llu too large for it; %d findings\n",
                (unsigned long long)seed, (unsigned long long)(ok + refused), seeds.size(), builtIn, seconds,
                (unsigned long long)ok, (unsigned long long)refused, (unsigned long long)compared,
                (unsigned long long)tooBig, findings);
    // The reasons are printed in the order of their text, with how often each occurred.
    for (const auto& r : reasons)
        std::printf("  %8llu  %s\n", (unsigned long long)r.second, r.first.c_str());
    // Any finding gives exit code 1, including a refused seed.
    return findings ? 1 : 0;
}
