#include "XRecordFile.h"

#include "XBoxHeader.h"
#include "XSampleTables.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace XRecordFile {

namespace {

// The error of a finishing ended by its stop request (and the walk's fault then).
const char kStopped[] = "stopped";

bool Stopping(const std::atomic<bool>* stop)
{
    return stop && stop->load();
}

// The tests' hook of box reads (SetBoxReadHook). It is only set or removed while no walk runs, so
// the flag alone tells a walk whether to call it.
std::atomic<bool> g_boxReadHookSet { false };

std::function<void(long long)>& BoxReadHook()
{
    static std::function<void(long long)> hook;
    return hook;
}

void NoteBoxRead(long long reads)
{
    if (g_boxReadHookSet.load())
        BoxReadHook()(reads);
}

// The tests' hook of the steps that take a header or a fragment's index apart (SetStepHook), set
// as the box read hook is.
std::atomic<bool> g_stepHookSet { false };

std::function<void(long long)>& StepHook()
{
    static std::function<void(long long)> hook;
    return hook;
}

// The steps of the loops that take a header or a fragment's index apart: every box inside them,
// every track and its defaults, every track fragment and track run, and the sample-table reader's
// tracks and runs of chunks. Each looks at the stop; once it is set, every such loop ends there
// and its caller reports the walk stopped (what the loops found so far tells nothing).
class Steps
{
public:
    explicit Steps(const std::atomic<bool>* stop) : stop_(stop) {}

    // Whether to take the next step: false once the stop is set.
    bool next()
    {
        if (stopped_)
            return false;
        if (g_stepHookSet.load())
            StepHook()(++taken_);
        stopped_ = Stopping(stop_);
        return !stopped_;
    }

    bool stopped() const { return stopped_; }

    // The sample-table reader's question before each of its steps: whether to end there.
    std::function<bool()> question()
    {
        return [this] { return !next(); };
    }

private:
    const std::atomic<bool>* stop_;
    long long taken_ = 0;
    bool stopped_ = false;
};

quint32 Be32(const char* p)
{
    return XBoxHeader::Be32(reinterpret_cast<const unsigned char*>(p));
}

quint64 Be64(const char* p)
{
    return XBoxHeader::Be64(reinterpret_cast<const unsigned char*>(p));
}

// A box's type, the four bytes as read, compared with a type's name ("moov").
struct BoxType
{
    quint32 value = 0;

    bool operator==(const char* name) const { return value == Be32(name); }
    bool operator!=(const char* name) const { return value != Be32(name); }
};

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
    BoxType type;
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

// The top-level box at `pos` whose header starts `h` (`n` bytes at hand there: 16, or fewer only
// at the end of the file), `remaining` bytes (8 at least) before the end of the file.
BoxRead TopBox(const char* h, qint64 n, qint64 pos, qint64 remaining, Box* box)
{
    XBoxHeader::Header x;
    if (n < 8)
        return BoxRead::ReadError;
    const bool whole = XBoxHeader::Read(reinterpret_cast<const unsigned char*>(h), static_cast<size_t>(n), &x);
    box->pos = pos;
    box->type = BoxType { x.type };
    box->headerSize = x.headerSize;
    if (x.toEnd() && x.type == 0)
        return BoxRead::ZeroHeader;
    if (!whole)
        return BoxRead::CutHeader; // a 64-bit size cut off by the end of the file
    if (x.toEnd()) {
        // "Up to the end of the file": this layout's writer never leaves that but for a box it
        // could not finish.
        box->size = remaining;
        return BoxRead::PastEnd;
    }
    if (x.size < x.headerSize || x.size > static_cast<quint64>(LLONG_MAX))
        return BoxRead::BadSize;
    box->size = static_cast<qint64>(x.size);
    return box->size > remaining ? BoxRead::PastEnd : BoxRead::Ok;
}

// The box at `pos`, its header read alone (the walk's boxes come from a BoxReader).
BoxRead ReadBox(QFile& f, qint64 pos, qint64 fileSize, Box* box)
{
    const qint64 remaining = fileSize - pos;
    if (remaining < 8)
        return BoxRead::CutHeader;
    if (!f.seek(pos))
        return BoxRead::ReadError;
    const QByteArray h = f.read(std::min<qint64>(16, remaining));
    return TopBox(h.constData(), h.size(), pos, remaining, box);
}

// A child box inside an in-memory box payload [from, to).
struct Child
{
    int pos = 0; // of its header
    int payload = 0;
    int end = 0;
    BoxType type;
};

// The children of a payload, as far as their sizes make sense (a size running past its parent ends
// the list; the header is at most 16 MiB, so every offset fits in an int). With `steps`, each
// child is a step: once the stop is set the list ends there, and the caller asks steps->stopped().
std::vector<Child> Children(const QByteArray& data, int from, int to, Steps* steps = nullptr)
{
    std::vector<Child> out;
    if (from < 0 || to > data.size() || from > to)
        return out;
    const auto* d = reinterpret_cast<const unsigned char*>(data.constData());
    size_t pos = static_cast<size_t>(from);
    XBoxHeader::Header h;
    while (XBoxHeader::Inside(d, pos, static_cast<size_t>(to), &h) == XBoxHeader::Fit::Inside) {
        if (steps && !steps->next())
            break;
        const int at = static_cast<int>(pos);
        out.push_back(Child { at, at + static_cast<int>(h.headerSize), at + static_cast<int>(h.size), BoxType { h.type } });
        pos += static_cast<size_t>(h.size);
    }
    return out;
}

// Whether the children Children found fill [from, to) to its end: a child whose size runs past its
// parent ends the list early.
bool Fills(const std::vector<Child>& list, int from, int to)
{
    return (list.empty() ? from : list.back().end) == to;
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
    t.valid = c.end - t.at >= fieldsAfter + (t.v1 ? 8 : 4);
    return t;
}

// The parsed moov: the movie header's timescale and duration fields, each track's header, the
// comment tag.
struct Movie
{
    bool fragmented = false;
    bool defaultsFit = true; // the mvex's boxes fit in it, each trex holds all its fields
    quint32 scale = 0;     // mvhd timescale; 0 when there is no usable movie header
    int durationAt = 0;    // offset of the mvhd duration in the header bytes
    bool durationV1 = false;
    quint64 duration = 0;
    struct Track
    {
        int id = 0;
        int durationAt = 0; // of the tkhd duration
        bool v1 = false;
        quint64 duration = 0;         // the tkhd duration, in the movie header's timescale
        quint32 timescale = 0;        // of the track's media (mdhd); its fragments' times count in it
        quint32 defaultDuration = 0;  // of a sample, from the track's trex (mvex)
        bool media = false;           // pictures or sound (its handler 'vide' or 'soun'): a recording
                                      // lasts as long as these; text, data and timecode add nothing
    };
    std::vector<Track> tracks;
    size_t traks = 0; // trak boxes, each a stream to a reader, whether its header can be read or not
    std::unordered_map<quint32, size_t> trackAt; // the first track of each id, by its index in `tracks`
    bool hasComment = false;
    QByteArray comment;

