#include "XRecordFile.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include <fcntl.h>

namespace XRecordFile {

namespace {

// The error of a finishing ended by its stop request (and the walk's fault then).
const char kStopped[] = "stopped";

bool Stopping(const std::atomic<bool>* stop)
{
    return stop && stop->load();
}

// libavformat's interrupt callback: a read under way gives up once the stop is asked.
int StopRequested(void* stop)
{
    return Stopping(static_cast<const std::atomic<bool>*>(stop)) ? 1 : 0;
}

quint32 Be32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

quint64 Be64(const char* p)
{
    return (quint64(Be32(p)) << 32) | Be32(p + 4);
}

QByteArray ToBe(quint64 v, int bytes)
{
    QByteArray b(bytes, '\0');
    for (int i = bytes - 1; i >= 0; --i, v >>= 8)
        b[i] = static_cast<char>(v & 0xff);
    return b;
}

// A box header read from the file: where it starts, how long it says it is, its type.
struct Box
{
    qint64 pos = 0;
    qint64 size = 0;
    qint64 headerSize = 8;
    QByteArray type;
};

// What stands at `pos`, `remaining` bytes before the end of the file.
enum class BoxRead {
    Ok,         // a box that fits in the file
    CutHeader,  // fewer bytes than its header needs remain
    PastEnd,    // its size runs past the end of the file, or is 0 ("up to the end")
    ZeroHeader, // size and type all zero (a tail of zeros, as a power cut can leave)
    BadSize,    // a size smaller than its header, or beyond any file
    ReadError
};

BoxRead ReadBox(QFile& f, qint64 pos, qint64 fileSize, Box* box)
{
    const qint64 remaining = fileSize - pos;
    if (remaining < 8)
        return BoxRead::CutHeader;
    if (!f.seek(pos))
        return BoxRead::ReadError;
    const QByteArray h = f.read(std::min<qint64>(16, remaining));
    if (h.size() < 8)
        return BoxRead::ReadError;
    box->pos = pos;
    box->type = h.mid(4, 4);
    box->headerSize = 8;
    quint64 size = Be32(h.constData());
    if (size == 0 && box->type == QByteArray(4, '\0'))
        return BoxRead::ZeroHeader;
    if (size == 1) {
        if (h.size() < 16)
            return BoxRead::CutHeader;
        size = Be64(h.constData() + 8);
        box->headerSize = 16;
    } else if (size == 0) {
        // "Up to the end of the file": this layout's writer never leaves that but for a box it
        // could not finish.
        box->size = remaining;
        return BoxRead::PastEnd;
    }
    if (size < static_cast<quint64>(box->headerSize) || size > static_cast<quint64>(LLONG_MAX))
        return BoxRead::BadSize;
    box->size = static_cast<qint64>(size);
    return box->size > remaining ? BoxRead::PastEnd : BoxRead::Ok;
}

// A child box inside an in-memory box payload [from, to).
struct Child
{
    int pos = 0; // of its header
    int payload = 0;
    int end = 0;
    QByteArray type;
};

// The children of a payload, as far as their sizes make sense (the header is at most 16 MiB, so a
// 64-bit size or one running past its parent ends the list).
std::vector<Child> Children(const QByteArray& data, int from, int to)
{
    std::vector<Child> out;
    if (from < 0 || to > data.size())
        return out;
    int pos = from;
    while (to - pos >= 8) {
        const quint32 size = Be32(data.constData() + pos);
        if (size < 8 || size > static_cast<quint32>(to - pos))
            break;
        out.push_back(Child { pos, pos + 8, pos + static_cast<int>(size), data.mid(pos + 4, 4) });
        pos += static_cast<int>(size);
    }
    return out;
}

const Child* FirstOf(const std::vector<Child>& list, const char* type)
{
    for (const Child& c : list)
        if (c.type == type)
            return &c;
    return nullptr;
}

// A full box's time fields (mvhd, tkhd, mdhd): version 0 has 32-bit times and duration, version 1
// 64-bit ones. `at` is the offset of the field after the two times (timescale, or track id).
struct TimeBox
{
    bool valid = false;
    bool v1 = false;
    int at = 0;
};

TimeBox TimeFields(const QByteArray& head, const Child& c, int fieldsAfter)
{
    TimeBox t;
    if (c.end - c.payload < 4)
        return t;
    const char version = head.at(c.payload);
    if (version != 0 && version != 1)
        return t;
    t.v1 = version == 1;
    t.at = c.payload + 4 + (t.v1 ? 16 : 8);
    t.valid = t.at + fieldsAfter + (t.v1 ? 8 : 4) <= c.end;
    return t;
}

// The parsed moov: the movie header's timescale and duration fields, each track's header, the
// comment tag.
struct Movie
{
    bool fragmented = false;
    quint32 scale = 0;     // mvhd timescale; 0 when there is no usable movie header
    int durationAt = 0;    // offset of the mvhd duration in the header bytes
    bool durationV1 = false;
    quint64 duration = 0;
    struct Track
    {
        int id = 0;
        int durationAt = 0; // of the tkhd duration
        bool v1 = false;
        quint32 timescale = 0;        // of the track's media (mdhd); its fragments' times count in it
        quint32 defaultDuration = 0;  // of a sample, from the track's trex (mvex)
    };
    std::vector<Track> tracks;
    bool hasComment = false;
    QByteArray comment;
};

// The value of a ©cmt box: an iTunes-style list entry ("data": type, locale, value) or a
// QuickTime user-data text (16-bit length, 16-bit language, text).
bool CommentValue(const QByteArray& head, const Child& c, bool inList, QByteArray* out)
{
    if (inList) {
        const Child* data = nullptr;
        const std::vector<Child> kids = Children(head, c.payload, c.end);
        data = FirstOf(kids, "data");
        if (!data || data->end - data->payload < 8)
            return false;
        *out = head.mid(data->payload + 8, data->end - data->payload - 8);
    } else {
        if (c.end - c.payload < 4)
            return false;
        const int len = static_cast<int>((quint32(quint8(head.at(c.payload))) << 8) | quint8(head.at(c.payload + 1)));
        if (len > c.end - c.payload - 4)
            return false;
        *out = head.mid(c.payload + 4, len);
    }
    const int nul = out->indexOf('\0');
    if (nul >= 0)
        out->truncate(nul);
    return true;
}

void FindComment(const QByteArray& head, const std::vector<Child>& top, Movie* m)
{
    static const QByteArray cmt = QByteArray("\xa9" "cmt");
    const Child* udta = FirstOf(top, "udta");
    if (!udta)
        return;
    const std::vector<Child> kids = Children(head, udta->payload, udta->end);
    // The list under udta/meta first (what libavformat writes into an MP4).
    if (const Child* meta = FirstOf(kids, "meta")) {
        // A full box (version and flags first), or QuickTime's plain box starting with its hdlr.
        int from = meta->payload;
        if (meta->end - from >= 12 && head.mid(from + 4, 4) != "hdlr")
            from += 4;
        for (const Child& c : Children(head, from, meta->end)) {
            if (c.type != "ilst")
                continue;
            for (const Child& e : Children(head, c.payload, c.end)) {
                if (e.type == cmt && CommentValue(head, e, true, &m->comment)) {
                    m->hasComment = true;
                    return;
                }
            }
        }
    }
    for (const Child& c : kids) {
        if (c.type == cmt && CommentValue(head, c, false, &m->comment)) {
            m->hasComment = true;
            return;
        }
    }
}

Movie ParseMovie(const QByteArray& head, int headerSize)
{
    Movie m;
    const std::vector<Child> top = Children(head, headerSize, head.size());
    m.fragmented = FirstOf(top, "mvex") != nullptr;
    if (const Child* mvhd = FirstOf(top, "mvhd")) {
        const TimeBox t = TimeFields(head, *mvhd, 4);
        if (t.valid) {
            m.scale = Be32(head.constData() + t.at);
            m.durationAt = t.at + 4;
            m.durationV1 = t.v1;
            m.duration = t.v1 ? Be64(head.constData() + m.durationAt) : Be32(head.constData() + m.durationAt);
        }
    }
    for (const Child& trak : top) {
        if (trak.type != "trak")
            continue;
        const std::vector<Child> kids = Children(head, trak.payload, trak.end);
        const Child* tkhd = FirstOf(kids, "tkhd");
        if (!tkhd)
            continue;
        // tkhd: version, flags, creation and modification times, track id, reserved, duration.
        const TimeBox t = TimeFields(head, *tkhd, 8);
        if (!t.valid)
            continue;
        Movie::Track track { static_cast<int>(Be32(head.constData() + t.at)), t.at + 8, t.v1 };
        if (const Child* mdia = FirstOf(kids, "mdia")) {
            const std::vector<Child> media = Children(head, mdia->payload, mdia->end);
            if (const Child* mdhd = FirstOf(media, "mdhd")) {
                const TimeBox mt = TimeFields(head, *mdhd, 4);
                if (mt.valid)
                    track.timescale = Be32(head.constData() + mt.at);
            }
        }
        m.tracks.push_back(track);
    }
    // trex: version and flags, track id, default description index, duration, size, flags.
    if (const Child* mvex = FirstOf(top, "mvex")) {
        for (const Child& trex : Children(head, mvex->payload, mvex->end)) {
            if (trex.type != "trex" || trex.end - trex.payload < 16)
                continue;
            const int id = static_cast<int>(Be32(head.constData() + trex.payload + 4));
            for (Movie::Track& t : m.tracks)
                if (t.id == id)
                    t.defaultDuration = Be32(head.constData() + trex.payload + 12);
        }
    }
    FindComment(head, top, &m);
    return m;
}

constexpr qint64 kMaxHeader = 16 * 1024 * 1024;
// Boxes that may stand before the moov (ftyp and padding); more means it is no recording.
constexpr int kMaxBoxesBeforeMovie = 8;

// Opens a regular file for reading (a FIFO would wait for a writer).
bool OpenExisting(QFile& f, QIODevice::OpenMode mode, std::string* error, bool* missing = nullptr)
{
    const QFileInfo info(f.fileName());
    if (!info.exists()) {
        if (missing)
            *missing = true;
        *error = "missing";
        return false;
    }
    if (!info.isFile()) {
        *error = "not a regular file";
        return false;
    }
    // Unbuffered, and without read-ahead: a walk reads a box header (16 bytes) every fragment, and
    // anything more per read (a buffer, the kernel's read-ahead) multiplies into reading much of
    // a long recording.
    if (!f.open(mode | QIODevice::ExistingOnly | QIODevice::Unbuffered)) {
        if (!f.exists() && missing)
            *missing = true;
        *error = "cannot open: " + f.errorString().toStdString();
        return false;
    }
    posix_fadvise(f.handle(), 0, 0, POSIX_FADV_RANDOM);
    return true;
}

// Finds the moov among the first boxes and reads it.
bool ReadMovieBox(QFile& f, qint64 fileSize, Box* moov, QByteArray* head, std::string* error)
{
    qint64 pos = 0;
    Box box;
    for (int i = 0; i < kMaxBoxesBeforeMovie + 1; ++i) {
        if (ReadBox(f, pos, fileSize, &box) != BoxRead::Ok) {
            *error = "no complete header";
            return false;
        }
        if (box.type == "moov") {
            if (box.size > kMaxHeader) {
                *error = "header too large";
                return false;
            }
            if (!f.seek(box.pos)) {
                *error = "cannot read the header";
                return false;
            }
            *head = f.read(box.size);
            if (head->size() != box.size) {
                *error = "cannot read the header";
                return false;
            }
            *moov = box;
            return true;
        }
        if (box.type == "moof" || box.type == "mdat") {
            *error = "no complete header";
            return false;
        }
        pos += box.size;
    }
    *error = "no complete header";
    return false;
}

// Whether a fragment (a moof starting with its mfhd) or the index (an mfra starting with a tfra or
// its mfro) starts in `b` with its type at `i`: the size stands before it, the first child's header
// after it.
bool BoxStartsAt(const QByteArray& b, int i)
{
    if (i < 4 || i + 12 > b.size())
        return false;
    const quint32 size = Be32(b.constData() + i - 4);
    const QByteArray type = b.mid(i, 4);
    const QByteArray child = b.mid(i + 8, 4);
    if (size < 16)
        return false;
    if (type == "moof")
        return child == "mfhd";
    return child == "tfra" || child == "mfro";
}

// Whether a fragment (a moof starting with its mfhd) or the index (an mfra starting with a tfra or
// its mfro) begins somewhere in [from, to): then a box claiming to run to the end of the file
// there is damage, not what an interrupted writer leaves.
bool BoxesFollow(QFile& f, qint64 from, qint64 to)
{
    constexpr qint64 kChunk = 1 << 20;
    constexpr int kOverlap = 16;
    for (qint64 at = from; at < to; at += kChunk) {
        const qint64 start = std::max(from, at - kOverlap);
        if (!f.seek(start))
            return false;
        const QByteArray b = f.read(std::min(to, at + kChunk) - start);
        if (b.isEmpty())
            return false;
        for (const char* type : { "moof", "mfra" }) {
            for (int i = b.indexOf(type); i >= 0; i = b.indexOf(type, i + 1))
                if (BoxStartsAt(b, i))
                    return true;
        }
    }
    return false;
}

// The top-level boxes of a file of this layout, as far as they are what a writer leaves.
struct Layout
{
    bool hasMoov = false;
    Box moov;
    qint64 keep = 0;    // end of the last complete fragment (or of the header, or of the index)
    int fragments = 0;  // complete ones (moof, then mdat), all before `keep`
    Box firstMoof;      // of the first complete fragment (when there is one)
    Box lastMoof;       // of the last one
    std::string fault;  // inconsistent before the end: damaged
};

bool KnownTopLevel(const QByteArray& type)
{
    static const char* const kTypes[] = { "ftyp", "moov", "moof", "mdat", "mfra", "free", "skip", "wide",
                                          "sidx", "ssix", "styp", "prft", "emsg", "uuid", "meta", "udta", "pdin" };
    for (const char* t : kTypes)
        if (type == t)
            return true;
    return false;
}

Layout WalkLayout(QFile& f, qint64 fileSize, const std::atomic<bool>* stop = nullptr)
{
    Layout l;
    qint64 pos = 0;
    qint64 moofAt = -1; // a fragment whose data has not come yet
    Box box;
    Box moof;
    while (pos < fileSize) {
        if (Stopping(stop)) {
            l.fault = kStopped;
            return l;
        }
        const BoxRead read = ReadBox(f, pos, fileSize, &box);
        if (read == BoxRead::ReadError) {
            l.fault = "cannot read at byte " + std::to_string(pos);
            return l;
        }
        if (read == BoxRead::CutHeader)
            break; // a header cut off by the end of the file
        if (read == BoxRead::BadSize) {
            l.fault = "box of impossible size at byte " + std::to_string(pos);
            return l;
        }
        if (read == BoxRead::PastEnd || read == BoxRead::ZeroHeader) {
            // What an interrupted writer leaves runs to the end of the file with nothing after it;
            // a damaged size has the following fragments behind it.
            if (BoxesFollow(f, pos + 8, fileSize)) {
                l.fault = "box size inconsistent with what follows at byte " + std::to_string(pos);
                return l;
            }
            break;
        }
        if (!KnownTopLevel(box.type)) {
            l.fault = "unknown box at byte " + std::to_string(pos);
            return l;
        }
        if (box.type == "moov" && !l.hasMoov) {
            l.moov = box;
            l.hasMoov = true;
        } else if (moofAt >= 0 && box.type != "mdat") {
            l.fault = "fragment without its data at byte " + std::to_string(moofAt);
            return l;
        } else if (box.type == "moof") {
            moofAt = pos;
            moof = box;
        } else if (box.type == "mdat") {
            if (moofAt < 0 && l.hasMoov) {
                l.fault = "data without its fragment at byte " + std::to_string(pos);
                return l;
            }
            if (moofAt >= 0) {
                if (++l.fragments == 1)
                    l.firstMoof = moof;
                l.lastMoof = moof;
            }
            moofAt = -1;
        }
        pos += box.size;
        if (moofAt < 0)
            l.keep = pos;
    }
    return l;
}

// The box headers of [from, to), read from the first fragment found there on: only to have them
// read ahead of the walk, whatever they say.
void TouchFragments(const QString& path, qint64 from, qint64 to)
{
    constexpr qint64 kSearch = 4 * 1024 * 1024; // a fragment of a high-rate recording fits
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !f.seek(from))
        return;
    posix_fadvise(f.handle(), 0, 0, POSIX_FADV_RANDOM);
    const QByteArray b = f.read(std::min(kSearch, to - from));
    qint64 pos = -1;
    for (int i = b.indexOf("moof"); i >= 0; i = b.indexOf("moof", i + 1)) {
        if (BoxStartsAt(b, i)) {
            pos = from + i - 4;
            break;
        }
    }
    const qint64 fileSize = f.size();
    Box box;
    while (pos >= 0 && pos < to && ReadBox(f, pos, fileSize, &box) == BoxRead::Ok)
        pos += box.size;
}

// A recording without its index (killed, and finished at a later start): the walk would wait for
// one read at every fragment in turn. Parts of the file are walked side by side first, each from
// the first fragment found in it, so that the walk itself finds the box headers read.
void TouchFragmentsInParts(QFile& f, qint64 fileSize)
{
    constexpr qint64 kPartSize = 256 * 1024 * 1024;
    constexpr int kParts = 8;
    if (fileSize < 2 * kPartSize)
        return;
    const qint64 part = std::max(kPartSize, (fileSize + kParts - 1) / kParts);
    std::vector<std::thread> workers;
    for (qint64 from = 0; from < fileSize; from += part)
        workers.emplace_back(TouchFragments, f.fileName(), from, std::min(fileSize, from + part));
    for (std::thread& w : workers)
        w.join();
}

// A cold walk waits for one read at every fragment in turn. A normally stopped recording ends with
// its random-access index (mfra, found through the mfro at the very end), which lists where every
// fragment starts: those places are asked for ahead, all at once, so the walk finds them read.
// Without an index, parts of the file are walked side by side first. Only a hint either way: what
// is read ahead changes nothing the walk finds.
void PrefetchFragments(QFile& f, qint64 fileSize)
{
    constexpr qint64 kMaxIndex = 64 * 1024 * 1024;
    if (fileSize < 16 || !f.seek(fileSize - 16))
        return;
    const QByteArray mfro = f.read(16);
    const qint64 mfraSize = mfro.size() == 16 && mfro.mid(4, 4) == "mfro" ? Be32(mfro.constData() + 12) : 0;
    if (mfraSize < 16 || mfraSize > kMaxIndex || mfraSize > fileSize || !f.seek(fileSize - mfraSize)) {
        TouchFragmentsInParts(f, fileSize);
        return;
    }
    const QByteArray mfra = f.read(mfraSize);
    if (mfra.size() != mfraSize || mfra.mid(4, 4) != "mfra")
        return;
    const char* d = mfra.constData();
    for (const Child& tfra : Children(mfra, 8, mfra.size())) {
        if (tfra.type != "tfra" || tfra.end - tfra.payload < 16)
            continue;
        const bool v1 = d[tfra.payload] == 1;
        const quint32 sizes = Be32(d + tfra.payload + 8);
        const int entrySize = (v1 ? 16 : 8) + int((sizes >> 4) & 3) + 1 + int((sizes >> 2) & 3) + 1 + int(sizes & 3) + 1;
        const quint32 count = Be32(d + tfra.payload + 12);
        int at = tfra.payload + 16;
        if (static_cast<quint64>(count) * entrySize > static_cast<quint64>(tfra.end - at))
            continue;
        for (quint32 i = 0; i < count; ++i, at += entrySize) {
            const quint64 moof = v1 ? Be64(d + at + 8) : Be32(d + at + 4);
            if (moof < static_cast<quint64>(fileSize))
                posix_fadvise(f.handle(), static_cast<off_t>(moof), 4096, POSIX_FADV_WILLNEED);
        }
        return; // one track's index names every fragment
    }
}

// Where a fragment's samples start and end (microseconds from time 0, over its tracks), from its
// moof alone: each traf's decode time (tfdt) and the durations of its samples (trun, or the track's
// defaults).
struct FragmentTimes
{
    bool ok = false;
    long long startUs = LLONG_MAX;
    long long endUs = 0;
};

long long TicksToUs(quint64 ticks, quint32 timescale)
{
    if (timescale == 0 || ticks > static_cast<quint64>(LLONG_MAX))
        return -1;
    return av_rescale_rnd(static_cast<long long>(ticks), 1000000, timescale, AV_ROUND_DOWN);
}

FragmentTimes ReadFragmentTimes(QFile& f, const Box& moof, const Movie& movie)
{
    FragmentTimes t;
    constexpr qint64 kMaxMoof = 16 * 1024 * 1024;
    if (moof.size > kMaxMoof || !f.seek(moof.pos))
        return t;
    const QByteArray b = f.read(moof.size);
    if (b.size() != moof.size)
        return t;
    const char* d = b.constData();
    for (const Child& traf : Children(b, static_cast<int>(moof.headerSize), b.size())) {
        if (traf.type != "traf")
            continue;
        const std::vector<Child> kids = Children(b, traf.payload, traf.end);
        const Child* tfhd = FirstOf(kids, "tfhd");
        const Child* tfdt = FirstOf(kids, "tfdt");
        if (!tfhd || !tfdt || tfhd->end - tfhd->payload < 8 || tfdt->end - tfdt->payload < 8)
            return FragmentTimes();
        // tfhd: version and flags, track id, then the optional fields its flags name.
        const quint32 hf = Be32(d + tfhd->payload) & 0xffffff;
        const int id = static_cast<int>(Be32(d + tfhd->payload + 4));
        const Movie::Track* track = nullptr;
        for (const Movie::Track& mt : movie.tracks)
            if (mt.id == id)
                track = &mt;
        if (!track || track->timescale == 0)
            return FragmentTimes();
        quint32 defaultDuration = track->defaultDuration;
        int at = tfhd->payload + 8 + ((hf & 0x1) ? 8 : 0) + ((hf & 0x2) ? 4 : 0);
        if (hf & 0x8) {
            if (at + 4 > tfhd->end)
                return FragmentTimes();
            defaultDuration = Be32(d + at);
        }
        const bool v1 = d[tfdt->payload] == 1;
        if (v1 && tfdt->end - tfdt->payload < 12)
            return FragmentTimes();
        const quint64 base = v1 ? Be64(d + tfdt->payload + 4) : Be32(d + tfdt->payload + 4);
        quint64 ticks = 0;
        for (const Child& trun : kids) {
            if (trun.type != "trun")
                continue;
            if (trun.end - trun.payload < 8)
                return FragmentTimes();
            const quint32 rf = Be32(d + trun.payload) & 0xffffff;
            const quint32 count = Be32(d + trun.payload + 4);
            int entries = trun.payload + 8 + ((rf & 0x1) ? 4 : 0) + ((rf & 0x4) ? 4 : 0);
            int entrySize = 0;
            for (quint32 bit : { 0x100u, 0x200u, 0x400u, 0x800u })
                entrySize += (rf & bit) ? 4 : 0;
            if (static_cast<quint64>(count) * entrySize > static_cast<quint64>(trun.end - entries))
                return FragmentTimes();
            if (rf & 0x100) {
                for (quint32 i = 0; i < count; ++i, entries += entrySize)
                    ticks += Be32(d + entries);
            } else {
                ticks += static_cast<quint64>(count) * defaultDuration;
            }
        }
        const long long startUs = TicksToUs(base, track->timescale);
        const long long endUs = TicksToUs(base + ticks, track->timescale);
        if (startUs < 0 || endUs < startUs)
            return FragmentTimes();
        t.startUs = std::min(t.startUs, startUs);
        t.endUs = std::max(t.endUs, endUs);
        t.ok = true;
    }
    return t;
}

// The movie header's length in microseconds, rounded down; 0 when it states none.
long long StatedUs(const Movie& m)
{
    // All ones is the "unknown" some writers put there; beyond int64 nothing is plausible.
    const quint64 unknown = m.durationV1 ? ~0ULL : 0xffffffffULL;
    long long us = 0;
    if (m.scale != 0 && m.duration != unknown && m.duration <= static_cast<quint64>(LLONG_MAX))
        us = av_rescale_rnd(static_cast<long long>(m.duration), 1000000, m.scale, AV_ROUND_DOWN);
    return std::max(0LL, us);
}

// The end of every stream (microseconds from time 0, keyed by track id) as a reader sees it.
// Reading the fragments gives up when `stop` is set.
std::map<int, long long> StreamEnds(const std::string& path, std::string* error, const std::atomic<bool>* stop)
{
    std::map<int, long long> ends;
    const QByteArray target = "file:" + QFile::encodeName(QFileInfo(QString::fromStdString(path)).absoluteFilePath());
    AVFormatContext* ic = avformat_alloc_context();
    if (!ic) {
        *error = "cannot read the fragments: out of memory";
        return ends;
    }
    if (stop)
        ic->interrupt_callback = AVIOInterruptCB { StopRequested, const_cast<std::atomic<bool>*>(stop) };
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    // As an MP4 only: no other reader that could open further files named in this one.
    const int ret = avformat_open_input(&ic, target.constData(), av_find_input_format("mp4"), &opts);
    av_dict_free(&opts);
    if (ret < 0) {
        char buf[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(ret, buf, sizeof buf);
        *error = std::string("cannot read the fragments: ") + buf;
        return ends;
    }
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream* st = ic->streams[i];
        if (st->duration == AV_NOPTS_VALUE || st->duration <= 0)
            continue;
        // A fragment's times are absolute: the stream ends where its last sample ends.
        ends[st->id] = av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q);
    }
    avformat_close_input(&ic);
    return ends;
}

