// The recording being written is noted in the working directory while it runs, so that the next
// start finishes it after the program died (offline recordings have no catalogue row that would
// tell): the engine recording in a child process, killed with SIGKILL or stopped normally; and
// the note as outside input (what it may name: unfinished recordings and plain MP4 files made by
// the ffmpeg program in the recorder's layout and in the usual one); a finishing stopped because
// the program quits.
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
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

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

// Everything under `root` (links not followed): the kind of each entry, a link's target and a
// file's bytes.
QMap<QString, QByteArray> tree(const QString &root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QByteArray &entry = out[QDir(root).relativeFilePath(path)];
        if (info.isSymLink())
            entry = "link to " + QFile::encodeName(info.symLinkTarget());
        else if (info.isDir())
            entry = "folder";
        else if (info.isFile())
            entry = "file " + read(path);
        else
            entry = "other"; // a FIFO: never opened
    }
    return out;
}

// Runs ffmpeg on a test picture and tone of `seconds`, `args` before the output file; true on success.
bool ffmpeg(const QStringList &args, int seconds, const QString &out)
{
    QStringList all { "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                      QString("testsrc=size=160x120:rate=25:duration=%1").arg(seconds), "-f", "lavfi", "-i",
                      QString("sine=duration=%1").arg(seconds) };
    const ChildResult r = runProgram(QStringLiteral("ffmpeg"), all + args + QStringList { out }, QString(), {}, 60000);
    if (r.exitCode != 0)
        qWarning() << "ffmpeg failed:" << r.err;
    return r.exitCode == 0;
}

