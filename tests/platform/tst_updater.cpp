// The update checker against fake maintenance tools (shell scripts).
#include "updater.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

namespace {

// Writes an executable shell script into `dir` and returns its path.
QString writeTool(const QTemporaryDir& dir, const QString& name, const QByteArray& body)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    // If the file cannot be opened, the caller gets an empty string instead of a path.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    // Set after closing the file: without the owner's execute bit the fake tool could not be
    // started.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, which the tests take to mean "not written
    // yet".
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool processAlive(qint64 pid)
{
    // Signal 0 sends nothing and only checks that the process exists and can be signalled. A pid
    // of 0 or less is rejected first, because kill() would then address process groups.
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

} // namespace

// Each test writes a fake maintenance tool into a temporary directory and points an Updater at it.
// It then checks checkUpdatesDone(hasUpdates, hasError), the error code and the error log.
class TstUpdater : public QObject
{
    Q_OBJECT
private slots:
    void checkResult_data();
    void checkResult();
    void missingTool();
    void relativePathIsTheProgramFolder();
    void hungToolTimesOut();
    void abortSync_data();
    void abortSync();
    void abortAsync();
    void secondCheckWhileRunningIsRefused();
    void runUpdaterOnExitStartsToolAtQuit();
};

void TstUpdater::checkResult_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("hasUpdates");
    QTest::addColumn<bool>("hasError");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("logContains");
    // Each expected entry has the same form as the string checkResult builds from updateInfo().
    QTest::addColumn<QStringList>("updates"); // "name version size"

    // The echoed log line before "<updates>" is skipped: the list is found inside ordinary output,
    // and exit 0 means success.
    QTest::newRow("updates offered after log lines")
        << QByteArray("echo \"[0] Checking for updates\"\n"
                      "echo '<updates>'\n"
                      "echo '  <update name=\"Quorvex\" version=\"1.0.52000\" size=\"73400320\"/>'\n"
                      "echo '  <update name=\"Quorvex.runtime\" version=\"2.1\" size=\"1024\"/>'\n"
                      "echo '</updates>'\nexit 0")
        << true << false << 0 << QString()
        << QStringList { "Quorvex 1.0.52000 73400320", "Quorvex.runtime 2.1 1024" };
    QTest::newRow("empty list") << QByteArray("echo '<updates/>'") << false << false << 0 << QString()
                                << QStringList();
    // A non-zero exit is an error even when the message only says there is nothing to update. The
    // error code is the tool's exit status, 1 here.
    QTest::newRow("no updates available")
        << QByteArray("echo 'There are currently no updates available.' >&2\nexit 1") << false << true << 1
        << QString("no updates available") << QStringList();
    QTest::newRow("tool error") << QByteArray("echo 'Cannot retrieve remote tree' >&2\nexit 3") << false << true
                                << 3 << QString("Cannot retrieve remote tree") << QStringList();
    // 3000 random bytes with every '<' removed can hold no list, so a clean exit still reports an
    // error, with code 0.
    QTest::newRow("garbage with exit 0")
        << QByteArray("head -c 3000 /dev/urandom | tr -d '<'\nexit 0") << false << true << 0
        << QString("could not read the maintenance tool's answer") << QStringList();
    QTest::newRow("no output with exit 0") << QByteArray("exit 0") << false << true << 0
                                           << QString("no update list") << QStringList();
    QTest::newRow("unterminated list")
        << QByteArray("echo '<updates><update name=\"Quorvex\" version=\"1.2\" size=\"1\"/>'") << false << true
        << 0 << QString("could not read") << QStringList();
    QTest::newRow("bad version") << QByteArray("echo '<updates><update name=\"Quorvex\" version=\"new\"/></updates>'")
                                 << false << true << 0 << QString("invalid update entry") << QStringList();
    QTest::newRow("bad size") << QByteArray("echo '<updates><update name=\"Q\" version=\"1.0\" size=\"-5\"/></updates>'")
                              << false << true << 0 << QString("invalid update entry") << QStringList();
    // The script prints a valid empty list and then kills itself with SIGSEGV; the crash wins over
    // the output, with code -1.
    QTest::newRow("crash") << QByteArray("echo '<updates/>'\nkill -SEGV $$") << false << true << -1
                           << QString("crashed") << QStringList();
    // yes repeats the line forever, so the updater must stop at some size and report the answer as
    // too large instead of reading on.
    QTest::newRow("endless output") << QByteArray("exec yes '<updates>'") << false << true << -1
                                    << QString("too large") << QStringList();
}