// Writes `us` in `timescale` units into the duration field at `at` (4 or 8 bytes), rounded down so
// that whole seconds read from the header are those of the fragments.
bool PatchDuration(QFile& f, qint64 at, int bytes, long long us, quint32 timescale)
{
    const quint64 v = static_cast<quint64>(av_rescale_rnd(us, timescale, 1000000, AV_ROUND_DOWN));
    if (bytes == 4 && v > 0xffffffffULL)
        return false;
    return f.seek(at) && f.write(ToBe(v, bytes)) == bytes;
}

Finish Stopped(Finish r)
{
    r.ok = false;
    r.stopped = true;
    r.error = kStopped;
    return r;
}

} // namespace

std::string MuxerOptions(bool hasVideo)
{
    // A fragment per key-frame interval, behind a header without samples; each fragment's data
    // offsets count from its own moof, so it reads on its own. Inside a fragment sound and
    // pictures stay interleaved (each packet written once the next of its stream has come), as a
    // player streaming the file expects. Without pictures there is no key frame to cut at: a
    // fragment per second.
    std::string opts = "movflags=+frag_keyframe+empty_moov+default_base_moof:frag_interleave=1";
    if (!hasVideo)
        opts += ":frag_duration=1000000";
    return opts;
}

Header ReadHeader(const std::string& path)
{
    Header h;
    QFile f(QString::fromStdString(path));
    if (!OpenExisting(f, QIODevice::ReadOnly, &h.error))
        return h;
    Box moov;
    QByteArray head;
    if (!ReadMovieBox(f, f.size(), &moov, &head, &h.error))
        return h;
    const Movie m = ParseMovie(head, static_cast<int>(moov.headerSize));
    h.ok = true;
    h.fragmented = m.fragmented;
    h.hasComment = m.hasComment;
    h.comment = m.comment.toStdString();
    h.durationUs = StatedUs(m);
    // A finished recording has its first fragment complete right behind the header; without it
    // the stated length is not believed (the file was cut or overwritten since).
    Box first;
    if (h.durationUs > 0
        && (ReadBox(f, moov.pos + moov.size, f.size(), &first) != BoxRead::Ok || first.type != "moof"))
        h.durationUs = 0;
    return h;
}

