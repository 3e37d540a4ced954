#pragma once

#include "regularfile.h"

#include <QByteArray>
#include <QString>

// The regular-file helpers (regularfile.h) for Qt callers: files the program reads from its folder
// (configuration files, pictures, the translation) are opened only when they are regular files, and
// never in a way that can block: a FIFO, a device or a folder under such a name is refused instead
// of stalling the program until someone writes into it.
namespace RegularFile {

// Identity and state of a file as its last change left it: equal stamps mean unchanged content
// (short of someone forging the times).
struct Stamp
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const Stamp &other) const;
    bool operator!=(const Stamp &other) const { return !(*this == other); }
};

enum class Result {
    Ok,
    Missing,    // no such file
    NotRegular, // a FIFO, device, socket or folder (symbolic links followed)
    TooLarge,   // more than the bytes allowed
    Failed,     // cannot be opened or read (permissions, I/O error)
};

// True when `path` does not exist or is a regular file (symbolic links followed); looked at
// without opening it.
bool absentOrRegular(const QString &path);

// Stamp of `path` without opening it; false when it is missing or not a regular file.
bool stampOf(const QString &path, Stamp &stamp);

// Reads the whole of `path` when it is a regular file of at most `maxBytes` bytes. The file is
// opened without blocking and checked on the open descriptor, so a FIFO put in its place between
// a check and the open is refused too. `stamp` (when given) describes the file that was read;
// `error` says why it was not.
Result read(const QString &path, qint64 maxBytes, QByteArray &out, Stamp *stamp = nullptr,
            QString *error = nullptr);

} // namespace RegularFile
