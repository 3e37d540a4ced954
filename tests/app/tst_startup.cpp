// The program as a whole: one instance at a time (also after the holder was killed), a crash report
// and its notice at the next start, broken maintenance-tool files ending start-up with -1, the close
// guard reading the engine, the finishing of an interrupted recording at the start (and a quit during
// it); and the start-up pieces with a working directory that is gone.
#include "XController.h"
#include "XRecordFile.h"
#include "XRecordNote.h"
#include "autoanswer.h"
#include "basewindow.h"
#include "childprocess.h"
#include "globals.h"
#include "language.h"
#include "logcapture.h"
#include "recordcheck.h"
#include "runlog.h"
#include "startup.h"
#include "syntheticrecording.h"
#include "tempworkdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray componentsXml()
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<Packages>\n";
    while (xml.size() < 600)
        xml += "<Package><Name>com.quorvex.monitor</Name><Version>1.0.51127</Version></Package>\n";
    return xml + "</Packages>\n";
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray allRunLogs(const QString &dir)
{
    QByteArray all;
    const QDir logDir(dir + QStringLiteral("/log"));
    for (const QString &name : logDir.entryList({QStringLiteral("log*.lgt")}, QDir::Files)) {
        QFile file(logDir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll() + '\n';
    }
    return all;
}

// The built program copied into its own folder, which is also its working directory.
class ProgramFolder
{
public:
    ProgramFolder()
    {
        const QString built = qEnvironmentVariable("QUORVEX_BINARY_DIR") + QStringLiteral("/bin/IvraExamMonitor");
        m_ok = m_folder.isValid() && m_runtime.isValid() && QFile::copy(built, program())
            && writeFile(m_folder.filePath(QStringLiteral("components.xml")), componentsXml())
            && writeFile(m_folder.filePath(QStringLiteral("IvraMonitor.ini")), "[General]\nEnableLOG=true\nlanguageMode=0\n");
    }
    bool isValid() const { return m_ok; }
    QString path() const { return m_folder.path(); }
    QString program() const { return m_folder.filePath(QStringLiteral("IvraExamMonitor")); }
    QStringList env() const
    {
        return {QStringLiteral("XDG_RUNTIME_DIR=") + m_runtime.path(), QStringLiteral("QT_QPA_PLATFORM=offscreen")};
    }
    bool start(ChildHandle &child) const { return child.start(program(), {}, path(), env()); }

private:
    QTemporaryDir m_folder;
    QTemporaryDir m_runtime; // a private lock directory, so other runs of the program do not interfere
    bool m_ok = false;
};

const QByteArray kRunning = "====main thread ID = ";

} // namespace

namespace {
AutoAnswer *startUpAnswer = nullptr;

// Runs when qMain makes its application object: closes every message box start-up shows. Lives past
// that object, so that what it saw can be reported after qMain returns.
void answerStartUpMessages()
{
    startUpAnswer = new AutoAnswer;
    startUpAnswer->accept();
    startUpAnswer->accept();
}
} // namespace

// The whole entry function, run from a copy of the test binary in a program folder of its own.
QUORVEX_CHILD_CASE_NOAPP(startUp)
{
    qAddPreRoutine(answerStartUpMessages);
    const int result = qMain(childCaseArgc(), childCaseArgv());
    std::printf("RESULT qMain=%d boxes=%d texts=%s\n", result, startUpAnswer ? startUpAnswer->answered() : -1,
                startUpAnswer ? qPrintable(startUpAnswer->seenTexts().join(QLatin1Char('|'))) : "");
    return 0;
}

