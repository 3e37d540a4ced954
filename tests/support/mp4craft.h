#pragma once
// Crafted MP4 files for tests and benches, made from real ones held in memory: boxes built from
// their fields; bytes put into a box with every size around them and every file offset behind
// them kept right (chunk offsets, fragments' base and data offsets, the index's fragment offsets),
// so the file still plays; a box's header rewritten with a 64-bit size; and the files that cost a
// walk of the boxes most (many tracks, many track fragments, many small boxes).

#include "mp4boxes.h"

#include <QByteArray>
#include <QList>
#include <QSet>

#include <algorithm>

inline QByteArray mp4Be(quint64 v, int bytes)
{
    QByteArray b(bytes, '\0');
    for (int i = bytes - 1; i >= 0; --i, v >>= 8)
        b[i] = char(v & 0xff);
    return b;
}

inline QByteArray mp4Box(const char *type, const QByteArray &payload)
{
    return mp4Be(quint64(8 + payload.size()), 4) + QByteArray(type, 4) + payload;
}

inline QByteArray mp4FullBox(const char *type, int version, quint32 flags, const QByteArray &fields)
{
    return mp4Box(type, mp4Be(quint64(version), 1) + mp4Be(flags, 3) + fields);
}

// A box of a file: where it starts, its header (8 bytes, 16 with a 64-bit size), its size, its
// type, and the index (in the list allMp4Boxes gives) of the box it lies in (-1: none).
struct Mp4Box
{
    qint64 pos = 0;
    qint64 size = 0;
    int header = 8;
    QByteArray type;
    int parent = -1;
};

inline void collectMp4Boxes(const QByteArray &d, qint64 from, qint64 to, int parent, QList<Mp4Box> *out)
{
    static const QSet<QByteArray> containers = { "moov", "trak", "mdia", "minf", "stbl", "mvex", "moof",
                                                 "traf", "mfra", "udta", "edts", "dinf", "ilst" };
    for (qint64 pos = from; to - pos >= 8;) {
        quint64 size = be32(d, pos);
        int header = 8;
        if (size == 1) {
            if (to - pos < 16)
                return;
            size = be64(d, pos + 8);
            header = 16;
        } else if (size == 0) {
            size = quint64(to - pos); // "up to the end"
        }
        if (size < quint64(header) || size > quint64(to - pos))
            return;
        const Mp4Box b { pos, qint64(size), header, d.mid(int(pos) + 4, 4), parent };
        out->append(b);
        const int self = out->size() - 1;
        if (containers.contains(b.type))
            collectMp4Boxes(d, pos + header, pos + b.size, self, out);
        else if (b.type == "meta")
            collectMp4Boxes(d, pos + header + 4, pos + b.size, self, out);
        pos += b.size;
    }
}

// Every box of `d`, the containers' children after them, as far as the sizes make sense (a size of
// 0 running to the end of the box around it).
inline QList<Mp4Box> allMp4Boxes(const QByteArray &d)
{
    QList<Mp4Box> out;
    collectMp4Boxes(d, 0, d.size(), -1, &out);
    return out;
}

// The first box of a type (its index in `boxes`), -1 when there is none.
inline int firstMp4Box(const QList<Mp4Box> &boxes, const char *type, int from = 0)
{
    for (int i = from; i < boxes.size(); ++i)
        if (boxes[i].type == type)
            return i;
    return -1;
}

