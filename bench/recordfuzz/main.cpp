// Fuzzing of the recording file walk (XRecordFile: ReadContents, ReadHeader, LayoutFault and
// FinishRecordingFile): seed files in every layout the import takes, their box fields changed by a
// seeded PRNG (the fields of trun, tfhd, tfdt, mdhd, trex, mvhd, tkhd, stco, co64, stsz, stsc,
// stts and the other boxes the walk and the tables read: values, versions, flags, counts, offsets;
// box sizes and types; the file cut, boxes taken out, doubled or overwritten), each written to a
// file and read by every entry point, the finishing last (it may change the file). Build it with
// -fsanitize=address,undefined to find reads outside a box and arithmetic that wraps. Besides the
// sanitizers it checks what the results promise:
//   - ReadContents: ok and damaged never both, a header alone is ok, lengths and counts not
//     negative, the tail inside the file; the same verdict as LayoutFault and ReadHeader give for
//     the recorder's layout;
//   - a stop set at a chosen box read, or at a chosen step inside the header or a fragment's
//     index, ends the walk there, reports "stopped", no damage, and a finishing stopped so leaves
//     the file as it was;
//   - FinishRecordingFile never makes a file longer, leaves a damaged one as it was, and judges
//     damage as ReadContents does.
// Counted, not failed: finished files whose header the walk then finds not held (the finishing
// writes what its walk found, in the movie header's timescale: one too coarse can miss it by more
// than a fragment).
//
//   recordfuzz [-n iterations] [-s seed] [-i first iteration] [-d folder] [-v] [seed.mp4 ...]
//
// Prints what it found (the file is kept as ./recordfuzz-<seed>-<iteration>.mp4) and exits 1 when
// it found anything.

#include "XRecordFile.h"
#include "ffmpegfiles.h"
#include "mp4boxes.h"
#include "mp4craft.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Rng = std::mt19937_64;

// A box of the file: where it starts, its size and header, its type, how deep it lies.
struct Box
{
    qint64 pos = 0;
    qint64 size = 0;
    int header = 8;
    QByteArray type;
    int depth = 0;
};

// Every box the walk and the tables read: the top-level ones and those inside the containers, as
// far as the sizes make sense.
std::vector<Box> Boxes(const QByteArray& d)
{
    const QList<Mp4Box> all = allMp4Boxes(d);
    std::vector<Box> out;
    out.reserve(size_t(all.size()));
    for (const Mp4Box& b : all)
        out.push_back(Box { b.pos, b.size, b.header, b.type, b.parent < 0 ? 0 : out[size_t(b.parent)].depth + 1 });
    return out;
}

// Boxes whose fields the walk or the sample tables read.
bool FieldBox(const QByteArray& type)
{
    static const std::set<QByteArray> types = { "trun", "tfhd", "tfdt", "mdhd", "trex", "mvhd", "tkhd", "stco",
                                                "co64", "stsz", "stz2", "stsc", "stts", "mfhd", "tfra", "mfro",
                                                "mehd", "elst", "ctts", "stss", "sidx" };
    return types.count(type) > 0;
}

quint32 Interesting32(Rng& rng, quint32 old)
{
    static const quint32 values[] = { 0,          1,          2,          3,          7,          8,
                                      12,         16,         0x7f,       0xff,       0x100,      0x101,
                                      0x105,      0x205,      0x305,      0x705,      0xf05,      0xf01,
                                      0x20038,    0x20039,    0x2003b,    0xffff,     0x10000,    0x7fffffff,
                                      0x80000000, 0xfffffffe, 0xffffffff, 1000000,    90000,      44100 };
    switch (rng() % 8) {
    case 0: return quint32(rng());
    case 1: return old + quint32(rng() % 17) - 8;
    case 2: return old * 2;
    case 3: return old ^ (1u << (rng() % 32));
    default: return values[rng() % (sizeof values / sizeof values[0])];
    }
}

quint64 Interesting64(Rng& rng, quint64 old)
{
    static const quint64 values[] = { 0, 1, 0x7fffffffffffffffULL, 0x8000000000000000ULL, ~0ULL, 0xffffffffULL,
                                      0x100000000ULL, 1000000000000ULL };
    switch (rng() % 4) {
    case 0: return rng();
    case 1: return old + (rng() % 1000001) - 500000;
    default: return values[rng() % (sizeof values / sizeof values[0])];
    }
}