std::string LayoutFault(const std::string& path, const std::atomic<bool>* stop)
{
    QFile f(QString::fromStdString(path));
    std::string error;
    if (!OpenExisting(f, QIODevice::ReadOnly, &error))
        return error;
    return WalkLayout(f, f.size(), stop).fault;
}

bool Contents::holdsStated() const
{
    // The header's length is rounded down to its timescale: a millisecond of slack for that.
    return ok && statedUs > 0 && fragments > 0 && std::llabs(statedUs - heldUs) <= fragmentUs + 1000;
}

Contents ReadContents(const std::string& path, const std::atomic<bool>* stop)
{
    Contents c;
    QFile f(QString::fromStdString(path));
    if (!OpenExisting(f, QIODevice::ReadOnly, &c.error))
        return c;
    const qint64 fileSize = f.size();
    Box moov;
    QByteArray head;
    if (!ReadMovieBox(f, fileSize, &moov, &head, &c.error))
        return c;
    const Movie movie = ParseMovie(head, static_cast<int>(moov.headerSize));
    if (!movie.fragmented) {
        c.error = "not a fragmented recording";
        return c;
    }
    c.fragmented = true;
    c.statedUs = StatedUs(movie);
    PrefetchFragments(f, fileSize);
    const Layout layout = WalkLayout(f, fileSize, stop);
    if (layout.fault == kStopped) {
        c.error = kStopped;
        return c;
    }
    if (!layout.fault.empty()) {
        c.damaged = true;
        c.error = "damaged: " + layout.fault;
        return c;
    }
    c.fragments = layout.fragments;
    c.tailBytes = fileSize - std::max(layout.keep, moov.pos + moov.size);
    if (layout.fragments > 0) {
        const FragmentTimes first = ReadFragmentTimes(f, layout.firstMoof, movie);
        const FragmentTimes last
            = layout.fragments == 1 ? first : ReadFragmentTimes(f, layout.lastMoof, movie);
        if (!first.ok || !last.ok || last.endUs < first.startUs) {
            c.damaged = true;
            c.error = "damaged: a fragment's times cannot be read";
            return c;
        }
        c.heldUs = last.endUs;
        c.fragmentUs = std::max((last.endUs - first.startUs) / layout.fragments, last.endUs - last.startUs);
    }
    c.ok = true;
    return c;
}

