// What a walk of a file's boxes costs and where it can be stopped, with crafted files whose boxes
// are many: a moov of many tracks (each a track header alone, or complete and empty), a fragment of
// many track fragments, a million 8-byte padding boxes. Each is judged by what it holds; a stop
// set from another thread in the middle of the walk (inside the moov, the sample tables or a
// fragment's index, or among the top-level boxes) ends it at that step; and the reads of the file
// follow its bytes, not its boxes, while a recording's walk still reads about a page a fragment.
// Recordings in the recorder's layout made by SyntheticRecording, crafted by mp4craft.h.

#include "XRecordFile.h"
#include "ffmpegfiles.h"
#include "mp4craft.h"
#include "procio.h"
#include "syntheticrecording.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// The read calls this process has made and the bytes they read (syscr and rchar of
// /proc/self/io); -1 each when the kernel does not tell.
struct Reads
{
    qint64 calls = -1;
    qint64 bytes = -1;

    Reads operator-(const Reads &o) const { return Reads { calls - o.calls, bytes - o.bytes }; }
};

Reads readsSoFar()
{
    return Reads { procIoCounter("syscr"), procIoCounter("rchar") };
}

// Sets a walk's stop from a thread of its own once the walk has come to step `at` (of the hook it
// is given to); the walk waits at that step until the stop is set, so it lands there however fast
// either thread runs.
class Stopper
{
public:
    explicit Stopper(long long at) : at_(at), thread_([this] { run(); }) {}

    ~Stopper()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            over_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

    // The hook: the walk at step `n`.
    void step(long long n)
    {
        last = n;
        if (n != at_)
            return;
        std::unique_lock<std::mutex> lock(m_);
        reached_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return stop.load(); });
    }

    std::atomic<bool> stop { false };
    long long last = 0; // the last step the walk took (written on the walking thread)

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return reached_ || over_; });
        if (reached_) {
            stop = true;
            cv_.notify_all();
        }
    }

    const long long at_;
    std::mutex m_;
    std::condition_variable cv_;
    bool reached_ = false;
    bool over_ = false;
    std::thread thread_;
};

} // namespace

