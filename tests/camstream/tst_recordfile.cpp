// A recording that never reaches its normal stop stays playable: the engine recording in a child
// process killed with SIGKILL, and a save volume that fills up mid-recording (a small tmpfs in a
// private mount namespace of the child). Camera: GStreamer's videotestsrc; microphone: the private
// PulseAudio of with-peers.sh. Also the finishing step on damaged files and the header reader on
// damaged headers (files in the recording layout made by the ffmpeg program).

#include "XController.h"
#include "XRecordFile.h"
#include "childprocess.h"
#include "peers.h"
#include "testrecording.h"
#include "tst_mux_reader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

constexpr int kW = 640;
constexpr int kH = 360;
const char kComment[] = R"({"Resolution":"640X360","StartTime":"1765698000","VisualAngle":"前视角"})";
// Exit code of the full-disk child when it cannot make its own mount namespace (not root).
constexpr int kNoNamespace = 77;
// Size of the full save volume: a few seconds of the recording below.
const char kVolumeSize[] = "size=320k";

QByteArray camera(const char *pattern)
{
    return testCamera(pattern, kW, kH);
}

// Preview and recording as the record page starts them: no "GOPInSecond" (interval 0).
bool startRecording(const QString &file)
{
    return startTestRecording(file, kW, kH, kComment);
}