// Puts `bytes` into the box at `parent` (its position; -1: at the top level) at `at`, inside its
// payload or at its end. That box and every box around it grow; every absolute file offset at or
// past `at` moves with the bytes (stco and co64 chunk offsets, a tfhd's base data offset, a tfra's
// fragment offsets); a trun's data offset changes where its data and the base it counts from are
// moved apart. False when `parent` is no box of the file or a trun's data cannot be placed.
inline bool insertIntoMp4Box(QByteArray &d, qint64 parent, qint64 at, const QByteArray &bytes)
{
    const QList<Mp4Box> boxes = allMp4Boxes(d);
    const quint64 n = quint64(bytes.size());
    struct Patch
    {
        qint64 at;
        int bytes;
        quint64 value;
    };
    QList<Patch> patches;
    auto moved = [at, n](quint64 offset) { return offset >= quint64(at) ? offset + n : offset; };

    int around = -1;
    for (int i = 0; i < boxes.size() && parent >= 0; ++i)
        if (boxes[i].pos == parent)
            around = i;
    if (parent >= 0 && (around < 0 || at < boxes[around].pos + boxes[around].header
                        || at > boxes[around].pos + boxes[around].size))
        return false;
    for (int i = around; i >= 0; i = boxes[i].parent) {
        const Mp4Box &b = boxes[i];
        if (b.header == 16)
            patches.append({ b.pos + 8, 8, quint64(b.size) + n });
        else
            patches.append({ b.pos, 4, quint64(b.size) + n });
    }
    for (const Mp4Box &b : boxes) {
        const qint64 p = b.pos + b.header; // version and flags
        if (b.type == "stco" || b.type == "co64") {
            const int width = b.type == "co64" ? 8 : 4;
            const quint32 count = be32(d, p + 4);
            for (quint32 k = 0; k < count && p + 8 + qint64(k + 1) * width <= b.pos + b.size; ++k) {
                const qint64 e = p + 8 + qint64(k) * width;
                const quint64 v = width == 8 ? be64(d, e) : be32(d, e);
                if (moved(v) != v)
                    patches.append({ e, width, moved(v) });
            }
        } else if (b.type == "tfhd" && (be32(d, p) & 0x1)) {
            patches.append({ p + 8, 8, moved(be64(d, p + 8)) });
        } else if (b.type == "tfra") {
            const bool v1 = d.at(int(p)) == 1;
            const quint32 sizes = be32(d, p + 8);
            const int entry = (v1 ? 16 : 8) + int((sizes >> 4) & 3) + 1 + int((sizes >> 2) & 3) + 1 + int(sizes & 3) + 1;
            const quint32 count = be32(d, p + 12);
            for (quint32 k = 0; k < count && p + 16 + qint64(k + 1) * entry <= b.pos + b.size; ++k) {
                const qint64 e = p + 16 + qint64(k) * entry + (v1 ? 8 : 4);
                const quint64 v = v1 ? be64(d, e) : be32(d, e);
                patches.append({ e, v1 ? 8 : 4, moved(v) });
            }
        } else if (b.type == "trun" && (be32(d, p) & 0x1)) {
            // Its data lies at base + offset; the base is the tfhd's base data offset, else its moof.
            const int traf = b.parent;
            const int moof = traf >= 0 ? boxes[traf].parent : -1;
            if (moof < 0)
                return false;
            quint64 base = quint64(boxes[moof].pos);
            for (int k = traf + 1; k < boxes.size() && boxes[k].pos < boxes[traf].pos + boxes[traf].size; ++k) {
                const qint64 q = boxes[k].pos + boxes[k].header;
                if (boxes[k].parent == traf && boxes[k].type == "tfhd" && (be32(d, q) & 0x1))
                    base = be64(d, q + 8);
            }
            const qint64 offset = qint32(be32(d, p + 8));
            const quint64 data = base + quint64(offset);
            const qint64 changed = qint64(moved(data) - data) - qint64(moved(base) - base);
            if (changed != 0)
                patches.append({ p + 8, 4, quint64(quint32(qint32(offset + changed))) });
        }
    }
    for (const Patch &patch : patches) {
        if (patch.bytes == 8)
            putBe64(d, patch.at, patch.value);
        else
            putBe32(d, patch.at, quint32(patch.value));
    }
    d.insert(int(at), bytes);
    return true;
}

// The box at `pos` rewritten with a 64-bit size (size field 1, the size behind the type), its
// content and the file's offsets kept (see insertIntoMp4Box). False when no box with a 32-bit size
// starts there.
inline bool widenMp4Box(QByteArray &d, qint64 pos)
{
    const QList<Mp4Box> boxes = allMp4Boxes(d);
    bool found = false;
    for (const Mp4Box &b : boxes)
        found = found || (b.pos == pos && b.header == 8);
    if (!found || !insertIntoMp4Box(d, pos, pos + 8, QByteArray(8, '\0')))
        return false;
    const quint64 size = be32(d, pos); // grown by the 8 bytes
    putBe32(d, pos, 1);
    putBe64(d, pos + 8, size);
    return true;
}

// The first box of each type of `path`, each inside the one before, starting at the top level;
// its position, -1 when there is none.
inline qint64 mp4BoxAt(const QByteArray &d, const QList<QByteArray> &path)
{
    const QList<Mp4Box> boxes = allMp4Boxes(d);
    int parent = -1;
    for (const QByteArray &type : path) {
        int found = -1;
        for (int i = 0; i < boxes.size() && found < 0; ++i)
            if (boxes[i].parent == parent && boxes[i].type == type)
                found = i;
        if (found < 0)
            return -1;
        parent = found;
    }
    return parent < 0 ? -1 : boxes[parent].pos;
}

