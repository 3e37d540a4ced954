// Recording facts: size texts, duration and comment read from real MP4 files (made with the ffmpeg
// program at test time), and the fingerprint of the first 2 MiB.

#include "XRecordFile.h"
#include "recorditem.h"
#include "ffmpegfiles.h"
#include "mp4boxes.h"
#include "tempworkdir.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A 2 s MP4 (160x120, H.264) with the given comment tag; none when comment is null. `fragmented`:
// in the recorder's layout, a fragment per key frame behind a header without samples.
bool makeClip(const QString &path, const QString &comment, int seconds = 2, bool fragmented = false)
{
    // The test needs the ffmpeg program on the search path. Without it, makeClip returns false and
    // every caller skips instead of failing.
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        return false;
    // The source is the lavfi test pattern at 10 frames per second, so the clip lasts `seconds`
    // seconds. `-y` lets a later call overwrite a clip that an earlier call wrote at the same
    // path.
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc=size=160x120:rate=10:duration=%1").arg(seconds),
                     QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                     QStringLiteral("ultrafast")};
    // The check is isNull, not isEmpty, so an empty but non-null comment still writes a `comment=`
    // tag with no text.
    if (!comment.isNull())
        args << QStringLiteral("-metadata") << QStringLiteral("comment=") + comment;
    // With `-g 5` at 10 frames per second, a key frame comes every 0.5 s. With frag_keyframe, a 2
    // s clip therefore gets a fragment at each of its key frames. empty_moov leaves the header
    // without samples.
    if (fragmented)
        args << QStringLiteral("-g") << QStringLiteral("5") << QStringLiteral("-movflags")
             << QStringLiteral("+frag_keyframe+empty_moov+default_base_moof");
    args << path;
    QProcess p;
    p.start(ffmpeg, args);
    // Success needs all three: the process finished within 60 s, it exited normally, and its exit
    // code was 0. A crash or a timeout counts as failure.
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}


// Runs calMd5sum through its argument struct and returns what it left in `digest`. An empty result
// is what the tests expect for files that have no fingerprint.
QString md5Of(const QString &path)
{
    QString digest;
    QString url = path;
    // The struct holds pointers to the locals `url` and `digest`, which stay alive until the call
    // returns.
    CheckFuncArgs args;
    args.url = &url;
    args.md5Sum = &digest;
    calMd5sum(&args);
    return digest;
}

} // namespace

// Each `_data` slot feeds the rows of the test slot of the same name.
class TstRecordItem : public QObject
{
    Q_OBJECT
private slots:
    void construction();
    void sizeText_data();
    void sizeText();
    void missingFile();
    void fifoIsNoRecording();
    void playlistIsNoRecording_data();
    void playlistIsNoRecording();
    void duration_data();
    void duration();
    void comment_data();
    void comment();
    void jsonToMap_data();
    void jsonToMap();
    void md5sum_data();
    void md5sum();
};

void TstRecordItem::construction()
{
    TempWorkDir dir;
    // A 1-byte file. Its size is not read at construction, so the size getters still report -1 and
    // an empty text below.
    QVERIFY(dir.write(QStringLiteral("a.mp4"), "x"));
    RecordItem item(QStringLiteral("a.mp4"), dir.path(), QStringLiteral("2024-05-01 10:00:00"));
    QCOMPARE(item.url, dir.path() + QStringLiteral("/a.mp4"));
    QCOMPARE(item.getSize(), qint64(-1));
    QCOMPARE(item.getDuration(), -1);
    QVERIFY(item.getIsAvailable());
    QVERIFY(item.getQsSize().isEmpty());
    QCOMPARE(item.finishTime, QStringLiteral("2024-05-01 10:00:00"));
    // Creation time where the file system keeps one, else the status-change time.
    const QFileInfo info(item.url);
    const QDateTime created = info.birthTime().isValid() ? info.birthTime() : info.metadataChangeTime();
    // The start time is kept in whole seconds: the milliseconds are divided by 1000, which
    // truncates.
    QCOMPARE(item.startTime, created.toMSecsSinceEpoch() / 1000);
}