void TstUpdater::checkResult()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, hasUpdates);
    QFETCH(bool, hasError);
    QFETCH(int, errorCode);
    QFETCH(QString, logContains);
    QFETCH(QStringList, updates);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString argsFile = dir.filePath("args");
    // The script first writes its arguments into argsFile, one per line, so the test can check the
    // tool got exactly "--checkupdates".
    const QString tool = writeTool(dir, "maintenancetool",
        "printf '%s\\n' \"$@\" > '" + argsFile.toUtf8() + "'\n" + script);

    Updater updater(tool);
    QSignalSpy done(&updater, &Updater::checkUpdatesDone);
    QVERIFY(updater.checkForUpdates());
    // checkForUpdates returns while the tool is still running; the result comes only through the
    // signal.
    QVERIFY(updater.isRunning());
    QVERIFY(done.wait(20000));
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.at(0).at(0).toBool(), hasUpdates);
    QCOMPARE(done.at(0).at(1).toBool(), hasError);
    QVERIFY(!updater.isRunning());
    // Across the rows, the code is the tool's exit status after a normal exit, and -1 for a crash
    // or an oversized answer.
    QCOMPARE(updater.getErrorCode(), errorCode);
    QCOMPARE(readFile(argsFile), QByteArray("--checkupdates\n"));
    if (!logContains.isEmpty())
        QVERIFY2(updater.getErrorLog().contains(logContains.toUtf8()), updater.getErrorLog().left(300).constData());
    else
        QVERIFY(updater.getErrorLog().isEmpty());

    QStringList got;
    for (const Updater::UpdateInfo& info : updater.updateInfo())
        got << QStringLiteral("%1 %2 %3").arg(info.name, info.version.toString()).arg(info.size);
    QCOMPARE(got, updates);
}

void TstUpdater::missingTool()
{
    QTemporaryDir dir;
    Updater updater(dir.filePath("maintenancetool"));
    QSignalSpy done(&updater, &Updater::checkUpdatesDone);
    QVERIFY(updater.checkForUpdates());
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
    QCOMPARE(done.at(0).at(0).toBool(), false);
    QCOMPARE(done.at(0).at(1).toBool(), true);
    // A tool that cannot start gives -1 and leaves the updater idle, so the second checkForUpdates
    // below is accepted.
    QCOMPARE(updater.getErrorCode(), -1);
    QVERIFY(updater.getErrorLog().contains("failed to start"));
    QVERIFY(!updater.isRunning());
    // A failed check can be repeated.
    QVERIFY(updater.checkForUpdates());
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 2, 10000);
}

void TstUpdater::relativePathIsTheProgramFolder()
{
    Updater updater("maintenancetool");
    // A relative tool path is resolved against the folder of the running executable, not the
    // current directory.
    QCOMPARE(updater.maintenanceToolPath(), QCoreApplication::applicationDirPath() + "/maintenancetool");
}

void TstUpdater::hungToolTimesOut()
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath("pid");
    const QString tool = writeTool(dir, "maintenancetool",
        "echo $$ > '" + pidFile.toUtf8() + "'\necho 'Fetching meta information'\nexec sleep 60");
    Updater updater(tool);
    // 500 ms instead of the default, so the sleeping tool is given up on quickly.
    updater.setCheckTimeout(500);
    QSignalSpy done(&updater, &Updater::checkUpdatesDone);
    QVERIFY(updater.checkForUpdates());
    QVERIFY(done.wait(20000));
    QCOMPARE(done.at(0).at(1).toBool(), true);
    QCOMPARE(updater.getErrorCode(), -1);
    QVERIFY(updater.getErrorLog().contains("did not answer"));
    // Output read before the timeout is kept in the error log next to the "did not answer"
    // message.
    QVERIFY(updater.getErrorLog().contains("Fetching meta information"));
    const qint64 pid = readFile(pidFile).trimmed().toLongLong();
    // The timed-out tool must also be ended, not just left behind. Because of exec, the pid the
    // script wrote is the sleep process itself.
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), 5000);
}

void TstUpdater::abortSync_data()
{
    QTest::addColumn<QByteArray>("prelude");
    QTest::addColumn<int>("maxDelay");
    // maxDelay is the second argument to abortUpdateCheck. The row names give the expected course:
    // with 0 the tool is killed at once; otherwise it is asked to terminate, and one that traps
    // TERM is killed after the delay.
    QTest::newRow("kill at once") << QByteArray() << 0;
    QTest::newRow("terminate") << QByteArray() << 5000;
    QTest::newRow("terminate ignored, then kill") << QByteArray("trap '' TERM") << 300;
}