// Where a top-level box may be put at the end of a recording: before its index (mfra), else at the
// end of the file.
inline qint64 beforeMp4Index(const QByteArray &d)
{
    const qint64 mfra = mp4BoxAt(d, { "mfra" });
    return mfra >= 0 ? mfra : d.size();
}

// The highest track id of the moov's track headers (tkhd: version and flags, two times of 4 or 8
// bytes, the track id).
inline quint32 highestMp4TrackId(const QByteArray &d)
{
    quint32 highest = 0;
    const QList<Mp4Box> boxes = allMp4Boxes(d);
    for (const Mp4Box &b : boxes)
        if (b.type == "tkhd")
            highest = std::max(highest, be32(d, b.pos + b.header + (d.at(int(b.pos + b.header)) == 1 ? 20 : 12)));
    return highest;
}

// A recording (a moov with mvex) given `count` tracks more, with ids following its own, each with
// its trex. `complete`: each a track of no samples that every reader takes (a track header holding
// the fields up to its duration, a media header, a handler "text", empty sample tables); else a
// track header alone (no media: the sample tables cannot be read). False when it has no mvex.
inline bool addMp4Tracks(QByteArray &d, int count, bool complete)
{
    const qint64 mvex = mp4BoxAt(d, { "moov", "mvex" });
    if (mvex < 0)
        return false;
    const quint32 first = highestMp4TrackId(d) + 1;
    const QByteArray media = mp4Box(
        "mdia", mp4FullBox("mdhd", 0, 0, mp4Be(0, 8) + mp4Be(1000, 4) + mp4Be(0, 4) + mp4Be(0x55c40000, 4))
                    + mp4FullBox("hdlr", 0, 0, mp4Be(0, 4) + QByteArray("text") + QByteArray(13, '\0'))
                    + mp4Box("minf", mp4Box("stbl", mp4FullBox("stts", 0, 0, mp4Be(0, 4))
                                                        + mp4FullBox("stsz", 0, 0, mp4Be(0, 8))
                                                        + mp4FullBox("stsc", 0, 0, mp4Be(0, 4))
                                                        + mp4FullBox("stco", 0, 0, mp4Be(0, 4)))));
    QByteArray traks, trexes;
    traks.reserve(count * (complete ? 40 + media.size() : 40));
    trexes.reserve(count * 32);
    for (int i = 0; i < count; ++i) {
        const quint32 id = first + quint32(i);
        const QByteArray tkhd = mp4FullBox("tkhd", 0, 3, mp4Be(0, 8) + mp4Be(id, 4) + mp4Be(0, 8));
        traks += mp4Box("trak", complete ? tkhd + media : tkhd);
        trexes += mp4FullBox("trex", 0, 0, mp4Be(id, 4) + mp4Be(1, 4) + mp4Be(0, 12));
    }
    const qint64 mvexEnd = mvex + be32(d, mvex);
    return insertIntoMp4Box(d, mp4BoxAt(d, { "moov" }), mvex, traks)
        && insertIntoMp4Box(d, mvex + traks.size(), mvexEnd + traks.size(), trexes);
}

// A fragment of `count` track fragments of track `track`, each holding no sample and no decode
// time (so each runs on from the one before), with its empty data, put before the recording's
// index.
inline bool addMp4EmptyFragment(QByteArray &d, int count, quint32 track)
{
    QByteArray trafs;
    const QByteArray traf = mp4Box("traf", mp4FullBox("tfhd", 0, 0x020000, mp4Be(track, 4))
                                               + mp4FullBox("trun", 0, 0, mp4Be(0, 4)));
    trafs.reserve(count * traf.size());
    for (int i = 0; i < count; ++i)
        trafs += traf;
    int fragments = 0;
    for (int i = 0; nthTopBox(d, "moof", i) >= 0; ++i)
        ++fragments;
    const QByteArray moof = mp4Box("moof", mp4FullBox("mfhd", 0, 0, mp4Be(quint64(fragments + 1), 4)) + trafs);
    return insertIntoMp4Box(d, -1, beforeMp4Index(d), moof + mp4Box("mdat", QByteArray()));
}

// `count` padding boxes of 8 bytes ("free", nothing inside) put before the recording's index.
inline bool addMp4FreeBoxes(QByteArray &d, int count)
{
    QByteArray pad;
    pad.reserve(count * 8);
    for (int i = 0; i < count; ++i)
        pad += mp4Box("free", QByteArray());
    return insertIntoMp4Box(d, -1, beforeMp4Index(d), pad);
}
