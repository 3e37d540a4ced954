/*
 * Serializes MP4 boxes into std::string buffers and reads one back. Be writes big-endian integers,
 * Box and FullBox wrap a payload with its size, type and version/flags, Trak builds one trak from
 * a TrackTables, and Moov adds an mvhd and wraps every track. Fields other than ids, timescales
 * and sample tables are written as zeros. MoovOfFile works the other way, using ReadBe to scan a
 * file's top-level boxes for the moov. No state is shared between calls.
 */
#pragma once
// Moovs of plain MP4s built in memory (the boxes the sample-table reader walks, nothing else), and
// the moov of an MP4 file read from disk.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace moovbuilder {

// Fills from the last byte backwards and keeps only the low `bytes` bytes of v; e.g. Be(0x0102, 3)
// gives 00 01 02.
inline std::string Be(uint64_t v, int bytes)
{
    std::string b(size_t(bytes), '\0');
    for (int i = bytes - 1; i >= 0; --i, v >>= 8)
        b[size_t(i)] = char(v & 0xff);
    return b;
}

// The caller must keep at + bytes within d, because d[] is not bounds-checked.
inline uint64_t ReadBe(const std::string& d, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | uint8_t(d[at + size_t(i)]);
    return v;
}

// The size covers the whole box: 8 header bytes plus the payload. With largeSize the 32-bit size
// is 1 and a 64-bit size follows the type, so the header is 16 bytes; a 4-byte payload gives size
// 12, or 20 when large.
inline std::string Box(const char* type, const std::string& payload, bool largeSize = false)
{
    if (largeSize)
        return Be(1, 4) + std::string(type, 4) + Be(16 + payload.size(), 8) + payload;
    return Be(8 + payload.size(), 4) + std::string(type, 4) + payload;
}

// One version byte and three zero flag bytes come before the fields.
inline std::string FullBox(const char* type, int version, const std::string& fields, bool largeSize = false)
{
    return Box(type, Be(uint64_t(version), 1) + Be(0, 3) + fields, largeSize);
}

struct TrackTables
{
    uint32_t id = 1;
    uint32_t timescale = 1000;
    int mdhdVersion = 0;
    std::vector<std::pair<uint32_t, uint32_t>> times;   // stts: (count, delta)
    uint32_t constantSize = 0;                          // stsz without a table when not 0
    uint32_t sampleCount = 0;                           // with a constant size
    std::vector<uint32_t> sizes;                        // otherwise
    int compactBits = 0;                                // stz2 with 4, 8 or 16-bit fields when not 0
    std::vector<std::pair<uint32_t, uint32_t>> runs;    // stsc: (first chunk, samples per chunk)
    std::vector<uint64_t> offsets;                      // stco, or co64 when `wide`
    bool wide = false;
    bool largeSizes = false;                            // the tables written with 64-bit box sizes
};

inline std::string Trak(const TrackTables& t)
{
    // The version-0 body holds creation time, modification time, track id, a reserved word and
    // duration, then 60 zero bytes for the rest of the header.
    const std::string tkhd = FullBox("tkhd", 0, Be(0, 4) + Be(0, 4) + Be(t.id, 4) + Be(0, 4) + Be(0, 4) + std::string(60, '\0'));
    // Version 1 widens the times and the duration to 8 bytes; the timescale stays 32 bits.
    const std::string mdhd = t.mdhdVersion == 1
        ? FullBox("mdhd", 1, Be(0, 8) + Be(0, 8) + Be(t.timescale, 4) + Be(0, 8) + Be(0, 4))
        : FullBox("mdhd", 0, Be(0, 4) + Be(0, 4) + Be(t.timescale, 4) + Be(0, 4) + Be(0, 4));
    std::string stts = Be(t.times.size(), 4);
    for (const auto& e : t.times)
        stts += Be(e.first, 4) + Be(e.second, 4);
    std::string sizes;
    // With 4-bit fields two samples share a byte, the even index in the high nibble: sizes 3 and 5
    // give 0x35. An odd count leaves the last low nibble zero, and sizes wider than the field are
    // truncated.
    if (t.compactBits) {
        std::string fields;
        for (size_t i = 0; i < t.sizes.size(); ++i) {
            if (t.compactBits == 16)
                fields += Be(t.sizes[i], 2);
            else if (t.compactBits == 8)
                fields += char(t.sizes[i]);
            else if (i % 2 == 0)
                fields += char(t.sizes[i] << 4);
            else
                fields.back() = char(uint8_t(fields.back()) | (t.sizes[i] & 0x0f));
        }
        // The 24 reserved bits and the field-size byte are written as one 4-byte value.
        sizes = FullBox("stz2", 0, Be(uint64_t(t.compactBits), 4) + Be(t.sizes.size(), 4) + fields, t.largeSizes);
    } else {
        std::string table;
        for (uint32_t s : t.sizes)
            table += Be(s, 4);
        // When constantSize is not 0 the count comes from sampleCount; otherwise the size is
        // written as 0 and the count is sizes.size().
        sizes = FullBox("stsz", 0,
                        Be(t.constantSize, 4) + Be(t.constantSize ? t.sampleCount : t.sizes.size(), 4) + table,
                        t.largeSizes);
    }
    std::string stsc = Be(t.runs.size(), 4);
    for (const auto& r : t.runs)
        stsc += Be(r.first, 4) + Be(r.second, 4) + Be(1, 4);
    std::string chunks = Be(t.offsets.size(), 4);
    for (uint64_t o : t.offsets)
        chunks += Be(o, t.wide ? 8 : 4);
    // largeSizes applies only to these four tables, not to the trak, mdia, minf and stbl
    // containers.
    const std::string stbl = FullBox("stts", 0, stts, t.largeSizes) + sizes + FullBox("stsc", 0, stsc, t.largeSizes)
        + FullBox(t.wide ? "co64" : "stco", 0, chunks, t.largeSizes);
    return Box("trak", tkhd + Box("mdia", mdhd + Box("minf", Box("stbl", stbl))));
}

inline std::string Moov(const std::vector<TrackTables>& tracks)
{
    // 96 zero bytes fill the version-0 mvhd body, so its timescale and next track id are 0.
    std::string b = FullBox("mvhd", 0, std::string(96, '\0'));
    for (const TrackTables& t : tracks)
        b += Trak(t);
    return Box("moov", b);
}

// The moov of an MP4 file (empty when there is none among its top-level boxes).
inline std::string MoovOfFile(const std::string& path)
{
    // A file that cannot be opened reads as empty and ends with no moov found.
    std::ifstream f(path, std::ios::binary);
    const std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Each step adds a size already checked against the remaining bytes, so pos never passes
    // d.size() and the unsigned subtraction cannot wrap.
    for (size_t pos = 0; d.size() - pos >= 8;) {
        uint64_t size = ReadBe(d, pos, 4);
        // When fewer than 16 bytes remain, size stays 1 and the check below ends the scan.
        if (size == 1 && d.size() - pos >= 16)
            size = ReadBe(d, pos + 8, 8);
        // A size of 0, a size under 8, or a box running past the end stops the scan.
        if (size < 8 || size > d.size() - pos)
            break;
        // The returned moov includes its own header.
        if (d.compare(pos + 4, 4, "moov") == 0)
            return d.substr(pos, size_t(size));
        pos += size_t(size);
    }
    return std::string();
}

} // namespace moovbuilder
