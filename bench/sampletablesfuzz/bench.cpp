// Reading the sample tables of a 10 h plain MP4 (by hand, not a test): pictures at 25 per second
// (900,000 samples) and AAC sound at 44.1 kHz (1,550,391 samples), their sizes in 32-bit tables,
// once in chunks of a second and once in chunks of one sample each (the most chunks such a file
// can have). Each read is timed against a reference in the same run: one pass that only adds up
// every entry of the same size and offset tables.
//
//   bench_sampletables [runs]

#include "XSampleTables.h"
#include "moovbuilder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace moovbuilder;

namespace {

TrackTables Track(uint32_t id, uint32_t timescale, uint32_t delta, uint32_t samples, uint32_t perChunk,
                  uint32_t minSize, uint32_t spread, uint64_t* offset)
{
    TrackTables t;
    t.id = id;
    t.timescale = timescale;
    t.times = { { samples, delta } };
    uint32_t x = 12345 + id;
    for (uint32_t i = 0; i < samples; ++i) {
        x = x * 1103515245 + 12345;
        t.sizes.push_back(minSize + (x >> 8) % spread);
    }
    t.runs = { { 1, perChunk } };
    const uint32_t chunks = samples / perChunk;
    if (samples % perChunk)
        t.runs.push_back({ chunks + 1, samples % perChunk });
    for (uint32_t c = 0; c < chunks + (samples % perChunk ? 1 : 0); ++c) {
        t.offsets.push_back(*offset);
        *offset += uint64_t(perChunk) * (minSize + spread / 2);
    }
    t.wide = true;
    return t;
}

// Where the size and chunk-offset tables of a moov built here lie: (entries, entry bytes) each.
struct TableAt
{
    const unsigned char* entries;
    size_t count;
    int width;
};

void FindTables(const std::string& d, size_t from, size_t to, std::vector<TableAt>* out)
{
    const auto* base = reinterpret_cast<const unsigned char*>(d.data());
    for (size_t pos = from; to - pos >= 8;) {
        const size_t size = size_t(ReadBe(d, pos, 4));
        const std::string type = d.substr(pos + 4, 4);
        if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl")
            FindTables(d, pos + 8, pos + size, out);
        else if (type == "stsz")
            out->push_back({ base + pos + 20, size_t(ReadBe(d, pos + 16, 4)), 4 });
        else if (type == "co64")
            out->push_back({ base + pos + 16, size_t(ReadBe(d, pos + 12, 4)), 8 });
        pos += size;
    }
}

template <int Width> uint64_t Sum(const unsigned char* p, size_t count)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < count; ++i, p += Width) {
        if (Width == 4) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            sum += __builtin_bswap32(v);
        } else {
            uint64_t v;
            std::memcpy(&v, p, 8);
            sum += __builtin_bswap64(v);
        }
    }
    return sum;
}

uint64_t TouchTables(const std::vector<TableAt>& tables)
{
    uint64_t sum = 0;
    for (const TableAt& t : tables)
        sum += t.width == 4 ? Sum<4>(t.entries, t.count) : Sum<8>(t.entries, t.count);
    return sum;
}

template <typename F> double MedianMs(int runs, F f)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const uint32_t video = 25 * 36000, audio = 1550391;
    for (const bool oneSample : { false, true }) {
        uint64_t offset = 48;
        const TrackTables v = Track(1, 12800, 512, video, oneSample ? 1 : 25, 500, 20000, &offset);
        const TrackTables a = Track(2, 44100, 1024, audio, oneSample ? 1 : 43, 200, 200, &offset);
        const std::string moov = Moov({ v, a });
        volatile uint64_t sink = 0;
        XSampleTables::Tables t;
        const double read = MedianMs(runs, [&] { t = XSampleTables::Read(moov.data(), moov.size()); });
        std::vector<TableAt> tables;
        FindTables(moov, 0, moov.size(), &tables);
        const double touch = MedianMs(runs, [&] { sink = sink + TouchTables(tables); });
        std::printf("%s: moov %.1f MB, %llu samples, %zu chunks: %s, %.2f h; read %.1f ms, reference %.1f ms "
                    "(ratio %.2f); median of %d\n",
                    oneSample ? "one sample per chunk" : "chunks of a second", moov.size() / 1e6,
                    (unsigned long long)t.samples, v.offsets.size() + a.offsets.size(),
                    t.ok ? "read" : t.error.c_str(), t.durationUs / 3.6e9, read, touch, read / touch, runs);
    }
    return 0;
}
