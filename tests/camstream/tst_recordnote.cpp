// The recording being written is noted in the working directory while it runs, so that the next
// start finishes it after the program died (offline recordings have no catalogue row that would
// tell): the engine recording in a child process, killed with SIGKILL or stopped normally; and
// the note as outside input (what it may name).
// Camera: GStreamer's videotestsrc; microphone: the private PulseAudio of with-peers.sh.

#include "XController.h"
#include "XRecordFile.h"
#include "XRecordNote.h"
#include "childprocess.h"
#include "peers.h"
#include "testrecording.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>

namespace {

constexpr int kW = 320;
constexpr int kH = 240;

QByteArray camera()
{
    return testCamera("ball", kW, kH);
}

bool startRecording(const QString &file)
{
    return startTestRecording(file, kW, kH, R"({"Resolution":"320X240","StartTime":"1765698000"})");
}

QString noteIn(const QString &dir)
{
    return QDir(dir).filePath(QString::fromLatin1(XRecordNote::kNoteFileName));
}

QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

// The test process's working directory for a while (the note lives there).
class InDir
{
public:
    explicit InDir(const QString &dir)
        : m_old(QDir::currentPath())
    {
        QDir::setCurrent(dir);
    }
    ~InDir() { QDir::setCurrent(m_old); }

private:
    QString m_old;
};

} // namespace

// Records into $RECORD_FILE; with $RECORD_STOP_AFTER_MS set, stops normally after that long and
// ends, else runs until it is killed.
QUORVEX_CHILD_CASE(recordNoted)
{
    if (!startRecording(QString::fromLocal8Bit(qgetenv("RECORD_FILE"))))
        return 2;
    std::printf("RECORDING\n");
    std::fflush(stdout);
    const int stopAfter = qEnvironmentVariableIntValue("RECORD_STOP_AFTER_MS");
    if (stopAfter <= 0)
        return qApp->exec();
    XController *ctl = XController::Get();
    bool closed = false;
    QObject::connect(ctl, &XController::sigStatus, qApp, [&](int st) {
        if (st == XController::RECORDER + 3)
            closed = true;
    });
    QTest::qWait(stopAfter);
    ctl->StopRecord();
    QDeadlineTimer bound(30000);
    while (!closed && !bound.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ctl->Close();
    std::printf("STOPPED\n");
    return closed ? 0 : 3;
}

class TestRecordNote : public QObject
{
    Q_OBJECT

private slots:
    void killedRecordingFinishedAtNextStart();
    void stoppedRecordingLeavesNoNote();
    void noteNamingAMissingFile();
};

void TestRecordNote::killedRecordingFinishedAtNextStart()
{
    if (!Peers::pulse())
        QSKIP("needs the private PulseAudio of scripts/with-peers.sh (PEERS pulse)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("killed.mp4");
    ChildHandle child;
    QVERIFY(child.startChildCase("recordNoted", dir.path(), { "QUORVEX_CAMERA=" + camera(), "RECORD_FILE=" + file }));
    QVERIFY2(child.waitForOutput("RECORDING", 20000), child.result().out + child.result().err);
    // The note names the file as soon as it is opened.
    QTRY_COMPARE_WITH_TIMEOUT(read(noteIn(dir.path())).trimmed(), QFile::encodeName(file), 20000);
    // Some complete fragments (a second each) before the kill.
    QTRY_VERIFY_WITH_TIMEOUT(read(file).count("moof") >= 3, 30000);
    child.kill(SIGKILL);
    QVERIFY(child.waitForExit(10000));
    QCOMPARE(child.result().termSignal, SIGKILL);
    const qint64 killedSize = QFileInfo(file).size();

    // The next start, in the same working directory.
    {
        InDir in(dir.path());
        QCOMPARE(QString::fromStdString(XRecordNote::FinishNoted()), file);
    }
    QVERIFY(!QFile::exists(noteIn(dir.path())));
    QVERIFY(QFileInfo(file).size() <= killedSize);
    // Finished: nothing is left to cut, and the header states the length the fragments hold.
    const XRecordFile::Finish again = XRecordFile::FinishRecordingFile(QFile::encodeName(file).toStdString());
    QVERIFY2(again.ok, again.error.c_str());
    QCOMPARE(again.cutBytes, 0LL);
    QVERIFY(again.durationUs >= 2000000);
}

void TestRecordNote::stoppedRecordingLeavesNoNote()
{
    if (!Peers::pulse())
        QSKIP("needs the private PulseAudio of scripts/with-peers.sh (PEERS pulse)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("stopped.mp4");
    ChildHandle child;
    QVERIFY(child.startChildCase("recordNoted", dir.path(),
                                 { "QUORVEX_CAMERA=" + camera(), "RECORD_FILE=" + file, "RECORD_STOP_AFTER_MS=2500" }));
    QVERIFY2(child.waitForOutput("RECORDING", 20000), child.result().out + child.result().err);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(noteIn(dir.path())), 20000);
    QVERIFY2(child.waitForExit(60000), child.result().out + child.result().err);
    QCOMPARE(child.result().exitCode, 0);
    QVERIFY(QFile::exists(file));
    QVERIFY(!QFile::exists(noteIn(dir.path())));
}

// The note is outside input: a path it names that does not exist is not created; the note goes.
void TestRecordNote::noteNamingAMissingFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString gone = dir.filePath("gone.mp4");
    QVERIFY(write(noteIn(dir.path()), QFile::encodeName(gone) + '\n'));
    {
        InDir in(dir.path());
        QVERIFY(XRecordNote::FinishNoted().empty());
    }
    QVERIFY(!QFile::exists(gone));
    QVERIFY(!QFile::exists(noteIn(dir.path())));
}

QUORVEX_TEST_MAIN(TestRecordNote)
#include "tst_recordnote.moc"
