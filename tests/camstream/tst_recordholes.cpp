// What stands behind a recording when the walk of its boxes meets a zero header or a box running
// past the end of the file: zeros (a power cut's tail, or a sparse file's holes) and the unfinished
// rest of a writer are cut by the finishing; fragments or the index behind it mean a damaged size,
// and the file is left as it is. Every byte behind is looked at, holes skipped without reading,
// and a stop asked from another thread ends the scan within its current chunk. Recordings in the
// recorder's layout made by the ffmpeg program, tails appended by the test; through ReadContents and
// FinishRecordingFile.

#include "XRecordFile.h"
#include "ffmpegfiles.h"
#include "mp4boxes.h"
#include "procio.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const char kComment[] = R"({"Resolution":"160X120","StartTime":"1765698000","VisualAngle":"前视角"})";

// A recording in the recorder's layout (its muxer options), pictures and sound, a fragment per
// second, stopped normally (it ends with its index); made by the ffmpeg program. False when ffmpeg
// or libx264 is missing.
bool makeRecording(const QString &path, int seconds)
{
    return makeFfmpegFile(path, seconds,
                          QStringList { "-g", "25", "-c:a", "aac", "-metadata", QString("comment=") + QString::fromUtf8(kComment) }
                              + muxerArgs(XRecordFile::MuxerOptions(true)));
}

// The top-level box of a type, the n-th (0-based), as far as the sizes make sense.
QByteArray topBox(const QByteArray &d, const char *type, int n = 0)
{
    const int pos = nthTopBox(d, type, n);
    return pos < 0 ? QByteArray() : d.mid(pos, int(be32(d, pos)));
}

// "64M-2" and the like: bytes, with K, M or G (binary) and an optional difference.
qint64 bytesOf(const QString &s)
{
    const QString n = s.section('-', 0, 0), minus = s.section('-', 1);
    qint64 v = n.left(n.size() - 1).toLongLong();
    switch (n.at(n.size() - 1).toLatin1()) {
    case 'K': v <<= 10; break;
    case 'M': v <<= 20; break;
    case 'G': v <<= 30; break;
    default: v = n.toLongLong();
    }
    return minus.isEmpty() ? v : v - bytesOf(minus);
}

// Not zero, and no box start in it: pseudo-random bytes, with near misses every 4 KiB (a moof or
// an mfra type with a size below their least, or a child of the wrong type).
QByteArray junkBlock()
{
    QByteArray b(1 << 20, '\0');
    quint64 x = 88172645463325252ull;
    for (char &c : b) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = char(x | 1);
    }
    const QByteArray misses[] = { QByteArray::fromRawData("\0\0\0\x08moof\0\0\0\x10mfhd", 16),
                                  QByteArray::fromRawData("\0\0\x01\0moof\0\0\0\x10mfhx", 16),
                                  QByteArray::fromRawData("\0\0\x01\0mfra\0\0\0\x10tfrz", 16),
                                  QByteArray::fromRawData("\0\0\x01\0moov\0\0\0\x10mfhd", 16) };
    for (int at = 100, i = 0; at + 16 <= b.size(); at += 4096, ++i)
        b.replace(at, 16, misses[i % 4]);
    return b;
}

} // namespace

class TestRecordHoles : public QObject
{
    Q_OBJECT
    QTemporaryDir dir { QDir::tempPath() + "/tst_recordholes-XXXXXX" };
    QByteArray recording; // 4 s, ending with its index
    QByteArray fragment;  // its second fragment: moof, then mdat
    QByteArray fragment64; // the same, its moof with a 64-bit size (as other writers may leave it)
    QByteArray index;     // its mfra
    QByteArray junk;