void TstRecordItem::sizeText_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("text");
    // Below 1 MiB, the text is whole KB with truncating division: 1000/1024 gives 0, 1536/1024
    // gives 1, and 1048575/1024 = 1023.99 gives 1023. From 1048576 bytes the text is MB with two
    // decimals, so 1572864 gives 1.50MB.
    QTest::newRow("0") << qint64(0) << "0KB";
    QTest::newRow("1000") << qint64(1000) << "0KB";
    QTest::newRow("1536") << qint64(1536) << "1KB";
    QTest::newRow("1048575") << qint64(1048575) << "1023KB";
    QTest::newRow("1048576") << qint64(1048576) << "1.00MB";
    QTest::newRow("1.5 MiB") << qint64(1572864) << "1.50MB";
}

void TstRecordItem::sizeText()
{
    QFETCH(qint64, size);
    QFETCH(QString, text);
    TempWorkDir dir;
    // The int cast is enough for these row sizes.
    QVERIFY(dir.write(QStringLiteral("a.mp4"), QByteArray(int(size), 'x')));
    RecordItem item(QStringLiteral("a.mp4"), dir.path(), QString());
    // calFileSize both returns the size and stores it: getSize and getQsSize read the stored value
    // afterwards.
    QCOMPARE(item.calFileSize(), size);
    QCOMPARE(item.getSize(), size);
    QCOMPARE(item.getQsSize(), text);
    QVERIFY(item.getIsAvailable());
}

void TstRecordItem::missingFile()
{
    TempWorkDir dir;
    // No file is written, so every fact reads as absent.
    RecordItem item(QStringLiteral("gone.mp4"), dir.path(), QString());
    QCOMPARE(item.calFileSize(), qint64(-1));
    QVERIFY(!item.getIsAvailable());
    QCOMPARE(item.getSize(), qint64(-1));
    QVERIFY(item.getQsSize().isEmpty());
    QCOMPARE(item.calFileDuration(), -1);
    QVERIFY(!item.getCommentInfo());
    // An absent resolution stays "0x0" with a lower-case x. Resolutions read from the tag keep
    // their own "X".
    QCOMPARE(item.resolution, QStringLiteral("0x0"));
}

void TstRecordItem::fifoIsNoRecording()
{
    // A FIFO at a recording's path has no facts; reading it must not wait for a writer.
    TempWorkDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.mp4"));
    // mkfifo returns 0 on success. A reader that opened this path would block until some writer
    // opened it too.
    QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    RecordItem item(QStringLiteral("rec.mp4"), dir.path(), QString());
    QCOMPARE(item.calFileDuration(), -1);
    QVERIFY(!item.getCommentInfo());
    // A FIFO yields no fingerprint either.
    QCOMPARE(md5Of(path), QString());
}

void TstRecordItem::playlistIsNoRecording_data()
{
    QTest::addColumn<QString>("segment");
    // The playlist names either a real recording or the FIFO, so each row checks a different wrong
    // path the reader could take.
    QTest::newRow("naming a recording") << "clip.mp4";
    QTest::newRow("naming a pipe") << "seg.ts";
}