    // The first track of id `id`, its index in `tracks` in `*index`; null when there is none.
    const Track* track(quint32 id, size_t* index) const
    {
        const auto found = trackAt.find(id);
        if (found == trackAt.end())
            return nullptr;
        *index = found->second;
        return &tracks[found->second];
    }
};

// The value of a ©cmt box: an iTunes-style list entry ("data": type, locale, value) or a
// QuickTime user-data text (16-bit length, 16-bit language, text).
bool CommentValue(const QByteArray& head, const Child& c, bool inList, QByteArray* out, Steps& steps)
{
    if (inList) {
        const Child* data = nullptr;
        const std::vector<Child> kids = Children(head, c.payload, c.end, &steps);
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

void FindComment(const QByteArray& head, const std::vector<Child>& top, Movie* m, Steps& steps)
{
    static const char cmt[] = "\xa9" "cmt";
    const Child* udta = FirstOf(top, "udta");
    if (!udta)
        return;
    const std::vector<Child> kids = Children(head, udta->payload, udta->end, &steps);
    // The list under udta/meta first (what libavformat writes into an MP4).
    if (const Child* meta = FirstOf(kids, "meta")) {
        // A full box (version and flags first), or QuickTime's plain box starting with its hdlr.
        int from = meta->payload;
        if (meta->end - from >= 12 && head.mid(from + 4, 4) != "hdlr")
            from += 4;
        for (const Child& c : Children(head, from, meta->end, &steps)) {
            if (c.type != "ilst")
                continue;
            for (const Child& e : Children(head, c.payload, c.end, &steps)) {
                if (e.type == cmt && CommentValue(head, e, true, &m->comment, steps)) {
                    m->hasComment = true;
                    return;
                }
            }
        }
    }
    for (const Child& c : kids) {
        if (c.type == cmt && CommentValue(head, c, false, &m->comment, steps)) {
            m->hasComment = true;
            return;
        }
    }
}

// Takes the moov apart, each box inside it, each track and each trex a step of `steps`: once the
// stop is set it ends, and the caller, asking steps.stopped(), reports the walk stopped.
Movie ParseMovie(const QByteArray& head, int headerSize, Steps& steps)
{
    Movie m;
    const std::vector<Child> top = Children(head, headerSize, head.size(), &steps);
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
    m.trackAt.reserve(top.size());
    for (const Child& trak : top) {
        if (trak.type != "trak")
            continue;
        if (!steps.next())
            return m;
        ++m.traks;
        const std::vector<Child> kids = Children(head, trak.payload, trak.end, &steps);
        const Child* tkhd = FirstOf(kids, "tkhd");
        if (!tkhd)
            continue;
        // tkhd: version, flags, creation and modification times, track id, reserved, duration.
        const TimeBox t = TimeFields(head, *tkhd, 8);
        if (!t.valid)
            continue;
        Movie::Track track { static_cast<int>(Be32(head.constData() + t.at)), t.at + 8, t.v1 };
        track.duration = t.v1 ? Be64(head.constData() + track.durationAt) : Be32(head.constData() + track.durationAt);
        if (const Child* mdia = FirstOf(kids, "mdia")) {
            const std::vector<Child> media = Children(head, mdia->payload, mdia->end, &steps);
            if (const Child* mdhd = FirstOf(media, "mdhd")) {
                const TimeBox mt = TimeFields(head, *mdhd, 4);
                if (mt.valid)
                    track.timescale = Be32(head.constData() + mt.at);
            }
            // hdlr: version and flags, a predefined field, the handler type.
            if (const Child* hdlr = FirstOf(media, "hdlr")) {
                if (hdlr->end - hdlr->payload >= 12) {
                    const QByteArray handler = head.mid(hdlr->payload + 8, 4);
                    track.media = handler == "vide" || handler == "soun";
                }
            }
        }
        m.trackAt.emplace(static_cast<quint32>(track.id), m.tracks.size());
        m.tracks.push_back(track);
    }
    // trex: version and flags, track id, default description index, duration, size, flags.
    if (const Child* mvex = FirstOf(top, "mvex")) {
        const std::vector<Child> defaults = Children(head, mvex->payload, mvex->end, &steps);
        m.defaultsFit = Fills(defaults, mvex->payload, mvex->end);
        for (const Child& trex : defaults) {
            if (trex.type != "trex")
                continue;
            if (!steps.next())
                return m;
            if (trex.end - trex.payload < 24) {
                m.defaultsFit = false;
                continue;
            }
            size_t at = 0;
            if (m.track(Be32(head.constData() + trex.payload + 4), &at))
                m.tracks[at].defaultDuration = Be32(head.constData() + trex.payload + 12);
        }
    }
    FindComment(head, top, &m, steps);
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

// Finds the moov among the first boxes and reads it. With `behindData`, a moov behind the media
// data (a plain MP4 as most writers leave it: the data first, the header written at the end) is
// looked for too, and `*behindData` says whether it stood there; without it, data before any moov
// means there is no complete header (the recorder writes its header first).
bool ReadMovieBox(QFile& f, qint64 fileSize, Box* moov, QByteArray* head, std::string* error,
                  bool* behindData = nullptr)
{
    qint64 pos = 0;
    Box box;
    if (behindData)
        *behindData = false;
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
        if (box.type == "mdat" && behindData) {
            *behindData = true;
        } else if (box.type == "moof" || box.type == "mdat") {
            *error = "no complete header";
            return false;
        }
        pos += box.size;
    }
    *error = "no complete header";
    return false;
}

// Bytes from the start of a fragment's or the index's box to the end of its first child's type,
// with a 64-bit size: what must be at hand to tell that box's start.
constexpr int kBoxStartBytes = 24;

// Whether a fragment (a moof starting with its mfhd) or the index (an mfra starting with a tfra or
// its mfro) starts in `b` with its type at `i`: the size stands before it (or 1, and the 64-bit
// size after it), then the first child's header.
bool BoxStartsAt(const QByteArray& b, int i)
{
    if (i < 4 || i + 12 > b.size())
        return false;
    const quint32 size = Be32(b.constData() + i - 4);
    const QByteArray type = b.mid(i, 4);
    QByteArray child;
    if (size == 1) {
        if (i + 20 > b.size() || Be64(b.constData() + i + 4) < 24)
            return false;
        child = b.mid(i + 16, 4);
    } else if (size < 16) {
        return false;
    } else {
        child = b.mid(i + 8, 4);
    }
    if (type == "moof")
        return child == "mfhd";
    return child == "tfra" || child == "mfro";
}

// Where the scan of [at, to) finds bytes to read: the start of the next stretch of data at or after
// `at` (`to` when only holes remain before it), and in `*end` where that stretch ends. The holes
// of a sparse file (as extending it with ftruncate leaves them) read as zeros, which hold no box
// start: they are skipped without reading. Where the file system cannot tell, all of it is data.
qint64 NextData(int fd, qint64 at, qint64 to, qint64* end)
{
    *end = to;
    const off_t data = lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0)
        return errno == ENXIO ? to : at; // ENXIO: nothing but a hole up to the end of the file
    if (data >= to)
        return to;
    const off_t hole = lseek(fd, data, SEEK_HOLE);
    if (hole > data)
        *end = std::min<qint64>(hole, to);
    return data;
}

// Reads `n` bytes at `at` (fewer only at the end of the file); -1 on an error.
qint64 ReadAt(int fd, char* to, qint64 n, qint64 at)
{
    qint64 done = 0;
    while (done < n) {
        const ssize_t r = pread(fd, to + done, static_cast<size_t>(n - done), static_cast<off_t>(at + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        done += r;
    }
    return done;
}

// Whether a box start (see BoxStartsAt) stands anywhere in `b`. Only an 'm' can begin one: memchr
// runs over zeros and the rest at memory speed, and only the few "moof" and "mfra" are looked at.
bool BoxStartIn(const QByteArray& b)
{
    const char* d = b.constData();
    const int n = b.size();
    for (int i = 4; i + 12 <= n; ++i) {
        const void* m = std::memchr(d + i, 'm', static_cast<size_t>(n - 11 - i));
        if (!m)
            return false;
        i = static_cast<int>(static_cast<const char*>(m) - d);
        if ((std::memcmp(d + i, "moof", 4) == 0 || std::memcmp(d + i, "mfra", 4) == 0) && BoxStartsAt(b, i))
            return true;
    }
    return false;
}

// Whether a fragment (a moof starting with its mfhd) or the index (an mfra starting with a tfra or
// its mfro) begins somewhere in [from, to): then a box claiming to run to the end of the file
// there is damage, not what an interrupted writer leaves. Every byte is looked at, so this costs
// what reading the range costs, and a power cut can leave gigabytes of zeros. Measured with 4 GiB
// of written zeros (bench/holes): the judging 1.3-1.6 s cold, no slower than a plain sequential
// read of them in the same runs, and 0.4-0.5 s warm, where reading 1 MiB at a time and searching
// each read twice took 13 s and 9 s; with a sparse tail of the same size 0.02-0.06 s instead of
// 12 s. Gives up, finding nothing, at the first chunk after `stop` is set: the caller asks `stop`
// before it takes the answer. Bytes that cannot be read tell nothing either: they are Unreadable,
// never taken for zeros.
enum class Behind { Nothing, Boxes, Unreadable };
Behind BoxesFollow(QFile& f, qint64 from, qint64 to, const std::atomic<bool>* stop)
{
    // Chunks aligned to their size, large enough for the disk to stream; the last bytes of one are
    // kept in front of the next, so a box start across two is seen whole.
    constexpr qint64 kChunk = 8 * 1024 * 1024;
    constexpr int kOverlap = kBoxStartBytes;
    const int fd = f.handle();
    if (from >= to)
        return Behind::Nothing;
    if (fd < 0)
        return Behind::Unreadable;
    std::unique_ptr<char[]> buffer(new char[kOverlap + std::min(kChunk, to - from)]);
    // The file was opened for the header walk: no read-ahead, and read through QFile, whose
    // position SEEK_DATA and SEEK_HOLE move. Both are put back after the scan.
    const off_t position = lseek(fd, 0, SEEK_CUR);
    posix_fadvise(fd, static_cast<off_t>(from), static_cast<off_t>(to - from), POSIX_FADV_SEQUENTIAL);
    bool found = false;
    bool failed = false;
    int kept = 0;          // bytes before `at`, at the start of the buffer
    qint64 dataEnd = from; // end of the stretch of data `at` is in
    for (qint64 at = from; at < to && !found && !Stopping(stop);) {
        if (at >= dataEnd) {
            const qint64 data = NextData(fd, at, to, &dataEnd);
            if (data >= to)
                break;
            if (data - at >= kOverlap) { // a hole skipped: the bytes before the data read as zeros
                kept = static_cast<int>(std::min<qint64>(kOverlap, data - from));
                std::fill_n(buffer.get(), kept, '\0');
                at = data;
            }
        }
        const qint64 end = std::min(dataEnd, (at / kChunk + 1) * kChunk);
        // The next chunk comes from the disk while this one is searched.
        if (end < dataEnd)
            posix_fadvise(fd, static_cast<off_t>(end), static_cast<off_t>(std::min(kChunk, dataEnd - end)),
                          POSIX_FADV_WILLNEED);
        const qint64 n = ReadAt(fd, buffer.get() + kept, end - at, at);
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0)
            break; // the file ended early (cut since its size was taken): nothing more behind
        const int size = kept + static_cast<int>(n);
        found = BoxStartIn(QByteArray::fromRawData(buffer.get(), size));
        kept = std::min(kOverlap, size);
        std::memmove(buffer.get(), buffer.get() + size - kept, static_cast<size_t>(kept));
        at += n;
    }
    posix_fadvise(fd, static_cast<off_t>(from), static_cast<off_t>(to - from), POSIX_FADV_RANDOM);
    lseek(fd, position, SEEK_SET);
    return found ? Behind::Boxes : failed ? Behind::Unreadable : Behind::Nothing;
}

// `*sum += add`; false, leaving `*sum` as it was, when that would pass 2^64 - 1.
bool AddTicks(quint64* sum, quint64 add)
{
    if (add > ~quint64(0) - *sum)
        return false;
    *sum += add;
    return true;
}

// A track's samples in one fragment (a traf of its moof), in the ticks of the track's media: the
// decode time of the first (tfdt) and the end of the last. Without a tfdt (which older writers
// leave out) the fragment runs on from the track's samples before it: `start` 0 and `end` its
// length until the walk places it.
struct TrackRun
{
    size_t track = 0; // index in Movie::tracks
    bool timed = true; // a tfdt gave its decode time
    quint64 start = 0;
    quint64 end = 0;
};

// The track runs of a fragment, from its moof (the whole box in `b`, its header `headerSize`
// bytes): per traf its decode time and the durations of its samples (trun, else the defaults of
// its tfhd or of the track's trex). A field is only read where its box holds it, comparing what is
// left of the box with what is needed; false, with why, when a field lies outside its box, a traf
// names no track of the movie, or a sum of ticks passes 2^64 - 1. Each box inside it, each traf
// and each trun is a step of `steps`: once the stop is set it ends, false, and the caller asks
// steps.stopped().
bool ParseFragment(const QByteArray& b, int headerSize, const Movie& movie, std::vector<TrackRun>* runs,
                   std::string* why, Steps& steps)
{
    const char* d = b.constData();
    runs->clear();
    const std::vector<Child> trafs = Children(b, headerSize, b.size(), &steps);
    if (steps.stopped())
        return false;
    if (!Fills(trafs, headerSize, b.size())) {
        *why = "a box inside the fragment's index that runs past it";
        return false;
    }
    for (const Child& traf : trafs) {
        if (traf.type != "traf")
            continue;
        const std::vector<Child> kids = Children(b, traf.payload, traf.end, &steps);
        if (!steps.next())
            return false;
        if (!Fills(kids, traf.payload, traf.end)) {
            *why = "a box inside a track fragment that runs past it";
            return false;
        }
        const Child* tfhd = FirstOf(kids, "tfhd");
        const Child* tfdt = FirstOf(kids, "tfdt");
        if (!tfhd) {
            *why = "a track fragment without its header";
            return false;
        }
        // tfhd: version and flags, track id, then the fields its flags name, in this order: base
        // data offset (8 bytes), sample description index, default sample duration (4 each), ...
        const int tfhdBytes = tfhd->end - tfhd->payload;
        if (tfhdBytes < 8) {
            *why = "a track fragment header shorter than its fields";
            return false;
        }
        const quint32 hf = Be32(d + tfhd->payload) & 0xffffff;
        const int id = static_cast<int>(Be32(d + tfhd->payload + 4));
        TrackRun run;
        const Movie::Track* track = movie.track(static_cast<quint32>(id), &run.track);
        if (!track || track->timescale == 0) {
            *why = "a track fragment of track " + std::to_string(static_cast<quint32>(id))
                + ", which the header has not (or without its timescale)";
            return false;
        }
        quint32 defaultDuration = track->defaultDuration;
        if (hf & 0x8) {
            const int at = 8 + ((hf & 0x1) ? 8 : 0) + ((hf & 0x2) ? 4 : 0);
            if (tfhdBytes - at < 4) {
                *why = "a track fragment header shorter than its fields";
                return false;
            }
            defaultDuration = Be32(d + tfhd->payload + at);
        }
        // tfdt: version and flags, then the decode time, 32 bits (64 in version 1).
        if (tfdt) {
            const int tfdtBytes = tfdt->end - tfdt->payload;
            const char version = tfdtBytes >= 4 ? d[tfdt->payload] : -1;
            if ((version != 0 && version != 1) || tfdtBytes < (version == 1 ? 12 : 8)) {
                *why = "a decode time box that holds none";
                return false;
            }
            run.start = version == 1 ? Be64(d + tfdt->payload + 4) : Be32(d + tfdt->payload + 4);
        } else {
            run.timed = false;
        }
        // trun: version and flags, sample count, the fields its flags name (data offset, the first
        // sample's flags: 4 bytes each), then per sample those of duration, size, flags and
        // composition offset its flags name (4 bytes each).
        quint64 ticks = 0;
        for (const Child& trun : kids) {
            if (trun.type != "trun")
                continue;
            if (!steps.next())
                return false;
            const int bytes = trun.end - trun.payload;
            const quint32 rf = bytes >= 8 ? Be32(d + trun.payload) & 0xffffff : 0;
            const int fields = 8 + ((rf & 0x1) ? 4 : 0) + ((rf & 0x4) ? 4 : 0);
            int entrySize = 0;
            for (quint32 bit : { 0x100u, 0x200u, 0x400u, 0x800u })
                entrySize += (rf & bit) ? 4 : 0;
            const quint32 count = bytes >= 8 ? Be32(d + trun.payload + 4) : 0;
            if (bytes < fields || (entrySize > 0 && count > static_cast<quint32>((bytes - fields) / entrySize))) {
                *why = "a track run whose fields or samples lie outside its box";
                return false;
            }
            quint64 span = 0;
            if (rf & 0x100) {
                // At most 4 Mi entries (a moof is at most 16 MiB), each below 2^32: no wrap.
                const char* e = d + trun.payload + fields;
                for (quint32 i = 0; i < count; ++i, e += entrySize)
                    span += Be32(e);
            } else {
                span = static_cast<quint64>(count) * defaultDuration; // both below 2^32
            }
            if (!AddTicks(&ticks, span)) {
                *why = "a track fragment lasting more than 2^64 ticks";
                return false;
            }
        }
        run.end = run.start;
        if (!AddTicks(&run.end, ticks)) {
            *why = "a track fragment ending beyond 2^64 ticks";
            return false;
        }
        runs->push_back(run);
    }
    if (runs->empty()) {
        *why = "a fragment without a track fragment";
        return false;
    }
    return true;
}

// The top-level boxes of a walk, read ahead of it. A read takes the rest of the page the header
// starts in (and 16 bytes more than asked for): a fragment's moof mostly comes with its header,
// and the header of the fragment's data with the moof. While the boxes lie close together (the
// next header within a read's length of where the last read ended), each read takes twice the one
// before, up to 1 MiB: a file of a million small boxes costs a read per MiB, not one per box. A
// box far behind the last read (a fragment's data passed over) starts again at a page, so that a
// long recording's walk still reads about a page a fragment, never its pictures.
class BoxReader
{
public:
    BoxReader(int fd, qint64 fileSize) : fd_(fd), fileSize_(fileSize) {}

    // The box at `pos`, as ReadBox reads it.
    BoxRead box(qint64 pos, Box* box)
    {
        const qint64 remaining = fileSize_ - pos;
        if (remaining < 8)
            return BoxRead::CutHeader;
        if (!hold(pos, std::min<qint64>(16, remaining)))
            return BoxRead::ReadError;
        return TopBox(buffer_.data() + (pos - from_), to_ - pos, pos, remaining, box);
    }

    // The `n` bytes from `pos` on (fewer only where the file ends first, or a read fails), valid
    // until the next call.
    QByteArray bytes(qint64 pos, qint64 n)
    {
        if (!hold(pos, n))
            return QByteArray();
        return QByteArray::fromRawData(buffer_.data() + (pos - from_), static_cast<int>(std::min(n, to_ - pos)));
    }

private:
    static constexpr qint64 kPage = 4096;
    static constexpr qint64 kMaxChunk = 1024 * 1024;

    // Whether [pos, pos + n) is at hand, as far as the file holds it; read unless it was.
    bool hold(qint64 pos, qint64 n)
    {
        if (pos >= from_ && pos + n <= to_)
            return true;
        const bool close = to_ > from_ && pos >= from_ && pos - to_ < chunk_;
        chunk_ = close ? std::min(2 * chunk_, kMaxChunk) : kPage;
        const qint64 end = std::min(fileSize_, std::max(pos + n + 16, pos - pos % kPage + chunk_));
        if (buffer_.size() < static_cast<size_t>(end - pos))
            buffer_.resize(static_cast<size_t>(end - pos));
        const qint64 got = ReadAt(fd_, buffer_.data(), end - pos, pos);
        from_ = pos;
        to_ = pos + std::max<qint64>(got, 0);
        return got >= 0;
    }

    int fd_;
    qint64 fileSize_;
    std::vector<char> buffer_;
    qint64 from_ = 0; // the file's bytes [from_, to_) are at the start of buffer_
    qint64 to_ = 0;
    qint64 chunk_ = kPage;
};

// A moof's track runs (the box read whole): empty, or why not. A stop during it ends it; the
// caller asks steps.stopped().
std::string ReadFragment(BoxReader& reader, const Box& moof, const Movie& movie, std::vector<TrackRun>* runs,
                         Steps& steps)
{
    constexpr qint64 kMaxMoof = 16 * 1024 * 1024;
    if (moof.size > kMaxMoof)
        return "a fragment's index larger than 16 MiB";
    const QByteArray b = reader.bytes(moof.pos, moof.size);
    if (b.size() != moof.size)
        return "cannot read a fragment's index";
    std::string why;
    ParseFragment(b, static_cast<int>(moof.headerSize), movie, runs, &why, steps);
    return why;
}

// The top-level boxes of a file of this layout, as far as they are what a writer leaves, and, when
// the walk was given the movie, what the decode times of its complete fragments hold.
struct Walk
{
    bool hasMoov = false;
    Box moov;
    qint64 keep = 0;          // end of the last complete fragment (or of the header, or of the index)
    int fragments = 0;        // complete ones (moof, then mdat), all before `keep`
    qint64 firstMoof = -1;    // where the first complete fragment starts
    // Of the pictures and sound (text, data and timecode tracks make a recording no longer):
    bool held = false;        // a complete fragment holds some
    long long startUs = 0;    // the earliest sample's decode time (0 when the moov holds samples)
    long long endUs = 0;      // where the latest track ends
    long long fragmentUs = 0; // the longest fragment (the moov's own samples count as one)
    std::vector<long long> trackEndUs; // of every track of the movie, by its index: where its
                                       // samples end (-1: it has none)
    std::string fault;        // inconsistent before the end: damaged
};

bool KnownTopLevel(BoxType type)
{
    static const char* const kTypes[] = { "moof", "mdat", "free", "skip", "ftyp", "moov", "mfra", "wide",
                                          "sidx", "ssix", "styp", "prft", "emsg", "uuid", "meta", "udta", "pdin" };
    for (const char* t : kTypes)
        if (type == t)
            return true;
    return false;
}

// Where a track stands during the walk: the end of its last complete fragment, once it had one,
// and the shortest of its fragments that last any time.
struct TrackEnd
{
    bool seen = false;
    quint64 end = 0;
    quint64 shortest = 0; // 0: none yet
};

// Whether a track's fragment, lasting `length` ticks from `start`, runs on from where its samples
// before it ended. A writer that stamps decode times from another clock than the one it counts
// durations in (a capture clock, after a camera stall) leaves them a little late or early; a
// fragment missing or out of place leaves a gap or an overlap that could hold one. So a difference
// of up to half the track's shortest fragment (this one's included) is jitter, more is damage;
// without a fragment that lasts, 5 ms (a writer rounding from another clock). `before->shortest`
// takes this fragment's length in.
bool Continues(TrackEnd* before, quint64 start, quint64 length, quint32 timescale)
{
    if (length > 0 && (before->shortest == 0 || length < before->shortest))
        before->shortest = length;
    const quint64 slack = before->shortest > 0 ? before->shortest / 2 : timescale / 200 + 1;
    return (start > before->end ? start - before->end : before->end - start) <= slack;
}

// Takes a complete fragment's runs into the walk: each must start where its track's samples
// before it ended. Empty, or why not.
std::string TakeFragment(const std::vector<TrackRun>& runs, const Movie& movie, std::vector<TrackEnd>* ends,
                         long long* startUs, Walk* l)
{
    long long first = LLONG_MAX;
    long long last = 0;
    for (TrackRun r : runs) {
        const Movie::Track& track = movie.tracks[r.track];
        TrackEnd& e = (*ends)[r.track];
        if (!r.timed) {
            // Placed where the track's samples before it end (its first fragment at 0).
            r.start = e.seen ? e.end : 0;
            if (!AddTicks(&r.end, r.start))
                return "a track fragment ending beyond 2^64 ticks";
        }
        const bool runsOn = Continues(&e, r.start, r.end - r.start, track.timescale);
        if (e.seen && !runsOn) {
            return "track " + std::to_string(static_cast<quint32>(track.id)) + " goes on at tick "
                + std::to_string(r.start) + " (" + std::to_string(track.timescale) + " a second) after ending at tick "
                + std::to_string(e.end);
        }
        e.seen = true;
        e.end = r.end;
        const long long start = XSampleTables::TicksToUs(r.start, track.timescale);
        const long long end = XSampleTables::TicksToUs(r.end, track.timescale);
        if (start < 0 || end < 0)
            return "decode times beyond what 64 bits of microseconds hold";
        if (!track.media)
            continue;
        first = std::min(first, start);
        last = std::max(last, end);
    }
    if (first > last)
        return std::string(); // no pictures or sound in this fragment
    l->held = true;
    *startUs = std::min(*startUs, first);
    l->endUs = std::max(l->endUs, last);
    l->fragmentUs = std::max(l->fragmentUs, last - first);
    return std::string();
}

// Walks the top-level boxes: ftyp, moov, then moof + mdat pairs, then mfra. When `movieSamples`
// holds samples, the mdat of those may stand between the moov and the first fragment. Given
// `movie`, every complete fragment's moof is read too (one small read, of bytes the walk reads
// anyway) and each track's decode times must run on from fragment to fragment, the first
// fragment's from where the moov's samples of the track end. The box headers come from a
// BoxReader; each box is a step of the walk, and so are the tracks and the insides of the moofs
// (`steps`): all of them look at the stop.
Walk WalkBoxes(QFile& f, qint64 fileSize, const std::atomic<bool>* stop, const Movie* movie,
               const XSampleTables::Tables* movieSamples, Steps& steps)
{
    Walk l;
    const bool samplesInMovie = movieSamples && movieSamples->samples > 0;
    std::vector<TrackEnd> ends(movie ? movie->tracks.size() : 0);
    long long startUs = LLONG_MAX;
    if (movie && samplesInMovie) {
        for (const XSampleTables::Track& t : movieSamples->tracks) {
            if (!steps.next()) {
                l.fault = kStopped;
                return l;
            }
            size_t i = 0;
            if (t.samples > 0 && movie->track(t.id, &i)) {
                ends[i] = TrackEnd { true, t.durationTicks, t.durationTicks };
                if (movie->tracks[i].media)
                    l.endUs = std::max(l.endUs, t.durationUs);
            }
        }
        startUs = 0;
        l.fragmentUs = l.endUs;
    }
    qint64 pos = 0;
    qint64 moofAt = -1; // a fragment whose data has not come yet
    std::vector<TrackRun> runs;
    std::string moofFault; // why the moof at `moofAt` cannot be read
    long long reads = 0;
    Box box;
    BoxReader reader(f.handle(), fileSize);
    while (pos < fileSize) {
        if (Stopping(stop)) {
            l.fault = kStopped;
            return l;
        }
        const BoxRead read = reader.box(pos, &box);
        NoteBoxRead(++reads);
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
            const Behind behind = BoxesFollow(f, pos + 8, fileSize, stop);
            if (Stopping(stop)) { // a scan given up on tells nothing either way
                l.fault = kStopped;
                return l;
            }
            if (behind == Behind::Unreadable) {
                l.fault = "cannot read behind byte " + std::to_string(pos);
                return l;
            }
            if (behind == Behind::Boxes) {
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
            // Read now, while its bytes are at hand; judged once its data has come (a moof at the
            // very end is an unfinished fragment, whatever it holds).
            if (movie)
                moofFault = ReadFragment(reader, box, *movie, &runs, steps);
            if (steps.stopped()) {
                l.fault = kStopped;
                return l;
            }
        } else if (box.type == "mdat") {
            if (moofAt < 0 && l.hasMoov && !(samplesInMovie && l.fragments == 0)) {
                l.fault = "data without its fragment at byte " + std::to_string(pos);
                return l;
            }
            if (moofAt >= 0) {
                if (++l.fragments == 1)
                    l.firstMoof = moofAt;
                if (movie) {
                    l.fault = moofFault.empty() ? TakeFragment(runs, *movie, &ends, &startUs, &l) : moofFault;
                    if (!l.fault.empty()) {
                        l.fault = "fragment at byte " + std::to_string(moofAt) + ": " + l.fault;
                        return l;
                    }
                }
            }
            moofAt = -1;
        }
        pos += box.size;
        if (moofAt < 0)
            l.keep = pos;
    }
    l.startUs = startUs == LLONG_MAX ? 0 : startUs;
    l.trackEndUs.assign(ends.size(), -1);
    for (size_t i = 0; i < ends.size(); ++i)
        if (ends[i].seen)
            l.trackEndUs[i] = XSampleTables::TicksToUs(ends[i].end, movie->tracks[i].timescale);
    return l;
}

Walk WalkLayout(QFile& f, qint64 fileSize, const std::atomic<bool>* stop = nullptr, const Movie* movie = nullptr,
                const XSampleTables::Tables* movieSamples = nullptr, Steps* steps = nullptr)
{
    Steps own(stop);
    Walk l = WalkBoxes(f, fileSize, stop, movie, movieSamples, steps ? *steps : own);
    // A stop that came during the last step outweighs what that step found: a walk asked to stop
    // tells nothing, whether it found damage or reached the end.
    if (Stopping(stop))
        l.fault = kStopped;
    return l;
}

// The box headers of [from, to), read from the first fragment found there on (and its moofs
// whole), as the walk reads them (BoxReader): only to have them read ahead of the walk, whatever
// they say. Ends at the first box after `stop` is set.
void TouchFragments(const QString& path, qint64 from, qint64 to, const std::atomic<bool>* stop)
{
    constexpr qint64 kSearch = 4 * 1024 * 1024; // a fragment of a high-rate recording fits
    constexpr qint64 kMaxMoof = 16 * 1024 * 1024;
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
    BoxReader reader(f.handle(), f.size());
    Box box;
    while (pos >= 0 && pos < to && !Stopping(stop) && reader.box(pos, &box) == BoxRead::Ok) {
        if (box.type == "moof" && box.size <= kMaxMoof)
            reader.bytes(pos, box.size);
        pos += box.size;
    }
}

// A recording without its index (killed, and finished at a later start): the walk would wait for
// one read at every fragment in turn. Parts of the file are walked side by side first, each from
// the first fragment found in it, so that the walk itself finds the box headers read.
void TouchFragmentsInParts(QFile& f, qint64 fileSize, const std::atomic<bool>* stop)
{
    constexpr qint64 kPartSize = 256 * 1024 * 1024;
    constexpr int kParts = 8;
    if (fileSize < 2 * kPartSize)
        return;
    const qint64 part = std::max(kPartSize, (fileSize + kParts - 1) / kParts);
    std::vector<std::thread> workers;
    for (qint64 from = 0; from < fileSize; from += part)
        workers.emplace_back(TouchFragments, f.fileName(), from, std::min(fileSize, from + part), stop);
    for (std::thread& w : workers)
        w.join();
}

// A cold walk waits for one read at every fragment in turn. A normally stopped recording ends with
// its random-access index (mfra, found through the mfro at the very end), which lists where every
// fragment starts: those places are asked for ahead, all at once, so the walk finds them read.
// Without an index, parts of the file are walked side by side first. Only a hint either way: what
// is read ahead changes nothing the walk finds. Ends at its next step once `stop` is set.
void PrefetchFragments(QFile& f, qint64 fileSize, const std::atomic<bool>* stop)
{
    constexpr qint64 kMaxIndex = 64 * 1024 * 1024;
    if (fileSize < 16 || Stopping(stop) || !f.seek(fileSize - 16))
        return;
    const QByteArray mfro = f.read(16);
    const qint64 mfraSize = mfro.size() == 16 && mfro.mid(4, 4) == "mfro" ? Be32(mfro.constData() + 12) : 0;
    if (mfraSize < 16 || mfraSize > kMaxIndex || mfraSize > fileSize || !f.seek(fileSize - mfraSize)) {
        TouchFragmentsInParts(f, fileSize, stop);
        return;
    }
    const QByteArray mfra = f.read(mfraSize);
    XBoxHeader::Header header;
    if (mfra.size() != mfraSize
        || !XBoxHeader::Read(reinterpret_cast<const unsigned char*>(mfra.constData()), static_cast<size_t>(mfra.size()), &header)
        || header.type != XBoxHeader::Type("mfra"))
        return;
    const char* d = mfra.constData();
    for (const Child& tfra : Children(mfra, static_cast<int>(header.headerSize), mfra.size())) {
        // tfra: version and flags, track id, the sizes of three fields, the count, then the
        // entries: time and moof offset (4 bytes each, 8 in version 1) and the three fields.
        if (tfra.type != "tfra" || tfra.end - tfra.payload < 16)
            continue;
        const bool v1 = d[tfra.payload] == 1;
        const quint32 sizes = Be32(d + tfra.payload + 8);
        const int entrySize = (v1 ? 16 : 8) + int((sizes >> 4) & 3) + 1 + int((sizes >> 2) & 3) + 1 + int(sizes & 3) + 1;
        const quint32 count = Be32(d + tfra.payload + 12);
        const int at = tfra.payload + 16;
        if (count > static_cast<quint32>((tfra.end - at) / entrySize))
            continue;
        for (quint32 i = 0; i < count; ++i) {
            if (Stopping(stop))
                return;
            const char* e = d + at + static_cast<qint64>(i) * entrySize;
            const quint64 moof = v1 ? Be64(e + 8) : Be32(e + 4);
            if (moof < static_cast<quint64>(fileSize))
                posix_fadvise(f.handle(), static_cast<off_t>(moof), 4096, POSIX_FADV_WILLNEED);
        }
        return; // one track's index names every fragment
    }
}

// The length the header states, in microseconds rounded down; 0 when the movie header states none.
// Where the headers of the picture and sound tracks state theirs, it is the longest of those (never
// more than the movie header's): a text, data or timecode track lasting longer makes the recording
// no longer.
long long StatedUs(const Movie& m)
{
    // All ones is the "unknown" some writers put there; beyond int64 nothing is plausible.
    const quint64 unknown = m.durationV1 ? ~0ULL : 0xffffffffULL;
    if (m.duration == unknown)
        return 0;
    quint64 media = 0;
    for (const Movie::Track& t : m.tracks)
        if (t.media && t.duration != (t.v1 ? ~0ULL : 0xffffffffULL))
            media = std::max(media, t.duration);
    const quint64 stated = media > 0 ? std::min(media, m.duration) : m.duration;
    return std::max(0LL, XSampleTables::TicksToUs(stated, m.scale));
}

// The file's layout, from its moov: without mvex it is a plain MP4; with it, this recorder's when
// its sample tables hold no sample (and when they cannot be read: then it is damaged), else a
// moov holding samples ahead of fragments.
Contents::Layout LayoutOf(const Movie& m, const XSampleTables::Tables& tables)
{
    if (!m.fragmented)
        return Contents::Layout::Plain;
    return tables.ok && tables.samples > 0 ? Contents::Layout::Hybrid : Contents::Layout::Fragmented;
}

// The sample tables of a moov with mvex (a recording's hold none; the samples of a file of another
// layout lie in its plain tables, which can be megabytes, and are only read where they are judged).
XSampleTables::Tables FragmentedTables(const Movie& m, const QByteArray& head, Steps& steps)
{
    return m.fragmented ? XSampleTables::Read(head.constData(), static_cast<size_t>(head.size()), steps.question())
                        : XSampleTables::Tables();
}

// The most tracks a file may have: libavformat, which plays, finishes and uploads recordings here,
// opens no file of more streams (its max_streams).
constexpr size_t kMaxTracks = 1000;

// Why the moov cannot be judged by: its sample tables cannot be read, its fragments' defaults
// (trex) do not fit their boxes, or it has more tracks than a reader opens. Empty when it can.
std::string MovieFault(const Movie& m, const XSampleTables::Tables& tables)
{
    if (!tables.ok)
        return "sample tables: " + tables.error;
    if (!m.defaultsFit)
        return "the fragments' defaults (trex) do not fit their boxes";
    if (m.traks > kMaxTracks)
        return std::to_string(m.traks) + " tracks, more than a reader opens (" + std::to_string(kMaxTracks) + ")";
    return std::string();
}

// The ids of the movie's picture and sound tracks.
std::set<quint32> MediaTracks(const Movie& m)
{
    std::set<quint32> ids;
    for (const Movie::Track& t : m.tracks)
        if (t.media)
            ids.insert(static_cast<quint32>(t.id));
    return ids;
}

// The first byte of any sample the tables place (the file's size and more when there is none): of
// every track, or of those named in `only`.
quint64 FirstSampleByte(const XSampleTables::Tables& tables, const std::set<quint32>* only = nullptr)
{
    quint64 first = ~quint64(0);
    for (const XSampleTables::Track& t : tables.tracks)
        if (t.samples > 0 && (!only || only->count(t.id)))
            first = std::min<quint64>(first, t.dataStart);
    return first;
}

// How long the longest of the tables' tracks named in `only` lasts.
long long DurationUs(const XSampleTables::Tables& tables, const std::set<quint32>& only)
{
    long long us = 0;
    for (const XSampleTables::Track& t : tables.tracks)
        if (only.count(t.id))
            us = std::max(us, t.durationUs);
    return us;
}

// Writes `us` in `timescale` units into the duration field at `at` (4 or 8 bytes), rounded down so
// that whole seconds read from the header are those of the fragments.
bool PatchDuration(QFile& f, qint64 at, int bytes, long long us, quint32 timescale)
{
    const long long v = us < 0 ? -1 : av_rescale_rnd(us, timescale, 1000000, AV_ROUND_DOWN);
    if (v < 0 || (bytes == 4 && static_cast<quint64>(v) > 0xffffffffULL))
        return false;
    return f.seek(at) && f.write(ToBe(static_cast<quint64>(v), bytes)) == bytes;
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

void SetBoxReadHook(std::function<void(long long reads)> hook)
{
    g_boxReadHookSet = false;
    BoxReadHook() = std::move(hook);
    g_boxReadHookSet = static_cast<bool>(BoxReadHook());
}

void SetStepHook(std::function<void(long long steps)> hook)
{
    g_stepHookSet = false;
    StepHook() = std::move(hook);
    g_stepHookSet = static_cast<bool>(StepHook());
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
    Steps steps(nullptr);
    const Movie m = ParseMovie(head, static_cast<int>(moov.headerSize), steps);
    h.ok = true;
    h.fragmented = LayoutOf(m, FragmentedTables(m, head, steps)) == Contents::Layout::Fragmented;
    h.hasComment = m.hasComment;
    h.comment = m.comment.toStdString();
    h.durationUs = StatedUs(m);
    // A finished recording has its first fragment complete right behind the header (behind the
    // index boxes, sidx, that some writers put before every fragment); without it the stated length
    // is not believed (the file was cut or overwritten since).
    if (h.durationUs > 0) {
        constexpr int kMaxIndexBoxes = 16;
        Box next;
        qint64 at = moov.pos + moov.size;
        int indexes = 0;
        BoxRead read;
        while ((read = ReadBox(f, at, f.size(), &next)) == BoxRead::Ok && next.type == "sidx" && ++indexes <= kMaxIndexBoxes)
            at += next.size;
        if (read != BoxRead::Ok || next.type != "moof")
            h.durationUs = 0;
    }
    return h;
}

std::string LayoutFault(const std::string& path, const std::atomic<bool>* stop)
{
    QFile f(QString::fromStdString(path));
    std::string error;
    if (!OpenExisting(f, QIODevice::ReadOnly, &error))
        return error;
    Box moov;
    QByteArray head;
    if (!ReadMovieBox(f, f.size(), &moov, &head, &error))
        return WalkLayout(f, f.size(), stop).fault;
    Steps steps(stop);
    const Movie movie = ParseMovie(head, static_cast<int>(moov.headerSize), steps);
    if (Stopping(stop))
        return kStopped;
    if (!movie.fragmented)
        return WalkLayout(f, f.size(), stop, nullptr, nullptr, &steps).fault;
    const XSampleTables::Tables tables = FragmentedTables(movie, head, steps);
    if (Stopping(stop))
        return kStopped;
    const std::string fault = MovieFault(movie, tables);
    return fault.empty() ? WalkLayout(f, f.size(), stop, &movie, &tables, &steps).fault : fault;
}

bool Contents::holdsStated() const
{
    if (!ok || layout != Layout::Fragmented || statedUs <= 0 || fragments <= 0)
        return false;
    // Both lengths are 0 or more, so their difference cannot wrap, and the slack is compared without
    // adding to it. The header's length is rounded down to its timescale: a millisecond for that.
    const long long off = std::llabs(statedUs - heldUs);
    return off <= fragmentUs || off - fragmentUs <= 1000;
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
    bool behindData = false;
    if (!ReadMovieBox(f, fileSize, &moov, &head, &c.error, &behindData))
        return c;
    Steps steps(stop);
    const Movie movie = ParseMovie(head, static_cast<int>(moov.headerSize), steps);
    if (Stopping(stop)) {
        c.error = kStopped;
        return c;
    }
    if (behindData && movie.fragmented) {
        // Data, then a header announcing fragments: no layout this walk knows.
        c.error = "no complete header";
        return c;
    }
    // Every layout's tables: a plain file's hold all its samples, the others' those ahead of the
    // fragments (none in a recording of this layout).
    const XSampleTables::Tables tables
        = XSampleTables::Read(head.constData(), static_cast<size_t>(head.size()), steps.question());
    c.layout = LayoutOf(movie, tables);
    c.fragmented = c.layout == Contents::Layout::Fragmented;
    c.statedUs = StatedUs(movie);
    if (Stopping(stop)) {
        c.error = kStopped;
        return c;
    }
    const std::string fault = MovieFault(movie, tables);
    if (!fault.empty()) {
        c.damaged = true;
        c.error = "damaged: " + fault;
        return c;
    }
    // The samples of the moov, wherever it places them; no picture or sound among them in the file
    // (a header alone) is no recording, some of them missing is damage.
    const std::set<quint32> media = MediaTracks(movie);
    const bool noMovieSamples = FirstSampleByte(tables) >= static_cast<quint64>(fileSize);
    const bool noMovieMedia = FirstSampleByte(tables, &media) >= static_cast<quint64>(fileSize);

    if (c.layout == Contents::Layout::Plain) {
        if (!noMovieSamples && tables.dataEnd > static_cast<quint64>(fileSize)) {
            c.damaged = true;
            c.error = "damaged: its samples run to byte " + std::to_string(tables.dataEnd) + " of a file of "
                + std::to_string(fileSize) + " bytes";
            return c;
        }
        c.empty = noMovieMedia;
        c.heldUs = c.empty ? 0 : DurationUs(tables, media);
        c.ok = true;
        return c;
    }

    PrefetchFragments(f, fileSize, stop);
    const Walk walk = WalkLayout(f, fileSize, stop, &movie, &tables, &steps);
    if (walk.fault == kStopped) {
        c.error = kStopped;
        return c;
    }
    if (!walk.fault.empty()) {
        c.damaged = true;
        c.error = "damaged: " + walk.fault;
        return c;
    }
    c.fragments = walk.fragments;
    c.tailBytes = fileSize - std::max(walk.keep, moov.pos + moov.size);
    c.startUs = walk.startUs;
    c.heldUs = std::max(0LL, walk.endUs - walk.startUs);
    c.fragmentUs = walk.fragmentUs;
    c.empty = !walk.held;
    if (c.layout == Contents::Layout::Hybrid) {
        // The moov's samples lie ahead of the first fragment. Nothing finishes a file of this
        // layout: whatever lies behind its last complete fragment is what is left of a cut one.
        const qint64 fragmentsStart = walk.fragments > 0 ? walk.firstMoof : walk.keep;
        c.empty = c.empty && noMovieMedia;
        if (c.empty) {
            c.heldUs = 0;
        } else if (tables.dataEnd > static_cast<quint64>(fragmentsStart)) {
            c.damaged = true;
            c.error = "damaged: the header's samples run to byte " + std::to_string(tables.dataEnd)
                + ", past the data ahead of the fragments (" + std::to_string(fragmentsStart) + " bytes)";
            return c;
        } else if (c.tailBytes > 0) {
            c.damaged = true;
            c.error = "damaged: cut inside a fragment (" + std::to_string(c.tailBytes)
                + " bytes behind the last complete one)";
            return c;
        }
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

    // The header first: the walk reads the fragments' decode times by the tracks it names.
    Box moov;
    QByteArray head;
    {
        std::string error;
        if (!ReadMovieBox(f, fileSize, &moov, &head, &error)) {
            // Whether the boxes are damaged, or the header is only incomplete, the walk tells.
            const Walk boxes = WalkLayout(f, fileSize, stop);
            if (boxes.fault == kStopped)
                return Stopped(r);
            r.damaged = !boxes.fault.empty();
            r.error = r.damaged ? boxes.fault : error;
            return r;
        }
    }
    Steps steps(stop);
    const Movie movie = ParseMovie(head, static_cast<int>(moov.headerSize), steps);
    const XSampleTables::Tables tables = FragmentedTables(movie, head, steps);
    if (Stopping(stop))
        return Stopped(r);
    if (LayoutOf(movie, tables) != Contents::Layout::Fragmented) {
        r.error = "not a fragmented recording";
        return r;
    }
    const std::string fault = MovieFault(movie, tables);
    if (!fault.empty()) {
        r.damaged = true;
        r.error = "damaged: " + fault;
        return r;
    }

    // Walk the top-level boxes: a header (ftyp, moov), then moof + mdat pairs, then mfra.
    const Walk walk = WalkLayout(f, fileSize, stop, &movie, &tables, &steps);
    if (walk.fault == kStopped)
        return Stopped(r);
    if (!walk.fault.empty()) {
        r.damaged = true;
        r.error = "damaged: " + walk.fault;
        return r;
    }

    // Nothing is cut unless what stays is a header and a complete fragment at least: a file cut
    // inside its first fragment is not shortened to a header without pictures and sound.
    if (walk.keep < moov.pos + moov.size) {
        r.error = "no complete header";
        return r;
    }
    if (walk.fragments == 0) {
        r.error = "no complete fragment";
        return r;
    }
    if (!walk.held) {
        r.error = "no pictures or sound in its fragments";
        return r;
    }
    if (movie.scale == 0) {
        r.error = "no movie header";
        return r;
    }

    // From here on a stop leaves the file as a program killed at that point would.
    if (Stopping(stop))
        return Stopped(r);
    const qint64 keep = walk.keep;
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
    // What the walk found the complete fragments to hold. The recording lasts from its first sample
    // on (this recorder's start at 0, another writer's may start anywhere) as long as its pictures
    // and sound; every track states where its own samples end, from there, and none more than the
    // movie (a subtitle cue running on past the pictures).
    r.durationUs = std::max(0LL, walk.endUs - walk.startUs);
    bool ok = PatchDuration(f, moov.pos + movie.durationAt, movie.durationV1 ? 8 : 4, r.durationUs, movie.scale);
    for (size_t i = 0; i < movie.tracks.size(); ++i) {
        const Movie::Track& t = movie.tracks[i];
        const long long trackUs = std::min(r.durationUs, std::max(0LL, walk.trackEndUs[i] - walk.startUs));
        if (walk.trackEndUs[i] >= 0)
            ok = PatchDuration(f, moov.pos + t.durationAt, t.v1 ? 8 : 4, trackUs, movie.scale) && ok;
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
