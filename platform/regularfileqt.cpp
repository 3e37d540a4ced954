/*
 * Qt-facing file checks built on openForReading(): stamps taken with stat() describe a file
 * without opening it, and read() opens, checks and reads a whole regular file under a size limit,
 * mapping errno to a Result.
 */
#include "regularfileqt.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFile {

namespace {

Stamp stampFrom(const struct stat &st)
{
    Stamp s;
    s.device = quint64(st.st_dev);
    s.inode = quint64(st.st_ino);
    s.size = qint64(st.st_size);
    // Seconds and nanoseconds merge into one count, e.g. 2 s and 500 ns give 2000000500.
    s.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

bool statPath(const QString &path, struct stat &st)
{
    // An empty path is refused before stat() is called.
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

bool Stamp::operator==(const Stamp &other) const
{
    return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs
        && changedNs == other.changedNs;
}

bool absentOrRegular(const QString &path)
{
    struct stat st {};
    if (statPath(path, st))
        return S_ISREG(st.st_mode);
    // ENOENT or ENOTDIR mean nothing is there; any other stat() failure, such as a denied
    // permission, returns false.
    return errno == ENOENT || errno == ENOTDIR;
}

bool stampOf(const QString &path, Stamp &stamp)
{
    struct stat st {};
    if (!statPath(path, st) || !S_ISREG(st.st_mode))
        return false;
    stamp = stampFrom(st);
    return true;
}

Result read(const QString &path, qint64 maxBytes, QByteArray &out, Stamp *stamp, QString *error)
{
    out.clear();
    auto fail = [error](Result result, const QString &why) {
        if (error)
            *error = why;
        return result;
    };
    // Opened without blocking and checked on the descriptor (regularfile.h).
    const int fd = openForReading(QFile::encodeName(path).toStdString());
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            return fail(Result::Missing, QStringLiteral("no such file"));
        // EINVAL comes from openForReading() for a path that exists but is not a regular file.
        if (err == EINVAL)
            return fail(Result::NotRegular, QStringLiteral("not a regular file"));
        return fail(Result::Failed, QString::fromLocal8Bit(std::strerror(err)));
    }
    auto closeAndFail = [&](Result result, const QString &why) {
        ::close(fd);
        return fail(result, why);
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return closeAndFail(Result::Failed, QString::fromLocal8Bit(std::strerror(errno)));
    // A size above the limit fails before any byte is read.
    if (qint64(st.st_size) > maxBytes)
        return closeAndFail(Result::TooLarge, QStringLiteral("larger than %1 bytes").arg(maxBytes));

    // Read up to one byte past the limit: a file that grew since fstat is refused as well.
    QByteArray data;
    // Example: a 10-byte file with maxBytes 100 gets an 11-byte buffer; if it has grown and fills
    // it, the buffer doubles to 22, never past 101.
    data.resize(int(qMin<qint64>(qint64(st.st_size), maxBytes) + 1));
    qint64 total = 0;
    while (total < data.size()) {
        const ssize_t n = ::read(fd, data.data() + total, size_t(data.size() - total));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return closeAndFail(Result::Failed, QString::fromLocal8Bit(std::strerror(errno)));
        }
        if (n == 0)
            break;
        total += n;
        if (total == data.size() && total <= maxBytes)
            data.resize(int(qMin<qint64>(maxBytes + 1, total * 2)));
    }
    ::close(fd);
    // total exceeds maxBytes only when maxBytes + 1 bytes were read, so the file held more than
    // allowed; out stays empty.
    if (total > maxBytes)
        return fail(Result::TooLarge, QStringLiteral("larger than %1 bytes").arg(maxBytes));
    data.resize(int(total));
    out = data;
    if (stamp)
        *stamp = stampFrom(st);
    return Result::Ok;
}

} // namespace RegularFile
