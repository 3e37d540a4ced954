// Sign-in and the upload page's fill with long recordings waiting cost what they cost with short
// ones: the facts of a finished recording come from its header. Prints, for 1 and 4 waiting rows of
// 8 h and of 10 s recordings, the median time of UploadFrame::init (what sign-in runs for the
// recordings) and of building the waiting rows, warm and cold (the files' pages dropped from the
// cache with posix_fadvise; other files stay cached), and the difference per row. For reference,
// the length of an 8 h recording read by walking its fragments (a file never finished).
#include "XRecordFile.h"
#include "recorditem.h"
#include "resource_init.h"
#include "syntheticrecording.h"
#include "uploadframe.h"
#include "uploadtestutil.h"
#include "waitingitem.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Figures
{
    double initWarm = 0, initCold = 0, fillWarm = 0, fillCold = 0;
};

// Times the page's init and the rows' building with `files` listed as waiting rows, or left in
// progress by a killed program (catalog NONE: init recovers them, as the first sign-in after it).
Figures measure(const QStringList &files, int runs, int catalog = Sql::WAITCAT)
{
    Figures out;
    std::vector<double> initWarm, initCold, fillWarm, fillCold;
    for (int cold = 0; cold < 2; ++cold) {
        for (int run = 0; run < runs; ++run) {
            TempWorkDir dir;
            if (!UploadTest::openCatalogue())
                qFatal("cannot open the catalogue");
            for (const QString &f : files) {
                UploadTest::Row r;
                r.fileName = QFileInfo(f).fileName();
                r.path = QFileInfo(f).absolutePath();
                r.sizeKB = QFileInfo(f).size() / 1024;
                r.catalog = catalog;
                if (UploadTest::insertRow(r) < 0)
                    qFatal("cannot insert a row");
            }
            {
                UploadTest::Shell shell(QStringLiteral("http://api.quorvex.invalid/v2/"),
                                        QStringLiteral("http://oss.quorvex.invalid"));
                auto *page = new UploadFrame(shell.main);
                page->setObjectName(QStringLiteral("frmUpload"));
                if (cold)
                    for (const QString &f : files)
                        SyntheticRecording::dropFromCache(f);
                QElapsedTimer t;
                t.start();
                page->init(QStringLiteral("TC-1"));
                (cold ? initCold : initWarm).push_back(t.nsecsElapsed() / 1e9);

                if (cold)
                    for (const QString &f : files)
                        SyntheticRecording::dropFromCache(f);
                t.restart();
                std::vector<std::unique_ptr<WaitingItem>> rows;
                for (const QString &f : files)
                    rows.emplace_back(new WaitingItem(1, QFileInfo(f).fileName(), QFileInfo(f).absolutePath(), nullptr));
                (cold ? fillCold : fillWarm).push_back(t.nsecsElapsed() / 1e9);
            }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            UploadTest::closeCatalogue();
        }
    }
    out.initWarm = median(initWarm);
    out.initCold = median(initCold);
    out.fillWarm = median(fillWarm);
    out.fillCold = median(fillCold);
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qSetMessagePattern(QStringLiteral("%{if-critical}%{message}%{endif}%{if-fatal}%{message}%{endif}"));
    QApplication app(argc, argv);
    initQuorvexResources();
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    QTemporaryDir files;
    if (!files.isValid()) {
        std::fprintf(stderr, "needs a temporary folder\n");
        return 1;
    }
    const int longSeconds = 8 * 3600, shortSeconds = 10;
    QElapsedTimer t;
    t.start();
    const QString longRef = files.filePath(QStringLiteral("long-unfinished.mp4"));
    if (!SyntheticRecording::write(longRef, longSeconds)
        || !SyntheticRecording::write(files.filePath("short0.mp4"), shortSeconds)) {
        std::fprintf(stderr, "cannot write the recordings\n");
        return 1;
    }
    std::printf("synthesised an 8 h recording (%d fragments, %.1f MB) in %.1f s\n", longSeconds,
                QFileInfo(longRef).size() / 1e6, t.nsecsElapsed() / 1e9);
    QStringList longFiles, shortFiles;
    for (int i = 0; i < 4; ++i) {
        const QString l = files.filePath(QStringLiteral("long%1.mp4").arg(i));
        const QString s = files.filePath(QStringLiteral("short%1.mp4").arg(i));
        if ((i > 0 && !QFile::copy(files.filePath("short0.mp4"), s)) || !QFile::copy(longRef, l)) {
            std::fprintf(stderr, "cannot copy the recordings\n");
            return 1;
        }
        longFiles << l;
        shortFiles << s;
    }
    for (const QString &f : longFiles + shortFiles) {
        t.restart();
        const XRecordFile::Finish done = XRecordFile::FinishRecordingFile(f.toStdString());
        if (!done.ok) {
            std::fprintf(stderr, "cannot finish %s: %s\n", qPrintable(f), done.error.c_str());
            return 1;
        }
        if (f == longFiles.first())
            std::printf("finishing it (walks every fragment, at the stop, off the GUI thread): %.3f s\n",
                        t.nsecsElapsed() / 1e9);
    }
    RecordItem check(QFileInfo(longFiles.first()).fileName(), files.path(), QString());
    RecordItem checkShort(QFileInfo(shortFiles.first()).fileName(), files.path(), QString());
    std::printf("facts read: 8 h -> %d s, 10 s -> %d s\n", check.calFileDuration(), checkShort.calFileDuration());

    // Reference: the length of a recording never finished, which only its fragments tell.
    RecordItem walk(QFileInfo(longRef).fileName(), files.path(), QString());
    SyntheticRecording::dropFromCache(longRef);
    t.restart();
    const int walked = walk.calFileDuration();
    const double walkCold = t.nsecsElapsed() / 1e9;
    t.restart();
    walk.calFileDuration();
    std::printf("reference, 8 h never finished (fragments walked): %d s read in %.3f s cold, %.3f s warm\n", walked,
                walkCold, t.nsecsElapsed() / 1e9);

    std::printf("\nmedian of %d runs, seconds          init warm  init cold  fill warm  fill cold\n", runs);
    bool within = true;
    for (int n : { 1, 4 }) {
        const Figures s = measure(shortFiles.mid(0, n), runs);
        const Figures l = measure(longFiles.mid(0, n), runs);
        std::printf("%d waiting, 10 s recordings          %9.4f  %9.4f  %9.4f  %9.4f\n", n, s.initWarm, s.initCold,
                    s.fillWarm, s.fillCold);
        std::printf("%d waiting, 8 h recordings           %9.4f  %9.4f  %9.4f  %9.4f\n", n, l.initWarm, l.initCold,
                    l.fillWarm, l.fillCold);
        const double perRow[] = { (l.initWarm - s.initWarm) / n, (l.initCold - s.initCold) / n,
                                  (l.fillWarm - s.fillWarm) / n, (l.fillCold - s.fillCold) / n };
        std::printf("  difference per row                %9.4f  %9.4f  %9.4f  %9.4f\n", perRow[0], perRow[1], perRow[2],
                    perRow[3]);
        for (double d : perRow)
            within = within && d < 0.1;
    }
    // The first sign-in after a kill: the start has finished the noted recording, the catalogue
    // row is still in progress and is recovered from the file.
    for (int n : { 1, 4 }) {
        const Figures s = measure(shortFiles.mid(0, n), runs, Sql::NONE);
        const Figures l = measure(longFiles.mid(0, n), runs, Sql::NONE);
        std::printf("%d interrupted, 10 s recordings      %9.4f  %9.4f\n", n, s.initWarm, s.initCold);
        std::printf("%d interrupted, 8 h recordings       %9.4f  %9.4f\n", n, l.initWarm, l.initCold);
        const double perRow[] = { (l.initWarm - s.initWarm) / n, (l.initCold - s.initCold) / n };
        std::printf("  difference per row                %9.4f  %9.4f\n", perRow[0], perRow[1]);
        for (double d : perRow)
            within = within && d < 0.1;
    }
    std::printf("\ndifference per row under 0.1 s: %s\n", within ? "yes" : "NO");
    return within ? 0 : 2;
}
