#pragma once
// Child processes for tests: start-up paths, single instance, fatal messages and crashes.
//
// Child cases: code in the test binary that runs in a fresh process instead of the tests.
//
//   QUORVEX_CHILD_CASE(crashOnStart) {            // QApplication (offscreen) made before it runs
//       MainWindow w; w.show(); return qApp->exec();
//   }
//   QUORVEX_CHILD_CASE_NOAPP(noApp) {             // no application object: make one if needed,
//       QCoreApplication app(childCaseArgc(), childCaseArgv());   // with these arguments
//       return 3;
//   }
//   void T::crash() {
//       ChildResult r = runChildCase("crashOnStart", tmp.path());
//       QVERIFY(r.started); QCOMPARE(r.termSignal, SIGSEGV);
//   }
//   QUORVEX_TEST_MAIN(T)    // instead of QTEST_MAIN: dispatches child cases first
//
// The case's return value is the child's exit code. Child cases must be defined in the test
// binary's own sources (not in a static library, whose unused objects the linker drops).
//
// Every child runs in its own process group with stdin on /dev/null, stdout and stderr captured,
// core dumps off, default signal handling, and PR_SET_PDEATHSIG=SIGKILL: it dies with the test.
// On timeout or destruction the whole process group gets SIGKILL; after a child exits, whatever it
// left behind in its group is killed too. (PR_SET_PDEATHSIG follows the thread that started the
// child: start children from the test's thread, not from a short-lived worker thread.)
// While waiting, the caller's event loop is spun when called on the application's thread, so
// servers and timers of the test keep working.
//
// extraEnv entries: "NAME=value" sets (overrides), "NAME" alone removes the variable.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

struct ChildResult
{
    bool started = false;  // the program was executed (false: not found, bad working dir, ...)
    bool timedOut = false; // killed with SIGKILL because it ran too long
    int exitCode = -1;     // exit status when it exited normally, else -1
    int termSignal = 0;    // the signal that ended it; 0 when it exited normally
    QByteArray out, err;
};

using ChildCaseFunction = int (*)();
bool registerChildCase(const char *name, ChildCaseFunction fn, bool needsApp);
// In main(): when QUORVEX_CHILD_CASE is set, runs that case and returns true with its exit code.
bool dispatchChildCase(int &argc, char **argv, int *exitCode);
int &childCaseArgc();
char **childCaseArgv();
// Sets QT_QPA_PLATFORM=offscreen when unset (so a test binary also runs by hand).
void prepareTestEnvironment();

QString testBinaryPath();

// Runs the current test binary again with QUORVEX_CHILD_CASE=<name>; args follow the program name.
ChildResult runChildCase(const QString &name, const QString &workDir,
                         const QStringList &extraEnv = {}, int timeoutMs = 20000,
                         const QStringList &args = {});
// Runs any program (a name without '/' is looked up in PATH). Empty workDir: the current one.
ChildResult runProgram(const QString &program, const QStringList &args, const QString &workDir,
                       const QStringList &extraEnv = {}, int timeoutMs = 20000);

struct ChildHandlePrivate;

// A started-and-kept child; output is collected in the background.
class ChildHandle
{
public:
    ChildHandle();
    ~ChildHandle(); // SIGKILL to its process group if still running, then reaps it
    ChildHandle(const ChildHandle &) = delete;
    ChildHandle &operator=(const ChildHandle &) = delete;

    bool start(const QString &program, const QStringList &args, const QString &workDir,
               const QStringList &extraEnv = {});
    // Starts the current test binary as child case `name`.
    bool startChildCase(const QString &name, const QString &workDir,
                        const QStringList &extraEnv = {}, const QStringList &args = {});
    qint64 pid() const;         // 0 before start
    bool isRunning() const;
    bool waitForExit(int timeoutMs);
    // Waits until the output (stdout or stderr) contains `text`; false on timeout or exit.
    bool waitForOutput(const QByteArray &text, int timeoutMs);
    void kill(int sig);         // to the child itself (not its group)
    void killGroup(int sig);    // to its whole process group
    ChildResult result() const; // output so far; exit status once waitForExit() saw it end

private:
    std::unique_ptr<ChildHandlePrivate> d;
};

#define QUORVEX_CHILD_CASE_IMPL(name, needsApp)                                                   \
    static int childcase_##name();                                                             \
    [[maybe_unused]] static const bool childcase_registered_##name =                           \
        registerChildCase(#name, &childcase_##name, needsApp);                                 \
    static int childcase_##name()

// A child case that runs with a QApplication already made (offscreen, like the tests).
#define QUORVEX_CHILD_CASE(name) QUORVEX_CHILD_CASE_IMPL(name, true)
// A child case that runs with no application object; it may make its own with
// childCaseArgc()/childCaseArgv().
#define QUORVEX_CHILD_CASE_NOAPP(name) QUORVEX_CHILD_CASE_IMPL(name, false)

#include <QApplication>
#include <QTest>

// Like QTEST_MAIN (QApplication, offscreen), but runs a child case instead when asked to.
#define QUORVEX_TEST_MAIN(TestClass)                                                               \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        prepareTestEnvironment();                                                                  \
        int childExitCode = 0;                                                                     \
        if (dispatchChildCase(argc, argv, &childExitCode))                                         \
            return childExitCode;                                                                  \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestClass tc;                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
