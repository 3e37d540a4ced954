// The run log: file header and line formats, "EnableLOG", many writers, fatal messages, a second start in
// the same second, an unusable log folder, and a crash while the log lock is held.
#include "childprocess.h"
#include "crashhandler.h"
#include "globals.h"
#include "runlog.h"
#include "tempworkdir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageLogger>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace {

// The pattern in manyThreadsWriteWholeLines captures the thread number with a single \d, so
// kThreads must stay at 10 or below. With 8 threads of 2000 lines each, the log must hold 2 +
// 16,000 = 16,002 lines.
const int kThreads = 8;
const int kLinesPerThread = 2000;
// The payload mixes ASCII with multi-byte UTF-8 text. If lines from different threads interleave
// or a character is torn in half, the exact pattern built from this payload no longer matches.
const char kPayload[] = "abcdefghijklmnopqrstuvwxyz0123456789 日志内容 abcdefghijklmnopqrstuvwxyz";

// Returns the log/log*.lgt files of the working directory, sorted by name. The list is empty when
// the log folder is missing.
QStringList runLogs(const QString &workDir)
{
    return QDir(workDir + QStringLiteral("/log")).entryList({QStringLiteral("log*.lgt")}, QDir::Files, QDir::Name);
}

// A file that cannot be opened gives an empty array, so callers cannot tell a missing file from an
// empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The only run log in the working directory.
QByteArray onlyRunLog(const QString &workDir, QString *timePointOut = nullptr)
{
    // With no log, or with more than one, the result is empty and the caller's checks on the
    // content fail.
    const QStringList logs = runLogs(workDir);
    if (logs.size() != 1)
        return QByteArray();
    // The time point is the file name without the three-character prefix and the four-character
    // ".lgt" suffix. For example, "logX.lgt" has 8 characters, and mid(3, 1) gives "X".
    if (timePointOut)
        *timePointOut = logs.first().mid(3, logs.first().size() - 7);
    return readFile(workDir + QStringLiteral("/log/") + logs.first());
}

} // namespace

// Writes three messages, one of them non-ASCII, for headerAndDebugLines to find in the log and on
// standard output.
QUORVEX_CHILD_CASE_NOAPP(threeDebug)
{
    startRunLog();
    qDebug("message %d", 1);
    qDebug("消息 %d", 2);
    qDebug("message %d", 3);
    return 0;
}

QUORVEX_CHILD_CASE_NOAPP(contextLines)
{
    startRunLog();
    QMessageLogger("src/camera.cpp", 42, "void Camera::open()").warning("警告 %d", 1);
    QMessageLogger("src/camera.cpp", 43, "void Camera::open()").critical("critical %s", "text");
    QMessageLogger("src/camera.cpp", 44, "void Camera::open()").info("info");
    QMessageLogger().warning("no context");
    return 0;
}

// Every thread is joined before the child returns, so all 16,000 messages have reached the handler
// before the process exits.
QUORVEX_CHILD_CASE_NOAPP(manyThreads)
{
    startRunLog();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLinesPerThread; ++i)
                qDebug("thread %d line %d %s", t, i, kPayload);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    return 0;
}

// qFatal aborts the process, so the return is never reached, and the parent expects SIGABRT.
QUORVEX_CHILD_CASE_NOAPP(fatalMessage)
{
    startRunLog();
    qDebug("before");
    qFatal("boom %d", 7);
    return 0;
}

// The handler used without a log file name: the file code itself warns, inside the handler.
QUORVEX_CHILD_CASE_NOAPP(warningInsideHandler)
{
    // No startRunLog here: the handler runs without a log file name. The parent checks that both
    // messages and the open-failure text reach standard output, with no hang.
    qInstallMessageHandler(LogMsgOutput);
    qDebug("hello");
    qWarning("world");
    return 0;
}

// Prints the global timePoint so that the parent can tell which of its prepared log files the
// child used.
QUORVEX_CHILD_CASE_NOAPP(sameSecond)
{
    startRunLog();
    qDebug("timePoint=%s", qPrintable(timePoint));
    return 0;
}

// Exit code 2 means the folder was created after all, so the parent's exit-code check fails and
// the output checks are not reached.
QUORVEX_CHILD_CASE_NOAPP(logFolderIsAFile)
{
    if (createLogFolder())
        return 2;
    startRunLog();
    qDebug("still echoed");
    return 0;
}