// One change to `d`, picked by `rng`; a few words on what it was, for -v.
std::string Mutate(QByteArray& d, Rng& rng)
{
    const std::vector<Box> boxes = Boxes(d);
    std::vector<const Box*> fields;
    for (const Box& b : boxes)
        if (FieldBox(b.type) && b.size >= b.header + 4)
            fields.push_back(&b);
    const int op = int(rng() % 100);
    if (op < 45 && !fields.empty()) {
        // A 32-bit field of a box the walk or the tables read: mostly among the first (version and
        // flags, counts, the first entries), else anywhere in it.
        const Box& b = *fields[rng() % fields.size()];
        const qint64 room = (b.size - b.header) / 4;
        const qint64 slot = rng() % 2 ? qint64(rng() % std::min<qint64>(room, 6)) : qint64(rng() % room);
        const qint64 at = b.pos + b.header + slot * 4;
        putBe32(d, at, Interesting32(rng, be32(d, at)));
        return "field32 " + b.type.toStdString() + "+" + std::to_string(slot * 4);
    }
    if (op < 55 && !fields.empty()) {
        const Box& b = *fields[rng() % fields.size()];
        if (b.size - b.header < 12)
            return "none";
        const qint64 slot = rng() % ((b.size - b.header - 8) / 4 + 1);
        const qint64 at = b.pos + b.header + slot * 4;
        putBe64(d, at, Interesting64(rng, be64(d, at)));
        return "field64 " + b.type.toStdString() + "+" + std::to_string(slot * 4);
    }
    if (op < 62 && !fields.empty()) {
        // Version or flags.
        const Box& b = *fields[rng() % fields.size()];
        const qint64 at = b.pos + b.header;
        if (rng() % 2) {
            static const char versions[] = { 0, 1, 2, char(255) };
            d[int(at)] = versions[rng() % 4];
            return "version " + b.type.toStdString();
        }
        const int flag = int(at + 1 + rng() % 3);
        d[flag] = char(d.at(flag) ^ char(1u << (rng() % 8)));
        return "flag " + b.type.toStdString();
    }
    if (op < 75 && !boxes.empty()) {
        // A box's size.
        const Box& b = boxes[rng() % boxes.size()];
        static const quint32 sizes[] = { 0, 1, 7, 8, 9, 16, 0x7fffffff, 0x80000000, 0xffffffff };
        quint32 size;
        switch (rng() % 4) {
        case 0: size = sizes[rng() % (sizeof sizes / sizeof sizes[0])]; break;
        case 1: size = quint32(b.size + qint64(rng() % 33) - 16); break;
        case 2: size = quint32(rng() % (d.size() + 64)); break;
        default: size = quint32(b.size * 2); break;
        }
        putBe32(d, b.pos, size);
        if (size == 1 && b.size >= 16)
            putBe64(d, b.pos + 8, Interesting64(rng, quint64(b.size)));
        return "size " + b.type.toStdString();
    }
    if (op < 80 && !boxes.empty()) {
        // A box's type: another one the walk knows, or bytes.
        static const char* const types[] = { "moof", "mdat", "moov", "traf", "trun", "tfhd", "tfdt", "free",
                                             "mfra", "trak", "stbl", "stco", "co64", "mvex", "zzzz" };
        const Box& b = boxes[rng() % boxes.size()];
        d.replace(int(b.pos) + 4, 4, types[rng() % (sizeof types / sizeof types[0])]);
        return "type " + b.type.toStdString();
    }
    if (op < 87) {
        // Cut: anywhere, or at a box's start or inside its header.
        qint64 at = qint64(rng() % quint64(d.size() + 1));
        if (rng() % 2 && !boxes.empty()) {
            const Box& b = boxes[rng() % boxes.size()];
            at = b.pos + qint64(rng() % 20);
        }
        d.truncate(int(std::min<qint64>(at, d.size())));
        return "cut";
    }
    std::vector<const Box*> top;
    for (const Box& b : boxes)
        if (b.depth == 0)
            top.push_back(&b);
    if (op < 93 && top.size() > 2) {
        // A top-level box taken out, or doubled.
        const Box& b = *top[1 + rng() % (top.size() - 1)];
        if (rng() % 2) {
            d.remove(int(b.pos), int(b.size));
            return "remove " + b.type.toStdString();
        }
        d.insert(int(b.pos + b.size), d.mid(int(b.pos), int(b.size)));
        return "double " + b.type.toStdString();
    }
    // Bytes overwritten: zeros (a power cut) or noise.
    if (d.isEmpty())
        return "none";
    const int at = int(rng() % quint64(d.size()));
    const int n = std::min(d.size() - at, int(rng() % 4096) + 1);
    const bool zeros = rng() % 2;
    for (int i = 0; i < n; ++i)
        d[at + i] = zeros ? '\0' : char(rng());
    return zeros ? "zeros" : "noise";
}

