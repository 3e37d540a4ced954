#include "crashhandler.h"

#include "crashstack.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>

namespace {

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

const char kReportFile[] = "crash.log";
const char kSeparator[] = "\n----------------------------------------\n";

// Everything the handler needs is allocated up front.
alignas(16) char s_altStack[256 * 1024];
char s_report[128 * 1024];
char s_runLog[PATH_MAX];
long s_utcOffsetSeconds = 0;
std::atomic<int> s_reporting{0};

void writeAll(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        length -= size_t(n);
    }
}

// Opens "crash.log" for appending; after the report of an earlier crash comes a separator line.
int openCrashLog()
{
    const int fd = ::open(kReportFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat info;
    if (fd >= 0 && ::fstat(fd, &info) == 0 && info.st_size > 0)
        writeAll(fd, kSeparator, sizeof kSeparator - 1);
    return fd;
}

// "\n[hh:mm:ss:zzz] Error:\n<report>", the line the run log gets for a debug message.
void writeRunLog(const ReportBuffer &report)
{
    if (!s_runLog[0])
        return;
    const int fd = ::open(s_runLog, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long local = (long long)now.tv_sec + s_utcOffsetSeconds;
    const long long secondsOfDay = ((local % 86400) + 86400) % 86400;
    static char head[64];
    ReportBuffer line(head, sizeof head);
    line.append("\n[");
    line.appendDec(secondsOfDay / 3600 / 10);
    line.appendDec(secondsOfDay / 3600 % 10);
    line.append(":");
    line.appendDec(secondsOfDay / 60 % 60 / 10);
    line.appendDec(secondsOfDay / 60 % 10);
    line.append(":");
    line.appendDec(secondsOfDay % 60 / 10);
    line.appendDec(secondsOfDay % 10);
    line.append(":");
    const long millis = now.tv_nsec / 1000000;
    line.appendDec(millis / 100);
    line.appendDec(millis / 10 % 10);
    line.appendDec(millis % 10);
    line.append("] Error:\n");
    // One call, so that a line another thread appends at this moment cannot land inside the report.
    iovec parts[2] = {{const_cast<char *>(line.data()), line.size()},
                      {const_cast<char *>(report.data()), report.size()}};
    ssize_t n;
    do {
        n = ::writev(fd, parts, 2);
    } while (n < 0 && errno == EINTR);
    const size_t whole = line.size() + report.size();
    if (n >= 0 && size_t(n) < whole) {
        // A short write (disk full, say): the rest as far as it goes.
        const size_t done = size_t(n);
        if (done < line.size()) {
            writeAll(fd, line.data() + done, line.size() - done);
            writeAll(fd, report.data(), report.size());
        } else {
            writeAll(fd, report.data() + (done - line.size()), whole - done);
        }
    }
    ::close(fd);
}

// Default action, then the same signal again: the process ends by it (with a core dump where enabled).
[[noreturn]] void endBySignal(int signalNumber)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
    ::raise(signalNumber);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::_exit(128 + signalNumber);
}

void callback(int signalNumber, siginfo_t *info, void *context)
{
    int expected = 0;
    if (!s_reporting.compare_exchange_strong(expected, 1)) {
        // Another thread crashed first and is writing its report; it ends the process. Wait for that,
        // but not forever.
        for (int i = 0; i < 100; ++i) {
            timespec pause{0, 50 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
        endBySignal(signalNumber);
    }

    ReportBuffer report(s_report, sizeof s_report);
    CCrashStack stack(signalNumber, info, static_cast<ucontext_t *>(context));

    // Everything but the stack goes to disk first: should the stack walk fault, that much is kept.
    const int crashLog = openCrashLog();
    stack.GetReportHead(report);
    const size_t headSize = report.size();
    if (crashLog >= 0)
        writeAll(crashLog, report.data(), headSize);
    stack.GetCallStack(report);
    if (crashLog >= 0) {
        writeAll(crashLog, report.data() + headSize, report.size() - headSize);
        ::close(crashLog);
    }
    writeRunLog(report);
    writeAll(STDOUT_FILENO, "Error:\n", 7);
    writeAll(STDOUT_FILENO, report.data(), report.size());
    writeAll(STDOUT_FILENO, "\n", 1);

    endBySignal(signalNumber);
}

} // namespace

bool CrashHandler::install()
{
    // The first backtrace() loads the unwinder library; do that now, not inside the handler.
    void *warmUp[4];
    ::backtrace(warmUp, 4);

    bool ok = true;
    stack_t altStack{};
    altStack.ss_sp = s_altStack;
    altStack.ss_size = sizeof s_altStack;
    if (::sigaltstack(&altStack, nullptr) != 0)
        ok = false; // no report for a stack overflow on this thread, all others still work

    struct sigaction action {};
    action.sa_sigaction = callback;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kSignals)
        sigaddset(&action.sa_mask, signalNumber); // a second fault inside the handler ends the process
    for (int signalNumber : kSignals) {
        if (::sigaction(signalNumber, &action, nullptr) != 0)
            ok = false;
    }
    return ok;
}

void CrashHandler::setRunLogFile(const char *path)
{
    size_t i = 0;
    if (path) {
        for (; path[i] && i + 1 < sizeof s_runLog; ++i)
            s_runLog[i] = path[i];
    }
    s_runLog[i] = '\0';

    const time_t now = ::time(nullptr);
    struct tm local {};
    if (::localtime_r(&now, &local))
        s_utcOffsetSeconds = local.tm_gmtoff;
}

const char *CrashHandler::reportFileName()
{
    return kReportFile;
}