    // The recording followed by `tail`: pieces separated by spaces, each
    //   hole:N, hole>AT    a hole of a sparse file, N bytes long or up to byte AT of the file
    //   zeros:N, zeros>AT  zeros written to the disk
    //   junk:N, junk>AT    not zero, no box start (junkBlock)
    //   moof, mfra         the recording's second fragment, its index
    //   moof64             that fragment with a 64-bit size
    //   cut:N              the first N bytes of the fragment, where the file ends
    //   from:N             the fragment from its byte N on
    //   punch>AT           the 4 KiB before byte AT (a multiple of 4 KiB, all zeros) made a hole
    bool writeFile(const QString &path, const QString &tail)
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(recording) != recording.size())
            return false;
        for (const QString &piece : tail.split(' ', Qt::SkipEmptyParts)) {
            const QString kind = piece.section(QRegularExpression("[:>]"), 0, 0);
            const QString amount = piece.mid(kind.size() + 1);
            const qint64 at = f.pos();
            const qint64 n = amount.isEmpty() ? 0 : piece.at(kind.size()) == '>' ? bytesOf(amount) - at : bytesOf(amount);
            if (n < 0 && kind != "punch")
                return false;
            bool ok = true;
            if (kind == "hole") {
                ok = f.resize(at + n) && f.seek(at + n);
            } else if (kind == "zeros" || kind == "junk") {
                const QByteArray block = kind == "junk" ? junk : QByteArray(1 << 20, '\0');
                for (qint64 done = 0; ok && done < n; done += block.size())
                    ok = f.write(block.constData(), std::min<qint64>(block.size(), n - done)) > 0;
            } else if (kind == "moof") {
                ok = f.write(fragment) == fragment.size();
            } else if (kind == "moof64") {
                ok = f.write(fragment64) == fragment64.size();
            } else if (kind == "mfra") {
                ok = f.write(index) == index.size();
            } else if (kind == "cut") {
                ok = f.write(fragment.left(int(n))) == n;
            } else if (kind == "from") {
                ok = f.write(fragment.mid(int(n))) == fragment.size() - n;
            } else if (kind == "punch") {
                // Where the file system cannot, the zeros stay written: the same bytes either way.
                ok = f.flush() && (n + at) % 4096 == 0;
                if (ok)
                    fallocate(f.handle(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, n + at - 4096, 4096);
            } else {
                ok = false;
            }
            if (!ok)
                return false;
        }
        return f.flush();
    }

    // Bytes the thread `tid` of this process (0: this thread) has read so far (rchar), -1 when it
    // cannot be told.
    static qint64 bytesRead(qint64 tid)
    {
        return procIoCounter("rchar", tid ? QStringLiteral("/proc/self/task/%1/io").arg(tid)
                                          : QStringLiteral("/proc/thread-self/io"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("fixture.mp4");
        QVERIFY2(makeRecording(path, 4), "needs the ffmpeg program with libx264");
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        recording = f.readAll();
        fragment = topBox(recording, "moof", 1);
        fragment += topBox(recording, "mdat", 1);
        index = topBox(recording, "mfra");
        const QByteArray moof = topBox(recording, "moof", 1);
        fragment64 = QByteArray::fromRawData("\0\0\0\x01moof", 8) + QByteArray(8, '\0') + moof.mid(8)
            + fragment.mid(moof.size());
        putBe64(fragment64, 8, quint64(moof.size() + 8));
        QVERIFY(fragment.startsWith(topBox(recording, "moof", 1)) && fragment.size() > 16);
        QVERIFY(index.size() > 16);
        QVERIFY2(recording.endsWith(index), "the recording ends with its index");
        junk = junkBlock();
    }

    // Behind a zero header: a fragment or the index anywhere (behind holes, written zeros or other
    // bytes, across the boundaries the scan reads in) is damage and nothing is cut; zeros, holes and
    // bytes that hold no box start are a tail the finishing cuts.
    void tailBehindTheRecording_data()
    {
        QTest::addColumn<QString>("tail");
        QTest::addColumn<bool>("follows"); // a box start behind: damaged

        QTest::newRow("fragment right behind a hole") << "hole>64M moof" << true;
        QTest::newRow("index right behind a hole") << "hole>64M mfra" << true;
        QTest::newRow("fragment far behind a 3 GiB hole") << "hole>3G moof" << true;
        QTest::newRow("fragment behind 64 MiB of written zeros") << "zeros:64M moof" << true;
        QTest::newRow("fragment behind holes and written zeros in turn")
            << "hole>64M zeros:1M hole>128M zeros:4K moof" << true;
        QTest::newRow("fragment amid other bytes") << "zeros:4K junk:9M moof junk:1M" << true;
        // The scan reads in aligned chunks of a power of two up to 64 MiB: a box start across
        // 64 MiB is across a boundary of them, split after 2 to 14 of its 16 bytes.
        QTest::newRow("across 64 MiB, split in its size") << "zeros:4K junk>64M-2 moof" << true;
        QTest::newRow("across 64 MiB, split in its type") << "zeros:4K junk>64M-6 moof" << true;
        QTest::newRow("across 64 MiB, split in its child's size") << "zeros:4K junk>64M-10 moof" << true;
        QTest::newRow("across 64 MiB, split in its child's type") << "zeros:4K junk>64M-14 moof" << true;
        QTest::newRow("across 64 MiB behind a hole") << "hole>64M-6 moof" << true;
        // Its size's high bytes (zeros) in the hole, the rest behind it.
        QTest::newRow("starting in a hole") << "hole>64M-2 moof punch>64M" << true;
        QTest::newRow("a fragment's first 16 bytes at the end") << "zeros:4K junk:1M cut:16" << true;
        QTest::newRow("fragment with a 64-bit size behind a hole") << "hole>64M moof64" << true;
        QTest::newRow("fragment with a 64-bit size, split in it") << "zeros:4K junk>64M-10 moof64" << true;
        QTest::newRow("fragment with a 64-bit size, split in its child's type")
            << "zeros:4K junk>64M-22 moof64" << true;

        QTest::newRow("a 3 GiB hole") << "hole>3G" << false;
        QTest::newRow("64 MiB of written zeros") << "zeros:64M" << false;
        QTest::newRow("holes and written zeros in turn") << "hole>64M zeros:1M hole>128M zeros:4K" << false;
        QTest::newRow("other bytes with near misses") << "zeros:4K junk:17M" << false;
        QTest::newRow("a fragment's first 15 bytes at the end") << "zeros:4K junk:1M cut:15" << false;
        QTest::newRow("a fragment's type right behind a hole (size zero)") << "hole>64M from:4" << false;
    }

    void tailBehindTheRecording()
    {
        QFETCH(QString, tail);
        QFETCH(bool, follows);
        const QString path = dir.filePath("tail.mp4");
        QVERIFY(writeFile(path, tail));
        const qint64 size = QFileInfo(path).size();
        const qint64 tailBytes = size - recording.size();
        struct stat st;
        QCOMPARE(stat(QFile::encodeName(path).constData(), &st), 0);

        const qint64 readBefore = bytesRead(0);
        const XRecordFile::Contents c = XRecordFile::ReadContents(path.toStdString());
        // The holes are skipped: what is read is what the file holds on the disk, and the boxes'
        // headers read by the walk.
        const qint64 read = bytesRead(0) - readBefore;
        QVERIFY2(readBefore >= 0, "the thread's reads cannot be counted (/proc/thread-self/io)");
        QVERIFY2(read <= qint64(st.st_blocks) * 512 + (1 << 20),
                 qPrintable(QString("%1 MiB read, %2 MiB on the disk").arg(read >> 20).arg((st.st_blocks * 512) >> 20)));
        if (follows) {
            QVERIFY(!c.ok);
            QVERIFY(c.damaged);
            QCOMPARE(QString::fromStdString(c.error),
                     QString("damaged: box size inconsistent with what follows at byte %1").arg(recording.size()));
        } else {
            QVERIFY2(c.ok, c.error.c_str());
            QCOMPARE(c.tailBytes, tailBytes);
        }

        const XRecordFile::Finish r = XRecordFile::FinishRecordingFile(path.toStdString());
        QCOMPARE(r.damaged, follows);
        QCOMPARE(r.ok, !follows);
        QCOMPARE(r.cutBytes, follows ? 0 : tailBytes);
        QCOMPARE(QFileInfo(path).size(), follows ? size : qint64(recording.size()));
        QVERIFY(QFile::remove(path));
    }

    // Bytes behind a zero header that cannot be read (a failing disk) tell nothing: they are not
    // taken for zeros. The judging says it cannot read them, and the finishing cuts nothing.
    void unreadableTailIsNotCut_data()
    {
        QTest::addColumn<bool>("finish"); // FinishRecordingFile, else ReadContents
        QTest::newRow("judging") << false;
        QTest::newRow("finishing") << true;
    }

    void unreadableTailIsNotCut()
    {
        QFETCH(bool, finish);
        const QString path = dir.filePath("unreadable.mp4");
        QVERIFY(writeFile(path, "zeros:1M"));
        const qint64 size = QFileInfo(path).size();
        int boxes = 0; // the recording's own, ahead of the zero header
        for (qint64 pos = 0; pos < recording.size(); pos += be32(recording, pos))
            ++boxes;
        // As the walk has read the zero header: every descriptor of the file this process holds
        // made one it cannot read from (the file open for writing only), so the scan behind fails.
        const QByteArray name = QFile::encodeName(QFileInfo(path).canonicalFilePath());
        int replaced = 0;
        XRecordFile::SetBoxReadHook([boxes, name, &replaced](long long reads) {
            if (reads != boxes + 1)
                return;
            for (int fd = 0; fd < 1024; ++fd) {
                char target[4096];
                const ssize_t n = readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), target,
                                           sizeof target);
                if (n != name.size() || QByteArray(target, int(n)) != name)
                    continue;
                const int writeOnly = ::open(name.constData(), O_WRONLY);
                if (writeOnly >= 0 && dup2(writeOnly, fd) == fd)
                    ++replaced;
                ::close(writeOnly);
            }
        });
        XRecordFile::Contents c;
        XRecordFile::Finish r;
        if (finish)
            r = XRecordFile::FinishRecordingFile(path.toStdString());
        else
            c = XRecordFile::ReadContents(path.toStdString());
        XRecordFile::SetBoxReadHook({});
        QVERIFY2(replaced > 0, "the walk never read the zero header");
        const QString cannotRead = QString("cannot read behind byte %1").arg(recording.size());
        if (finish) {
            QVERIFY(!r.ok);
            QVERIFY2(QString::fromStdString(r.error).contains(cannotRead), r.error.c_str());
            QCOMPARE(r.cutBytes, qint64(0));
        } else {
            QVERIFY(!c.ok);
            QVERIFY2(QString::fromStdString(c.error).contains(cannotRead), c.error.c_str());
        }
        QCOMPARE(QFileInfo(path).size(), size);
        QVERIFY(QFile::remove(path));
    }

    // A stop asked from another thread while 512 MiB of written zeros are scanned ends the scan
    // within the chunk it is in: the judging or finishing reports "stopped", reads no more than
    // that chunk after the stop, and cuts nothing. A scan given up on is neither "nothing follows"
    // (the tail would be cut) nor damage.
    void stopEndsTheScan_data()
    {
        QTest::addColumn<bool>("finish"); // FinishRecordingFile, else ReadContents
        QTest::newRow("judging") << false;
        QTest::newRow("finishing") << true;
    }

    void stopEndsTheScan()
    {
        QFETCH(bool, finish);
        constexpr qint64 kTail = 512LL << 20;
        constexpr qint64 kUnderWay = 32LL << 20;   // read by the scan when the stop is asked
        constexpr qint64 kAfterStop = 64LL << 20;  // at most read after it (the scan's chunks are smaller)
        if (QStorageInfo(dir.path()).bytesAvailable() < 3 * kTail)
            QSKIP("needs 1.5 GiB free in the temporary folder");
        QVERIFY2(bytesRead(0) >= 0, "a thread's reads cannot be counted (/proc/thread-self/io)");
        const QString path = dir.filePath("stop.mp4");

        // Once in a while the scan may be over before the stop is asked (a thread not run for the
        // whole scan); such a round tells nothing and is run again.
        for (int round = 0; round < 3; ++round) {
            QVERIFY(writeFile(path, "zeros:512M"));
            // Read from the disk (where the temporary folder is on one), so that the scan lasts: the
            // file's pages out of the cache.
            {
                const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
                QVERIFY(fd >= 0);
                fdatasync(fd);
                posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                ::close(fd);
            }
            std::atomic<bool> stop { false };
            std::atomic<qint64> tid { 0 };
            std::atomic<bool> done { false };
            qint64 readAtEnd = -1;
            XRecordFile::Contents contents;
            XRecordFile::Finish finished;
            std::thread worker([&] {
                tid = qint64(syscall(SYS_gettid));
                if (finish)
                    finished = XRecordFile::FinishRecordingFile(path.toStdString(), &stop);
                else
                    contents = XRecordFile::ReadContents(path.toStdString(), &stop);
                readAtEnd = bytesRead(tid);
                done = true;
            });
            // The scan under way: its thread has read far more than the walk of the boxes does.
            QDeadlineTimer deadline(60000);
            while (!done && (tid == 0 || bytesRead(tid) < kUnderWay) && !deadline.hasExpired())
                std::this_thread::yield();
            const bool over = done;
            stop = true;
            const qint64 readAtStop = over ? -1 : bytesRead(tid);
            worker.join();
            if (over)
                continue;
            QVERIFY2(readAtStop >= kUnderWay, "the thread's reads cannot be counted (/proc/self/task/*/io)");
            if (finish) {
                QVERIFY(!finished.ok);
                QVERIFY(finished.stopped);
                QCOMPARE(QString::fromStdString(finished.error), QString("stopped"));
                QCOMPARE(QFileInfo(path).size(), recording.size() + kTail);
            } else {
                QVERIFY(!contents.ok);
                QVERIFY(!contents.damaged);
                QCOMPARE(QString::fromStdString(contents.error), QString("stopped"));
            }
            QVERIFY2(readAtEnd - readAtStop <= kAfterStop,
                     qPrintable(QString("%1 MiB read after the stop").arg((readAtEnd - readAtStop) >> 20)));
            QVERIFY(QFile::remove(path));
            return;
        }
        QFAIL("the scan was over before the stop could be asked, every round");
    }
};

QTEST_GUILESS_MAIN(TestRecordHoles)
#include "tst_recordholes.moc"