QUORVEX_CHILD_CASE_NOAPP(crashWhileLogLocked)
{
    // The crash handler is installed first, so the null write below produces crash.log and the
    // "Error:" lines in the run log.
    CrashHandler::install();
    startRunLog();
    qDebug("before the crash");
    // The main thread waits for this flag, so the crash happens only once the helper really holds
    // the log mutex. Without the wait, the crash could come before the lock is taken.
    std::atomic<bool> locked{false};
    std::thread holder([&locked] {
        // The helper takes the global log mutex and then sleeps for 60 s, so the lock is still
        // held when the main thread crashes.
        mutex.lock();
        locked = true;
        ::sleep(60);
    });
    // The helper is detached, not joined: the crash ends the process while the helper still
    // sleeps.
    holder.detach();
    while (!locked)
        std::this_thread::yield();
    *static_cast<volatile int *>(nullptr) = 1;
    return 0;
}

// Each log test runs a child case in a fresh temporary working directory and then inspects the
// files and output that the child left.
class TestRunLog : public QObject
{
    Q_OBJECT

private slots:
    void headerAndDebugLines();
    void contextLines();
    void enableLog_data();
    void enableLog();
    void manyThreadsWriteWholeLines();
    void fatalIsWrittenThenAborts();
    void warningInsideHandlerDoesNotDeadlock();
    void secondStartInSameSecondKeepsFirstLog();
    void logFolderThatIsAFile();
    void createLogFolder_data();
    void createLogFolder();
    void crashWhileLogLockIsHeld();
};

// The log is expected to hold the time point line, the revision line, then one "[hh:mm:ss:zzz]
// text" line per message.
void TestRunLog::headerAndDebugLines()
{
    TempWorkDir dir;
    QVERIFY(dir.mkdir(QStringLiteral("log")));
    const ChildResult r = runChildCase(QStringLiteral("threeDebug"), dir.path());
    QCOMPARE(r.exitCode, 0);

    QString tp;
    const QByteArray log = onlyRunLog(dir.path(), &tp);
    // There is no final line end, so the split gives exactly 5 parts; a trailing '\n' would add an
    // empty sixth part.
    QVERIFY(!log.endsWith('\n'));
    const QStringList lines = QString::fromUtf8(log).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 5);
    // The time point taken from the file name must have the form of six dash-joined numbers, the
    // first with four digits.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d$")).match(tp).hasMatch());
    QCOMPARE(lines[0], tp);
    QCOMPARE(lines[1], QStringLiteral("exe rev is 1.0.51127"));
    const QStringList texts = {QStringLiteral("message 1"), QStringLiteral("消息 2"), QStringLiteral("message 3")};
    for (int i = 0; i < 3; ++i) {
        const QRegularExpression form(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d:\\d{3}\\] ") + QRegularExpression::escape(texts[i]) + '$');
        QVERIFY2(form.match(lines[2 + i]).hasMatch(), qPrintable(lines[2 + i]));
    }
    // Every message is echoed to standard output as UTF-8.
    QVERIFY(r.out.contains(QStringLiteral("message 1\n消息 2\nmessage 3\n").toUtf8()));
}

// Lines with a message type other than debug carry no time prefix. They have the form "Type: text
// file  line  function", with two spaces between the fields.
void TestRunLog::contextLines()
{
    TempWorkDir dir;
    QVERIFY(dir.mkdir(QStringLiteral("log")));
    const ChildResult r = runChildCase(QStringLiteral("contextLines"), dir.path());
    QCOMPARE(r.exitCode, 0);
    // mid(2) drops the two header lines, the time point and the revision.
    const QStringList lines = QString::fromUtf8(onlyRunLog(dir.path())).split(QLatin1Char('\n')).mid(2);
    const QStringList expected = {
        QStringLiteral("Warning: 警告 1  src/camera.cpp  42  void Camera::open()"),
        QStringLiteral("Critical: critical text  src/camera.cpp  43  void Camera::open()"),
        QStringLiteral("Info: info  src/camera.cpp  44  void Camera::open()"),
        QStringLiteral("Warning: no context    0  "),
    };
    QCOMPARE(lines, expected);
}

// Only true, TRUE, yes and 1 enable the log. A missing file, a missing key, false, 0, an empty
// value and a comma-separated list all leave it off.
void TestRunLog::enableLog_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("no file") << QByteArray() << false;
    QTest::newRow("key missing") << QByteArray("[General]\nfirstInstall=true\n") << false;
    QTest::newRow("false") << QByteArray("[General]\nEnableLOG=false\n") << false;
    QTest::newRow("0") << QByteArray("[General]\nEnableLOG=0\n") << false;
    QTest::newRow("empty") << QByteArray("[General]\nEnableLOG=\n") << false;
    QTest::newRow("list") << QByteArray("[General]\nEnableLOG=true, false\n") << false;
    QTest::newRow("true") << QByteArray("[General]\nEnableLOG=true\n") << true;
    QTest::newRow("TRUE") << QByteArray("[General]\nEnableLOG=TRUE\n") << true;
    QTest::newRow("yes") << QByteArray("[General]\nEnableLOG=yes\n") << true;
    QTest::newRow("1") << QByteArray("[General]\nEnableLOG=1\n") << true;
}

