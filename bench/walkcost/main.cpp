// A walk of a file's boxes costs what its bytes and boxes cost, whatever they hold: crafted files
// against a sound recording of the same size, in the same run (warm: the files in the page cache).
//   - "100,000 tracks, headers only": a recording whose moov holds that many more tracks, each a
//     track header alone, with its defaults (trex): once a comparison of every trex with every
//     track;
//   - "1000 tracks and a fragment of 100,000 track fragments": complete empty tracks (as many as
//     libavformat opens), and a fragment whose track fragments all name the last of them: once a
//     search of the track list per track fragment;
//   - "131,000 free boxes", "1,000,000 free boxes": 8-byte padding boxes before the index: once a
//     read per box.
// Each against a finished recording of the recorder's layout of the same size (a fragment a
// second at K kbit/s). Prints the medians of R runs of the walk (XRecordFile::ReadContents), of the
// import's choice (RecordCheck::inspectCandidate) and of the check before an upload
// (RecordCheck::judge, Depth::Contents), each as a ratio against the sound recording's, and the
// read calls each walk made (syscr of /proc/self/io). Goal: every ratio under 2.
//
//   bench_walkcost [--runs R] [--kbps K] [--tracks N] [--boxes N] [--quick]
//
// R: runs (5); K: the sound recordings' bit rate (2000); N: the counts of the first file (100000)
// and of the larger free-box file (1000000); --quick: the walk only (no choice, no upload check).
// The walk is timed warm and cold too (the file's pages dropped from the cache with posix_fadvise
// before each run; other files stay cached).
#include "XRecordFile.h"
#include "ffmpegfiles.h"
#include "mp4craft.h"
#include "procio.h"
#include "recordcheck.h"
#include "syntheticrecording.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Read calls this process has made so far; -1 when it cannot tell.
qint64 readCalls()
{
    return procIoCounter("syscr");
}

// The median seconds of `runs` calls of `what`; with `cold`, `path` dropped from the cache before each.
double timed(int runs, const std::function<void()> &what, const QString &cold = QString())
{
    std::vector<double> s;
    for (int i = 0; i < runs; ++i) {
        if (!cold.isEmpty())
            SyntheticRecording::dropFromCache(cold);
        QElapsedTimer t;
        t.start();
        what();
        s.push_back(t.nsecsElapsed() / 1e9);
    }
    return median(s);
}

const char *verdictOf(const XRecordFile::Contents &c)
{
    return c.ok ? (c.holdsStated() ? "ok, holds its length" : "ok") : c.damaged ? "damaged" : "not read";
}

struct Costs
{
    double walk = 0, cold = 0, choice = 0, upload = 0;
    qint64 reads = 0;
    std::string verdict;
};