// A recording in the recorder's layout (its muxer options), pictures and sound, a fragment per
// second, with the comment tag; made by the ffmpeg program. False when ffmpeg or libx264 is missing.
bool makeRecording(const QString &path, int seconds)
{
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty())
        return false;
    QStringList args { "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       QString("testsrc=size=160x120:rate=25:duration=%1").arg(seconds), "-f", "lavfi", "-i",
                       QString("sine=duration=%1").arg(seconds), "-c:v", "libx264", "-preset", "ultrafast",
                       "-g", "25", "-c:a", "aac", "-metadata", QString("comment=") + QString::fromUtf8(kComment) };
    // The muxer's own options, "key=value:key=value", as command-line options.
    for (const QString &kv : QString::fromStdString(XRecordFile::MuxerOptions(true)).split(':')) {
        args << "-" + kv.section('=', 0, 0) << kv.section('=', 1);
    }
    args << path;
    QProcess p;
    p.start(ffmpeg, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

void putBe32(QByteArray &d, qint64 at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        d[int(at + i)] = char(v >> (24 - 8 * i));
}

// The top-level boxes of a file: type, position, size (as far as the sizes make sense).
struct TopBox
{
    QByteArray type;
    qint64 pos = 0, size = 0;
};
std::vector<TopBox> topBoxes(const QByteArray &d)
{
    std::vector<TopBox> out;
    for (qint64 pos = 0; pos + 8 <= d.size();) {
        const uchar *p = reinterpret_cast<const uchar *>(d.constData() + pos);
        const qint64 size = (qint64(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        if (size < 8)
            break;
        out.push_back(TopBox { d.mid(int(pos) + 4, 4), pos, size });
        pos += size;
    }
    return out;
}

// The n-th (0-based) top-level box of a type.
TopBox nthBox(const QByteArray &d, const char *type, int n)
{
    for (const TopBox &b : topBoxes(d))
        if (b.type == type && n-- == 0)
            return b;
    return TopBox();
}

// Complete fragments (a moof followed by its whole mdat) in a file being written.
int completeFragments(const QString &path)
{
    const std::vector<TopBox> boxes = topBoxes(readAll(path));
    const qint64 size = QFileInfo(path).size();
    int n = 0;
    for (size_t i = 0; i + 1 < boxes.size(); ++i)
        if (boxes[i].type == "moof" && boxes[i + 1].type == "mdat" && boxes[i + 1].pos + boxes[i + 1].size <= size)
            ++n;
    return n;
}

// The offset of a child box (by type path, "trak/tkhd") inside the moov of `d`; -1 when absent.
int childBox(const QByteArray &d, const QList<QByteArray> &path)
{
    const TopBox moov = nthBox(d, "moov", 0);
    if (moov.type.isEmpty())
        return -1;
    int from = int(moov.pos) + 8, to = int(moov.pos + moov.size);
    int at = -1;
    for (const QByteArray &type : path) {
        at = -1;
        for (int pos = from; pos + 8 <= to;) {
            const uchar *p = reinterpret_cast<const uchar *>(d.constData() + pos);
            const int size = int((quint32(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
            if (size < 8 || size > to - pos)
                return -1;
            if (d.mid(pos + 4, 4) == type) {
                at = pos;
                from = pos + 8 + (type == "meta" ? 4 : 0);
                to = pos + size;
                break;
            }
            pos += size;
        }
        if (at < 0)
            return -1;
    }
    return at;
}

} // namespace

// Records into $RECORD_FILE until it is killed.
QUORVEX_CHILD_CASE(recordUntilKilled)
{
    if (!startRecording(QString::fromLocal8Bit(qgetenv("RECORD_FILE"))))
        return 2;
    std::printf("RECORDING\n");
    std::fflush(stdout);
    return qApp->exec();
}

// Mounts a small tmpfs on $RECORD_DIR in a mount namespace of its own, records into it until the
// engine reports the write failure, stops the recording as the record page does and copies the
// file to $RECORD_OUT (outside the namespace's mount, so the test sees it).
QUORVEX_CHILD_CASE_NOAPP(recordOntoFullDisk)
{
    const QByteArray dir = qgetenv("RECORD_DIR");
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || mount("quorvex-full", dir.constData(), "tmpfs", 0, kVolumeSize) != 0) {
        std::printf("NO NAMESPACE %s\n", std::strerror(errno));
        return kNoNamespace;
    }
    QApplication app(childCaseArgc(), childCaseArgv());
    const QString file = QString::fromLocal8Bit(dir) + "/full.mp4";
    if (!startRecording(file))
        return 2;
    XController *ctl = XController::Get();
    QList<int> codes;
    QObject::connect(ctl, &XController::sigStatus, &app, [&](int st) {
        codes << st;
        if (st == XController::RECORDER + 4 && codes.count(st) == 1)
            QTimer::singleShot(0, &app, [&] {
                ctl->StopRecord();
                app.quit();
            });
    });
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    app.exec();
    const bool failed = codes.contains(XController::RECORDER + 4);
    if (!failed)
        ctl->StopRecord();
    // The file's closing (203) arrives queued.
    QElapsedTimer wait;
    wait.start();
    while (!codes.contains(XController::RECORDER + 3) && wait.elapsed() < 5000)
        app.processEvents(QEventLoop::AllEvents, 50);
    ctl->Close();
    QStringList text;
    for (int c : codes)
        text << QString::number(c);
    std::printf("CODES %s\n", qPrintable(text.join(',')));
    const QString out = QString::fromLocal8Bit(qgetenv("RECORD_OUT"));
    QFile::remove(out);
    if (!QFile::copy(file, out))
        return 3;
    return failed ? 0 : 4;
}

class TestRecordFile : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QByteArray recording; // 6 s in the recording layout, stopped normally (empty without ffmpeg)
    QByteArray finished;  // the same, finished

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("fixture.mp4");
        if (makeRecording(path, 6)) {
            recording = readAll(path);
            QVERIFY(XRecordFile::FinishRecordingFile(path.toStdString()).ok);
            finished = readAll(path);
        }
    }

    // The finishing step cuts only what an interrupted writer leaves at the end of the file; a
    // file whose boxes are inconsistent elsewhere is left byte for byte as it is and reported
    // damaged, not as a playable recording.
    void finishCutsOnlyWhatAWriterLeaves_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("damaged"); // else: finished, the unfinished tail cut off
        QTest::newRow("cut inside the last mdat") << "cut last mdat" << false;
        QTest::newRow("cut after the last moof") << "cut after last moof" << false;
        QTest::newRow("zeros after the last fragment (power cut)") << "zero tail" << false;
        QTest::newRow("2nd moof size smaller") << "moof size -100" << true;
        QTest::newRow("2nd moof size 0") << "moof size 0" << true;
        QTest::newRow("2nd moof size 7") << "moof size 7" << true;
        QTest::newRow("2nd mdat size 2^31") << "mdat size 2147483648" << true;
        QTest::newRow("2nd mdat size 2^32-1") << "mdat size 4294967295" << true;
        QTest::newRow("2nd mdat 64-bit size 12") << "mdat large 12" << true;
        QTest::newRow("2nd mdat 64-bit size 2^62") << "mdat large 4611686018427387904" << true;
        QTest::newRow("2nd mdat type damaged") << "mdat type" << true;
        QTest::newRow("2nd moof size larger by 8") << "moof size +8" << true;
    }

    void finishCutsOnlyWhatAWriterLeaves()
    {
        QFETCH(QString, change);
        QFETCH(bool, damaged);
        if (recording.isEmpty())
            QSKIP("ffmpeg with libx264 is not available");
        // Without its index (mfra), as a writer that never stopped leaves it.
        QByteArray d = recording.left(int(nthBox(recording, "mfra", 0).pos));
        QVERIFY(nthBox(d, "moof", 5).size > 0);
        const TopBox moof = nthBox(d, "moof", 1), mdat = nthBox(d, "mdat", 1), lastMoof = nthBox(d, "moof", 5);
        qint64 keep = d.size();
        const QString what = change.section(' ', 0, -2), value = change.section(' ', -1);
        if (change == "cut last mdat") {
            d.truncate(int(nthBox(d, "mdat", 5).pos + 100));
            keep = lastMoof.pos;
        } else if (change == "cut after last moof") {
            d.truncate(int(lastMoof.pos + lastMoof.size));
            keep = lastMoof.pos;
        } else if (change == "zero tail") {
            d.append(QByteArray(4096, '\0'));
        } else if (what == "moof size") {
            putBe32(d, moof.pos, quint32(value.startsWith('-') || value.startsWith('+') ? moof.size + value.toInt()
                                                                                      : value.toLongLong()));
        } else if (what == "mdat size") {
            putBe32(d, mdat.pos, quint32(value.toULongLong()));
        } else if (what == "mdat large") {
            putBe32(d, mdat.pos, 1);
            const quint64 large = value.toULongLong();
            putBe32(d, mdat.pos + 8, quint32(large >> 32));
            putBe32(d, mdat.pos + 12, quint32(large));
        } else if (change == "mdat type") {
            d[int(mdat.pos + 7)] = 'X';
        } else {
            QFAIL("unknown change");
        }
        const QString path = dir.filePath("damaged.mp4");
        QVERIFY(writeAll(path, d));

        const XRecordFile::Finish done = XRecordFile::FinishRecordingFile(path.toStdString());
        const QString said = QString::fromStdString(done.error);
        if (damaged) {
            QVERIFY2(!done.ok && done.damaged, qPrintable(said));
            QCOMPARE(done.cutBytes, 0LL);
            QVERIFY(readAll(path) == d);
            // A reader of this layout finds it damaged too.
            QVERIFY(!XRecordFile::LayoutFault(path.toStdString()).empty());
            return;
        }
        QVERIFY2(done.ok && !done.damaged, qPrintable(said));
        QCOMPARE(QFileInfo(path).size(), keep);
        QCOMPARE(done.cutBytes, qint64(d.size()) - keep);
        QVERIFY(XRecordFile::LayoutFault(path.toStdString()).empty());
        const XRecordFile::Header h = XRecordFile::ReadHeader(path.toStdString());
        QVERIFY(h.ok && h.fragmented);
        QCOMPARE(h.durationUs / 1000, done.durationUs / 1000);
    }

    // A recording that is gone stays gone: finishing it makes no file and says it is missing; a
    // folder or FIFO at its path is left alone (and reading a FIFO does not wait for a writer).
    void finishNeverMakesAFile()
    {
        const QString gone = dir.filePath("gone.mp4");
        const XRecordFile::Finish done = XRecordFile::FinishRecordingFile(gone.toStdString());
        QVERIFY(!done.ok);
        QVERIFY(done.missing);
        QVERIFY(!QFileInfo::exists(gone));
        QVERIFY(!XRecordFile::ReadHeader(gone.toStdString()).ok);
        QVERIFY(!QFileInfo::exists(gone));

        const QString fifo = dir.filePath("fifo.mp4");
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
        const XRecordFile::Finish onFifo = XRecordFile::FinishRecordingFile(fifo.toStdString());
        QVERIFY(!onFifo.ok && !onFifo.missing);
        QVERIFY(!XRecordFile::ReadHeader(fifo.toStdString()).ok);
        QVERIFY(!XRecordFile::ReadHeader(dir.path().toStdString()).ok);
    }

    // The header reader takes a finished recording's length and comment from its header alone,
    // and survives damaged headers (outside input): no usable header, or no length, never a crash
    // or a wrong length.
    void headerFacts_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("fragmented"); // read as this layout
        QTest::addColumn<bool>("length");     // the finished length is read
        QTest::addColumn<bool>("comment");    // the comment is read
        QTest::newRow("finished") << "" << true << true << true << true;
        QTest::newRow("never finished") << "unfinished" << true << true << false << true;
        QTest::newRow("fragments after the first unreadable") << "zero after first" << true << true << true << true;
        QTest::newRow("all fragments zeroed") << "zero fragments" << true << true << false << true;
        QTest::newRow("header only") << "cut after moov" << true << true << false << true;
        QTest::newRow("cut inside the first fragment") << "cut first moof" << true << true << false << true;
        QTest::newRow("empty file") << "cut 0" << false << false << false << false;
        QTest::newRow("cut in ftyp") << "cut 12" << false << false << false << false;
        QTest::newRow("cut inside moov") << "cut moov+100" << false << false << false << false;
        QTest::newRow("moov size 7") << "moov size 7" << false << false << false << false;
        QTest::newRow("moov size 0") << "moov size 0" << false << false << false << false;
        QTest::newRow("moov size 2^31") << "moov size 2147483648" << false << false << false << false;
        QTest::newRow("moov size 2^32-1") << "moov size 4294967295" << false << false << false << false;
        QTest::newRow("moov size 1 (64-bit) beyond the file") << "moov large" << false << false << false << false;
        QTest::newRow("mvhd version 2") << "mvhd version" << true << true << false << true;
        QTest::newRow("mvhd timescale 0") << "mvhd timescale" << true << true << false << true;
        QTest::newRow("mvhd duration all ones") << "mvhd duration" << true << true << false << true;
        QTest::newRow("mvhd size 8") << "mvhd size 8" << true << false << false << false;
        QTest::newRow("trak larger than moov") << "trak size" << true << false << true << false;
        QTest::newRow("udta larger than moov") << "udta size" << true << true << true << false;
        QTest::newRow("comment's data larger than its box") << "data size" << true << true << true << false;
        QTest::newRow("comment's data size 8") << "data short" << true << true << true << false;
        QTest::newRow("ftyp size 2^32-1") << "ftyp size" << false << false << false << false;
        QTest::newRow("moof before moov") << "moof first" << false << false << false << false;
    }

    void headerFacts()
    {
        QFETCH(QString, change);
        QFETCH(bool, ok);
        QFETCH(bool, fragmented);
        QFETCH(bool, length);
        QFETCH(bool, comment);
        if (finished.isEmpty())
            QSKIP("ffmpeg with libx264 is not available");
        QByteArray d = change == "unfinished" ? recording : finished;
        const TopBox moov = nthBox(d, "moov", 0);
        const QString what = change.section(' ', 0, -2), value = change.section(' ', -1);
        auto at = [&d](const QList<QByteArray> &path) { return childBox(d, path); };
        auto zeroFrom = [&d](qint64 from) { d.replace(int(from), d.size() - int(from), QByteArray(d.size() - int(from), '\0')); };
        if (change == "zero fragments") {
            zeroFrom(moov.pos + moov.size);
        } else if (change == "zero after first") {
            zeroFrom(nthBox(d, "moof", 1).pos);
        } else if (change == "cut first moof") {
            d.truncate(int(nthBox(d, "moof", 0).pos) + 40);
        } else if (change == "cut after moov") {
            d.truncate(int(moov.pos + moov.size));
        } else if (what == "cut") {
            d.truncate(value == "moov+100" ? int(moov.pos) + 100 : value.toInt());
        } else if (what == "moov size") {
            putBe32(d, moov.pos, quint32(value.toULongLong()));
        } else if (change == "moov large") {
            // A 64-bit size takes 8 bytes of the header's payload: the size says more than there is.
            putBe32(d, moov.pos, 1);
            putBe32(d, moov.pos + 8, 0);
            putBe32(d, moov.pos + 12, quint32(d.size()) + 1);
        } else if (change == "mvhd version") {
            d[at({ "mvhd" }) + 8] = 2;
        } else if (change == "mvhd timescale") {
            putBe32(d, at({ "mvhd" }) + 8 + 4 + 8, 0);
        } else if (change == "mvhd duration") {
            putBe32(d, at({ "mvhd" }) + 8 + 4 + 12, 0xffffffffu);
        } else if (change == "mvhd size 8") {
            putBe32(d, at({ "mvhd" }), 8);
        } else if (change == "trak size") {
            putBe32(d, at({ "trak" }), quint32(moov.size));
        } else if (change == "udta size") {
            putBe32(d, at({ "udta" }), quint32(moov.size));
        } else if (change == "data size") {
            putBe32(d, at({ "udta", "meta", "ilst", "\xa9" "cmt", "data" }), 0x10000);
        } else if (change == "data short") {
            putBe32(d, at({ "udta", "meta", "ilst", "\xa9" "cmt", "data" }), 8);
        } else if (change == "ftyp size") {
            putBe32(d, 0, 0xffffffffu);
        } else if (change == "moof first") {
            d = d.left(int(nthBox(d, "ftyp", 0).size)) + d.mid(int(nthBox(d, "moof", 0).pos));
        }
        const QString path = dir.filePath("header.mp4");
        QVERIFY(writeAll(path, d));
        const XRecordFile::Header h = XRecordFile::ReadHeader(path.toStdString());
        QCOMPARE(h.ok, ok);
        QVERIFY(readAll(path) == d); // read only
        if (!ok)
            return;
        QCOMPARE(h.fragmented, fragmented);
        if (length) {
            // What the fragments hold, as libavformat reads them from the finished file.
            MediaFacts f = readMedia(dir.filePath("fixture.mp4"), ReadOptions { false, 0, -1, 5000000 });
            QVERIFY(f.opened);
            QVERIFY2(std::fabs(h.durationUs / 1e6 - f.durationSec) < 0.002,
                     qPrintable(QString("%1 us, streams %2 s").arg(h.durationUs).arg(f.durationSec)));
            QVERIFY(h.durationUs > 5900000);
        } else {
            QCOMPARE(h.durationUs, 0LL);
        }
        QCOMPARE(h.hasComment, comment);
        if (comment)
            QCOMPARE(QString::fromStdString(h.comment), QString::fromUtf8(kComment));
    }

    // What the fragments of a file hold, against what its header states: a finished recording
    // whose later fragments were cut off or zeroed no longer holds its stated length; one cut
    // inside its last fragment still does, within that fragment, with a tail behind it.
    void contentsHoldWhatTheHeaderStates_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<bool>("holds");
        QTest::addColumn<int>("fragments"); // -1: not checked
        QTest::addColumn<bool>("tail");
        QTest::newRow("finished") << "" << true << false << true << 6 << false;
        QTest::newRow("never finished") << "unfinished" << true << false << false << 6 << false;
        QTest::newRow("cut 30 bytes into the 3rd fragment") << "cut moof2+30" << true << false << false << 2 << true;
        QTest::newRow("cut right after the 3rd moof") << "cut moof2 end" << true << false << false << 2 << true;
        QTest::newRow("cut at the 3rd fragment's start") << "cut moof2" << true << false << false << 2 << false;
        QTest::newRow("cut inside the last fragment") << "cut last mdat" << true << false << true << 5 << true;
        QTest::newRow("second half zeroed, size kept") << "zero half" << true << false << false << -1 << true;
        QTest::newRow("header only") << "cut moof0" << true << false << false << 0 << false;
        QTest::newRow("a middle moof's size damaged") << "moof2 size" << false << true << false << -1 << false;
        QTest::newRow("the last moof names an unknown track") << "tfhd track" << false << true << false << -1 << false;
        QTest::newRow("random bytes") << "random" << false << false << false << -1 << false;
        QTest::newRow("empty file") << "empty" << false << false << false << -1 << false;
    }

    void contentsHoldWhatTheHeaderStates()
    {
        QFETCH(QString, change);
        QFETCH(bool, ok);
        QFETCH(bool, damaged);
        QFETCH(bool, holds);
        QFETCH(int, fragments);
        QFETCH(bool, tail);
        if (finished.isEmpty())
            QSKIP("ffmpeg with libx264 is not available");
        QByteArray d = change == "unfinished" ? recording : finished;
        if (change == "cut moof2+30") {
            d.truncate(int(nthBox(d, "moof", 2).pos) + 30);
        } else if (change == "cut moof2 end") {
            const TopBox moof = nthBox(d, "moof", 2);
            d.truncate(int(moof.pos + moof.size));
        } else if (change == "cut moof2") {
            d.truncate(int(nthBox(d, "moof", 2).pos));
        } else if (change == "cut moof0") {
            d.truncate(int(nthBox(d, "moof", 0).pos));
        } else if (change == "cut last mdat") {
            const TopBox mdat = nthBox(d, "mdat", 5);
            d.truncate(int(mdat.pos + mdat.size / 2));
        } else if (change == "zero half") {
            d.replace(d.size() / 2, d.size() - d.size() / 2, QByteArray(d.size() - d.size() / 2, '\0'));
        } else if (change == "moof2 size") {
            putBe32(d, nthBox(d, "moof", 2).pos, quint32(nthBox(d, "moof", 2).size - 100));
        } else if (change == "tfhd track") {
            // moof: header, mfhd (16 bytes), traf header; then tfhd: header, flags, track id.
            putBe32(d, nthBox(d, "moof", 5).pos + 8 + 16 + 8 + 8 + 4, 77);
        } else if (change == "random") {
            d = QByteArray(50000, '\0');
            quint32 x = 12345;
            for (char &c : d)
                c = char((x = x * 1103515245u + 12345u) >> 24);
        } else if (change == "empty") {
            d.clear();
        }
        const QString path = dir.filePath("contents.mp4");
        QVERIFY(writeAll(path, d));
        const XRecordFile::Contents c = XRecordFile::ReadContents(path.toStdString());
        QVERIFY(readAll(path) == d); // read only
        QCOMPARE(c.ok, ok);
        QCOMPARE(c.damaged, damaged);
        QCOMPARE(c.holdsStated(), holds);
        if (!ok)
            return;
        if (fragments >= 0)
            QCOMPARE(c.fragments, fragments);
        QCOMPARE(c.tailBytes > 0, tail);
        if (change.isEmpty()) {
            // The fragments' end is where libavformat ends the streams, and a fragment lasts a second.
            MediaFacts f = readMedia(path, ReadOptions { false, 0, -1, 5000000 });
            QVERIFY(f.opened);
            QVERIFY2(std::fabs(c.heldUs / 1e6 - f.durationSec) < 0.002,
                     qPrintable(QString("%1 us, streams %2 s").arg(c.heldUs).arg(f.durationSec)));
            QVERIFY2(c.fragmentUs > 900000 && c.fragmentUs < 1100000, qPrintable(QString::number(c.fragmentUs)));
            QVERIFY(std::llabs(c.statedUs - c.heldUs) < 1000);
        }
    }

    // Killed once about 10 s are on disk: everything the writer had put on disk before the kill
    // stays playable (every picture in it decodes, the sound is there), fragments reach the disk
    // as they are complete, key frames come every second (no interval set), and finishing it
    // afterwards makes its header state the length. The kill waits for the file, not for a time.
    void killedRecordingPlays()
    {
        if (!Peers::pulse())
            QSKIP("needs the private PulseAudio of scripts/with-peers.sh (PEERS pulse)");
        const QString file = dir.filePath("killed.mp4");
        ChildHandle child;
        QVERIFY(child.startChildCase("recordUntilKilled", dir.path(),
                                     { "QUORVEX_CAMERA=" + camera("ball"), "RECORD_FILE=" + file }));
        QVERIFY2(child.waitForOutput("RECORDING", 20000), child.result().out + child.result().err);
        QElapsedTimer recording;
        recording.start();
        // Ten complete fragments (a second each) on disk; a writer that kept them in memory never
        // gets there.
        QTRY_VERIFY_WITH_TIMEOUT(completeFragments(file) >= 10, 60000);
        // What is on disk right before the kill, finished on a copy: the least the killed file holds.
        const QString before = dir.filePath("before-kill.mp4");
        QFile::remove(before);
        QVERIFY(writeAll(before, readAll(file)));
        child.kill(SIGKILL);
        const double killedAt = recording.elapsed() / 1000.0;
        QVERIFY(child.waitForExit(30000));
        QCOMPARE(child.result().termSignal, SIGKILL);
        QVERIFY(XRecordFile::FinishRecordingFile(before.toStdString()).ok);
        const MediaFacts least = readMedia(before, ReadOptions { false, 0, -1, 5000000 });
        QVERIFY2(least.opened, qPrintable(least.error));

        // Readable as the kill left it, unless the kill fell inside a fragment's index (a partial
        // moof, which libavformat refuses until the finishing step cuts it off).
        const std::vector<TopBox> boxes = topBoxes(readAll(file));
        const bool inMoof = !boxes.empty() && boxes.back().type == "moof";
        MediaFacts f = readMedia(file);
        QVERIFY2(f.opened || inMoof, qPrintable(f.error));
        const XRecordFile::Finish done = XRecordFile::FinishRecordingFile(file.toStdString());
        QVERIFY2(done.ok, done.error.c_str());
        if (!f.opened)
            f = readMedia(file);
        QVERIFY2(f.opened, qPrintable(f.error));
        const QString facts = QString("killed after %1 s; on disk before: video to %2 s; video ends %3 s, %4 pictures, "
                                      "%5 key frames, audio ends %6 s")
                                  .arg(killedAt)
                                  .arg(least.videoEndSec)
                                  .arg(f.videoEndSec)
                                  .arg(f.videoPackets)
                                  .arg(f.keyFrames)
                                  .arg(f.audioEndSec);
        qInfo().noquote() << facts;
        QCOMPARE(f.comment, QString::fromUtf8(kComment));
        QVERIFY2(least.videoEndSec >= 9, qPrintable(facts));
        QVERIFY2(f.videoEndSec >= least.videoEndSec - 0.001, qPrintable(facts));
        // Never more than was recorded (times come from the capture clock).
        QVERIFY2(f.videoEndSec <= killedAt + 3, qPrintable(facts));
        QVERIFY2(f.audioEndSec > least.videoEndSec - 2, qPrintable(facts));
        QCOMPARE(f.decodedVideoFrames, f.videoPackets);
        QVERIFY2(f.audioRms > 1000, qPrintable(QString::number(f.audioRms)));
        QVERIFY2(std::abs(f.keyFrames - int(f.videoEndSec)) <= 1, qPrintable(facts));

        MediaFacts g = readMedia(file, ReadOptions { false, 0, -1, 5000000 });
        QVERIFY2(g.opened, qPrintable(g.error));
        const double header = movieHeaderSeconds(file);
        QVERIFY2(std::fabs(header - g.durationSec) < 0.01,
                 qPrintable(QString("header %1 s, streams %2 s").arg(header).arg(g.durationSec)));
        const XRecordFile::Header h = XRecordFile::ReadHeader(file.toStdString());
        QVERIFY(h.ok && h.fragmented);
        QCOMPARE(h.durationUs / 1000, done.durationUs / 1000);
    }

    // The save volume fills mid-recording: the engine reports the write failure (204), the
    // recording is stopped, and the file keeps everything up to its last complete fragment, with
    // its length in the header.
    void fullDiskLeavesPlayableFile()
    {
        if (!Peers::pulse())
            QSKIP("needs the private PulseAudio of scripts/with-peers.sh (PEERS pulse)");
        const QString mountPoint = dir.filePath("volume");
        QVERIFY(QDir().mkpath(mountPoint));
        const QString out = dir.filePath("full-copy.mp4");
        const ChildResult r = runChildCase("recordOntoFullDisk", dir.path(),
                                           { "QUORVEX_CAMERA=" + camera("snow"), "RECORD_DIR=" + mountPoint,
                                             "RECORD_OUT=" + out },
                                           45000);
        if (r.exitCode == kNoNamespace)
            QSKIP(qPrintable("no private mount namespace here: " + r.out.trimmed()));
        QVERIFY2(r.exitCode == 0, r.out + r.err.right(3000));
        // The file opened (202), a write failed (204, reported once), the file was closed (203).
        const int at = r.out.indexOf("CODES ");
        QVERIFY2(at >= 0, r.out);
        const QStringList codes = QString::fromLatin1(r.out.mid(at + 6)).section('\n', 0, 0).split(',');
        QVERIFY2(codes.count("204") == 1 && codes.indexOf("202") < codes.indexOf("204")
                     && codes.indexOf("204") < codes.indexOf("203") && codes.indexOf("202") >= 0,
                 r.out);

        MediaFacts f = readMedia(out);
        QVERIFY2(f.opened, qPrintable(f.error));
        const QString facts = QString("%1 bytes; video ends %2 s, %3 pictures; header %4 s, streams %5 s")
                                  .arg(QFileInfo(out).size())
                                  .arg(f.videoEndSec)
                                  .arg(f.videoPackets)
                                  .arg(movieHeaderSeconds(out))
                                  .arg(f.durationSec);
        qInfo().noquote() << facts;
        QCOMPARE(f.comment, QString::fromUtf8(kComment));
        QVERIFY2(f.videoEndSec > 1.5, qPrintable(facts));
        QCOMPARE(f.decodedVideoFrames, f.videoPackets);
        QVERIFY2(std::fabs(movieHeaderSeconds(out) - f.durationSec) < 0.01, qPrintable(facts));
    }
};

QUORVEX_TEST_MAIN(TestRecordFile)
#include "tst_recordfile.moc"
