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
#include <map>
#include <vector>

namespace XRecordFile {

namespace {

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
    qint64 size = 0; // 0: runs to the end of the file
    qint64 headerSize = 8;
    QByteArray type;
};

// The header at `pos`, or false when fewer header bytes than needed remain or the size is invalid.
bool ReadBox(QFile& f, qint64 pos, qint64 fileSize, Box* box)
{
    if (fileSize - pos < 8 || !f.seek(pos))
        return false;
    const QByteArray h = f.read(16);
    if (h.size() < 8)
        return false;
    box->pos = pos;
    box->type = h.mid(4, 4);
    box->headerSize = 8;
    quint64 size = Be32(h.constData());
    if (size == 1) {
        if (h.size() < 16)
            return false;
        size = Be64(h.constData() + 8);
        box->headerSize = 16;
    } else if (size == 0) {
        size = static_cast<quint64>(fileSize - pos);
    }
    if (size < static_cast<quint64>(box->headerSize) || size > static_cast<quint64>(LLONG_MAX))
        return false;
    box->size = static_cast<qint64>(size);
    return true;
}

// A child box inside an in-memory box payload [from, to).
struct Child
{
    int pos = 0; // of its header
    int payload = 0;
    int end = 0;
    QByteArray type;
};

std::vector<Child> Children(const QByteArray& data, int from, int to)
{
    std::vector<Child> out;
    int pos = from;
    while (to - pos >= 8) {
        const quint32 size = Be32(data.constData() + pos);
        if (size < 8 || size > static_cast<quint32>(to - pos))
            break; // 64-bit or broken sizes do not occur in a header this small
        out.push_back(Child { pos, pos + 8, pos + static_cast<int>(size), data.mid(pos + 4, 4) });
        pos += static_cast<int>(size);
    }
    return out;
}

// The movie header (mvhd: version, flags, creation and modification times, timescale, duration of
// 32 or 64 bit) among a moov's children: where its timescale stands and what it is (0 when there is
// no complete one).
struct MovieHeader
{
    quint32 scale = 0;
    int at = 0; // offset of the timescale in the header bytes; the duration follows it
    bool v1 = false; // 64-bit times
};

MovieHeader FindMovieHeader(const QByteArray& head, const std::vector<Child>& top)
{
    MovieHeader m;
    for (const Child& c : top) {
        if (c.type != "mvhd" || c.end - c.payload < 4)
            continue;
        m.v1 = head.at(c.payload) == 1;
        m.at = c.payload + 4 + (m.v1 ? 16 : 8);
        if (m.at + (m.v1 ? 12 : 8) <= c.end)
            m.scale = Be32(head.constData() + m.at);
        break; // the first one only
    }
    return m;
}

// The end of every stream (microseconds from time 0, keyed by track id) as a reader sees it.
std::map<int, long long> StreamEnds(const std::string& path, std::string* error)
{
    std::map<int, long long> ends;
    const QByteArray target = "file:" + QFile::encodeName(QFileInfo(QString::fromStdString(path)).absoluteFilePath());
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    AVFormatContext* ic = nullptr;
    const int ret = avformat_open_input(&ic, target.constData(), nullptr, &opts);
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

// Writes `value` in `timescale` units into the duration field at `at` (4 or 8 bytes).
bool PatchDuration(QFile& f, qint64 at, int bytes, long long us, quint32 timescale)
{
    const quint64 v = static_cast<quint64>(av_rescale(us, timescale, 1000000));
    if (bytes == 4 && v > 0xffffffffULL)
        return false;
    return f.seek(at) && f.write(ToBe(v, bytes)) == bytes;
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

Finish FinishRecordingFile(const std::string& path)
{
    Finish r;
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadWrite)) {
        r.error = "cannot open: " + f.errorString().toStdString();
        return r;
    }
    const qint64 fileSize = f.size();

    // Walk the top-level boxes: a header (ftyp, moov), then moof + mdat pairs, then mfra.
    qint64 pos = 0;
    qint64 keep = 0; // end of the last complete box that leaves no fragment unfinished
    qint64 moofAt = -1; // a fragment whose data has not come yet
    int fragments = 0; // complete ones (moof, then mdat), all before `keep`
    Box moov;
    bool hasMoov = false;
    Box box;
    while (pos < fileSize && ReadBox(f, pos, fileSize, &box)) {
        if (box.size > fileSize - pos)
            break; // runs past the end: unfinished
        if (box.type == "moov" && !hasMoov) {
            moov = box;
            hasMoov = true;
        } else if (box.type == "moof") {
            moofAt = pos;
        } else if (box.type == "mdat") {
            if (moofAt >= 0)
                ++fragments;
            moofAt = -1;
        }
        pos += box.size;
        if (moofAt < 0)
            keep = pos;
    }
    if (!hasMoov) {
        r.error = "no complete header";
        return r;
    }
    if (moov.size > 16 * 1024 * 1024 || !f.seek(moov.pos)) {
        r.error = "header too large";
        return r;
    }
    QByteArray head = f.read(moov.size);
    if (head.size() != moov.size) {
        r.error = "cannot read the header";
        return r;
    }
    const std::vector<Child> top = Children(head, static_cast<int>(moov.headerSize), head.size());
    if (std::none_of(top.begin(), top.end(), [](const Child& c) { return c.type == "mvex"; })) {
        r.error = "not a fragmented recording";
        return r;
    }

    // Nothing is cut unless what stays is a header and a complete fragment at least: a file cut
    // inside its first fragment, or one whose boxes stop making sense before a fragment is complete,
    // is not shortened to a header without pictures and sound.
    if (keep < moov.pos + moov.size) {
        r.error = "no complete header";
        return r;
    }
    if (fragments == 0) {
        r.error = "no complete fragment";
        return r;
    }
    const MovieHeader mvhd = FindMovieHeader(head, top);
    if (mvhd.scale == 0) {
        r.error = "no movie header";
        return r;
    }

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

    const std::map<int, long long> ends = StreamEnds(path, &r.error);
    if (!r.error.empty())
        return r;
    if (ends.empty()) {
        r.error = "no complete fragment";
        return r;
    }
    for (const auto& e : ends)
        r.durationUs = std::max(r.durationUs, e.second);

    const quint32 movieScale = mvhd.scale;
    bool ok = PatchDuration(f, moov.pos + mvhd.at + 4, mvhd.v1 ? 8 : 4, r.durationUs, movieScale);
    // tkhd: version, flags, creation and modification times, track id, reserved, duration.
    for (const Child& trak : top) {
        if (trak.type != "trak")
            continue;
        for (const Child& c : Children(head, trak.payload, trak.end)) {
            if (c.type != "tkhd" || c.end - c.payload < 4)
                continue;
            const bool v1 = head.at(c.payload) == 1;
            const int at = c.payload + 4 + (v1 ? 16 : 8);
            if (at + 8 + (v1 ? 8 : 4) > c.end)
                continue;
            const auto end = ends.find(static_cast<int>(Be32(head.constData() + at)));
            if (end != ends.end())
                ok = PatchDuration(f, moov.pos + at + 8, v1 ? 8 : 4, end->second, movieScale) && ok;
        }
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
