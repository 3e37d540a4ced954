#pragma once

#include <QString>

// One instance per user session, keyed by a name.
//
// The lock is an exclusive advisory lock (flock) on "<key>.lock" in the user's runtime directory
// ($XDG_RUNTIME_DIR; without one, "<key>-<uid>.lock" in the temporary directory). The kernel drops the
// lock when its holder ends in any way, kill -9 included, so a dead holder never blocks a later start.
// The descriptor is not inherited by child processes.
class SingleInstanceLock
{
public:
    enum Result {
        Acquired,     // this process is the only instance now
        HeldElsewhere, // another live process holds the lock
        Failed,       // the lock file could not be opened or locked
    };

    explicit SingleInstanceLock(const QString &key);
    ~SingleInstanceLock(); // releases the lock when held

    SingleInstanceLock(const SingleInstanceLock &) = delete;
    SingleInstanceLock &operator=(const SingleInstanceLock &) = delete;

    Result tryAcquire();
    void release();

    QString lockFilePath() const { return m_path; }
    QString errorString() const { return m_error; }

private:
    QString m_path;
    QString m_error;
    int m_fd = -1;
};