QUORVEX_CHILD_CASE(workDirGone)
{
    if (!QDir().mkdir(QStringLiteral("gone")) || ::chdir("gone") != 0 || ::rmdir("../gone") != 0)
        return 2;
    if (workingDirectoryUsable())
        return 3;
    if (createLogFolder())
        return 4;
    loadLanguageMode();
    std::printf("RESULT mode=%d\n", languageMode);
    return 0;
}

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void oneInstanceAlsoAfterKill();
    void crashReportAndNoticeAtNextStart();
    void crashNotice();
    void brokenMaintenanceFiles_data();
    void brokenMaintenanceFiles();
    void closeGuardReadsTheEngine();
    void workingDirectoryGone();
    void glIntegrationOnlyWhenChosen_data();
    void glIntegrationOnlyWhenChosen();
    void damagedConfigurationFiles_data();
    void damagedConfigurationFiles();
    void windowIconOnlyFromARegularFile();
    void interruptedRecordingFinishedAtStart();
    void quitWhileFinishingAtStart();
    void readsStoppedAtTheEnd_data();
    void readsStoppedAtTheEnd();
};

void TestStartup::oneInstanceAlsoAfterKill()
{
    ProgramFolder folder;
    QVERIFY(folder.isValid());

    ChildHandle first;
    QVERIFY(folder.start(first));
    QVERIFY2(first.waitForOutput(kRunning, 30000), first.result().err.constData());

    // A second start while the first runs: returns 0 at once, before the maintenance check and the window.
    const ChildResult second = runProgram(folder.program(), {}, folder.path(), folder.env(), 30000);
    QVERIFY(!second.timedOut);
    QCOMPARE(second.exitCode, 0);
    QVERIFY(!second.out.contains("application path"));
    QVERIFY(first.isRunning());

    // The first one killed without any chance to clean up: the next start runs.
    first.kill(SIGKILL);
    QVERIFY(first.waitForExit(10000));
    ChildHandle third;
    QVERIFY(folder.start(third));
    QVERIFY2(third.waitForOutput(kRunning, 30000), third.result().err.constData());

    const QByteArray logs = allRunLogs(folder.path());
    QVERIFY(logs.contains("\nexe rev is 1.0.51127\n"));
    QVERIFY(logs.contains("application path"));
}

void TestStartup::crashReportAndNoticeAtNextStart()
{
    ProgramFolder folder;
    QVERIFY(folder.isValid());

    ChildHandle crashing;
    QVERIFY(folder.start(crashing));
    QVERIFY(crashing.waitForOutput(kRunning, 30000));
    crashing.kill(SIGSEGV);
    QVERIFY(crashing.waitForExit(20000));
    QCOMPARE(crashing.result().termSignal, SIGSEGV);

    QFile report(folder.path() + QStringLiteral("/crash.log"));
    QVERIFY(report.open(QIODevice::ReadOnly));
    const QByteArray text = report.readAll();
    QVERIFY(text.contains("Process:  "));
    QVERIFY(text.contains("IvraExamMonitor\n"));
    QVERIFY(text.contains("\nException Code:  0000000B"));
    QVERIFY(allRunLogs(folder.path()).contains("] Error:\n"));

    // The next start tells the operator (its message box then waits; the process is killed).
    ChildHandle next;
    QVERIFY(folder.start(next));
    QVERIFY(next.waitForOutput("crash report of an earlier run found", 30000));
}

void TestStartup::crashNotice()
{
    TempWorkDir dir;
    {
        AutoAnswer answer;
        answer.accept();
        showCrashNotice(); // no report: nothing is shown
        QCOMPARE(answer.pending(), 1);
    }
    QVERIFY(dir.write(QStringLiteral("crash.log"), "Linux:  report"));
    AutoAnswer answer;
    answer.accept();
    showCrashNotice();
    QCOMPARE(answer.pending(), 0);
    QCOMPARE(answer.seenTexts(), QStringList{QStringLiteral("异常崩溃！请将log.lgt及crash.log发送给开发者")});
    QVERIFY(dir.exists(QStringLiteral("crash.log"))); // it stays until the logs are uploaded
}

void TestStartup::brokenMaintenanceFiles_data()
{
    QTest::addColumn<QByteArray>("components"); // null: no file
    QTest::addColumn<QString>("message");

    QByteArray withXP = componentsXml();
    withXP.insert(withXP.indexOf("</Packages>"), "<Package><Name>WinXP</Name></Package>\n");
    QTest::newRow("components.xml missing") << QByteArray() << QStringLiteral("程序已损坏请下载最新版本，并重新安装应用！");
    QTest::newRow("components.xml of 499 bytes") << componentsXml().left(499)
                                                  << QStringLiteral("程序已损坏请下载最新版本，并重新安装应用！");
    QTest::newRow("XP while network.xml is missing") << withXP << QStringLiteral("程序破坏请下载最新版本，并重新安装应用！");
    // A FIFO would block the reader: it counts as a missing file.
    QTest::newRow("components.xml a FIFO") << QByteArray("FIFO") << QStringLiteral("程序已损坏请下载最新版本，并重新安装应用！");
}