Costs measure(const QString &path, int runs, bool quick)
{
    Costs c;
    const std::string file = QFile::encodeName(path).toStdString();
    XRecordFile::Contents contents;
    const qint64 before = readCalls();
    contents = XRecordFile::ReadContents(file);
    c.reads = before < 0 ? -1 : readCalls() - before;
    c.verdict = verdictOf(contents);
    if (!contents.ok && !contents.error.empty())
        c.verdict += " (" + contents.error.substr(0, 60) + ")";
    c.walk = timed(runs, [&] { XRecordFile::ReadContents(file); });
    c.cold = timed(runs, [&] { XRecordFile::ReadContents(file); }, path);
    if (!quick) {
        c.choice = timed(runs, [&] { RecordCheck::inspectCandidate(path); });
        c.upload = timed(runs, [&] { RecordCheck::judge(path, RecordCheck::Known(), RecordCheck::Depth::Contents); });
    }
    return c;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The readers' log lines (what each file holds, why one is damaged) are no figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    const QStringList args = app.arguments();
    int runs = 5, kbps = 2000, tracks = 100000, boxes = 1000000;
    bool quick = false;
    for (int i = 1; i < args.size(); ++i) {
        const bool more = i + 1 < args.size();
        if (args.at(i) == QLatin1String("--runs") && more)
            runs = std::max(1, args.at(++i).toInt());
        else if (args.at(i) == QLatin1String("--kbps") && more)
            kbps = std::max(100, args.at(++i).toInt());
        else if (args.at(i) == QLatin1String("--tracks") && more)
            tracks = std::max(1, args.at(++i).toInt());
        else if (args.at(i) == QLatin1String("--boxes") && more)
            boxes = std::max(1, args.at(++i).toInt());
        else if (args.at(i) == QLatin1String("--quick"))
            quick = true;
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // The crafted files start from a finished 10 s recording of the recorder's layout.
    const QString basePath = dir.filePath("base.mp4");
    if (!SyntheticRecording::write(basePath, 10)
        || !XRecordFile::FinishRecordingFile(QFile::encodeName(basePath).toStdString()).ok) {
        std::fprintf(stderr, "cannot make the base recording\n");
        return 1;
    }
    const QByteArray base = readAll(basePath);

    struct Kind
    {
        QString name;
        std::function<bool(QByteArray &)> craft;
    };
    const int complete = 1000, trafs = 100000; // as many tracks as libavformat opens
    const std::vector<Kind> kinds = {
        { QString("%1 tracks, headers only").arg(tracks), [&](QByteArray &d) { return addMp4Tracks(d, tracks, false); } },
        { QString("%1 tracks and a fragment of %2 track fragments").arg(complete).arg(trafs),
          [&](QByteArray &d) {
              return addMp4Tracks(d, complete - 1, true) && addMp4EmptyFragment(d, trafs, highestMp4TrackId(d));
          } },
        { "131000 free boxes", [](QByteArray &d) { return addMp4FreeBoxes(d, 131000); } },
        { QString("%1 free boxes").arg(boxes), [&](QByteArray &d) { return addMp4FreeBoxes(d, boxes); } },
    };
    std::printf("median of %d runs; ratio: crafted / sound recording of the same size (%d kbit/s); the choice and the\n"
                "upload check warm; reads: read calls of one walk\n", runs, kbps);
    std::printf("%-50s %8s | %-24s | %8s %8s %6s | %8s %8s %6s | %8s %8s %6s | %8s %8s %6s | %7s %5s\n", "file",
                "bytes", "verdict", "walk s", "sound s", "ratio", "cold s", "sound s", "ratio", "choice s", "sound s",
                "ratio", "upload s", "sound s", "ratio", "reads", "sound");
    int n = 0;
    for (const Kind &k : kinds) {
        QByteArray d = base;
        if (!k.craft(d)) {
            std::fprintf(stderr, "cannot craft \"%s\"\n", qPrintable(k.name));
            return 1;
        }
        const QString crafted = dir.filePath(QString("crafted%1.mp4").arg(n));
        const QString sound = dir.filePath(QString("sound%1.mp4").arg(n++));
        const int bytesPerSecond = kbps * 1000 / 8;
        if (!writeAll(crafted, d)
            || !SyntheticRecording::write(sound, std::max(2, int(d.size() / bytesPerSecond)), SyntheticRecording::Stopped,
                                          SyntheticRecording::kComment, bytesPerSecond)
            || !XRecordFile::FinishRecordingFile(QFile::encodeName(sound).toStdString()).ok) {
            std::fprintf(stderr, "cannot write the files of \"%s\"\n", qPrintable(k.name));
            return 1;
        }
        const Costs c = measure(crafted, runs, quick);
        const Costs s = measure(sound, runs, quick);
        auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        std::printf("%-50s %8lld | %-24.24s | %8.4f %8.4f %6.1f | %8.4f %8.4f %6.1f | %8.4f %8.4f %6.1f | %8.4f %8.4f "
                    "%6.1f | %7lld %5lld\n",
                    qPrintable(k.name), static_cast<long long>(d.size()), c.verdict.c_str(), c.walk, s.walk,
                    ratio(c.walk, s.walk), c.cold, s.cold, ratio(c.cold, s.cold), c.choice, s.choice,
                    ratio(c.choice, s.choice), c.upload, s.upload, ratio(c.upload, s.upload),
                    static_cast<long long>(c.reads), static_cast<long long>(s.reads));
        std::fflush(stdout);
        QFile::remove(crafted);
        QFile::remove(sound);
    }
    return 0;
}
