#pragma once
// The top-level boxes of an MP4 file held in memory, for tests that cut or damage recordings.

#include <QByteArray>

// Position of the n-th (0-based) top-level box of a type in `d`; -1 when there is none (or the
// sizes stop making sense before it).
inline int nthTopBox(const QByteArray &d, const char *type, int n)
{
    for (int pos = 0; pos + 8 <= d.size();) {
        const uchar *p = reinterpret_cast<const uchar *>(d.constData() + pos);
        const int size = int((quint32(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
        if (size < 8)
            return -1;
        if (d.mid(pos + 4, 4) == type && n-- == 0)
            return pos;
        pos += size;
    }
    return -1;
}
