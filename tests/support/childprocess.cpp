/*
 * Runs test code or any program in a child process and collects its output and exit status. Child
 * cases register themselves during static initialization in a map keyed by name. In main(),
 * dispatchChildCase() reads the name from an environment variable and runs that function instead
 * of the tests. ChildHandle::start() forks and execs with pipes for stdout, stderr and exec
 * failures, and a reader thread drains the output pipes into mutex-guarded buffers. waitForExit()
 * reaps without blocking, then finish() wakes the reader through an eventfd, joins it and closes
 * the descriptors; runProgram() adds a timeout that kills the process group.
 */
#include "childprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QMap>
#include <QProcessEnvironment>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------
// Child case registry

namespace {

struct ChildCase
{
    ChildCaseFunction fn = nullptr;
    bool needsApp = true;
};

// A function-local static, so registrations from other translation units during static
// initialization find the map already built, whatever the initialization order.
QMap<QByteArray, ChildCase> &childCases()
{
    static QMap<QByteArray, ChildCase> cases;
    return cases;
}

int g_argc = 0;
char **g_argv = nullptr;

const char kChildCaseVar[] = "QUORVEX_CHILD_CASE";

} // namespace

bool registerChildCase(const char *name, ChildCaseFunction fn, bool needsApp)
{
    // insert() replaces an earlier case with the same name. Returning true lets the macro use the
    // call as a static initializer.
    childCases().insert(QByteArray(name), ChildCase{fn, needsApp});
    return true;
}

int &childCaseArgc()
{
    return g_argc;
}

char **childCaseArgv()
{
    return g_argv;
}

void prepareTestEnvironment()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

bool dispatchChildCase(int &argc, char **argv, int *exitCode)
{
    const QByteArray name = qgetenv(kChildCaseVar);
    if (name.isEmpty())
        return false;
    // Whatever this case starts must not become a child case as well.
    qunsetenv(kChildCaseVar);
    // Copied into statics because QApplication keeps a reference to argc, which must outlive it;
    // NOAPP cases reach the same values through childCaseArgc()/childCaseArgv().
    g_argc = argc;
    g_argv = argv;
    const auto it = childCases().constFind(name);
    // An unknown name still returns true, so main() exits with 127 instead of running the tests.
    if (it == childCases().constEnd()) {
        std::fprintf(stderr, "no child case named \"%s\" in this test binary\n", name.constData());
        *exitCode = 127;
        return true;
    }
    if (it->needsApp) {
        QApplication app(g_argc, g_argv);
        app.setAttribute(Qt::AA_Use96Dpi, true);
        *exitCode = it->fn();
    } else {
        *exitCode = it->fn();
    }
    // Flushed here so buffered output reaches the pipes before main() returns.
    std::fflush(stdout);
    std::fflush(stderr);
    return true;
}

