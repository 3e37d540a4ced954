/*
 * Holds a per-user flock lock for the life of a SingleInstanceLock: the constructor only computes
 * the path, tryAcquire() opens and locks the file, and release() or the destructor closes the
 * descriptor, which drops the lock.
 */
#include "singleinstance.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString lockPathFor(const QString &key)
{
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    // Only an absolute XDG_RUNTIME_DIR is used; otherwise key "app" for uid 1000 becomes
    // "app-1000.lock" in the temporary directory.
    if (!runtimeDir.isEmpty() && runtimeDir.startsWith('/'))
        return QFile::decodeName(runtimeDir) + QLatin1Char('/') + key + QStringLiteral(".lock");
    // The temporary directory is shared between users: one lock file per user.
    return QDir::tempPath() + QLatin1Char('/') + key + QLatin1Char('-') + QString::number(::getuid())
        + QStringLiteral(".lock");
}

} // namespace

SingleInstanceLock::SingleInstanceLock(const QString &key) : m_path(lockPathFor(key)) {}

SingleInstanceLock::~SingleInstanceLock()
{
    release();
}

SingleInstanceLock::Result SingleInstanceLock::tryAcquire()
{
    // A second call while holding the lock returns Acquired without reopening.
    if (m_fd >= 0)
        return Acquired;
    const QByteArray path = QFile::encodeName(m_path);
    // O_NOFOLLOW makes the open fail when the lock path is a symbolic link.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = QStringLiteral("cannot open %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
        return Failed;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        // A lock held by another process is an expected answer, so no error text is written.
        if (error == EWOULDBLOCK)
            return HeldElsewhere;
        m_error = QStringLiteral("cannot lock %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(error)));
        return Failed;
    }
    m_fd = fd;
    return Acquired;
}

void SingleInstanceLock::release()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}
