// The recording being written is noted in the working directory while it runs, so that the next
// start finishes it after the program died (offline recordings have no catalogue row that would
// tell): the engine recording in a child process, killed with SIGKILL or stopped normally; and
// the note as outside input (what it may name); a finishing stopped because the program quits.
// Camera: GStreamer's videotestsrc; microphone: the private PulseAudio of with-peers.sh.

#include "XController.h"
#include "XRecordFile.h"
#include "XRecordNote.h"
#include "childprocess.h"
#include "peers.h"
#include "syntheticrecording.h"
#include "testrecording.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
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
    void stopBeforeFinishing();
    void stopDuringFinishing();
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

// A stop asked before the finishing of a long interrupted recording begins (the program quits at
// once): the file is left byte for byte, the note stays, and the next start finishes it.
void TestRecordNote::stopBeforeFinishing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("eight-hours.mp4");
    const int seconds = 8 * 3600;
    QVERIFY(SyntheticRecording::write(file, seconds, SyntheticRecording::Killed));
    const QByteArray killed = read(file);
    QVERIFY(!killed.isEmpty());
    const QByteArray note = QFile::encodeName(file) + '\n';
    QVERIFY(write(noteIn(dir.path()), note));

    std::atomic<bool> stop { true };
    const XRecordFile::Finish direct = XRecordFile::FinishRecordingFile(QFile::encodeName(file).toStdString(), &stop);
    QVERIFY(!direct.ok);
    QVERIFY(direct.stopped);
    QCOMPARE(QString::fromStdString(direct.error), QStringLiteral("stopped"));
    QCOMPARE(direct.cutBytes, 0LL);
    QVERIFY(read(file) == killed);
    {
        InDir in(dir.path());
        QVERIFY(XRecordNote::FinishNoted(&stop).empty());
    }
    QVERIFY(read(file) == killed);
    QCOMPARE(read(noteIn(dir.path())), note);

    // The next start.
    {
        InDir in(dir.path());
        QCOMPARE(QString::fromStdString(XRecordNote::FinishNoted()), file);
    }
    QVERIFY(!QFile::exists(noteIn(dir.path())));
    QVERIFY(QFileInfo(file).size() < killed.size());
    const XRecordFile::Header head = XRecordFile::ReadHeader(QFile::encodeName(file).toStdString());
    QVERIFY2(head.finished(), head.error.c_str());
    // The last of the 28,800 one-second fragments was cut off.
    QCOMPARE(head.durationUs / 1000000, qint64(seconds - 1));
}

// A stop at any moment of the finishing (the walk, the cut, the reading of the durations): it is
// either done, or the file is left as a killed program leaves it (unchanged, or cut but without its
// durations) with the note; the next start then makes it exactly what an uninterrupted finishing
// makes. The stops are spread over the time an uninterrupted finishing takes here.
void TestRecordNote::stopDuringFinishing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString original = dir.filePath("original.mp4");
    QVERIFY(SyntheticRecording::write(original, 8 * 3600, SyntheticRecording::Killed));
    const QByteArray killed = read(original);
    const QString reference = dir.filePath("reference.mp4");
    QVERIFY(write(reference, killed));
    QElapsedTimer took;
    took.start();
    const XRecordFile::Finish whole = XRecordFile::FinishRecordingFile(QFile::encodeName(reference).toStdString());
    const qint64 wholeMs = std::max<qint64>(took.elapsed(), 1);
    QVERIFY2(whole.ok, whole.error.c_str());
    const QByteArray finished = read(reference);

    const QString file = dir.filePath("interrupted.mp4");
    const QByteArray note = QFile::encodeName(file) + '\n';
    QMap<QString, int> outcomes;
    for (int eighth = 0; eighth <= 8; ++eighth) {
        QVERIFY(write(file, killed));
        QVERIFY(write(noteIn(dir.path()), note));
        InDir in(dir.path());
        std::atomic<bool> stop { false };
        std::string done;
        QThread *thread = QThread::create([&] { done = XRecordNote::FinishNoted(&stop); });
        thread->start();
        QThread::msleep(static_cast<unsigned long>(wholeMs * eighth / 8));
        stop = true;
        QVERIFY(thread->wait(120000));
        delete thread;

        const QByteArray now = read(file);
        if (!done.empty()) {
            ++outcomes["finished"];
            QVERIFY(!QFile::exists(noteIn(dir.path())));
            QVERIFY(now == finished);
            continue;
        }
        QCOMPARE(read(noteIn(dir.path())), note);
        if (now == killed) {
            ++outcomes["left as it was"];
        } else {
            ++outcomes["cut, no durations"];
            QCOMPARE(now.size(), finished.size());
            QVERIFY(killed.startsWith(now));
        }
        QCOMPARE(QString::fromStdString(XRecordNote::FinishNoted()), file);
        QVERIFY(!QFile::exists(noteIn(dir.path())));
        QVERIFY(read(file) == finished);
    }
    qInfo() << "uninterrupted finishing" << wholeMs << "ms; outcomes of the stops:" << outcomes;
}

QUORVEX_TEST_MAIN(TestRecordNote)
#include "tst_recordnote.moc"