// ---- Seeds: made by the ffmpeg program, and crafted from the recorder's one.

bool Ffmpeg(const QString& path, int seconds, const QStringList& muxer)
{
    return makeFfmpegFile(path, seconds,
                          QStringList { "-g", "25", "-c:a", "aac", "-metadata", "comment={\"StartTime\":1765698000}" } + muxer);
}

// The children of type `type` of the box at `at`.
std::vector<qint64> Under(const QByteArray& d, qint64 at, const char* type)
{
    std::vector<qint64> out;
    const qint64 end = at + be32(d, at);
    for (qint64 pos = at + 8; pos + 8 <= end;) {
        const qint64 size = be32(d, pos);
        if (size < 8 || size > end - pos)
            break;
        if (d.mid(int(pos) + 4, 4) == type)
            out.push_back(pos);
        pos += size;
    }
    return out;
}

qint64 LastMoof(const QByteArray& d)
{
    qint64 last = -1;
    for (const Box& b : Boxes(d))
        if (b.depth == 0 && b.type == "moof")
            last = b.pos;
    return last;
}

// The last fragment's first traf: its second trun made one of 16 bytes that names the data offset,
// the first sample's flags and a duration per sample, a free box behind it.
QByteArray TrunFieldsPastItsBox(QByteArray d, quint32 count)
{
    const qint64 moof = LastMoof(d);
    if (moof < 0 || Under(d, moof, "traf").empty())
        return QByteArray();
    const std::vector<qint64> runs = Under(d, Under(d, moof, "traf")[0], "trun");
    if (runs.size() < 2 || be32(d, runs[1]) < 24)
        return QByteArray();
    const qint64 trun = runs[1];
    const quint32 size = be32(d, trun);
    putBe32(d, trun, 16);
    putBe32(d, trun + 8, 0x105);
    putBe32(d, trun + 12, count);
    putBe32(d, trun + 16, size - 16);
    d.replace(int(trun) + 20, 4, "free");
    d.replace(int(trun) + 24, int(size) - 24, QByteArray(int(size) - 24, '\0'));
    return d;
}

// The last fragment's first traf back at decode time 0, its first run lasting 2^63 - 1 ticks.
QByteArray Endless(QByteArray d)
{
    const qint64 moof = LastMoof(d);
    if (moof < 0 || Under(d, moof, "traf").empty())
        return QByteArray();
    const qint64 traf = Under(d, moof, "traf")[0];
    if (Under(d, traf, "tfhd").empty() || Under(d, traf, "tfdt").empty())
        return QByteArray();
    const qint64 tfhd = Under(d, traf, "tfhd")[0], tfdt = Under(d, traf, "tfdt")[0];
    if ((be32(d, tfhd + 8) & 0x0b) != 0x08 || d.at(int(tfdt) + 8) != 1)
        return QByteArray();
    putBe32(d, tfhd + 16, 4042815511u);
    putBe64(d, tfdt + 12, 0);
    quint32 samples = 2281422937u;
    for (qint64 trun : Under(d, traf, "trun")) {
        if (be32(d, trun + 8) & 0x100) {
            putBe32(d, trun + 24, 0);
        } else {
            putBe32(d, trun + 12, samples);
            samples = 0;
        }
    }
    return d;
}

