#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The sample tables of a plain MP4's moov (and of a moov that holds samples ahead of fragments):
// for every track, how many samples its tables describe, how long they last and where in the file
// their bytes lie. Only the moov is read; whether the file holds what the tables point at is for
// the caller to judge, by comparing `dataEnd` with the file's size.
//
// Every count is checked against the bytes of the box it lies in before anything is read from
// the entries it announces, and every sum of offsets, sizes and ticks is checked for overflow: a
// moov of any content is read in time linear in its size (plus the chunk and sample tables it
// describes, never more than what they hold), and tables that contradict each other or that the
// arithmetic cannot represent make the whole moov fail.
namespace XSampleTables {

struct Track
{
    uint32_t id = 0;            // from the track header (0 when it has none)
    uint32_t timescale = 0;     // of the track's media (ticks per second)
    uint64_t samples = 0;
    uint64_t durationTicks = 0; // the sum of the time-to-sample table
    long long durationUs = 0;   // durationTicks in microseconds, rounded down
    uint64_t dataEnd = 0;       // the highest offset + size of any chunk's samples (0 without samples)
    uint64_t dataStart = 0;     // the lowest offset of a chunk holding samples (0 without samples)
};

struct Tables
{
    bool ok = false;
    std::string error;          // why not ok: the table that failed and how
    std::vector<Track> tracks;  // every trak, in the order of the moov (empty when not ok)
    uint64_t samples = 0;       // of all tracks
    long long durationUs = 0;   // of the longest track
    uint64_t dataEnd = 0;       // the highest of the tracks' dataEnd
};

// Ticks of a track's media (`timescale` a second) in microseconds, rounded down; -1 without a
// timescale or beyond what a long long holds.
long long TicksToUs(uint64_t ticks, uint32_t timescale);

// The error of a read ended by its stop.
constexpr char kStopped[] = "stopped";

// `moov` is the whole moov box (header included) as read from the file; a box stating more bytes
// than `size` fails, bytes behind the size it states are ignored. `stop`, when given, is asked
// before every track and every run of chunks; once it answers true the read ends there and fails
// with the error kStopped, which tells nothing about the moov.
Tables Read(const char* moov, size_t size, const std::function<bool()>& stop = {});

} // namespace XSampleTables