// A playlist saved as .mp4 is no recording: neither the recording it names is taken for it, nor
// is the pipe it names ever opened (which would wait for a writer for ever).
void TstRecordItem::playlistIsNoRecording()
{
    QFETCH(QString, segment);
    TempWorkDir dir;
    // The named clip carries a StartTime tag. A reader that followed the playlist to it would
    // report 2 s and a comment, which the checks below reject.
    if (!makeClip(dir.filePath(QStringLiteral("clip.mp4")), QStringLiteral("{\"StartTime\":\"1765698000\"}")))
        QSKIP("ffmpeg with libx264 is not available");
    const QByteArray pipe = QFile::encodeName(dir.filePath(QStringLiteral("seg.ts")));
    QCOMPARE(mkfifo(pipe.constData(), 0644), 0);
    // A one-segment HLS playlist stored under an .mp4 name.
    QVERIFY(dir.write(QStringLiteral("play.mp4"), "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n"
                                                     + segment.toUtf8() + "\n#EXT-X-ENDLIST\n"));
    RecordItem item(QStringLiteral("play.mp4"), dir.path(), QString());
    int seconds = 0;
    bool comment = true;
    // The reads run on their own thread so that a blocking open on the FIFO cannot hang the test
    // thread itself. The lambda captures by reference, and the results are read only after the
    // thread has ended.
    QThread *reader = QThread::create([&] {
        seconds = item.calFileDuration();
        comment = item.getCommentInfo();
    });
    reader->start();
    // Records whether the reads ended within 20 s, before any help from the loop below.
    const bool returned = reader->wait(20000);
    // Stuck on the pipe: a writer that comes and goes lets its open return and its reads end.
    while (!reader->wait(100))
        ::close(::open(pipe.constData(), O_RDWR));
    // The loop above only ends once the thread has finished, so the QThread is never destroyed
    // while it runs.
    delete reader;
    // The verdict is checked only after the thread is gone, so a failure leaves no thread behind.
    QVERIFY2(returned, "the read waited on the pipe the playlist names");
    QCOMPARE(seconds, -1);
    QVERIFY(!comment);
    // Nobody has the pipe open for reading.
    QCOMPARE(::open(pipe.constData(), O_WRONLY | O_NONBLOCK), -1);
    // POSIX gives ENXIO for a non-blocking write open of a FIFO with no reader. That separates "no
    // reader left" from other failures.
    QCOMPARE(errno, ENXIO);
}

void TstRecordItem::duration_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("seconds");
    QTest::newRow("2 s clip") << "clip" << 2;
    QTest::newRow("2 s clip in fragments") << "fragments" << 2;
    // The file is cut just before its first fragment, leaving only a header without samples.
    QTest::newRow("fragments: the index alone") << "index only" << -1;
    // A finished recording's length is its header's: the fragments are not read (here all but
    // the first are zeroed, which a walk through them would notice).
    QTest::newRow("finished fragments: from the header") << "finished" << 2;
    // Never finished and a box size damaged in the middle: not a recording, although its first
    // fragment would read.
    QTest::newRow("unfinished fragments, damaged in the middle") << "damaged" << -1;
    // A row's expected value of -1 means the file is judged no recording.
    QTest::newRow("empty file") << "empty" << -1;
    QTest::newRow("cut before the index (crashed recording)") << "cut" << -1;
    QTest::newRow("not media") << "text" << -1;
    QTest::newRow("name that reads as a protocol") << "protocol" << -1;
    // A subtitle cue past the pictures and sound makes the recording no longer (the movie header
    // counts it), and a file of subtitles alone is no recording.
    QTest::newRow("4 s with a subtitle cue over 10 s") << "cue" << 4;
    QTest::newRow("subtitles alone") << "subtitles only" << -1;
}