// Only the first fragment, its pictures (the first track) counted in microseconds, starting at
// decode time 0 and lasting 2^63 - 1 us; the header states 3 s, held within that fragment.
QByteArray FirstFragmentForever(QByteArray d)
{
    const int mdat = nthTopBox(d, "mdat", 0);
    qint64 mvhd = -1, mdhd = -1;
    for (const Box& b : Boxes(d)) {
        if (b.type == "mvhd" && mvhd < 0)
            mvhd = b.pos;
        if (b.type == "mdhd" && mdhd < 0)
            mdhd = b.pos;
    }
    if (mdat < 0 || mvhd < 0 || mdhd < 0 || d.at(int(mvhd) + 8) != 0 || d.at(int(mdhd) + 8) != 0)
        return QByteArray();
    putBe32(d, mvhd + 24, 3 * be32(d, mvhd + 20)); // 3 s stated (version 0: timescale, duration)
    putBe32(d, mdhd + 20, 1000000);
    d.truncate(mdat + int(be32(d, mdat)));
    return Endless(d);
}

// The boxes of `paths` (each "moov/trak" and the like, the first of each type) written with 64-bit
// sizes, the file's other sizes and offsets moved with them.
QByteArray Widened(QByteArray d, std::initializer_list<const char *> paths)
{
    for (const char *path : paths)
        if (!widenMp4Box(d, mp4BoxAt(d, QByteArray(path).split('/'))))
            return QByteArray();
    return d;
}

struct Seed
{
    QString name;
    QByteArray bytes;
};

// ---- The checks.

struct Stats
{
    std::map<std::string, long long> outcomes;
    long long finished = 0;
    long long finishedNotHeld = 0;
    long long stops = 0;
};

const char* LayoutName(XRecordFile::Contents::Layout l)
{
    switch (l) {
    case XRecordFile::Contents::Layout::Fragmented: return "fragmented";
    case XRecordFile::Contents::Layout::Hybrid: return "hybrid";
    case XRecordFile::Contents::Layout::Plain: return "plain";
    default: return "none";
    }
}

// Why a walk (ReadContents) whose stop is set at the `stopAt`-th call of the hook `setHook` sets (a
// box read, or a step) did not end there, reporting "stopped" and no damage; empty when it did.
std::string StopFault(const std::string& file, long long stopAt, void (*setHook)(std::function<void(long long)>),
                      const char* what)
{
    std::atomic<bool> stop { false };
    long long last = 0;
    setHook([&](long long n) {
        last = n;
        if (n == stopAt)
            stop = true;
    });
    const XRecordFile::Contents s = XRecordFile::ReadContents(file, &stop);
    setHook(nullptr);
    if (stop && (s.error != "stopped" || s.ok || s.damaged || last != stopAt))
        return std::string("a stop at ") + what + " " + std::to_string(stopAt) + " gave \"" + s.error + "\" after "
            + what + " " + std::to_string(last);
    return std::string();
}

