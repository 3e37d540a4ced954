// Run-log throughput benchmark (see CMakeLists.txt for how to run it).
#include "globals.h"
#include "runlog.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

const char kPayload[] = "camera frame queued, encoder busy, 采集线程状态正常";

double linesPerSecond(qint64 lines, qint64 nanoseconds)
{
    // A zero or negative duration gives 0 instead of dividing by zero; for example, 80,000 lines
    // in 2,000,000,000 ns gives 80,000 * 1e9 / 2e9 = 40,000 lines/s.
    return nanoseconds > 0 ? double(lines) * 1e9 / double(nanoseconds) : 0.0;
}

} // namespace

int main(int argc, char **argv)
{
    // The defaults are 8 threads of 10,000 lines each, 80,000 lines in all; the product is taken
    // in qint64 so large arguments cannot overflow int, and an argument that is not a number gives
    // 0 and so no lines.
    const int threads = argc > 1 ? std::atoi(argv[1]) : 8;
    const int perThread = argc > 2 ? std::atoi(argv[2]) : 10000;
    const qint64 total = qint64(threads) * perThread;

    QTemporaryDir dir;
    // The working directory moves into the temporary directory, so "log/reference.lgt" and
    // anything else written under a relative path lands in the fresh "log" folder.
    if (!dir.isValid() || !QDir::setCurrent(dir.path()) || !QDir().mkdir(QStringLiteral("log"))) {
        std::fprintf(stderr, "cannot prepare a temporary working directory\n");
        return 1;
    }
    if (!std::freopen("/dev/null", "w", stdout)) {
        std::fprintf(stderr, "cannot send stdout to /dev/null\n");
        return 1;
    }

    // It is called before the timer starts, so its setup is not counted in the handler time.
    startRunLog();
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        // t and perThread are captured by value because t changes while the threads are still
        // running.
        writers.emplace_back([t, perThread] {
            for (int i = 0; i < perThread; ++i)
                qDebug("thread %d line %d %s", t, i, kPayload);
        });
    }
    for (std::thread &writer : writers)
        writer.join();
    const qint64 handlerNs = timer.nsecsElapsed();
    // Passing nullptr gives Qt's default message handler back before the reference pass.
    qInstallMessageHandler(nullptr);

    // Reference: the same lines, composed the same way, from one thread into a file kept open and
    // flushed to the system after every line.
    QFile reference(QStringLiteral("log/reference.lgt"));
    if (!reference.open(QIODevice::WriteOnly | QIODevice::Append)) {
        std::fprintf(stderr, "cannot open the reference file\n");
        return 1;
    }
    // A default-constructed context carries no file, line or function.
    const QMessageLogContext context;
    timer.restart();
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            const QString msg = QString::asprintf("thread %d line %d %s", t, i, kPayload);
            reference.write('\n' + composeLogLine(QtDebugMsg, context, msg).toUtf8());
            reference.flush();
        }
    }
    const qint64 referenceNs = timer.nsecsElapsed();
    reference.close();

    const double handlerRate = linesPerSecond(total, handlerNs);
    const double referenceRate = linesPerSecond(total, referenceNs);
    std::fprintf(stderr, "handler   : %d threads x %d lines = %lld lines in %.1f ms, %.0f lines/s\n", threads,
                 perThread, (long long)total, handlerNs / 1e6, handlerRate);
    std::fprintf(stderr, "reference : 1 thread, kept-open file, %lld lines in %.1f ms, %.0f lines/s\n",
                 (long long)total, referenceNs / 1e6, referenceRate);
    // A value above 1 means the single-threaded kept-open file was faster; a zero handler rate
    // prints 0 instead of dividing by it.
    std::fprintf(stderr, "ratio     : the kept-open file is %.2f times as fast\n",
                 handlerRate > 0 ? referenceRate / handlerRate : 0.0);
    return 0;
}