void TestRunLog::enableLog()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, enabled);
    TempWorkDir dir;
    // The "no file" row uses a null array, unlike the empty value in the other rows, so no
    // IvraMonitor.ini is written for it.
    if (!ini.isNull())
        QVERIFY(dir.write(QStringLiteral("IvraMonitor.ini"), ini));
    QCOMPARE(readEnableLog(), enabled);
}

void TestRunLog::manyThreadsWriteWholeLines()
{
    TempWorkDir dir;
    QVERIFY(dir.mkdir(QStringLiteral("log")));
    // The timeout is 120,000 ms because of the 16,000 messages written under contention.
    const ChildResult r = runChildCase(QStringLiteral("manyThreads"), dir.path(), {}, 120000);
    QCOMPARE(r.exitCode, 0);

    const QStringList lines = QString::fromUtf8(onlyRunLog(dir.path())).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2 + kThreads * kLinesPerThread);
    const QRegularExpression form(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d:\\d{3}\\] thread (\\d) line (\\d+) ")
                                  + QRegularExpression::escape(QString::fromUtf8(kPayload)) + '$');
    // next[t] is the line number expected next from thread t. Lines of different threads may
    // interleave, but each thread's own lines must come in order.
    QVector<int> next(kThreads, 0);
    for (int i = 2; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = form.match(lines[i]);
        QVERIFY2(m.hasMatch(), qPrintable(QStringLiteral("line %1: %2").arg(i).arg(lines[i])));
        const int thread = m.captured(1).toInt();
        QCOMPARE(m.captured(2).toInt(), next[thread]); // each thread's lines in its own order, none lost
        ++next[thread];
    }
}

void TestRunLog::fatalIsWrittenThenAborts()
{
    TempWorkDir dir;
    QVERIFY(dir.mkdir(QStringLiteral("log")));
    const ChildResult r = runChildCase(QStringLiteral("fatalMessage"), dir.path());
    QVERIFY(!r.timedOut);
    // The child must end by the abort signal, not by an exit code.
    QCOMPARE(r.termSignal, SIGABRT);
    const QStringList lines = QString::fromUtf8(onlyRunLog(dir.path())).split(QLatin1Char('\n'));
    // The fatal line must be the last one in the file, directly after the "before" line.
    QVERIFY(lines.last().startsWith(QStringLiteral("Fatal: boom 7  ")));
    QVERIFY(lines[lines.size() - 2].endsWith(QStringLiteral("] before")));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("crash.log")))); // an abort is not a crash
}

void TestRunLog::warningInsideHandlerDoesNotDeadlock()
{
    TempWorkDir dir;
    const ChildResult r = runChildCase(QStringLiteral("warningInsideHandler"), dir.path());
    // A deadlock in the handler would show here as a timeout.
    QVERIFY(!r.timedOut);
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.contains("hello\n"));
    QVERIFY(r.out.contains("world\n"));
    QVERIFY(r.out.contains("Can't open log file "));
}

void TestRunLog::secondStartInSameSecondKeepsFirstLog()
{
    TempWorkDir dir;
    QVERIFY(dir.mkdir(QStringLiteral("log")));
    // Run logs of a "first instance" for every second the second start could fall on.
    const QDateTime now = QDateTime::currentDateTime();
    QMap<QString, QByteArray> earlier;
    // A log is prepared for each of the seconds -1 to 10 around now, 12 files in all, so the
    // child's start falls on a second that already has a file.
    for (int s = -1; s <= 10; ++s) {
        const QString tp = now.addSecs(s).toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss"));
        earlier[tp] = tp.toUtf8() + "\nexe rev is 1.0.51127\n[10:00:00:000] first instance line";
        QVERIFY(dir.write(runLogFileName(tp), earlier[tp]));
    }
    const ChildResult r = runChildCase(QStringLiteral("sameSecond"), dir.path());
    QCOMPARE(r.exitCode, 0);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("timePoint=(\\S+)")).match(QString::fromUtf8(r.out));
    QVERIFY(m.hasMatch());
    const QString tp = m.captured(1);
    QVERIFY2(earlier.contains(tp), qPrintable(tp));

    const QByteArray log = dir.read(runLogFileName(tp));
    QVERIFY(log.startsWith(earlier[tp] + '\n'));
    // mid(size + 1) skips the joining line end. What remains must be exactly the new time point,
    // the revision and one message.
    const QStringList added = QString::fromUtf8(log.mid(earlier[tp].size() + 1)).split(QLatin1Char('\n'));
    QCOMPARE(added.size(), 3);
    QCOMPARE(added[0], tp);
    QCOMPARE(added[1], QStringLiteral("exe rev is 1.0.51127"));
    QVERIFY(added[2].endsWith(QStringLiteral("] timePoint=") + tp));
}