// Why the results for the file at `path` (holding `d`) break a promise; empty when none does.
std::string Check(const QString& path, const QByteArray& d, Rng& rng, Stats* stats)
{
    const std::string file = QFile::encodeName(path).toStdString();
    const XRecordFile::Header h = XRecordFile::ReadHeader(file);
    const std::string fault = XRecordFile::LayoutFault(file);
    long long reads = 0, steps = 0;
    XRecordFile::SetBoxReadHook([&reads](long long n) { reads = n; });
    XRecordFile::SetStepHook([&steps](long long n) { steps = n; });
    const XRecordFile::Contents c = XRecordFile::ReadContents(file);
    XRecordFile::SetBoxReadHook(nullptr);
    XRecordFile::SetStepHook(nullptr);
    using L = XRecordFile::Contents::Layout;
    const char* verdict = c.ok ? (c.empty ? " empty" : " ok") : c.damaged ? " damaged" : " not read";
    ++stats->outcomes[std::string(LayoutName(c.layout)) + verdict];

    if (c.ok && c.damaged)
        return "ok and damaged";
    if (c.empty && !c.ok)
        return "empty but not ok";
    if (c.heldUs < 0 || c.startUs < 0 || c.fragmentUs < 0 || c.fragments < 0 || c.statedUs < 0)
        return "a negative length or count";
    if (c.tailBytes < 0 || c.tailBytes > d.size())
        return "a tail outside the file";
    if (c.fragmented != (c.layout == L::Fragmented))
        return "fragmented is not the recorder's layout";
    if (c.layout == L::None && (c.ok || c.damaged))
        return "judged without a header";
    c.holdsStated(); // no arithmetic that wraps (the sanitizer tells)
    if (h.ok && c.layout != L::None && h.fragmented != (c.layout == L::Fragmented))
        return "ReadHeader and ReadContents disagree on the layout";
    if (c.layout == L::Fragmented && c.damaged == fault.empty())
        return "LayoutFault (" + fault + ") and ReadContents (" + c.error + ") disagree";

    // A stop set at a chosen box read, and at a chosen step inside the header, its sample tables or
    // a fragment's index.
    if (reads > 0 && rng() % 4 == 0) {
        ++stats->stops;
        const std::string why = StopFault(file, 1 + qint64(rng() % quint64(reads)), XRecordFile::SetBoxReadHook, "box");
        if (!why.empty())
            return why;
    }
    if (steps > 0 && rng() % 4 == 0) {
        ++stats->stops;
        const std::string why = StopFault(file, 1 + qint64(rng() % quint64(steps)), XRecordFile::SetStepHook, "step");
        if (!why.empty())
            return why;
    }

    // The finishing, last: it may change the file.
    const bool stopFinish = reads > 0 && rng() % 8 == 0;
    const long long stopAt = stopFinish ? 1 + qint64(rng() % quint64(reads)) : -1;
    std::atomic<bool> stop { false };
    XRecordFile::SetBoxReadHook([&](long long n) {
        if (n == stopAt)
            stop = true;
    });
    const XRecordFile::Finish f = XRecordFile::FinishRecordingFile(file, &stop);
    XRecordFile::SetBoxReadHook(nullptr);
    const QByteArray after = readAll(path);
    if (after.size() > d.size())
        return "the finishing made the file longer";
    if ((f.damaged || (!f.ok && f.cutBytes == 0 && f.error.rfind("cannot write", 0) != 0)) && after != d)
        return "the finishing changed a file it did not finish (" + f.error + ")";
    if (c.layout == L::Fragmented && !f.stopped && f.damaged != c.damaged)
        return "FinishRecordingFile (" + f.error + ") and ReadContents (" + c.error + ") disagree on damage";
    if (stop && f.ok)
        return "a stopped finishing reported done";
    if (stop && f.stopped && after != d)
        return "a finishing stopped in its walk changed the file";
    if (f.ok) {
        ++stats->finished;
        const XRecordFile::Contents again = XRecordFile::ReadContents(file);
        if (!again.holdsStated()) {
            ++stats->finishedNotHeld;
            std::printf("  finished (%lld us written), then: %s, states %lld us, holds %lld us in %d fragments, "
                        "longest %lld us\n",
                        f.durationUs, again.ok ? "ok" : again.error.c_str(), again.statedUs, again.heldUs,
                        again.fragments, again.fragmentUs);
        }
    }
    return std::string();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    long long iterations = 20000;
    unsigned long long seed = 1;
    long long first = 0;
    bool verbose = false;
    QString folder;
    std::vector<Seed> seeds;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-n" && i + 1 < argc)
            iterations = std::atoll(argv[++i]);
        else if (a == "-s" && i + 1 < argc)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "-i" && i + 1 < argc)
            first = std::atoll(argv[++i]);
        else if (a == "-d" && i + 1 < argc)
            folder = QString::fromLocal8Bit(argv[++i]);
        else if (a == "-v")
            verbose = true;
        else
            seeds.push_back({ QString::fromLocal8Bit(argv[i]), readAll(QString::fromLocal8Bit(argv[i])) });
    }
    QTemporaryDir temporary;
    const QDir work(folder.isEmpty() ? temporary.path() : folder);
    if (seeds.empty()) {
        const QString recorder = work.filePath("recorder.mp4"), plain = work.filePath("plain.mp4"),
                      plainLast = work.filePath("plain-last.mp4"), hybrid = work.filePath("hybrid.mp4"),
                      subtitled = work.filePath("subtitled.mp4"), dashed = work.filePath("dashed.mp4");
        const QStringList ourLayout = muxerArgs(XRecordFile::MuxerOptions(true));
        if (!Ffmpeg(recorder, 4, ourLayout) || !Ffmpeg(plain, 3, { "-movflags", "+faststart" })
            || !Ffmpeg(plainLast, 3, {}) || !Ffmpeg(hybrid, 4, { "-movflags", "+frag_keyframe" })
            || !makeFfmpegFileWithSubtitles(subtitled, 4,
                                            "1\n00:00:00,500 --> 00:00:01,500\nOne\n\n2\n00:00:02,000 --> 00:00:04,000\nTwo\n",
                                            QStringList { "-g", "25", "-c:a", "aac" } + ourLayout)
            || !Ffmpeg(dashed, 4, { "-movflags", "+dash" })) {
            std::fprintf(stderr, "cannot make the seeds with the ffmpeg program (and libx264)\n");
            return 2;
        }
        const QByteArray ours = readAll(recorder);
        // A writer stamping decode times from a capture clock: the pictures 10 ms late from the
        // third fragment on.
        QByteArray jitter = ours;
        shiftDecodeTimes(jitter, 10000, 2, 1);
        const QByteArray samplesFirst = readAll(hybrid);
        seeds = { { "recorder's layout", ours },
                  { "plain, header first", readAll(plain) },
                  { "plain, header behind the data", readAll(plainLast) },
                  { "moov with samples, then fragments", samplesFirst },
                  { "recorder's layout, boxes inside the moov and a moof with 64-bit sizes",
                    Widened(ours, { "moov/trak", "moov/trak/mdia", "moov/mvex/trex", "moof/traf", "moof/traf/trun" }) },
                  { "moov with samples, then fragments, a trak and its sample tables with 64-bit sizes",
                    Widened(samplesFirst, { "moov/trak", "moov/trak/mdia/minf/stbl", "moof/traf" }) },
                  { "trun fields past its box, 3 samples", TrunFieldsPastItsBox(ours, 3) },
                  { "trun fields past its box, 2^31 samples", TrunFieldsPastItsBox(ours, 0x80000000u) },
                  { "last fragment back at 0, lasting 2^63-1 ticks", Endless(ours) },
                  { "pictures 10 ms late from the 3rd fragment on", jitter },
                  { "recorder's layout with a subtitle track", readAll(subtitled) },
                  { "an index box (sidx) before each fragment", readAll(dashed) },
                  { "one fragment lasting 2^63-1 us", FirstFragmentForever(ours) } };
    }
    for (const Seed& s : seeds) {
        if (s.bytes.isEmpty()) {
            std::fprintf(stderr, "seed \"%s\" is empty\n", qPrintable(s.name));
            return 2;
        }
    }

    const QString path = work.filePath("case.mp4");
    Stats stats;
    long long found = 0;
    const auto began = std::chrono::steady_clock::now();
    for (long long i = first; i < first + iterations; ++i) {
        Rng rng(seed * 0x9e3779b97f4a7c15ULL + quint64(i));
        const Seed& s = seeds[rng() % seeds.size()];
        QByteArray d = s.bytes;
        std::string changes;
        const int n = 1 + int(rng() % 4);
        for (int k = 0; k < n; ++k)
            changes += (k ? ", " : "") + Mutate(d, rng);
        if (!writeAll(path, d)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 2;
        }
        if (verbose)
            std::printf("%lld: %s: %s\n", i, qPrintable(s.name), changes.c_str());
        const std::string why = Check(path, d, rng, &stats);
        if (!why.empty()) {
            ++found;
            const QString kept = QString("recordfuzz-%1-%2.mp4").arg(seed).arg(i);
            writeAll(kept, d);
            std::printf("FOUND at %lld (%s: %s): %s; kept as %s\n", i, qPrintable(s.name), changes.c_str(),
                        why.c_str(), qPrintable(kept));
        }
        if ((i - first + 1) % 5000 == 0)
            std::printf("%lld files, %lld found\n", i - first + 1, found);
        std::fflush(stdout);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("%lld files in %.1f s (seed %llu), %lld found; finished %lld (%lld of them then not holding "
                "their stated length), %lld stops\n",
                iterations, seconds, seed, found, stats.finished, stats.finishedNotHeld, stats.stops);
    for (const auto& o : stats.outcomes)
        std::printf("  %-24s %lld\n", o.first.c_str(), o.second);
    return found ? 1 : 0;
}
