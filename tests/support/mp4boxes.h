#pragma once
// Bytes of MP4 files held in memory, for tests and benches that cut, damage or craft recordings:
// big-endian fields read and written in place, and the top-level boxes.

#include <QByteArray>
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
