// A recording that never reaches its normal stop stays playable: the engine recording in a child
// process killed with SIGKILL, and a save volume that fills up mid-recording (a small tmpfs in a
// private mount namespace of the child). Camera: GStreamer's videotestsrc; microphone: the private
// PulseAudio of with-peers.sh. Also the finishing step on damaged files, the header reader on
// damaged headers, and what the walk finds files of every layout the import takes to hold, crafted
// ones among them (files made by the ffmpeg program, in the recording layout and the others).

#include "XController.h"
#include "XRecordFile.h"
#include "childprocess.h"
#include "ffmpegfiles.h"
#include "mp4boxes.h"
#include "mp4craft.h"
#include "peers.h"
#include "testrecording.h"
#include "tst_mux_reader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <climits>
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

// An MP4 of `seconds` made by the ffmpeg program, pictures (a key frame a second) and sound, with
// the comment tag, written with `muxer` (the mp4 muxer's options). False when ffmpeg or libx264 is
// missing.
bool makeMp4(const QString &path, int seconds, const QStringList &muxer)
{
    return makeFfmpegFile(path, seconds,
                          QStringList { "-g", "25", "-c:a", "aac", "-metadata", QString("comment=") + QString::fromUtf8(kComment) }
                              + muxer);
}

// A recording in the recorder's layout (its muxer options), a fragment per second.
bool makeRecording(const QString &path, int seconds)
{
    return makeMp4(path, seconds, muxerArgs(XRecordFile::MuxerOptions(true)));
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
        const qint64 size = be32(d, pos);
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

// The traf of track `track` in the moof at `moof` (-1 when it has none): tfhd, version and flags,
// then the track id.
qint64 trafOf(const QByteArray &d, qint64 moof, quint32 track)
{
    for (qint64 traf : boxesUnder(d, moof, { "traf" }))
        for (qint64 tfhd : boxesUnder(d, traf, { "tfhd" }))
            if (be32(d, tfhd + 12) == track)
                return traf;
    return -1;
}

// The pictures (the first track, counted in microseconds from here on) of the fragment at `moof`
// made to start at decode time 0 and to last 2281422937 samples of 4042815511 us: exactly 2^63 - 1
// us. The runs with durations of their own last nothing; the first without takes them all. False
// when the fragment is not as the recorder's writer leaves it (a default duration right after the
// track id, a 64-bit decode time).
bool lastForever(QByteArray &d, qint64 moof)
{
    const qint64 traf = trafOf(d, moof, 1);
    const qint64 tfhd = boxesUnder(d, traf, { "tfhd" }).value(0, -1);
    const qint64 tfdt = boxesUnder(d, traf, { "tfdt" }).value(0, -1);
    if (traf < 0 || tfhd < 0 || tfdt < 0 || (be32(d, tfhd + 8) & 0x0b) != 0x08 || d.at(int(tfdt) + 8) != 1)
        return false;
    putBe32(d, childBox(d, { "trak", "mdia", "mdhd" }) + 20, 1000000);
    putBe32(d, tfhd + 16, 4042815511u);
    putBe64(d, tfdt + 12, 0);
    quint32 samples = 2281422937u;
    for (qint64 trun : boxesUnder(d, traf, { "trun" })) {
        if (be32(d, trun + 8) & 0x100) {
            putBe32(d, trun + 24, 0);
        } else {
            putBe32(d, trun + 12, samples);
            samples = 0;
        }
    }
    return samples == 0;
}

// Cues at 0.5-2 s, 3-4.5 s and 6-9.5 s; one cue over 10 s.
const char kCues[] = "1\n00:00:00,500 --> 00:00:02,000\nOne\n\n2\n00:00:03,000 --> 00:00:04,500\nTwo\n\n"
                     "3\n00:00:06,000 --> 00:00:09,500\nThree\n";
const char kWholeCue[] = "1\n00:00:00,000 --> 00:00:10,000\nAll\n";

// A recording in the recorder's layout with a subtitle track (mov_text) of the SubRip text `srt`.
bool makeSubtitledRecording(const QString &path, int seconds, const char *srt)
{
    return makeFfmpegFileWithSubtitles(path, seconds, srt,
                                       QStringList { "-g", "25", "-c:a", "aac", "-metadata",
                                                     QString("comment=") + QString::fromUtf8(kComment) }
                                           + muxerArgs(XRecordFile::MuxerOptions(true)));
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
    QByteArray finished10; // 10 s in the recording layout, finished
    QByteArray plain;     // 10 s, a plain MP4 with its header first (+faststart)
    QByteArray plainLast; // the same with its header behind the data (what most writers leave)
    QByteArray hybrid;    // 10 s, a moov holding the first fragment's samples, then fragments
    QByteArray subtitled; // 10 s in the recording layout with a subtitle track of three cues (kCues)
    QByteArray wholeCue;  // the same with one cue over the whole 10 s
    QByteArray dashed;    // 10 s, an index box (sidx) before each fragment (+dash)
    QByteArray plainSubtitled; // 4 s, a plain MP4 (+faststart) with a subtitle cue over 10 s
    QByteArray hybridSubtitled; // the same as a moov with samples, then fragments (+frag_keyframe)

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("fixture.mp4");
        if (makeRecording(path, 6)) {
            recording = readAll(path);
            QVERIFY(XRecordFile::FinishRecordingFile(path.toStdString()).ok);
            finished = readAll(path);
            const QString other = dir.filePath("other.mp4");
            QVERIFY(makeRecording(other, 10));
            QVERIFY(XRecordFile::FinishRecordingFile(other.toStdString()).ok);
            finished10 = readAll(other);
            QVERIFY(makeMp4(other, 10, { "-movflags", "+faststart" }));
            plain = readAll(other);
            QVERIFY(makeMp4(other, 10, {}));
            plainLast = readAll(other);
            QVERIFY(nthBox(plainLast, "moov", 0).pos > nthBox(plainLast, "mdat", 0).pos);
            QVERIFY(makeMp4(other, 10, { "-movflags", "+frag_keyframe" }));
            hybrid = readAll(other);
            QVERIFY(makeSubtitledRecording(other, 10, kCues));
            subtitled = readAll(other);
            QVERIFY(makeSubtitledRecording(other, 10, kWholeCue));
            wholeCue = readAll(other);
            QVERIFY(makeMp4(other, 10, { "-movflags", "+dash" }));
            dashed = readAll(other);
            QVERIFY(makeFfmpegFileWithSubtitles(other, 4, kWholeCue, { "-g", "25", "-c:a", "aac", "-movflags", "+faststart" }));
            plainSubtitled = readAll(other);
            QVERIFY(makeFfmpegFileWithSubtitles(other, 4, kWholeCue, { "-g", "25", "-c:a", "aac", "-movflags", "+frag_keyframe" }));
            hybridSubtitled = readAll(other);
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
        // A 64-bit size of 0 is too small, not "up to the end of the file" (a 32-bit 0).
        QTest::newRow("last mdat 64-bit size 0") << "last mdat large 0" << true;
        QTest::newRow("last mdat 64-bit size 0, type zeroed") << "last mdat large 0 untyped" << true;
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
        } else if (change.startsWith("last mdat large 0")) {
            const TopBox last = nthBox(d, "mdat", 5);
            putBe32(d, last.pos, 1);
            putBe64(d, last.pos + 8, 0);
            if (change.endsWith("untyped"))
                putBe32(d, last.pos + 4, 0);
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
        QTest::newRow("trak with a 64-bit size") << "wide moov/trak" << true << true << true << true;
        QTest::newRow("udta with a 64-bit size") << "wide moov/udta" << true << true << true << true;
        QTest::newRow("the comment's list with a 64-bit size") << "wide moov/udta/meta/ilst" << true << true << true << true;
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
        } else if (what == "wide") {
            QVERIFY(widenMp4Box(d, mp4BoxAt(d, value.toLatin1().split('/'))));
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
        // Holds what it states within its one fragment, however long that is: the lengths are
        // compared without adding to them.
        QTest::newRow("one fragment lasting 2^63-1 us") << "first forever" << true << false << true << 1 << false;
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
        } else if (change == "first forever") {
            const TopBox mdat = nthBox(d, "mdat", 0);
            d.truncate(int(mdat.pos + mdat.size));
            QVERIFY(lastForever(d, nthBox(d, "moof", 0).pos));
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
        if (change == "first forever")
            QCOMPARE(c.heldUs, LLONG_MAX);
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

    // What a file holds, in every layout the import takes, judged by what lies in the file and not
    // by what its header says: a plain MP4 by its sample tables, a moov with samples ahead of
    // fragments by both, the recorder's fragments by decode times that run on from one fragment to
    // the next. Crafted fields that do not fit their box, and sums of ticks past 64 bits, are
    // damage, never a read outside the box or a wrapped length. Finishing changes no file but an
    // intact one of the recorder's layout, and states the length it holds.
    void contentsOfEveryLayout_data()
    {
        using L = XRecordFile::Contents::Layout;
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("layout");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("damage"); // what the error names; empty: not damaged
        QTest::addColumn<bool>("empty");
        QTest::addColumn<double>("heldSec"); // what it holds (within 0.1 s); below 0: not checked
        QTest::addColumn<double>("startSec"); // its first sample's decode time
        const int plain = int(L::Plain), hybrid = int(L::Hybrid), ours = int(L::Fragmented);

        QTest::newRow("plain, whole") << "plain" << "" << plain << true << "" << false << 10.0 << 0.0;
        QTest::newRow("plain, cut at half")
            << "plain" << "cut half" << plain << false << "its samples run to byte" << false << -1.0 << 0.0;
        QTest::newRow("plain, header only") << "plain" << "cut after moov" << plain << true << "" << true << 0.0 << 0.0;
        QTest::newRow("plain, header behind the data: whole")
            << "plainLast" << "" << plain << true << "" << false << 10.0 << 0.0;
        QTest::newRow("plain, header behind the data: data taken out of its middle")
            << "plainLast" << "take out of mdat" << plain << false << "its samples run to byte" << false << -1.0 << 0.0;
        // Cut anywhere, its header is gone: no layout to judge (what libavformat reads decides).
        QTest::newRow("plain, header behind the data: cut at half")
            << "plainLast" << "cut half" << int(L::None) << false << "" << false << -1.0 << 0.0;
        QTest::newRow("moov with samples, then fragments: whole")
            << "hybrid" << "" << hybrid << true << "" << false << 10.0 << 0.0;
        QTest::newRow("moov with samples, then fragments: cut in the moov's data")
            << "hybrid" << "cut first mdat" << hybrid << false << "the header's samples run to byte" << false << -1.0
            << 0.0;
        QTest::newRow("moov with samples, then fragments: cut at half")
            << "hybrid" << "cut half" << hybrid << false << "cut inside a fragment" << false << -1.0 << 0.0;
        QTest::newRow("moov with samples, then fragments: header only")
            << "hybrid" << "cut after moov" << hybrid << true << "" << true << 0.0 << 0.0;
        QTest::newRow("fragments from decode time 1000 s")
            << "recording" << "start 1000" << ours << true << "" << false << 6.0 << 1000.0;
        QTest::newRow("fragments without decode times (older writers)")
            << "finished" << "no tfdt" << ours << true << "" << false << 6.0 << 0.0;
        QTest::newRow("six of ten fragments taken out of the middle")
            << "finished10" << "take out 2-7" << ours << false << "goes on at tick" << false << -1.0 << 0.0;
        QTest::newRow("one fragment taken out of the middle")
            << "finished" << "take out 3" << ours << false << "goes on at tick" << false << -1.0 << 0.0;
        // A writer that stamps decode times from the capture clock: after a camera stall the
        // pictures of every later fragment start a little late (or, catching up, early). Less than
        // half a fragment (a second here) is no fragment missing.
        QTest::newRow("pictures from the 3rd fragment on 10 ms late")
            << "finished" << "pictures late 10" << ours << true << "" << false << 6.0 << 0.0;
        QTest::newRow("pictures from the 3rd fragment on 10 ms early")
            << "finished" << "pictures late -10" << ours << true << "" << false << 6.0 << 0.0;
        QTest::newRow("pictures from the 3rd fragment on 450 ms late")
            << "finished" << "pictures late 450" << ours << true << "" << false << 6.45 << 0.0;
        QTest::newRow("pictures from the 3rd fragment on 550 ms late")
            << "finished" << "pictures late 550" << ours << false << "goes on at tick" << false << -1.0 << 0.0;
        QTest::newRow("pictures from the 3rd fragment on 550 ms early")
            << "finished" << "pictures late -550" << ours << false << "goes on at tick" << false << -1.0 << 0.0;
        QTest::newRow("trun naming fields its box has not, 3 samples")
            << "finished" << "trun fields 3" << ours << false << "a track run whose fields or samples lie outside"
            << false << -1.0 << 0.0;
        QTest::newRow("trun naming fields its box has not, 2^31 samples")
            << "finished" << "trun fields 2147483648" << ours << false
            << "a track run whose fields or samples lie outside" << false << -1.0 << 0.0;
        QTest::newRow("last fragment back at 0, lasting 2^63-1 us")
            << "finished" << "endless" << ours << false << "goes on at tick" << false << -1.0 << 0.0;
        QTest::newRow("a fragment's durations summing to 2^64 ticks")
            << "finished" << "ticks 2^64" << ours << false << "more than 2^64 ticks" << false << -1.0 << 0.0;
        QTest::newRow("the fragments' defaults running past their box")
            << "finished" << "trex size" << ours << false << "defaults (trex) do not fit" << false << -1.0 << 0.0;
        QTest::newRow("the fragments' defaults without their size and flags")
            << "finished" << "trex short" << ours << false << "defaults (trex) do not fit" << false << -1.0 << 0.0;
        QTest::newRow("a track fragment header naming a default duration it has no room for")
            << "finished" << "tfhd short" << ours << false << "a track fragment header shorter than its fields" << false
            << -1.0 << 0.0;
        // Text, data and timecode tracks are no recording: without pictures or sound a file holds
        // none, whatever its other tracks last.
        QTest::newRow("subtitles alone (the pictures' and sound's tracks made data)")
            << "subtitled" << "no media" << ours << true << "" << true << 0.0 << 0.0;
        QTest::newRow("plain, a subtitle cue running on past its pictures")
            << "plainSubtitled" << "" << plain << true << "" << false << 4.0 << 0.0;
        QTest::newRow("plain, subtitles alone (the pictures' and sound's tracks made data)")
            << "plainSubtitled" << "no media" << plain << true << "" << true << 0.0 << 0.0;
        QTest::newRow("moov with samples, then fragments: a subtitle cue running on past the pictures")
            << "hybridSubtitled" << "" << hybrid << true << "" << false << 4.0 << 0.0;
        QTest::newRow("moov with samples, then fragments: subtitles alone")
            << "hybridSubtitled" << "no media" << hybrid << true << "" << true << 0.0 << 0.0;
        // Boxes written with a 64-bit size (legal at every level; libavformat plays them), each file
        // otherwise as it was (its sizes and offsets moved with the 8 bytes).
        const struct
        {
            const char *source, *box;
            int layout;
            double seconds;
        } wide[] = { { "finished", "moov", ours, 6.0 },
                     { "finished", "moov/trak", ours, 6.0 },
                     { "finished", "moov/trak/mdia", ours, 6.0 },
                     { "finished", "moov/trak/mdia/minf/stbl", ours, 6.0 },
                     { "finished", "moov/mvex", ours, 6.0 },
                     { "finished", "moov/mvex/trex", ours, 6.0 },
                     { "finished", "moov/udta", ours, 6.0 },
                     { "finished", "moof", ours, 6.0 },
                     { "finished", "moof/traf", ours, 6.0 },
                     { "finished", "moof/traf/tfhd", ours, 6.0 },
                     { "finished", "moof/traf/trun", ours, 6.0 },
                     { "finished", "mdat", ours, 6.0 },
                     { "recording", "moov/trak", ours, 6.0 },
                     { "hybrid", "moov/trak", hybrid, 10.0 },
                     { "hybrid", "moov/trak/mdia/minf/stbl/stco", hybrid, 10.0 },
                     { "hybrid", "moof/traf", hybrid, 10.0 },
                     { "plain", "moov/trak", plain, 10.0 } };
        for (const auto &w : wide)
            QTest::addRow("%s, %s with a 64-bit size", w.source, w.box)
                << w.source << QString("wide ") + w.box << w.layout << true << "" << false << w.seconds << 0.0;
    }

    void contentsOfEveryLayout()
    {
        using L = XRecordFile::Contents::Layout;
        QFETCH(QString, source);
        QFETCH(QString, change);
        QFETCH(int, layout);
        QFETCH(bool, ok);
        QFETCH(QString, damage);
        QFETCH(bool, empty);
        QFETCH(double, heldSec);
        QFETCH(double, startSec);
        if (finished.isEmpty())
            QSKIP("ffmpeg with libx264 is not available");
        QByteArray d = source == "plain"        ? plain
            : source == "plainLast"             ? plainLast
            : source == "hybrid"                ? hybrid
            : source == "finished10"            ? finished10
            : source == "recording"             ? recording
            : source == "subtitled"             ? subtitled
            : source == "plainSubtitled"        ? plainSubtitled
            : source == "hybridSubtitled"       ? hybridSubtitled
                                                : finished;
        const QString what = change.section(' ', 0, -2), value = change.section(' ', -1);
        const quint32 video = 1; // the first track: pictures
        const qint64 lastMoof = nthBox(d, "moof", 5).pos;
        if (change == "cut half") {
            d.truncate(d.size() / 2);
        } else if (change == "cut after moov") {
            const TopBox moov = nthBox(d, "moov", 0);
            d.truncate(int(moov.pos + moov.size));
        } else if (change == "no tfdt") {
            // Every decode time box made padding (sizes and offsets stay): each fragment runs on
            // from the one before.
            int made = 0;
            for (const TopBox &moof : topBoxes(d))
                if (moof.type == "moof")
                    for (qint64 tfdt : boxesUnder(d, moof.pos, { "traf", "tfdt" }))
                        made += (d.replace(int(tfdt) + 4, 4, "free"), 1);
            QVERIFY(made >= 12);
        } else if (change == "take out of mdat") {
            // 40000 bytes of the media data gone, its box's size made to fit: the tables behind it
            // point past the end of the file.
            const TopBox mdat = nthBox(d, "mdat", 0);
            QVERIFY(mdat.size > 80000);
            d.remove(int(mdat.pos + mdat.size / 2), 40000);
            putBe32(d, mdat.pos, quint32(mdat.size - 40000));
        } else if (change == "cut first mdat") {
            const TopBox mdat = nthBox(d, "mdat", 0);
            QVERIFY(mdat.pos < nthBox(d, "moof", 0).pos);
            d.truncate(int(mdat.pos + mdat.size / 2));
        } else if (change == "start 1000") {
            shiftDecodeTimes(d, 1000 * 1000000LL);
        } else if (change == "take out 3") {
            const qint64 from = nthBox(d, "moof", 3).pos, to = nthBox(d, "moof", 4).pos;
            QVERIFY(from > 0 && to > from);
            d.remove(int(from), int(to - from));
        } else if (what == "pictures late") {
            shiftDecodeTimes(d, value.toLongLong() * 1000, 2, video);
        } else if (change == "trex short") {
            // A trex of 32 bytes made one of 24 (up to the default duration), a free box behind it.
            const int trex = childBox(d, { "mvex", "trex" });
            QVERIFY(trex > 0);
            QCOMPARE(be32(d, trex), 32u);
            putBe32(d, trex, 24);
            putBe32(d, trex + 24, 8);
            d.replace(trex + 28, 4, "free");
        } else if (change == "tfhd short") {
            // The last fragment's tfhd names a default duration (and more) but keeps only its track
            // id; the rest of its bytes are a free box.
            const qint64 tfhd = boxesUnder(d, trafOf(d, lastMoof, video), { "tfhd" }).value(0);
            const quint32 size = be32(d, tfhd);
            QCOMPARE(be32(d, tfhd + 8) & 0x0b, 0x08u);
            QVERIFY(size >= 28);
            putBe32(d, tfhd, 16);
            putBe32(d, tfhd + 16, size - 16);
            d.replace(int(tfhd) + 20, 4, "free");
            d.replace(int(tfhd) + 24, int(size) - 24, QByteArray(int(size) - 24, '\0'));
        } else if (change == "no media") {
            int made = 0;
            for (qint64 hdlr : boxesUnder(d, nthBox(d, "moov", 0).pos, { "trak", "mdia", "hdlr" }))
                if (d.mid(int(hdlr) + 16, 4) == "vide" || d.mid(int(hdlr) + 16, 4) == "soun")
                    made += (d.replace(int(hdlr) + 16, 4, "meta"), 1);
            QCOMPARE(made, 2);
        } else if (change == "take out 2-7") {
            // Fragments 3 to 8 go (their data offsets count from their own moof: the rest reads on).
            const qint64 from = nthBox(d, "moof", 2).pos, to = nthBox(d, "moof", 8).pos;
            QVERIFY(from > 0 && to > from);
            d.remove(int(from), int(to - from));
        } else if (what == "trun fields") {
            // A trun (of 24 bytes or more) made one of 16 that asks for the data offset, the first
            // sample's flags and a duration per sample, with a free box behind it in the rest of its
            // bytes: those fields lie outside it.
            const qint64 trun = boxesUnder(d, trafOf(d, lastMoof, video), { "trun" }).value(1, -1);
            QVERIFY(trun > 0);
            const quint32 size = be32(d, trun);
            QVERIFY(size >= 24);
            putBe32(d, trun, 16);
            putBe32(d, trun + 8, 0x105);
            putBe32(d, trun + 12, quint32(value.toULongLong()));
            putBe32(d, trun + 16, size - 16);
            d.replace(int(trun) + 20, 4, "free");
            d.replace(int(trun) + 24, int(size) - 24, QByteArray(int(size) - 24, '\0'));
        } else if (change == "endless") {
            // The last fragment's pictures go back to decode time 0 and last 2^63 - 1 us.
            QVERIFY(lastForever(d, lastMoof));
        } else if (what == "wide") {
            QVERIFY(widenMp4Box(d, mp4BoxAt(d, value.toLatin1().split('/'))));
        } else if (change == "trex size") {
            const int trex = childBox(d, { "mvex", "trex" });
            QVERIFY(trex > 0);
            putBe32(d, trex, be32(d, trex) + 8);
        } else if (change == "ticks 2^64") {
            // Four runs of 2^31 samples of the default duration 2^31 ticks: 2^64 ticks together.
            const qint64 traf = trafOf(d, lastMoof, video);
            const qint64 tfhd = boxesUnder(d, traf, { "tfhd" }).value(0);
            QCOMPARE(be32(d, tfhd + 8) & 0x0b, 0x08u);
            putBe32(d, tfhd + 16, 0x80000000u);
            const QList<qint64> runs = boxesUnder(d, traf, { "trun" });
            QVERIFY(runs.size() >= 4);
            for (int i = 0; i < 4; ++i) {
                putBe32(d, runs[i] + 8, 0x5); // data offset and the first sample's flags only
                putBe32(d, runs[i] + 12, 0x80000000u);
            }
        }
        const QString path = dir.filePath("layout.mp4");
        QVERIFY(writeAll(path, d));
        const XRecordFile::Contents c = XRecordFile::ReadContents(path.toStdString());
        QVERIFY(readAll(path) == d); // read only
        const QString said = QString::fromStdString(c.error);
        QCOMPARE(int(c.layout), layout);
        QCOMPARE(c.fragmented, layout == int(L::Fragmented));
        const bool damaged = !damage.isEmpty();
        QVERIFY2(c.ok == ok && c.damaged == damaged, qPrintable(said));
        QVERIFY2(said.contains(damage), qPrintable(said));
        QCOMPARE(c.empty, empty);
        if (ok && heldSec >= 0)
            QVERIFY2(std::fabs(c.heldUs / 1e6 - heldSec) < 0.1, qPrintable(QString::number(c.heldUs)));
        if (ok)
            QVERIFY2(std::fabs(c.startUs / 1e6 - startSec) < 0.01, qPrintable(QString::number(c.startUs)));
        // The header reader sees the recorder's layout only where it is (a plain or hybrid file's
        // facts are libavformat's).
        QCOMPARE(XRecordFile::ReadHeader(path.toStdString()).fragmented, layout == int(L::Fragmented));
        if (what == "wide" && value != "moof") {
            // As a player reads it: every picture there, and decoded, for the length judged. (Not
            // with a moof of a 64-bit size: libavformat counts a fragment's data offsets from 8
            // bytes before the moof's payload, whatever its header's size.)
            const MediaFacts f = readMedia(path);
            QVERIFY2(f.opened, qPrintable(f.error));
            QVERIFY(f.videoPackets > 0);
            QCOMPARE(f.decodedVideoFrames, f.videoPackets);
            QVERIFY2(std::fabs(f.videoEndSec - heldSec) < 0.1, qPrintable(QString::number(f.videoEndSec)));
        }

        // Finishing: only an intact file of the recorder's layout is changed, and then it states
        // the length its fragments hold.
        const XRecordFile::Finish done = XRecordFile::FinishRecordingFile(path.toStdString());
        if (layout != int(L::Fragmented) || damaged || empty) {
            QVERIFY(!done.ok);
            QCOMPARE(done.damaged, damaged && layout == int(L::Fragmented)); // else: not of its layout
            QVERIFY(readAll(path) == d);
            return;
        }
        QVERIFY2(done.ok, done.error.c_str());
        const XRecordFile::Header h = XRecordFile::ReadHeader(path.toStdString());
        QVERIFY2(std::llabs(h.durationUs - c.heldUs) < 1000, qPrintable(QString::number(h.durationUs)));
        QVERIFY(XRecordFile::ReadContents(path.toStdString()).holdsStated());
    }

    // A recording lasts as long as its pictures and sound: a subtitle cue running on past them
    // makes it no longer, and an index box (sidx) that announces fragments cut off since adds
    // nothing either. Cut, the finishing states what the complete fragments' pictures and sound
    // hold, as libavformat reads their packets, and the walk then finds that length held, as the
    // header reader does. File facts, compared within a few frames.
    void finishedLengthIsWhatPicturesAndSoundHold_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("change");
        QTest::newRow("subtitles, cut at a quarter") << "subtitled" << "cut quarter";
        QTest::newRow("one cue over the whole file, cut at a quarter") << "wholeCue" << "cut quarter";
        QTest::newRow("one cue over the whole file, whole") << "wholeCue" << "";
        QTest::newRow("an index box before each fragment, cut at a quarter") << "dashed" << "cut quarter";
        QTest::newRow("an index box before each fragment, cut before the last moof") << "dashed" << "cut last moof";
    }

    void finishedLengthIsWhatPicturesAndSoundHold()
    {
        QFETCH(QString, source);
        QFETCH(QString, change);
        if (finished.isEmpty())
            QSKIP("ffmpeg with libx264 is not available");
        QByteArray d = source == "subtitled" ? subtitled : source == "wholeCue" ? wholeCue : dashed;
        if (change == "cut quarter") {
            d.truncate(d.size() / 4);
        } else if (change == "cut last moof") {
            // Killed after the last fragment's index boxes, before its moof: they announce it.
            qint64 last = -1;
            for (const TopBox &b : topBoxes(d))
                if (b.type == "moof")
                    last = b.pos;
            QVERIFY(last > 0 && d.mid(int(last) - 48, 4) == "sidx");
            d.truncate(int(last));
        }
        const QString path = dir.filePath("lengths.mp4");
        QVERIFY(writeAll(path, d));
        const XRecordFile::Contents c = XRecordFile::ReadContents(path.toStdString());
        QVERIFY2(c.ok && c.fragmented && !c.empty, c.error.c_str());
        const XRecordFile::Finish done = XRecordFile::FinishRecordingFile(path.toStdString());
        QVERIFY2(done.ok, done.error.c_str());

        // The pictures' and sound's packets of the finished file, from time 0 (where they start).
        const MediaFacts f = readMedia(path, ReadOptions { false, 0, -1, 5000000 });
        QVERIFY2(f.opened, qPrintable(f.error));
        const double held = std::max(f.videoEndSec, f.audioEndSec);
        const XRecordFile::Contents after = XRecordFile::ReadContents(path.toStdString());
        const QString facts = QString("packets end at %1 s; walk before %2 s, finished %3 s, stated %4 s, walk after %5 s")
                                  .arg(held)
                                  .arg(c.heldUs / 1e6)
                                  .arg(done.durationUs / 1e6)
                                  .arg(after.statedUs / 1e6)
                                  .arg(after.heldUs / 1e6);
        QVERIFY2(std::fabs(c.heldUs / 1e6 - held) < 0.05, qPrintable(facts));
        QVERIFY2(std::fabs(after.statedUs / 1e6 - held) < 0.05, qPrintable(facts));
        QCOMPARE(after.statedUs / 1000, done.durationUs / 1000);
        QVERIFY2(after.ok && after.holdsStated() && after.tailBytes == 0, qPrintable(facts));
        // Read from its header alone too (behind which index boxes may stand before the first moof).
        QCOMPARE(XRecordFile::ReadHeader(path.toStdString()).durationUs, after.statedUs);
        if (source != "dashed" && change == "cut quarter") {
            // As a finishing that counted the subtitles left it: the movie header states 10 s, the
            // pictures' and sound's own headers what they hold. Those are the length stated.
            QByteArray e = readAll(path);
            const int mvhd = childBox(e, { "mvhd" });
            QVERIFY(mvhd > 0 && e.at(mvhd + 8) == 0);
            putBe32(e, mvhd + 24, 10 * be32(e, mvhd + 20));
            QVERIFY(writeAll(path, e));
            const XRecordFile::Contents older = XRecordFile::ReadContents(path.toStdString());
            QCOMPARE(older.statedUs, after.statedUs);
            QVERIFY(older.holdsStated());
            QCOMPARE(XRecordFile::ReadHeader(path.toStdString()).durationUs, after.statedUs);
        }
    }

    // A stop ends a walk at its next step: no box is read after the one during which it was set,
    // and the walk reports "stopped", which is no damage; a finishing stopped in its walk leaves
    // the file as it was. The stop is set by the walk's own box reads, so it lands inside the walk.
    void stopEndsTheWalk_data()
    {
        QTest::addColumn<QString>("walk");
        QTest::addColumn<int>("stopAt"); // the box read during which the stop is set; 0: before the walk
        for (const char *walk : { "contents", "layout", "finish" }) {
            QTest::addRow("%s, stopped before", walk) << walk << 0;
            QTest::addRow("%s, stopped at the first box", walk) << walk << 1;
            QTest::addRow("%s, stopped at the 6th box", walk) << walk << 6;
            QTest::addRow("%s, stopped at the last box", walk) << walk << -1;
        }
    }

    void stopEndsTheWalk()
    {
        QFETCH(QString, walk);
        QFETCH(int, stopAt);
        if (recording.isEmpty())
            QSKIP("ffmpeg with libx264 is not available");
        // Killed inside its last fragment: the walk ends at a box running past the end of the file.
        const QByteArray d = recording.left(int(nthBox(recording, "mdat", 5).pos + 100));
        const QString path = dir.filePath("stopped.mp4");
        QVERIFY(writeAll(path, d));
        long long boxes = 0;
        XRecordFile::SetBoxReadHook([&boxes](long long reads) { boxes = reads; });
        QVERIFY(XRecordFile::ReadContents(path.toStdString()).ok);
        QVERIFY(boxes > 6);
        if (stopAt < 0)
            stopAt = int(boxes);

        std::atomic<bool> stop { stopAt == 0 };
        long long last = 0;
        XRecordFile::SetBoxReadHook([&](long long reads) {
            last = reads;
            if (reads == stopAt)
                stop = true;
        });
        std::string error;
        bool damaged = false;
        if (walk == "contents") {
            const XRecordFile::Contents c = XRecordFile::ReadContents(path.toStdString(), &stop);
            QVERIFY(!c.ok);
            damaged = c.damaged;
            error = c.error;
        } else if (walk == "layout") {
            error = XRecordFile::LayoutFault(path.toStdString(), &stop);
        } else {
            const XRecordFile::Finish done = XRecordFile::FinishRecordingFile(path.toStdString(), &stop);
            QVERIFY(!done.ok && done.stopped);
            damaged = done.damaged;
            error = done.error;
        }
        XRecordFile::SetBoxReadHook(nullptr);
        QCOMPARE(QString::fromStdString(error), QStringLiteral("stopped"));
        QVERIFY(!damaged);
        QCOMPARE(last, qint64(stopAt));
        QVERIFY(readAll(path) == d);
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
