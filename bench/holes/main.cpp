// A hole at the end of a recording (zeros, as a power cut leaves them) is judged at the speed of
// the disk: ReadContents of a 30 s recording followed by N GiB of zeros against ReadContents of a
// sound recording of the same size, in the same run, cold (the files' pages dropped from the cache
// with posix_fadvise; other files stay cached) and warm. The zeros once as a sparse tail (the file
// extended with ftruncate: holes the scan skips without reading) and once written to the disk
// (every byte read). Goal: the damaged one costs no more than 1.2x the sound one.
//
// For what limits the written tail, a plain read of it in the same runs (as `dd bs=8M` reads: the
// disk's own speed cold, the page cache's warm) and the bytes each fetched from the disk
// (read_bytes of /proc/self/io). Last, how soon a stop asked in the middle of a cold scan ends it.
//
//   bench_holes [--gib N] [--kbps K] [--runs R] [--dir PATH]
//
// N: size of the zero tail and of the sound recording (4); K: the recordings' bit rate (8000 kbit/s:
// a fragment per second of about 1 MB, so few fragments for the sound walk to read); R: runs, the
// median printed (3); PATH: where the files go (a temporary folder under it; default the system's).
#include "XRecordFile.h"
#include "procio.h"
#include "syntheticrecording.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Bytes this process has had fetched from the storage so far.
qint64 bytesFromDisk()
{
    return procIoCounter("read_bytes");
}

bool appendZeros(const QString &path, qint64 bytes, bool sparse)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    const qint64 size = f.size();
    if (sparse)
        return f.resize(size + bytes);
    if (!f.seek(size))
        return false;
    const QByteArray zeros(8 << 20, '\0');
    for (qint64 done = 0; done < bytes;) {
        const qint64 n = std::min<qint64>(zeros.size(), bytes - done);
        if (f.write(zeros.constData(), n) != n)
            return false;
        done += n;
    }
    return f.flush() && fdatasync(f.handle()) == 0;
}

// The disk's own speed: the file read from `from` to its end as `dd bs=8M` reads it (the kernel's
// own read-ahead, nothing else done).
double plainRead(const QString &path, qint64 from)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return -1;
    std::vector<char> buf(8 << 20);
    QElapsedTimer t;
    t.start();
    for (qint64 at = from;;) {
        const ssize_t n = pread(fd, buf.data(), buf.size(), at);
        if (n <= 0)
            break;
        at += n;
    }
    const double s = t.nsecsElapsed() / 1e9;
    ::close(fd);
    return s;
}

struct Judged
{
    double seconds = 0;
    qint64 fromDisk = 0;
    XRecordFile::Contents contents;
};

