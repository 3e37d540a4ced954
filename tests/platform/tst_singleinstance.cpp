// The single-instance lock: a live holder blocks, a killed holder does not, and programs the holder
// starts do not inherit it.
#include "childprocess.h"
#include "singleinstance.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>

namespace {
// The lock key is shared by the test process and the holdLock child; the lock file name is built
// from it, as secondLockIsRefusedUntilReleased checks.
const QString kKey = QStringLiteral("LLHT_RPFXZCC_YIPHBB_GAB");
}

// Runs in a separate child process. It takes the lock and prints "locked" so the parent knows when
// to go on, then sleeps so the lock stays held until the parent kills it. Exit code 2 marks a
// failed acquire.
QUORVEX_CHILD_CASE_NOAPP(holdLock)
{
    SingleInstanceLock lock(kKey);
    if (lock.tryAcquire() != SingleInstanceLock::Acquired)
        return 2;
    std::printf("locked\n");
    // stdout goes to a pipe and would stay buffered, leaving waitForOutput with nothing to see.
    std::fflush(stdout);
    QThread::sleep(60);
    return 0;
}

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void secondLockIsRefusedUntilReleased();
    void killedHolderDoesNotBlock();
    void childProcessesDoNotInheritTheLock();
    void unusableDirectoryFails();

private:
    // Created once with the test object; init points XDG_RUNTIME_DIR at it so every lock file
    // lands there.
    QTemporaryDir m_runtime;
};

void TestSingleInstance::init()
{
    QVERIFY(m_runtime.isValid());
    // Set again before each test because unusableDirectoryFails points the variable somewhere
    // else.
    qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
}

void TestSingleInstance::secondLockIsRefusedUntilReleased()
{
    SingleInstanceLock first(kKey);
    QCOMPARE(first.lockFilePath(), m_runtime.path() + QStringLiteral("/LLHT_RPFXZCC_YIPHBB_GAB.lock"));
    QCOMPARE(first.tryAcquire(), SingleInstanceLock::Acquired);

    SingleInstanceLock second(kKey);
    // Two lock objects in one process still conflict: the second reports HeldElsewhere until
    // first.release().
    QCOMPARE(second.tryAcquire(), SingleInstanceLock::HeldElsewhere);
    first.release();
    QCOMPARE(second.tryAcquire(), SingleInstanceLock::Acquired);
}

void TestSingleInstance::killedHolderDoesNotBlock()
{
    ChildHandle holder;
    QVERIFY(holder.startChildCase(QStringLiteral("holdLock"), m_runtime.path(),
                                  {QStringLiteral("XDG_RUNTIME_DIR=") + m_runtime.path()}));
    QVERIFY(holder.waitForOutput("locked", 20000));

    SingleInstanceLock lock(kKey);
    QCOMPARE(lock.tryAcquire(), SingleInstanceLock::HeldElsewhere);
    // SIGKILL gives the holder no chance to clean up, yet the lock must be free once it has
    // exited.
    holder.kill(SIGKILL);
    QVERIFY(holder.waitForExit(10000));
    QCOMPARE(lock.tryAcquire(), SingleInstanceLock::Acquired);
}

void TestSingleInstance::childProcessesDoNotInheritTheLock()
{
    SingleInstanceLock lock(kKey);
    QCOMPARE(lock.tryAcquire(), SingleInstanceLock::Acquired);
    // A program started by the holder (the maintenance tool after an update, say) must not keep the
    // lock alive after the holder ends: it sees none of its descriptors.
    const ChildResult r = runProgram(QStringLiteral("sh"),
                                     {QStringLiteral("-c"), QStringLiteral("for f in /proc/$$/fd/*; do readlink $f; done; true")},
                                     m_runtime.path());
    QCOMPARE(r.exitCode, 0);
    // readlink prints the target of every descriptor the started shell has open; the lock file's
    // path must not be among them.
    QVERIFY(!r.out.contains(lock.lockFilePath().toUtf8()));
}

void TestSingleInstance::unusableDirectoryFails()
{
    qputenv("XDG_RUNTIME_DIR", (m_runtime.path() + QStringLiteral("/missing")).toLocal8Bit());
    SingleInstanceLock lock(kKey);
    QCOMPARE(lock.tryAcquire(), SingleInstanceLock::Failed);
    // The error text is expected to name the unusable directory.
    QVERIFY(lock.errorString().contains(QStringLiteral("/missing/")));
}

QUORVEX_TEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