void TestStartup::brokenMaintenanceFiles()
{
    QFETCH(QByteArray, components);
    QFETCH(QString, message);

    QTemporaryDir folder;
    QTemporaryDir runtime;
    QVERIFY(folder.isValid() && runtime.isValid());
    const QString program = folder.filePath(QStringLiteral("tst_startup"));
    QVERIFY(QFile::copy(testBinaryPath(), program));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("IvraMonitor.ini")), "[General]\nEnableLOG=true\n"));
    if (components == "FIFO")
        QCOMPARE(::mkfifo(QFile::encodeName(folder.filePath(QStringLiteral("components.xml"))).constData(), 0600), 0);
    else if (!components.isNull())
        QVERIFY(writeFile(folder.filePath(QStringLiteral("components.xml")), components));

    const ChildResult r = runProgram(program, {}, folder.path(),
                                     {QStringLiteral("QUORVEX_CHILD_CASE=startUp"),
                                      QStringLiteral("XDG_RUNTIME_DIR=") + runtime.path()},
                                     30000);
    QVERIFY(!r.timedOut);
    QCOMPARE(r.exitCode, 0);
    // One message box, then -1, before the language choice and the window.
    QVERIFY2(r.out.contains(QStringLiteral("RESULT qMain=-1 boxes=1 texts=%1\n").arg(message).toUtf8()), r.out.constData());
    const QByteArray log = allRunLogs(folder.path());
    QVERIFY(log.contains("application path"));
    QVERIFY(!log.contains("=======QTranslator===="));
    QVERIFY(!log.contains("====main thread ID = "));
}

void TestStartup::closeGuardReadsTheEngine()
{
    installEngineStatusProvider();
    XController *controller = XController::Get(0);
    QCOMPARE(BaseWindow::engineStatus(), int(BaseWindow::IDLE));

    qputenv("QUORVEX_CAMERA",
            "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=25/1 ! videoconvert ! appsink");
    controller->camIndex = 0;
    controller->camSetting = EncSetting{25, 0.125, 320, 240};
    QVERIFY2(controller->StartPreview(), qPrintable(controller->err));
    QCOMPARE(BaseWindow::engineStatus(), int(BaseWindow::PREVIEW));
    controller->StopPreview();
    QCOMPARE(BaseWindow::engineStatus(), int(BaseWindow::IDLE));
    BaseWindow::setEngineStatusProvider({});
}

void TestStartup::workingDirectoryGone()
{
    TempWorkDir dir;
    const bool rootIniBefore = QFile::exists(QStringLiteral("/IvraMonitor.ini"));
    const ChildResult r = runChildCase(QStringLiteral("workDirGone"), dir.path());
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.contains("RESULT mode=0"));
    QVERIFY(QString::fromUtf8(r.err).contains(QStringLiteral("目录创建失败")));
    if (!rootIniBefore)
        QVERIFY(!QFile::exists(QStringLiteral("/IvraMonitor.ini")));
}

void TestStartup::glIntegrationOnlyWhenChosen_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("chosen");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("not set") << false << QByteArray() << QByteArray("none");
    QTest::newRow("user chose GLX") << true << QByteArray("xcb_glx") << QByteArray("xcb_glx");
    QTest::newRow("user chose EGL") << true << QByteArray("xcb_egl") << QByteArray("xcb_egl");
}