QString testBinaryPath()
{
    // /proc/self/exe resolves to the running executable, so child cases re-run the same test
    // binary.
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

// ---------------------------------------------------------------------------------------------
// ChildHandle

struct ChildHandlePrivate
{
    // 0 until a fork succeeds; status is meaningful only once reaped is true, and started means
    // exec succeeded.
    pid_t pid = 0;
    bool reaped = false;
    bool started = false;
    bool timedOut = false;
    int status = 0;
    // -1 means not open; finish() resets all three to -1, so a second call closes nothing twice.
    int outFd = -1, errFd = -1, wakeFd = -1;
    std::thread reader;
    // Guards out and err, which the reader thread appends to while callers read them.
    mutable std::mutex mutex;
    QByteArray out, err;
    QByteArray startError;

    ~ChildHandlePrivate() { finish(true); }

    void readerLoop()
    {
        // Runs on the reader thread. Each round polls the still-open pipes plus the eventfd;
        // map[i] is pipe i's pollfd slot, or -1 once that pipe hit EOF. The loop ends when both
        // pipes are closed, or after one final drain following a wake-up.
        int fds[2] = {outFd, errFd};
        bool open[2] = {true, true};
        char buf[65536];
        for (;;) {
            pollfd p[3];
            int n = 0;
            int map[2] = {-1, -1};
            for (int i = 0; i < 2; ++i) {
                if (open[i]) {
                    map[i] = n;
                    p[n++] = {fds[i], POLLIN, 0};
                }
            }
            if (n == 0)
                return;
            const int wakeIndex = n;
            p[n++] = {wakeFd, POLLIN, 0};
            if (::poll(p, nfds_t(n), -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // After a wake-up, every open pipe is read until EAGAIN regardless of its revents; the
            // pipes are non-blocking, so this cannot hang.
            const bool woken = p[wakeIndex].revents != 0;
            for (int i = 0; i < 2; ++i) {
                if (map[i] < 0 || (p[map[i]].revents == 0 && !woken))
                    continue;
                // Read what is there; after a wake-up, do not block on a pipe that a left-over
                // grandchild still holds open.
                for (;;) {
                    const ssize_t r = ::read(fds[i], buf, sizeof buf);
                    if (r > 0) {
                        std::lock_guard<std::mutex> lock(mutex);
                        (i == 0 ? out : err).append(buf, int(r));
                        // In a normal round one read per ready pipe is enough, because poll()
                        // reports any remainder in the next round.
                        if (!woken)
                            break;
                        continue;
                    }
                    // EOF or a real error drops the pipe from polling; EAGAIN or EINTR only ends
                    // this drain.
                    if (r == 0 || (errno != EINTR && errno != EAGAIN))
                        open[i] = false;
                    break;
                }
            }
            if (woken)
                return;
        }
    }

    bool tryReap(bool block)
    {
        // Returns at once when already reaped, or false when nothing was forked. With block false,
        // WNOHANG makes waitpid return 0 while the child still runs.
        if (reaped || pid <= 0)
            return reaped;
        int st = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &st, block ? 0 : WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid) {
            status = st;
            reaped = true;
            // Anything it left behind in its process group goes too. The group id stays taken
            // while any member lives, so this cannot hit an unrelated process.
            ::kill(-pid, SIGKILL);
        }
        return reaped;
    }

    // Stops the reader and closes the pipes (after the child was reaped, or to give up on it).
    void finish(bool killIfRunning)
    {
        // The pid is signalled as well as the group, so the child is hit even if it is no longer
        // in that group. The blocking reap then leaves no zombie.
        if (pid > 0 && !reaped && killIfRunning) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            tryReap(true);
        }
        if (reader.joinable()) {
            // The eventfd write wakes the reader's poll() so it drains once and returns; without
            // it, join() could wait forever on pipes that a left-over process still holds.
            const uint64_t one = 1;
            ssize_t w = ::write(wakeFd, &one, sizeof one);
            (void)w;
            reader.join();
        }
        // Closed only after the join, so the reader never polls a closed or reused descriptor.
        for (int *fd : {&outFd, &errFd, &wakeFd}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }
};

namespace {

// Starts from the current environment. For example, {"A=1", "HOME"} sets A to 1 and removes HOME;
// only the first '=' splits, so "X=a=b" sets X to "a=b".
std::vector<std::string> buildEnvironment(const QStringList &extraEnv)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &e : extraEnv) {
        const int eq = e.indexOf(QLatin1Char('='));
        if (eq < 0)
            env.remove(e);
        else
            env.insert(e.left(eq), e.mid(eq + 1));
    }
    std::vector<std::string> out;
    for (const QString &kv : env.toStringList())
        out.push_back(kv.toLocal8Bit().toStdString());
    return out;
}

// Pointers into v's strings plus the trailing null that execvpe needs; v must stay alive and
// unchanged while the result is used.
std::vector<char *> cStrings(std::vector<std::string> &v)
{
    std::vector<char *> out;
    for (std::string &s : v)
        out.push_back(&s[0]);
    out.push_back(nullptr);
    return out;
}

// Used in the forked child: writes "what: reason" to the exec pipe, where the parent reads it as
// the start error, then exits with 127 through _exit.
void childFail(int fd, const char *what)
{
    const int e = errno;
    char msg[256];
    const int n = std::snprintf(msg, sizeof msg, "%s: %s", what, std::strerror(e));
    if (n > 0) {
        ssize_t w = ::write(fd, msg, size_t(n));
        (void)w;
    }
    ::_exit(127);
}

// Waits a little, keeping the caller's event loop alive when it is the application's thread.
void idle()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        QTest::qWait(5);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace

ChildHandle::ChildHandle() : d(std::make_unique<ChildHandlePrivate>()) {}

ChildHandle::~ChildHandle() = default;

bool ChildHandle::start(const QString &program, const QStringList &args, const QString &workDir,
                        const QStringList &extraEnv)
{
    // Restarting kills and reaps the earlier child and replaces all state, so its output is
    // discarded.
    if (d->pid > 0) {
        d->finish(true);
        d = std::make_unique<ChildHandlePrivate>();
    }
    // Every string and pointer array is built before fork, because the child may only make
    // async-signal-safe calls.
    std::vector<std::string> argStore;
    argStore.push_back(program.toLocal8Bit().toStdString());
    for (const QString &a : args)
        argStore.push_back(a.toLocal8Bit().toStdString());
    std::vector<std::string> envStore = buildEnvironment(extraEnv);
    std::vector<char *> argv = cStrings(argStore);
    std::vector<char *> envp = cStrings(envStore);
    const std::string dir = workDir.toLocal8Bit().toStdString();
    const std::string prog = argStore.front();

    int outPipe[2], errPipe[2], execPipe[2];
    // O_CLOEXEC keeps the parent's ends out of the exec'd program; dup2 copies onto descriptors 1
    // and 2 lose the flag and stay open.
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return false;
    }
    // Exec-failure channel: exec closes the close-on-exec write end, so after a successful exec
    // the parent reads EOF with no data, while a failure writes a message first.
    if (::pipe2(execPipe, O_CLOEXEC) != 0) {
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            ::close(fd);
        return false;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], execPipe[0], execPipe[1]})
            ::close(fd);
        return false;
    }
    if (pid == 0) {
        // Child: async-signal-safe calls only until exec.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before PR_SET_PDEATHSIG took effect, the child was already reparented
        // and would never get the signal, so it exits.
        if (::getppid() != parent)
            ::_exit(127);
        struct rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        struct sigaction dfl;
        std::memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        // Ignored signals would stay ignored across exec; SIGKILL and SIGSTOP cannot be changed.
        for (int s = 1; s < NSIG; ++s) {
            if (s != SIGKILL && s != SIGSTOP)
                ::sigaction(s, &dfl, nullptr);
        }
        // The signal mask is inherited across exec, so it is cleared too.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // stdin on /dev/null means the child never waits for terminal input.
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            ::dup2(devNull, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        // An empty dir keeps the current directory.
        if (!dir.empty() && ::chdir(dir.c_str()) != 0)
            childFail(execPipe[1], "chdir");
        ::execvpe(prog.c_str(), argv.data(), envp.data());
        childFail(execPipe[1], "exec");
    }
    // Parent
    ::setpgid(pid, pid); // also here, so that the group exists before anyone signals it
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ::close(execPipe[1]);
    // Blocks until exec closes the write end (EOF) or the child writes a failure and exits; any
    // data means the start failed.
    QByteArray failure;
    char buf[512];
    for (;;) {
        const ssize_t r = ::read(execPipe[0], buf, sizeof buf);
        if (r > 0) {
            failure.append(buf, int(r));
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        break;
    }
    ::close(execPipe[0]);

    d->pid = pid;
    d->outFd = outPipe[0];
    d->errFd = errPipe[0];
    d->wakeFd = ::eventfd(0, EFD_CLOEXEC);
    // Non-blocking so the reader's final drain after a wake-up stops at EAGAIN.
    for (int fd : {d->outFd, d->errFd})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    d->started = failure.isEmpty();
    // On failure the child has already called _exit(127). It is reaped here, and started stays
    // false, so waitForExit() returns true and result() reports the message in err.
    if (!d->started) {
        d->startError = failure;
        d->err = QByteArray("cannot start ") + QByteArray::fromStdString(prog) + ": " + failure;
        d->tryReap(true);
        return false;
    }
    // The thread gets the raw pointer; finish() joins it before the private object is destroyed.
    d->reader = std::thread([p = d.get()] { p->readerLoop(); });
    return true;
}

bool ChildHandle::startChildCase(const QString &name, const QString &workDir,
                                 const QStringList &extraEnv, const QStringList &args)
{
    QStringList env = extraEnv;
    // Appended last, so it overrides any entry with the same name in extraEnv.
    env << QStringLiteral("%1=%2").arg(QLatin1String(kChildCaseVar), name);
    return start(testBinaryPath(), args, workDir, env);
}

qint64 ChildHandle::pid() const
{
    return d->pid;
}

bool ChildHandle::isRunning() const
{
    // Reaps without blocking, so a child that has exited is collected here and reported as not
    // running.
    return d->started && !d->tryReap(false);
}

bool ChildHandle::waitForExit(int timeoutMs)
{
    if (!d->started)
        return true;
    QDeadlineTimer deadline(timeoutMs);
    // On success the reader is stopped and the pipes closed, so the buffers hold everything that
    // was read. On timeout the child and the reader keep running.
    while (!d->tryReap(false)) {
        if (deadline.hasExpired())
            return false;
        idle();
    }
    d->finish(false);
    return true;
}

bool ChildHandle::waitForOutput(const QByteArray &text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            // Each stream is searched on its own, so text split between stdout and stderr does not
            // match.
            if (d->out.contains(text) || d->err.contains(text))
                return true;
        }
        if (!d->started || d->reaped || deadline.hasExpired())
            return false;
        idle();
        d->tryReap(false);
    }
}