void TstRecordItem::duration()
{
    QFETCH(QString, kind);
    QFETCH(int, seconds);
    TempWorkDir dir;
    const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
    // A plain clip is made for every row, even rows that read another file, so a missing ffmpeg
    // skips them all alike.
    if (!makeClip(clip, QString()))
        QSKIP("ffmpeg with libx264 is not available");
    QString name = QStringLiteral("clip.mp4");
    if (kind == QLatin1String("empty")) {
        name = QStringLiteral("empty.mp4");
        dir.write(name, QByteArray());
    } else if (kind == QLatin1String("cut")) {
        // ffmpeg writes the index at the end: the first half of the file has none.
        QFile f(clip);
        QVERIFY(f.open(QIODevice::ReadOnly));
        name = QStringLiteral("cut.mp4");
        // The first half of the bytes only.
        dir.write(name, f.read(f.size() / 2));
    } else if (kind == QLatin1String("fragments") || kind == QLatin1String("index only")
               || kind == QLatin1String("finished") || kind == QLatin1String("damaged")) {
        name = QStringLiteral("frag.mp4");
        QVERIFY(makeClip(dir.filePath(name), QString(), 2, true));
        if (kind == QLatin1String("finished")) {
            // The finished file gets a header that carries the length. The tail from the second
            // top-level moof onwards is then replaced by zeros of the same length, so the file
            // size stays the same.
            QVERIFY(XRecordFile::FinishRecordingFile(dir.filePath(name).toStdString()).ok);
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QByteArray all = f.readAll();
            f.close();
            const int second = nthTopBox(all, "moof", 1);
            QVERIFY(second > 0);
            all.replace(second, all.size() - second, QByteArray(all.size() - second, '\0'));
            QVERIFY(dir.write(name, all));
        } else if (kind == QLatin1String("damaged")) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QByteArray all = f.readAll();
            f.close();
            const int second = nthTopBox(all, "moof", 1);
            QVERIFY(second > 0);
            // Byte 2 of the big-endian 4-byte size weighs 256, so flipping its bit 0x10 moves the
            // size by 16 × 256 = 4096.
            all[second + 2] = char(all[second + 2] ^ 0x10); // its size 4096 bytes off
            QVERIFY(dir.write(name, all));
        } else if (kind == QLatin1String("index only")) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray all = f.readAll();
            f.close();
            // A box starts 4 bytes before its type name, where its size sits. So this keeps
            // everything before the first moof: ftyp and the empty moov.
            dir.write(name, all.left(all.indexOf("moof") - 4));
        }
    } else if (kind == QLatin1String("cue") || kind == QLatin1String("subtitles only")) {
        name = QStringLiteral("cue.mp4");
        // One cue from 0 to 10 s, placed over a 4 s clip. The expected length stays 4.
        const QByteArray cue = "1\n00:00:00,000 --> 00:00:10,000\nhello\n";
        QVERIFY(makeFfmpegFileWithSubtitles(dir.filePath(name), 4, cue, {}));
        if (kind == QLatin1String("subtitles only")) {
            // The SRT is converted to a mov_text track written over cue.mp4 (`-y`), so the file
            // then holds text alone.
            const QString srt = dir.filePath(QStringLiteral("cue.srt"));
            QVERIFY(writeAll(srt, cue));
            QProcess p;
            p.start(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")),
                    { "-nostdin", "-loglevel", "error", "-y", "-i", srt, "-c:s", "mov_text", dir.filePath(name) });
            QVERIFY(p.waitForFinished(60000) && p.exitCode() == 0);
        }
    } else if (kind == QLatin1String("text")) {
        name = QStringLiteral("text.mp4");
        dir.write(name, "hello, this is not a recording\n");
    } else if (kind == QLatin1String("protocol")) {
        // A folder named like a protocol prefix must be read as a folder, not a protocol.
        QVERIFY(dir.mkdir(QStringLiteral("concat:clip.mp4|clip.mp4")));
        name = QStringLiteral("x.mp4");
        QVERIFY(QFile::copy(clip, dir.filePath(QStringLiteral("concat:clip.mp4|clip.mp4/x.mp4"))));
        // The item's folder is the one with the protocol-like name. The row returns early because
        // the shared checks below use dir.path().
        RecordItem item(name, dir.filePath(QStringLiteral("concat:clip.mp4|clip.mp4")), QString());
        QCOMPARE(item.calFileDuration(), 2);
        return;
    }
    RecordItem item(name, dir.path(), QString());
    // The computed duration is also stored: getDuration returns the same value afterwards.
    QCOMPARE(item.calFileDuration(), seconds);
    QCOMPARE(item.getDuration(), seconds);
}