void TestStartup::glIntegrationOnlyWhenChosen()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, chosen);
    QFETCH(QByteArray, expected);
    const QByteArray before = qgetenv("QT_XCB_GL_INTEGRATION");
    const bool wasSet = qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION");
    if (set)
        qputenv("QT_XCB_GL_INTEGRATION", chosen);
    else
        qunsetenv("QT_XCB_GL_INTEGRATION");
    avoidUnusedGlIntegration();
    const QByteArray after = qgetenv("QT_XCB_GL_INTEGRATION");
    if (wasSet)
        qputenv("QT_XCB_GL_INTEGRATION", before);
    else
        qunsetenv("QT_XCB_GL_INTEGRATION");
    QCOMPARE(after, expected);
}

// Files that start-up opens, damaged: a variant encoding with a bad list length, a FIFO (which would
// block a reader until someone writes into it, and the INI writer's lock on its lock file), a file
// far beyond the INI size limit. Start-up goes on to the sign-in window's server addresses.
void TestStartup::damagedConfigurationFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("kind");
    for (const char *name : {"IvraMonitor.ini", "IvraServer.ini", "ACCOUNT.ini"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, bad variant").arg(QLatin1String(name)))) << QString::fromLatin1(name) << "variant";
        QTest::newRow(qPrintable(QStringLiteral("%1, FIFO").arg(QLatin1String(name)))) << QString::fromLatin1(name) << "fifo";
    }
    for (const char *name : {"IvraMonitor.ini.lock", "IvraServer.ini.lock", "ivra.ico", "translate_en.qm"})
        QTest::newRow(qPrintable(QStringLiteral("%1, FIFO").arg(QLatin1String(name)))) << QString::fromLatin1(name) << "fifo";
    QTest::newRow("IvraServer.ini of 3 MiB") << "IvraServer.ini" << "large";
}

void TestStartup::damagedConfigurationFiles()
{
    QFETCH(QString, file);
    QFETCH(QString, kind);
    ProgramFolder folder;
    QVERIFY(folder.isValid());
    // Start-up writes the language keys (so takes the lock) and, in mode 1, loads the translation.
    QVERIFY(writeFile(folder.path() + QStringLiteral("/IvraMonitor.ini"),
                      "[General]\nEnableLOG=true\nfirstInstall=true\n"
                      + QByteArray(file == QLatin1String("translate_en.qm") ? "languageMode=1\n" : "")));
    const QString path = folder.path() + QLatin1Char('/') + file;
    QFile::remove(path);
    const QByteArray large = "[General]\nAPIServer0=http://127.0.0.1:9/v2/\n;" + QByteArray(3 << 20, 'x') + "\n";
    const QByteArray variant = "@Variant(\\0\\0\\0\\v\\0\\x7f\\xff\\xff\\xff)";
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == QLatin1String("large"))
        QVERIFY(writeFile(path, large));
    else
        QVERIFY(writeFile(path, "[General]\nEnableLOG=true\nlanguageMode=" + variant + "\nfirstInstall=" + variant
                                    + "\nAPIServer0=" + variant + "\nServerSelectedTime=" + variant
                                    + "\nTenantName=" + variant + "\nSaveAcount=" + variant + "\n"));

    ChildHandle program;
    QVERIFY(folder.start(program));
    // Logged once the sign-in window has read both of its files and resolved the server group.
    QVERIFY2(program.waitForOutput("server group 0", 60000),
             (program.result().out + program.result().err).right(3000).constData());
    // The refused lock is reported (the session keys are written after the line above).
    if (file.endsWith(QLatin1String(".lock")))
        QVERIFY2(program.waitForOutput("is not a regular file: the lock cannot be taken", 30000),
                 program.result().out.right(3000).constData());
    QVERIFY(program.isRunning());
    program.kill(SIGTERM);
    QVERIFY(program.waitForExit(10000));
    QCOMPARE(program.result().termSignal == SIGABRT, false);
    if (kind == QLatin1String("fifo")) {
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    }
    const QByteArray out = program.result().out;
    if (kind == QLatin1String("large")) {
        QVERIFY2(out.contains("IvraServer.ini is larger than 1048576 bytes and is not used"), out.right(3000).constData());
        QCOMPARE(QFileInfo(path).size(), qint64(large.size())); // never rewritten
    }
}