Finish FinishRecordingFile(const std::string& path, const std::atomic<bool>* stop)
{
    Finish r;
    QFile f(QString::fromStdString(path));
    // Never made nor grown: a recording that is gone stays gone.
    if (!OpenExisting(f, QIODevice::ReadWrite, &r.error, &r.missing))
        return r;
    const qint64 fileSize = f.size();

    // Walk the top-level boxes: a header (ftyp, moov), then moof + mdat pairs, then mfra.
    const Layout layout = WalkLayout(f, fileSize, stop);
    if (layout.fault == kStopped)
        return Stopped(r);
    if (!layout.hasMoov) {
        r.error = layout.fault.empty() ? "no complete header" : layout.fault;
        r.damaged = !layout.fault.empty();
        return r;
    }
    const Box& moov = layout.moov;
    QByteArray head;
    {
        Box first;
        std::string error;
        if (!ReadMovieBox(f, fileSize, &first, &head, &error) || first.pos != moov.pos) {
            r.error = error.empty() ? "no complete header" : error;
            return r;
        }
    }
    const Movie movie = ParseMovie(head, static_cast<int>(moov.headerSize));
    if (!movie.fragmented) {
        r.error = "not a fragmented recording";
        return r;
    }
    if (!layout.fault.empty()) {
        r.damaged = true;
        r.error = "damaged: " + layout.fault;
        return r;
    }

    // Nothing is cut unless what stays is a header and a complete fragment at least: a file cut
    // inside its first fragment is not shortened to a header without pictures and sound.
    if (layout.keep < moov.pos + moov.size) {
        r.error = "no complete header";
        return r;
    }
    if (layout.fragments == 0) {
        r.error = "no complete fragment";
        return r;
    }
    if (movie.scale == 0) {
        r.error = "no movie header";
        return r;
    }

    // From here on a stop leaves the file as a program killed at that point would.
    if (Stopping(stop))
        return Stopped(r);
    const qint64 keep = layout.keep;
    if (keep < fileSize) {
        if (!f.resize(keep)) {
            r.error = "cannot cut the unfinished fragment: " + f.errorString().toStdString();
            return r;
        }
        r.cutBytes = fileSize - keep;
        qInfo() << "recording file: cut" << r.cutBytes << "bytes of an unfinished fragment from"
                << QString::fromStdString(path);
    }
    f.flush();

    if (Stopping(stop))
        return Stopped(r);
    const std::map<int, long long> ends = StreamEnds(path, &r.error, stop);
    // A read given up on may have left some streams' ends short: nothing is written then.
    if (Stopping(stop))
        return Stopped(r);
    if (!r.error.empty())
        return r;
    if (ends.empty()) {
        r.error = "no complete fragment";
        return r;
    }
    for (const auto& e : ends)
        r.durationUs = std::max(r.durationUs, e.second);

    bool ok = PatchDuration(f, moov.pos + movie.durationAt, movie.durationV1 ? 8 : 4, r.durationUs, movie.scale);
    for (const Movie::Track& t : movie.tracks) {
        const auto end = ends.find(t.id);
        if (end != ends.end())
            ok = PatchDuration(f, moov.pos + t.durationAt, t.v1 ? 8 : 4, end->second, movie.scale) && ok;
    }
    if (!f.flush() || !ok) {
        r.error = "cannot write the durations: " + f.errorString().toStdString();
        return r;
    }
    f.close();
    r.ok = true;
    return r;
}

} // namespace XRecordFile