void TstRecordItem::comment_data()
{
    QTest::addColumn<QString>("comment"); // null: no tag
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<qint64>("startTime"); // -1: the creation time
    QTest::addColumn<QString>("angles");   // "id:name;..."
    QTest::addColumn<QString>("positions");
    // Each row's resolution and lists are the values expected after getCommentInfo. A start time
    // of -1 means the item keeps the time set at construction.
    QTest::addColumn<QString>("layout"); // "plain", "fragments", or "finished" (fragments, finished)
    QTest::newRow("recorder format")
        << "{\n    \"Resolution\": \"1280X720\",\n    \"StartTime\": 1500000000,\n    \"VisualAngle\": [\n"
           "        {\"id\": 1, \"name\": \"Front\"}\n    ]\n}"
        << true << "1280X720" << qint64(1500000000) << "1:Front" << ":" << "plain";
    QTest::newRow("angle as one object")
        << "{\"Resolution\":\"640X480\",\"StartTime\":1000,\"VisualAngle\":{\"id\":2,\"name\":\"Rear\"}}" << true
        << "640X480" << qint64(1000) << "2:Rear" << ":" << "plain";
    // StartTime 999 is not taken: the item keeps its creation time, while 1000 in the row above is
    // taken.
    QTest::newRow("start time 999 replaced")
        << "{\"Resolution\":\"640X480\",\"StartTime\":999,\"VisualAngle\":[{\"id\":1,\"name\":\"A\"}]}" << true
        << "640X480" << qint64(-1) << "1:A" << ":" << "plain";
    QTest::newRow("positions and two angles")
        << "{\"Resolution\":\"1920X1080\",\"StartTime\":1700000000,\"VisualAngle\":[{\"id\":1,\"name\":\"A\"},"
           "{\"id\":2,\"name\":\"B\"}],\"CamPosition\":[{\"id\":\"p1\",\"name\":\"Left\"}]}"
        << true << "1920X1080" << qint64(1700000000) << "1:A;2:B" << "p1:Left" << "plain";
    QTest::newRow("chinese names (UTF-8)")
        << QString::fromUtf8("{\"Resolution\":\"1280X720\",\"StartTime\":1600000000,\"VisualAngle\":[{\"id\":1,\"name\":\"前方\"}]}")
        << true << "1280X720" << qint64(1600000000) << QString::fromUtf8("1:前方") << ":" << "plain";
    QTest::newRow("recorder format, in fragments")
        << "{\"Resolution\":\"1280X720\",\"StartTime\":1500000000,\"VisualAngle\":[{\"id\":1,\"name\":\"Front\"}]}"
        << true << "1280X720" << qint64(1500000000) << "1:Front" << ":" << "fragments";
    QTest::newRow("recorder format, finished (from the header)")
        << QString::fromUtf8("{\"Resolution\":\"1280X720\",\"StartTime\":1600000000,\"VisualAngle\":[{\"id\":1,\"name\":\"前方\"}]}")
        << true << "1280X720" << qint64(1600000000) << QString::fromUtf8("1:前方") << ":" << "finished";
    // With no tag at all, both lists stay empty (""). A tag that is not JSON instead gives each
    // list one pair of empty strings (":").
    QTest::newRow("no comment tag, finished") << QString() << false << "0x0" << qint64(-1) << "" << "" << "finished";
    QTest::newRow("no comment tag") << QString() << false << "0x0" << qint64(-1) << "" << "" << "plain";
    QTest::newRow("not JSON") << "just words" << false << "0x0" << qint64(-1) << ":" << ":" << "plain";
    // The result is false without a resolution, yet the start time and angles are still filled in
    // from the tag.
    QTest::newRow("no resolution") << "{\"StartTime\":1500000000,\"VisualAngle\":[{\"id\":1,\"name\":\"A\"}]}" << false
                                   << "0x0" << qint64(1500000000) << "1:A" << ":" << "plain";
}