// The recording noted as being written when the program was killed (an offline one has no catalogue
// row) is finished at the next start, before any sign-in, and the note goes.
void TestStartup::interruptedRecordingFinishedAtStart()
{
    ProgramFolder folder;
    QVERIFY(folder.isValid());
    const QString file = QDir(folder.path()).filePath(QStringLiteral("offline.mp4"));
    const ChildResult made = runProgram(QStringLiteral("ffmpeg"),
                                        {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "4",
                                         "-c:v", "libx264", "-g", "10", "-pix_fmt", "yuv420p", "-movflags",
                                         "frag_keyframe+empty_moov", file},
                                        QString(), {}, 60000);
    if (!made.started)
        QSKIP("ffmpeg is not installed");
    QCOMPARE(made.exitCode, 0);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadWrite));
    const QByteArray whole = f.readAll();
    const qint64 killedSize = whole.lastIndexOf("mdat") + 200; // inside the last fragment's data
    QVERIFY(f.resize(killedSize));
    f.close();
    const QString note = QDir(folder.path()).filePath(QString::fromLatin1(XRecordNote::kNoteFileName));
    QVERIFY(writeFile(note, QFile::encodeName(file) + '\n'));

    ChildHandle program;
    QVERIFY(folder.start(program));
    QVERIFY2(program.waitForOutput("interrupted recording", 60000),
             (program.result().out + program.result().err).right(3000).constData());
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(note), 30000);
    QVERIFY(program.waitForOutput(kRunning, 30000));
    program.kill(SIGTERM);
    QVERIFY(program.waitForExit(30000));

    QVERIFY(QFileInfo(file).size() < killedSize); // the unfinished fragment cut off
    const XRecordFile::Finish again = XRecordFile::FinishRecordingFile(QFile::encodeName(file).toStdString());
    QVERIFY2(again.ok, again.error.c_str());
    QCOMPARE(again.cutBytes, 0LL);
}

// A quit signal as soon as the program handles one, while it finishes a long interrupted recording
// (8 h, 28,800 fragments) at its start: the program ends without waiting for the whole finishing,
// which stops at its next step and leaves the file as a killed program would, with its note. (A
// machine fast enough has finished it before the windows closed: finished, the note gone; one
// finished only after they closed means the quit waited for it.) The next start runs (the
// single-instance lock was released) and finishes it.
void TestStartup::quitWhileFinishingAtStart()
{
    ProgramFolder folder;
    QVERIFY(folder.isValid());
    const QString file = QDir(folder.path()).filePath(QStringLiteral("eight-hours.mp4"));
    const int seconds = 8 * 3600;
    QVERIFY(SyntheticRecording::write(file, seconds, SyntheticRecording::Killed));
    const qint64 killedSize = QFileInfo(file).size();
    const QString note = QDir(folder.path()).filePath(QString::fromLatin1(XRecordNote::kNoteFileName));
    QVERIFY(writeFile(note, QFile::encodeName(file) + '\n'));

    ChildHandle first;
    QVERIFY(folder.start(first));
    // Logged once the quit signals are handled (and the finishing runs).
    QVERIFY2(first.waitForOutput("./ path", 30000), (first.result().out + first.result().err).right(3000).constData());
    first.kill(SIGTERM);
    // A bound only a hang reaches.
    QVERIFY2(first.waitForExit(60000), first.result().out.right(3000).constData());
    QCOMPARE(first.result().termSignal, 0);
    QCOMPARE(first.result().exitCode, 0);
    const QByteArray out = first.result().out;
    const int closed = out.indexOf("every window closed");
    QVERIFY2(closed >= 0, out.right(3000).constData());
    if (out.contains("not finished: stopped")) {
        qInfo("the finishing was stopped by the quit");
        QVERIFY(QFile::exists(note));
        QVERIFY(QFileInfo(file).size() <= killedSize);
    } else {
        // Done before the windows closed (a fast machine): then the quit did not wait for it either.
        qInfo("the finishing was done before the quit");
        const int finished = out.indexOf("\" finished:");
        QVERIFY2(finished >= 0 && finished < closed, out.right(3000).constData());
        QVERIFY(!QFile::exists(note));
    }

    ChildHandle next;
    QVERIFY(folder.start(next));
    QVERIFY2(next.waitForOutput(kRunning, 30000), (next.result().out + next.result().err).right(3000).constData());
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(note), 60000);
    next.kill(SIGTERM);
    QVERIFY(next.waitForExit(60000));

    QVERIFY(QFileInfo(file).size() < killedSize); // the unfinished fragment cut off
    const XRecordFile::Header head = XRecordFile::ReadHeader(QFile::encodeName(file).toStdString());
    QVERIFY2(head.finished(), head.error.c_str());
    QCOMPARE(head.durationUs / 1000000, qint64(seconds - 1));
}