class TestRecordWalk : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QByteArray base; // a finished 10 s recording, a fragment a second, pictures only (track 1)

    // The file of `kind`, crafted from the base recording.
    QByteArray crafted(const QString &kind)
    {
        QByteArray d = base;
        bool made = false;
        if (kind == "tracks without media")
            made = addMp4Tracks(d, 20000, false);
        else if (kind == "track fragments") // a thousand tracks, as many as a reader opens
            made = addMp4Tracks(d, 999, true) && addMp4EmptyFragment(d, 20000, highestMp4TrackId(d));
        else if (kind == "too many tracks")
            made = addMp4Tracks(d, 1000, true);
        else if (kind == "free boxes")
            made = addMp4FreeBoxes(d, 1000000);
        else if (kind == "131,000 free boxes")
            made = addMp4FreeBoxes(d, 131000);
        return made ? d : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("base.mp4");
        QVERIFY(SyntheticRecording::write(path, 10));
        QVERIFY(XRecordFile::FinishRecordingFile(QFile::encodeName(path).toStdString()).ok);
        base = readAll(path);
    }

    // Crafted files are judged by what they hold, as any file is: a track of the header without
    // its media makes the header's tables unreadable (damage, left as it is), and so do more tracks
    // than a reader opens (libavformat: 1000); empty tracks, a fragment of empty track fragments
    // and padding boxes change nothing of what a recording holds.
    void craftedFilesJudged_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("damage"); // what the error names; empty: a recording that holds its length
        QTest::addColumn<int>("fragments");
        QTest::newRow("20,000 tracks without media") << "tracks without media" << "no 'mdia'" << 0;
        QTest::newRow("1,001 tracks") << "too many tracks" << "1001 tracks, more than a reader opens" << 0;
        QTest::newRow("1,000 tracks, a fragment of 20,000 track fragments") << "track fragments" << "" << 11;
        QTest::newRow("a million padding boxes") << "free boxes" << "" << 10;
    }

    void craftedFilesJudged()
    {
        QFETCH(QString, kind);
        QFETCH(QString, damage);
        QFETCH(int, fragments);
        const QByteArray d = crafted(kind);
        QVERIFY(!d.isEmpty());
        const QString path = dir.filePath("crafted.mp4");
        QVERIFY(writeAll(path, d));
        const std::string file = QFile::encodeName(path).toStdString();

        const XRecordFile::Contents c = XRecordFile::ReadContents(file);
        const QString said = QString::fromStdString(c.error);
        QCOMPARE(c.layout, XRecordFile::Contents::Layout::Fragmented);
        const std::string fault = XRecordFile::LayoutFault(file);
        const XRecordFile::Finish done = XRecordFile::FinishRecordingFile(file);
        if (!damage.isEmpty()) {
            QVERIFY2(!c.ok && c.damaged && said.contains(damage), qPrintable(said));
            QVERIFY2(QString::fromStdString(fault).contains(damage), fault.c_str());
            QVERIFY2(!done.ok && done.damaged, done.error.c_str());
            QVERIFY(readAll(path) == d);
            return;
        }
        QVERIFY2(c.ok && !c.damaged, qPrintable(said));
        QVERIFY(c.holdsStated());
        QCOMPARE(c.fragments, fragments);
        QCOMPARE(c.tailBytes, 0LL);
        QVERIFY2(std::llabs(c.heldUs - 10000000) < 1000, qPrintable(QString::number(c.heldUs)));
        QVERIFY2(fault.empty(), fault.c_str());
        QVERIFY2(done.ok, done.error.c_str());
        QCOMPARE(done.cutBytes, 0LL);
        QCOMPARE(QFileInfo(path).size(), qint64(d.size()));
        QVERIFY(XRecordFile::ReadContents(file).holdsStated());
    }

    // A quit during the walk of a crafted file ends it at once: the stop, set from another thread
    // once the walk has come to a chosen step (inside the moov's tracks, the sample tables or a
    // fragment's track fragments; or among a million top-level boxes), is seen at that step, no
    // step is taken after it, and the walk reports "stopped", which is no damage; the finishing
    // leaves the file as it was.
    void stopDuringTheWalk_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("walk");
        QTest::addColumn<bool>("boxes"); // the stop at a top-level box (else at a step inside the boxes)
        QTest::addColumn<int>("per1000"); // where, in thousandths of the steps (or boxes) of the whole walk
        for (const char *walk : { "contents", "layout", "finish" }) {
            QTest::addRow("tracks without media, %s, at a third", walk) << "tracks without media" << walk << false << 333;
            QTest::addRow("tracks without media, %s, at the last step", walk)
                << "tracks without media" << walk << false << 1000;
            QTest::addRow("track fragments, %s, in the tracks", walk) << "track fragments" << walk << false << 100;
            QTest::addRow("track fragments, %s, in the fragment", walk) << "track fragments" << walk << false << 800;
            QTest::addRow("free boxes, %s, at the middle box", walk) << "free boxes" << walk << true << 500;
        }
    }

    void stopDuringTheWalk()
    {
        QFETCH(QString, kind);
        QFETCH(QString, walk);
        QFETCH(bool, boxes);
        QFETCH(int, per1000);
        const QByteArray d = crafted(kind);
        QVERIFY(!d.isEmpty());
        const QString path = dir.filePath("stopped.mp4");
        QVERIFY(writeAll(path, d));
        const std::string file = QFile::encodeName(path).toStdString();
        auto setHook = [boxes](std::function<void(long long)> hook) {
            if (boxes)
                XRecordFile::SetBoxReadHook(std::move(hook));
            else
                XRecordFile::SetStepHook(std::move(hook));
        };
        auto run = [&](const std::atomic<bool> *stop, bool *damaged) {
            if (walk == "contents") {
                const XRecordFile::Contents c = XRecordFile::ReadContents(file, stop);
                *damaged = c.damaged;
                return c.error;
            }
            if (walk == "layout") {
                *damaged = false;
                return XRecordFile::LayoutFault(file, stop);
            }
            const XRecordFile::Finish f = XRecordFile::FinishRecordingFile(file, stop);
            *damaged = f.damaged;
            return f.error;
        };
        // The steps of the whole walk; the file stays as it is (finished, or damaged).
        long long total = 0;
        setHook([&total](long long n) { total = n; });
        bool damaged = false;
        run(nullptr, &damaged);
        setHook(nullptr);
        QVERIFY(total > 1000);
        QVERIFY(readAll(path) == d);

        const long long at = std::max(1LL, total * per1000 / 1000);
        std::string error;
        long long last = 0;
        {
            Stopper stopper(at);
            setHook([&stopper](long long n) { stopper.step(n); });
            error = run(&stopper.stop, &damaged);
            setHook(nullptr);
            last = stopper.last;
        }
        const QString where = QString("stopped at %1 of %2").arg(at).arg(total);
        QVERIFY2(error == "stopped", qPrintable(where + ": " + QString::fromStdString(error)));
        QVERIFY(!damaged);
        QVERIFY2(last == at, qPrintable(where + QString(", went on to %1").arg(last)));
        QVERIFY(readAll(path) == d);
    }

    // The walk reads a file's bytes in chunks that grow while its boxes are small: the read calls
    // follow the file's size, not its number of boxes (a million 8-byte boxes cost no more reads
    // than their 8 MB do), while a recording's walk still reads about a page a fragment, never its
    // pictures and sound.
    void readsFollowTheBytes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("walk");
        for (const char *walk : { "contents", "layout" }) {
            QTest::addRow("131,000 padding boxes, %s", walk) << "131,000 free boxes" << walk;
            QTest::addRow("a million padding boxes, %s", walk) << "free boxes" << walk;
            QTest::addRow("a recording of 60 fragments of 1 MB, %s", walk) << "recording" << walk;
        }
    }

    void readsFollowTheBytes()
    {
        QFETCH(QString, kind);
        QFETCH(QString, walk);
        const Reads first = readsSoFar();
        if (first.calls < 0 || first.bytes < 0)
            QSKIP("the kernel does not count this process's reads (/proc/self/io)");
        const Reads look = readsSoFar() - first; // what a look at the counts reads itself
        const QString path = dir.filePath("reads.mp4");
        int fragments = 0;
        if (kind == "recording") {
            fragments = 60;
            QVERIFY(SyntheticRecording::write(path, fragments, SyntheticRecording::Stopped, SyntheticRecording::kComment,
                                              1000000));
        } else {
            QVERIFY(writeAll(path, crafted(kind)));
        }
        const qint64 size = QFileInfo(path).size();
        const std::string file = QFile::encodeName(path).toStdString();
        const Reads before = readsSoFar();
        bool ok = false;
        if (walk == "contents")
            ok = XRecordFile::ReadContents(file).ok;
        else
            ok = XRecordFile::LayoutFault(file).empty();
        const Reads made = readsSoFar() - before - look;
        const qint64 madeCalls = made.calls, readBytes = made.bytes;
        QVERIFY(ok);
        const QString figures = QString("%1 read calls, %2 bytes of a file of %3").arg(madeCalls).arg(readBytes).arg(size);
        qInfo().noquote() << figures;
        if (kind == "recording") {
            // A page or two a fragment, the header and the index; nothing of the data between.
            QVERIFY2(madeCalls <= 3 * (fragments + 8), qPrintable(figures));
            QVERIFY2(readBytes <= 2 * 4096 * (fragments + 8) + 64 * 1024, qPrintable(figures));
        } else {
            // Reads of 1 MiB once the boxes prove small, and what the header and the index take.
            QVERIFY2(madeCalls <= 64 + size / (64 * 1024), qPrintable(figures));
            QVERIFY2(readBytes <= 2 * size + 64 * 1024, qPrintable(figures));
        }
    }
};

QTEST_GUILESS_MAIN(TestRecordWalk)
#include "tst_recordwalk.moc"
