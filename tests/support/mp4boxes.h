#pragma once
// Bytes of MP4 files held in memory, for tests and benches that cut, damage or craft recordings:
// big-endian fields read and written in place, and the top-level boxes.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QtGlobal>

inline quint32 be32(const QByteArray &d, qint64 at)
{
    const uchar *p = reinterpret_cast<const uchar *>(d.constData() + at);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
}

inline quint64 be64(const QByteArray &d, qint64 at)
{
    return (quint64(be32(d, at)) << 32) | be32(d, at + 4);
}

inline void putBe32(QByteArray &d, qint64 at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        d[int(at + i)] = char(v >> (24 - 8 * i));
}

inline void putBe64(QByteArray &d, qint64 at, quint64 v)
{
    putBe32(d, at, quint32(v >> 32));
    putBe32(d, at + 4, quint32(v));
}

// Position of the n-th (0-based) top-level box of a type in `d`; -1 when there is none (or the
// sizes stop making sense before it).
inline int nthTopBox(const QByteArray &d, const char *type, int n)
{
    for (int pos = 0; pos + 8 <= d.size();) {
        const int size = int(be32(d, pos));
        if (size < 8)
            return -1;
        if (d.mid(pos + 4, 4) == type && n-- == 0)
            return pos;
        pos += size;
    }
    return -1;
}

// The boxes at the end of `path` (types, each inside the one before) under the box at `at`.
inline QList<qint64> boxesUnder(const QByteArray &d, qint64 at, const QList<QByteArray> &path)
{
    QList<qint64> found { at };
    for (const QByteArray &type : path) {
        QList<qint64> inside;
        for (qint64 parent : found) {
            const qint64 end = parent + be32(d, parent);
            for (qint64 pos = parent + 8; pos + 8 <= end;) {
                const qint64 size = be32(d, pos);
                if (size < 8 || size > end - pos)
                    break;
                if (d.mid(int(pos) + 4, 4) == type)
                    inside << pos;
                pos += size;
            }
        }
        found = inside;
    }
    return found;
}

// The media timescale of every track of the moov (mdhd, by the track id of tkhd).
inline QMap<quint32, quint32> trackTimescales(const QByteArray &d)
{
    QMap<quint32, quint32> out;
    const int moov = nthTopBox(d, "moov", 0);
    if (moov < 0)
        return out;
    for (qint64 trak : boxesUnder(d, moov, { "trak" })) {
        const qint64 tkhd = boxesUnder(d, trak, { "tkhd" }).value(0, -1);
        const qint64 mdhd = boxesUnder(d, trak, { "mdia", "mdhd" }).value(0, -1);
        if (tkhd < 0 || mdhd < 0)
            continue;
        // Version 0: 32-bit times; 1: 64-bit ones, ahead of the track id and the timescale.
        const quint32 id = be32(d, tkhd + (d[int(tkhd) + 8] == 1 ? 28 : 20));
        out[id] = be32(d, mdhd + (d[int(mdhd) + 8] == 1 ? 28 : 20));
    }
    return out;
}

// Moves the decode times (tfdt, 32 or 64 bits) of the fragments from the `from`-th (0-based) on
// by `us` microseconds (earlier when negative): of track `track` only, or of every track (0).
inline void shiftDecodeTimes(QByteArray &d, qint64 us, int from = 0, quint32 track = 0)
{
    const QMap<quint32, quint32> scale = trackTimescales(d);
    for (int n = from, moof; (moof = nthTopBox(d, "moof", n)) >= 0; ++n) {
        for (qint64 traf : boxesUnder(d, moof, { "traf" })) {
            const quint32 id = be32(d, boxesUnder(d, traf, { "tfhd" }).value(0) + 12);
            const qint64 tfdt = boxesUnder(d, traf, { "tfdt" }).value(0, -1);
            if ((track != 0 && id != track) || tfdt < 0)
                continue;
            const quint64 by = quint64(us < 0 ? -us : us) * scale.value(id) / 1000000;
            const bool v1 = d.at(int(tfdt) + 8) == 1;
            const quint64 was = v1 ? be64(d, tfdt + 12) : be32(d, tfdt + 12);
            const quint64 now = us < 0 ? was - by : was + by;
            if (v1)
                putBe64(d, tfdt + 12, now);
            else
                putBe32(d, tfdt + 12, quint32(now));
        }
    }
}