// ReadContents of the file; with `readFrom` 0 or more, the plain read from there instead.
Judged judge(const QString &path, bool cold, qint64 readFrom = -1)
{
    if (cold)
        SyntheticRecording::dropFromCache(path);
    Judged j;
    const qint64 before = bytesFromDisk();
    QElapsedTimer t;
    t.start();
    if (readFrom >= 0)
        plainRead(path, readFrom);
    else
        j.contents = XRecordFile::ReadContents(path.toStdString());
    j.seconds = t.nsecsElapsed() / 1e9;
    j.fromDisk = bytesFromDisk() - before;
    return j;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    qint64 gib = 4;
    int kbps = 8000;
    int runs = 3;
    QString base = QDir::tempPath();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--gib"))
            gib = std::max(1LL, args.at(i + 1).toLongLong());
        else if (args.at(i) == QLatin1String("--kbps"))
            kbps = std::max(100, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--runs"))
            runs = std::max(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--dir"))
            base = args.at(i + 1);
    }
    const qint64 tail = gib << 30;
    const int bytesPerSecond = kbps * 1000 / 8;

    QTemporaryDir dir(base + QStringLiteral("/bench_holes-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a folder under %s\n", qPrintable(base));
        return 1;
    }
    const qint64 needed = 2 * tail + (1LL << 30);
    if (QStorageInfo(dir.path()).bytesAvailable() < needed) {
        std::fprintf(stderr, "needs %.1f GiB free under %s\n", needed / double(1 << 30), qPrintable(base));
        return 1;
    }

    const QString sound = dir.filePath(QStringLiteral("sound.mp4"));
    const QString sparse = dir.filePath(QStringLiteral("sparse-tail.mp4"));
    const QString zeros = dir.filePath(QStringLiteral("written-tail.mp4"));
    std::fprintf(stderr, "writing the recordings ...\n");
    if (!SyntheticRecording::write(sparse, 30, SyntheticRecording::Stopped, SyntheticRecording::kComment,
                                   bytesPerSecond)
        || !XRecordFile::FinishRecordingFile(sparse.toStdString()).ok) {
        std::fprintf(stderr, "cannot write the 30 s recording\n");
        return 1;
    }
    const qint64 shortSize = QFileInfo(sparse).size();
    const int soundSeconds = int((shortSize + tail) / bytesPerSecond);
    if (!QFile::copy(sparse, zeros) || !appendZeros(sparse, tail, true) || !appendZeros(zeros, tail, false)
        || !SyntheticRecording::write(sound, soundSeconds, SyntheticRecording::Stopped, SyntheticRecording::kComment,
                                      bytesPerSecond)
        || !XRecordFile::FinishRecordingFile(sound.toStdString()).ok) {
        std::fprintf(stderr, "cannot write the files\n");
        return 1;
    }
    std::printf("sound recording: %d s at %d kbit/s, %.2f GiB\n", soundSeconds, kbps,
                QFileInfo(sound).size() / double(1 << 30));
    std::printf("damaged: a 30 s recording (%.1f MB) followed by %lld GiB of zeros, %.2f GiB\n\n", shortSize / 1e6,
                gib, QFileInfo(zeros).size() / double(1 << 30));

    struct Row
    {
        const char *name;
        QString path;
        std::vector<double> cold, warm;
        qint64 coldFromDisk = 0;
        bool right = true;
        int fragments = 0;
        qint64 readFrom = -1; // a plain read from there, not a judging
    };
    std::vector<Row> rows { { "sound recording", sound, {}, {} },
                            { "zero tail, sparse", sparse, {}, {} },
                            { "zero tail, written", zeros, {}, {} },
                            { "(plain read of the written tail)", zeros, {}, {} } };
    rows.back().readFrom = shortSize;
    for (int run = 0; run < runs; ++run) {
        for (int cold = 1; cold >= 0; --cold) {
            for (Row &r : rows) {
                const Judged j = judge(r.path, cold, r.readFrom);
                (cold ? r.cold : r.warm).push_back(j.seconds);
                if (cold)
                    r.coldFromDisk = j.fromDisk;
                if (r.readFrom >= 0)
                    continue;
                r.fragments = j.contents.fragments;
                // The tail is judged what an interrupted writer leaves: the file is sound up to it.
                const qint64 expectedTail = r.path == sound ? 0 : tail;
                r.right = r.right && j.contents.ok && j.contents.tailBytes == expectedTail;
            }
        }
    }

    std::printf("ReadContents, median of %d runs     fragments    cold s   warm s   cold/sound  warm/sound  "
                "read from disk cold\n",
                runs);
    const double soundCold = median(rows[0].cold), soundWarm = median(rows[0].warm);
    bool within = true;
    for (const Row &r : rows) {
        const double c = median(r.cold), w = median(r.warm);
        std::printf("%-34s %9s  %8.4f %8.4f  %10.2f  %10.2f  %10.1f MiB%s\n", r.name,
                    r.readFrom >= 0 ? "" : qPrintable(QString::number(r.fragments)), c, w,
                    soundCold > 0 ? c / soundCold : 0, soundWarm > 0 ? w / soundWarm : 0, r.coldFromDisk / 1048576.0,
                    r.right ? "" : "  WRONG ANSWER");
        if (r.path != sound && r.readFrom < 0)
            within = within && c <= 1.2 * soundCold && w <= 1.2 * soundWarm;
    }

    std::printf("\nthe written tail judged / read plainly: %.2f cold, %.2f warm\n",
                median(rows[2].cold) / median(rows[3].cold), median(rows[2].warm) / median(rows[3].warm));

    // A stop asked while the written tail is scanned cold: how soon ReadContents returns.
    SyntheticRecording::dropFromCache(zeros);
    std::atomic<bool> stop { false };
    XRecordFile::Contents stopped;
    QElapsedTimer sinceStop;
    std::thread worker([&] { stopped = XRecordFile::ReadContents(zeros.toStdString(), &stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(1, int(median(rows[2].cold) * 1000 / 3))));
    sinceStop.start();
    stop = true;
    worker.join();
    std::printf("stop a third into the cold scan: returned after %.4f s, error \"%s\"\n", sinceStop.nsecsElapsed() / 1e9,
                stopped.error.c_str());

    std::printf("\ndamaged ones within 1.2x the sound one (cold and warm): %s\n", within ? "yes" : "NO");
    bool right = true;
    for (const Row &r : rows)
        right = right && r.right;
    return !right ? 1 : within ? 0 : 2;
}