// The top-level boxes of an MP4 file: type and where each starts.
QList<QPair<QByteArray, qint64>> topBoxes(const QByteArray &d)
{
    QList<QPair<QByteArray, qint64>> out;
    for (qint64 pos = 0; pos + 8 <= d.size();) {
        const uchar *p = reinterpret_cast<const uchar *>(d.constData() + pos);
        const qint64 size = (qint64(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        if (size < 8)
            break;
        out << qMakePair(d.mid(int(pos) + 4, 4), pos);
        pos += size;
    }
    return out;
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
    void initTestCase();
    void killedRecordingFinishedAtNextStart();
    void stoppedRecordingLeavesNoNote();
    void noteNamingAMissingFile();
    void refusedNotes_data();
    void refusedNotes();
    void stopBeforeFinishing();
    void stopDuringFinishing();

private:
    QTemporaryDir m_fixtures;
    QByteArray m_unfinished;    // a recording whose writer was killed inside its last fragment
    QByteArray m_plain;         // an MP4 file as the ffmpeg program writes it, header at the end
    QByteArray m_plainHeadFirst; // the same with its header first
};

void TestRecordNote::initTestCase()
{
    QVERIFY(m_fixtures.isValid());
    // The recorder's layout (its muxer options as command-line options), three fragments.
    QStringList layout { "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac" };
    for (const QString &kv : QString::fromStdString(XRecordFile::MuxerOptions(true)).split(':'))
        layout << "-" + kv.section('=', 0, 0) << kv.section('=', 1);
    const QString recorded = m_fixtures.filePath("recorded.mp4");
    QVERIFY(ffmpeg(layout, 3, recorded));
    // As a kill leaves it: no index at the end, the last fragment cut inside its data.
    const QByteArray whole = read(recorded);
    const auto boxes = topBoxes(whole);
    QVERIFY(boxes.size() >= 4 && boxes.last().first == "mfra" && boxes.at(boxes.size() - 2).first == "mdat");
    m_unfinished = whole.left(int(boxes.at(boxes.size() - 2).second + 100));
    // What finishing it does: the unfinished fragment is cut off, so every refusal has something
    // to change.
    const QString check = m_fixtures.filePath("check.mp4");
    QVERIFY(write(check, m_unfinished));
    const XRecordFile::Finish done = XRecordFile::FinishRecordingFile(QFile::encodeName(check).toStdString());
    QVERIFY2(done.ok && done.cutBytes > 0, done.error.c_str());

    const QString plain = m_fixtures.filePath("plain.mp4");
    QVERIFY(ffmpeg({}, 1, plain));
    m_plain = read(plain);
    QVERIFY(topBoxes(m_plain).last().first == "moov");
    QVERIFY(ffmpeg({ "-movflags", "+faststart" }, 1, plain));
    m_plainHeadFirst = read(plain);
    QVERIFY(topBoxes(m_plainHeadFirst).at(1).first == "moov");
}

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

// Only an absolute path to a regular .mp4 or .mov file of the recorder's layout, not a link, is
// finished. Whatever else the note names, the start finishes nothing, changes no byte of what it
// names (nor of what a link points at), creates nothing, never waits on a FIFO, and lets the note
// go: it would name the same thing at every start.
void TestRecordNote::refusedNotes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to an unfinished recording") << "link";
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("folder") << "folder";
    QTest::newRow("relative path to an unfinished recording") << "relative";
    QTest::newRow("unfinished recording named .txt") << "suffix";
    QTest::newRow("plain MP4, header at the end") << "plain";
    QTest::newRow("plain MP4, header first") << "plain head first";
}

void TestRecordNote::refusedNotes()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString named = dir.filePath("rec.mp4");
    if (kind == "link") {
        QVERIFY(write(dir.filePath("real.mp4"), m_unfinished));
        QVERIFY(QFile::link(dir.filePath("real.mp4"), named));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(named).constData(), 0600), 0);
    } else if (kind == "folder") {
        QVERIFY(QDir(dir.path()).mkdir("rec.mp4"));
    } else if (kind == "relative") {
        QVERIFY(write(named, m_unfinished));
        named = "rec.mp4"; // in the working directory
    } else if (kind == "suffix") {
        named = dir.filePath("rec.txt");
        QVERIFY(write(named, m_unfinished));
    } else if (kind == "plain") {
        QVERIFY(write(named, m_plain));
    } else {
        QVERIFY(write(named, m_plainHeadFirst));
    }
    QVERIFY(write(noteIn(dir.path()), QFile::encodeName(named) + '\n'));
    QMap<QString, QByteArray> expected = tree(dir.path());
    expected.remove(QString::fromLatin1(XRecordNote::kNoteFileName));

    // On a thread of its own, so that a start waiting on the FIFO fails the test instead of
    // hanging it.
    const auto finished = std::make_shared<std::string>("not run");
    {
        InDir in(dir.path());
        std::unique_ptr<QThread> start(QThread::create([finished] { *finished = XRecordNote::FinishNoted(); }));
        start->start();
        if (!start->wait(60000)) {
            // A reader waiting to open the FIFO gets a writer and an end, so the thread can end.
            for (int i = 0; i < 100 && !start->wait(100); ++i) {
                const int fd = ::open(QFile::encodeName(dir.filePath("rec.mp4")).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
            if (!start->isFinished())
                start.release(); // still stuck: left behind rather than destroyed while running
            QFAIL("the start waited on what the note names");
        }
    }
    QCOMPARE(QString::fromStdString(*finished), QString());
    const QMap<QString, QByteArray> after = tree(dir.path());
    QCOMPARE(after.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key() + " changed"));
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

// A stop that lands inside the finishing's walk of a long interrupted recording (the program quits
// while it runs): the walk ends at its next step, the file is left byte for byte as it was and the
// note stays; the next start makes it exactly what an uninterrupted finishing makes. The stop is
// set from the walk's own box reads (at the first, at a third and two thirds of them, at the last),
// so it lands inside the walk however fast the machine is.
void TestRecordNote::stopDuringFinishing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString original = dir.filePath("original.mp4");
    QVERIFY(SyntheticRecording::write(original, 8 * 3600, SyntheticRecording::Killed));
    const QByteArray killed = read(original);
    const QString reference = dir.filePath("reference.mp4");
    QVERIFY(write(reference, killed));
    long long boxes = 0;
    XRecordFile::SetBoxReadHook([&boxes](long long reads) { boxes = std::max(boxes, reads); });
    const XRecordFile::Finish whole = XRecordFile::FinishRecordingFile(QFile::encodeName(reference).toStdString());
    XRecordFile::SetBoxReadHook(nullptr);
    QVERIFY2(whole.ok, whole.error.c_str());
    QVERIFY(boxes > 2 * 28000); // a moof and an mdat a second
    const QByteArray finished = read(reference);

    const QString file = dir.filePath("interrupted.mp4");
    const QByteArray note = QFile::encodeName(file) + '\n';
    for (const long long stopAt : { 1LL, boxes / 3, 2 * boxes / 3, boxes }) {
        QVERIFY(write(file, killed));
        QVERIFY(write(noteIn(dir.path()), note));
        InDir in(dir.path());
        std::atomic<bool> stop { false };
        long long last = 0;
        XRecordFile::SetBoxReadHook([&](long long reads) {
            last = reads;
            if (reads == stopAt)
                stop = true;
        });
        const std::string done = XRecordNote::FinishNoted(&stop);
        XRecordFile::SetBoxReadHook(nullptr);
        const QString at = QString("stopped at box %1 of %2").arg(stopAt).arg(boxes);
        QVERIFY2(done.empty(), qPrintable(at));
        QVERIFY2(last == stopAt, qPrintable(at + QString(", read on to box %1").arg(last)));
        QVERIFY2(read(file) == killed, qPrintable(at));
        QCOMPARE(read(noteIn(dir.path())), note);

        // The next start.
        QCOMPARE(QString::fromStdString(XRecordNote::FinishNoted()), file);
        QVERIFY(!QFile::exists(noteIn(dir.path())));
        QVERIFY2(read(file) == finished, qPrintable(at));
    }
}

QUORVEX_TEST_MAIN(TestRecordNote)
#include "tst_recordnote.moc"
