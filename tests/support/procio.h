#pragma once
// What the kernel counts of a process's or a thread's reads, for tests and benches that check what
// a read of a file costs.

#include <QByteArray>
#include <QFile>
#include <QString>

// The counter `name` ("rchar": bytes read, the page cache included; "syscr": read calls;
// "read_bytes": bytes fetched from the storage) of the io file `file` (this process's by default,
// "/proc/self/task/<tid>/io" or "/proc/thread-self/io" for a thread); -1 when the kernel does not
// tell.
inline qint64 procIoCounter(const QByteArray &name, const QString &file = QStringLiteral("/proc/self/io"))
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = name + ':';
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().toLongLong();
    return -1;
}