void TestRunLog::logFolderThatIsAFile()
{
    TempWorkDir dir;
    QVERIFY(dir.write(QStringLiteral("log"), "not a folder"));
    const ChildResult r = runChildCase(QStringLiteral("logFolderIsAFile"), dir.path());
    QCOMPARE(r.exitCode, 0);
    QVERIFY(QString::fromUtf8(r.err).contains(QStringLiteral("目录创建失败")));
    // Once when the run log is started, then again for the message (after its echo), each time with
    // the reason and a line end.
    const QRegularExpression out(QStringLiteral(
        "^Can't open log file (\\S[^\n]*)\nstill echoed\nCan't open log file \\1\n$"));
    QVERIFY2(out.match(QString::fromUtf8(r.out)).hasMatch(), r.out.constData());
    // The file that blocks the folder must be left exactly as it was.
    QCOMPARE(dir.read(QStringLiteral("log")), QByteArray("not a folder"));
}

namespace {
// The pointer is null except while createLogFolder runs, so messages from any other time are
// dropped.
QStringList *capturedMessages = nullptr;
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    if (capturedMessages)
        capturedMessages->append(msg);
}
} // namespace

void TestRunLog::createLogFolder_data()
{
    QTest::addColumn<QString>("before"); // "none", "folder" or "file" named "log"
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("missing: created") << "none" << true << QStringList{QStringLiteral("目录创建成功")};
    QTest::newRow("present: nothing said") << "folder" << true << QStringList{};
    QTest::newRow("a file in the way") << "file" << false << QStringList{QStringLiteral("目录创建失败")};
}

// The captured messages must match exactly, so the folder already being present must produce no
// message at all.
void TestRunLog::createLogFolder()
{
    QFETCH(QString, before);
    QFETCH(bool, result);
    QFETCH(QStringList, messages);

    TempWorkDir dir;
    if (before == QLatin1String("folder"))
        QVERIFY(dir.mkdir(QStringLiteral("log")));
    else if (before == QLatin1String("file"))
        QVERIFY(dir.write(QStringLiteral("log"), "x"));

    QStringList seen;
    capturedMessages = &seen;
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    // The leading :: calls the global function, not the slot of the same name.
    const bool created = ::createLogFolder();
    // The previous handler is restored before any comparison, so a failure is reported through the
    // usual output.
    qInstallMessageHandler(previous);
    capturedMessages = nullptr;

    QCOMPARE(created, result);
    QCOMPARE(seen, messages);
    QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("log"))).isDir(), before != QLatin1String("file"));
}

void TestRunLog::crashWhileLogLockIsHeld()
{
    TempWorkDir dir;
    QVERIFY(dir.mkdir(QStringLiteral("log")));
    // A deadlock on the held mutex inside the crash path would show as a timeout after 20,000 ms.
    const ChildResult r = runChildCase(QStringLiteral("crashWhileLogLocked"), dir.path(), {}, 20000);
    QVERIFY(!r.timedOut);
    QCOMPARE(r.termSignal, SIGSEGV);
    // The address in the report comes from the write through a null pointer in the child.
    QVERIFY(dir.read(QStringLiteral("crash.log")).contains("Write Address:  0000000000000000"));
    const QByteArray log = onlyRunLog(dir.path());
    // Even with the mutex held, the crash handler must append an "Error:" line directly after the
    // last message, followed by a call stack.
    QVERIFY(QRegularExpression(QStringLiteral("\\] before the crash\n\\[\\d\\d:\\d\\d:\\d\\d:\\d{3}\\] Error:\n"))
                .match(QString::fromUtf8(log)).hasMatch());
    QVERIFY(log.contains("\nCall Stack:\n"));
}

QUORVEX_TEST_MAIN(TestRunLog)
#include "tst_runlog.moc"
