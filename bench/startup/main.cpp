// The program's entry function, with a probe installed when the application object is made: when
// the first top-level window is exposed, prints one line
//   SHOWN wall_ms=<since BENCH_T0_NS> cpu_ms=<user+system> hwm_kib=<VmHWM> libs=<shared objects mapped>
// to stderr and ends the process at once.
#include "startup.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QSet>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>

namespace {

// BENCH_T0_NS is subtracted from this value, so it must be nanoseconds of the same monotonic
// clock.
qint64 monotonicNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Gives the first word after "key:"; e.g. "VmHWM:\t  1234 kB" gives 1234. It gives "?" when the
// file cannot be opened or the key is absent.
QByteArray statusValue(const QByteArray &key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return "?";
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0);
    }
    return "?";
}

// Paths are taken from the first '/' and kept in a set, so a library mapped in several segments
// counts once.
int mappedLibraries()
{
    QFile f(QStringLiteral("/proc/self/maps"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    QSet<QByteArray> paths;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const int slash = line.indexOf('/');
        if (slash >= 0 && line.contains(".so"))
            paths.insert(line.mid(slash));
    }
    return paths.size();
}

class ShownProbe : public QObject
{
protected:
    // The filter sits on the application object, so it sees events for every object. Other events
    // pass on unchanged.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && watched->isWindowType()
            && static_cast<QWindow *>(watched)->isExposed()) {
            const qint64 now = monotonicNs();
            // Without BENCH_T0_NS the wall time prints as 0.
            const qint64 t0 = qEnvironmentVariableIsSet("BENCH_T0_NS") ? qgetenv("BENCH_T0_NS").toLongLong() : now;
            rusage usage {};
            getrusage(RUSAGE_SELF, &usage);
            // User and system seconds become milliseconds, plus both microsecond parts divided by
            // 1000.
            const qint64 cpuMs = (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000
                               + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
            std::fprintf(stderr, "SHOWN wall_ms=%.1f cpu_ms=%lld hwm_kib=%s libs=%d\n", double(now - t0) / 1e6,
                         static_cast<long long>(cpuMs), statusValue("VmHWM").constData(), mappedLibraries());
            std::fflush(stderr);
            // _Exit skips atexit handlers and stdio flushing, so the fflush above is what writes
            // the line out.
            std::_Exit(0);
        }
        return false;
    }
};

void installProbe()
{
    // The probe has no parent and is never deleted; the process ends through _Exit.
    QCoreApplication::instance()->installEventFilter(new ShownProbe);
}

} // namespace

int main(int argc, char **argv)
{
    // The pre-routine runs when the application object is constructed, so the probe is installed
    // before any window can be exposed.
    qAddPreRoutine(installProbe);
    return qMain(argc, argv);
}