void TstUpdater::abortSync()
{
    QFETCH(QByteArray, prelude);
    QFETCH(int, maxDelay);
    QTemporaryDir dir;
    const QString pidFile = dir.filePath("pid");
    // The prelude runs before the pid is written, so any trap is in place once the test sees the
    // pid; exec keeps that pid for sleep.
    const QString tool = writeTool(dir, "maintenancetool",
        prelude + "\necho $$ > '" + pidFile.toUtf8() + "'\nexec sleep 60");
    Updater updater(tool);
    QSignalSpy done(&updater, &Updater::checkUpdatesDone);
    QVERIFY(updater.checkForUpdates());
    // Abort only once the pid file exists, so the process and its trap are surely there.
    QTRY_VERIFY_WITH_TIMEOUT(!readFile(pidFile).isEmpty(), 10000);
    const qint64 pid = readFile(pidFile).trimmed().toLongLong();
    QVERIFY(processAlive(pid));

    // With false the call must return only after the tool is gone: the two checks right after it
    // do no waiting.
    updater.abortUpdateCheck(maxDelay, false);
    QVERIFY(!updater.isRunning());
    QVERIFY(!processAlive(pid));
    QTest::qWait(100);
    // The short wait lets any queued signal arrive before the test confirms that none did.
    QCOMPARE(done.count(), 0); // an aborted check reports nothing
}

void TstUpdater::abortAsync()
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath("pid");
    const QString tool = writeTool(dir, "maintenancetool",
        "trap '' TERM\necho $$ > '" + pidFile.toUtf8() + "'\nexec sleep 60");
    Updater updater(tool);
    QSignalSpy done(&updater, &Updater::checkUpdatesDone);
    QVERIFY(updater.checkForUpdates());
    QTRY_VERIFY_WITH_TIMEOUT(!readFile(pidFile).isEmpty(), 10000);
    const qint64 pid = readFile(pidFile).trimmed().toLongLong();

    // With true the call returns without waiting: isRunning is false at once, but the process that
    // ignores TERM disappears only later, hence the polling.
    updater.abortUpdateCheck(300, true);
    QVERIFY(!updater.isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), 10000);
    QCOMPARE(done.count(), 0);
    // The checker is free for a new check.
    QVERIFY(updater.checkForUpdates());
    // Ends the new check at once, so no tool outlives the test.
    updater.abortUpdateCheck(0, false);
}

void TstUpdater::secondCheckWhileRunningIsRefused()
{
    QTemporaryDir dir;
    // The one-second sleep keeps the first check running while the second call is made.
    const QString tool = writeTool(dir, "maintenancetool", "sleep 1\necho '<updates/>'");
    Updater updater(tool);
    QSignalSpy done(&updater, &Updater::checkUpdatesDone);
    QVERIFY(updater.checkForUpdates());
    QVERIFY(!updater.checkForUpdates());
    QVERIFY(done.wait(20000));
    QCOMPARE(done.count(), 1);
    // The first check still completes normally; the refused call sent no second signal.
    QCOMPARE(done.at(0).at(1).toBool(), false);
}

void TstUpdater::runUpdaterOnExitStartsToolAtQuit()
{
    QTemporaryDir dir;
    const QString argsFile = dir.filePath("args");
    const QString tool = writeTool(dir, "maintenancetool",
        "printf '%s\\n' \"$@\" > '" + argsFile.toUtf8() + ".tmp'\nmv '" + argsFile.toUtf8() + ".tmp' '"
            + argsFile.toUtf8() + "'");

    auto* updater = new Updater(tool);
    // Only records what to run at quit; nothing is started yet.
    updater->runUpdaterOnExit({ "--updater", "skipPrompt=true" });
    // The checker may already be gone when the application quits.
    updater->deleteLater();
    // Runs the pending deleteLater now, so the Updater is gone before aboutToQuit is emitted
    // below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qWait(200);
    QVERIFY2(!QFile::exists(argsFile), "the tool must not start before the application quits");

    // What QCoreApplication emits when its event loop ends.
    QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(argsFile), 10000);
    QCOMPARE(readFile(argsFile), QByteArray("--updater\nskipPrompt=true\n"));

    // Started once only.
    QFile::remove(argsFile);
    // A second aboutToQuit must start nothing: the args file was removed and has to stay absent.
    QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    QTest::qWait(300);
    QVERIFY(!QFile::exists(argsFile));
}

QTEST_GUILESS_MAIN(TstUpdater)
#include "tst_updater.moc"