void TstRecordItem::comment()
{
    QFETCH(QString, comment);
    QFETCH(bool, ok);
    QFETCH(QString, resolution);
    QFETCH(qint64, startTime);
    QFETCH(QString, angles);
    QFETCH(QString, positions);
    QFETCH(QString, layout);
    TempWorkDir dir;
    // The clips last 1 s. Every layout except "plain" is written in fragments.
    if (!makeClip(dir.filePath(QStringLiteral("c.mp4")), comment, 1, layout != QLatin1String("plain")))
        QSKIP("ffmpeg with libx264 is not available");
    if (layout == QLatin1String("finished"))
        QVERIFY(XRecordFile::FinishRecordingFile(dir.filePath(QStringLiteral("c.mp4")).toStdString()).ok);
    RecordItem item(QStringLiteral("c.mp4"), dir.path(), QString());
    // Read before getCommentInfo so that rows expecting -1 compare with the constructor's value.
    const qint64 created = item.startTime;
    QCOMPARE(item.getCommentInfo(), ok);
    QCOMPARE(item.resolution, resolution);
    QCOMPARE(item.startTime, startTime < 0 ? created : startTime);
    // Renders a list as "id:name;id:name" to match the table's strings.
    auto joined = [](const QList<QPair<QString, QString>> &pairs) {
        QStringList out;
        for (const auto &p : pairs)
            out << p.first + QLatin1Char(':') + p.second;
        return out.join(QLatin1Char(';'));
    };
    QCOMPARE(joined(item.visualAngle), angles);
    QCOMPARE(joined(item.camPosition), positions);
}

void TstRecordItem::jsonToMap_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("pairs");
    QTest::addColumn<QString>("first");
    // The id is an int and the name a string. Row "one object" shows that a single map counts as a
    // one-entry list.
    QVariantMap one{{QStringLiteral("id"), 3}, {QStringLiteral("name"), QStringLiteral("Side")}};
    QTest::newRow("array of two") << QVariant(QVariantList{one, one}) << 2 << "3:Side";
    QTest::newRow("one object") << QVariant(one) << 1 << "3:Side";
    // An empty array or a missing value still leaves one pair of empty strings, not an empty list.
    QTest::newRow("empty array") << QVariant(QVariantList()) << 1 << ":";
    QTest::newRow("missing (null)") << QVariant() << 1 << ":";
}

void TstRecordItem::jsonToMap()
{
    QFETCH(QVariant, value);
    QFETCH(int, pairs);
    QFETCH(QString, first);
    // Pre-filled with "old:entry". Every expected size and first pair leaves it out, so jsonToMap
    // replaces the list's contents rather than appending.
    QList<QPair<QString, QString>> map{qMakePair(QStringLiteral("old"), QStringLiteral("entry"))};
    RecordItem::jsonToMap(value, QStringLiteral("id"), QStringLiteral("name"), map);
    QCOMPARE(map.size(), pairs);
    QCOMPARE(map.first().first + QLatin1Char(':') + map.first().second, first);
}

void TstRecordItem::md5sum_data()
{
    QTest::addColumn<qint64>("size");
    QTest::newRow("shorter than 2 MiB: whole file") << qint64(1000);
    QTest::newRow("exactly 2 MiB") << Md5SumBytes;
    // One 4 KiB block past the limit: bytes that must not reach the digest.
    QTest::newRow("longer: first 2 MiB only") << Md5SumBytes + 4096;
    QTest::newRow("empty file") << qint64(0);
}

void TstRecordItem::md5sum()
{
    QFETCH(qint64, size);
    TempWorkDir dir;
    QByteArray data(int(size), '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 31 + i / 4096);
    QVERIFY(dir.write(QStringLiteral("f.mp4"), data));
    // left() returns the whole array when it is shorter, so the same expression covers the short
    // row and the empty one. The empty row expects the MD5 of zero bytes as hex.
    const QString expected = QString::fromLatin1(
        QCryptographicHash::hash(data.left(int(Md5SumBytes)), QCryptographicHash::Md5).toHex());
    QCOMPARE(md5Of(dir.filePath(QStringLiteral("f.mp4"))), expected);
    // An unreadable file has no fingerprint (not the digest of zero bytes).
    QCOMPARE(md5Of(dir.filePath(QStringLiteral("missing.mp4"))), QString());
    // A directory, like a missing file, yields an empty string.
    QCOMPARE(md5Of(dir.path()), QString());
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TstRecordItem)
#include "tst_recorditem.moc"