void TestStartup::readsStoppedAtTheEnd_data()
{
    QTest::addColumn<bool>("takesStop");
    QTest::newRow("a read that takes the stop") << true;
    QTest::newRow("a read that does not stop (a disk that does not answer)") << false;
}

// The program's end (ReadsJoin going) stops the file reads under way off the window's thread and
// waits for them, but only briefly: a read that does not stop does not hold the end up.
void TestStartup::readsStoppedAtTheEnd()
{
    QFETCH(bool, takesStop);
    struct Read
    {
        std::mutex mutex;
        std::condition_variable wake;
        bool letGo = false;
        std::atomic<bool> running { false };
        std::atomic<bool> sawStop { false };
        std::atomic<bool> ended { false };
    };
    auto read = std::make_shared<Read>();
    QObject context;
    RecordCheck::afterOffThread<bool>(
        &context,
        [read, takesStop] {
            read->running = true;
            std::unique_lock<std::mutex> lock(read->mutex);
            // Bounded, so that a test that fails still ends.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
            while (!read->letGo && std::chrono::steady_clock::now() < until) {
                if (takesStop && RecordCheck::readsStopped()) {
                    read->sawStop = true;
                    break;
                }
                read->wake.wait_for(lock, std::chrono::milliseconds(10));
            }
            read->ended = true;
            return true;
        },
        [](const bool &) {});
    QTRY_VERIFY(read->running);

    LogCapture log;
    std::atomic<bool> joined { false };
    std::atomic<bool> readEndedFirst { false };
    std::thread end([read, &joined, &readEndedFirst] {
        {
            ReadsJoin join;
        }
        readEndedFirst = read->ended.load();
        joined = true;
    });
    // Whatever happens below, the read is let go and the end's thread joined.
    struct Finally
    {
        std::function<void()> run;
        ~Finally() { run(); }
    } finally { [&] {
        {
            std::lock_guard<std::mutex> lock(read->mutex);
            read->letGo = true;
        }
        read->wake.notify_all();
        end.join();
        QTRY_VERIFY(read->ended); // its thread returns before the next test
        RecordCheck::detail::resumeReads();
    } };

    // A bound that only a join without one reaches: the read that ignores the stop runs on.
    QTRY_VERIFY_WITH_TIMEOUT(joined, 60000);
    QVERIFY(RecordCheck::readsStopped());
    if (takesStop) {
        QVERIFY2(read->sawStop, "the end did not stop the read");
        QVERIFY2(readEndedFirst, "the end did not wait for the read");
        QVERIFY(!log.anyContains(QStringLiteral("did not stop")));
    } else {
        QVERIFY(!read->ended);
        QVERIFY2(log.anyContains(QStringLiteral("a file read did not stop within")), qPrintable(log.text()));
    }
}

// The window icon is read at once, from a regular file only: a FIFO in its place (which the window
// system would read when the window is shown, and wait on) gives no icon.
void TestStartup::windowIconOnlyFromARegularFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString icon = dir.filePath(QStringLiteral("ivra.ico"));
    QVERIFY(QFile::copy(qEnvironmentVariable("QUORVEX_SOURCE_DIR") + QStringLiteral("/resource/ivra.ico"), icon));
    QVERIFY(!iconFromFile(icon).pixmap(32, 32).isNull());
    const QString fifo = dir.filePath(QStringLiteral("fifo.ico"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(iconFromFile(fifo).isNull());
    QVERIFY(iconFromFile(dir.filePath(QStringLiteral("missing.ico"))).isNull());
}

QUORVEX_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