void ChildHandle::kill(int sig)
{
    // No signal once reaped, since the pid may then belong to another process.
    if (d->started && !d->reaped)
        ::kill(d->pid, sig);
}

void ChildHandle::killGroup(int sig)
{
    if (d->started && !d->reaped)
        ::kill(-d->pid, sig);
}

ChildResult ChildHandle::result() const
{
    ChildResult r;
    r.started = d->started;
    r.timedOut = d->timedOut;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        r.out = d->out;
        r.err = d->err;
    }
    // Until reaped, exitCode stays -1 and termSignal stays 0.
    if (d->reaped) {
        if (WIFEXITED(d->status))
            r.exitCode = WEXITSTATUS(d->status);
        else if (WIFSIGNALED(d->status))
            r.termSignal = WTERMSIG(d->status);
    }
    return r;
}

// ---------------------------------------------------------------------------------------------

ChildResult runProgram(const QString &program, const QStringList &args, const QString &workDir,
                       const QStringList &extraEnv, int timeoutMs)
{
    ChildHandle child;
    // A start failure returns started=false with the reason in err.
    if (!child.start(program, args, workDir, extraEnv))
        return child.result();
    bool timedOut = false;
    if (!child.waitForExit(timeoutMs)) {
        timedOut = true;
        // Group first, then the pid itself; the 10 s wait then reaps it so result() has the signal
        // status.
        child.killGroup(SIGKILL);
        child.kill(SIGKILL);
        child.waitForExit(10000);
    }
    ChildResult r = child.result();
    r.timedOut = timedOut;
    return r;
}

ChildResult runChildCase(const QString &name, const QString &workDir, const QStringList &extraEnv,
                         int timeoutMs, const QStringList &args)
{
    QStringList env = extraEnv;
    env << QStringLiteral("%1=%2").arg(QLatin1String(kChildCaseVar), name);
    return runProgram(testBinaryPath(), args, workDir, env, timeoutMs);
}
