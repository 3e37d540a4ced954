// The crash report, in child processes that crash on purpose: what "crash.log" holds for each kind of
// fault, that the process always ends by the signal, and that a second crash keeps the first report.
#include "childprocess.h"
#include "crashhandler.h"
#include "tempworkdir.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

namespace {

// Both the pointer and what it points to are volatile, so the compiler must perform the faulting
// access instead of dropping or folding it.
volatile int *volatile nullPointer = nullptr;
// Because the divisor is volatile, the division happens at run time and raises SIGFPE.
volatile int zero = 0;
volatile bool keepGoing = true;

int recurse(int depth)
{
    // The 512-byte volatile frame keeps the recursion from being turned into a loop; keepGoing is
    // never cleared, so the recursion goes on until the stack runs out.
    volatile char frame[512];
    frame[0] = char(depth);
    if (!keepGoing)
        return frame[0];
    // Adding frame[0] after the call keeps it from being a tail call.
    return recurse(depth + 1) + frame[0];
}

} // namespace

QUORVEX_CHILD_CASE_NOAPP(nullRead)
{
    CrashHandler::install();
    return *nullPointer;
}

QUORVEX_CHILD_CASE_NOAPP(nullWrite)
{
    CrashHandler::install();
    *nullPointer = 1;
    return 0;
}

QUORVEX_CHILD_CASE_NOAPP(jumpToOne)
{
    CrashHandler::install();
    using Function = void (*)();
    // The address is volatile so the jump really goes to 1, which the report must show as the
    // exception address.
    volatile uintptr_t address = 1;
    reinterpret_cast<Function>(address)();
    return 0;
}

QUORVEX_CHILD_CASE_NOAPP(stackOverflow)
{
    CrashHandler::install();
    return recurse(0);
}

QUORVEX_CHILD_CASE_NOAPP(crashOnWorkerThread)
{
    CrashHandler::install();
    // The fault happens on another thread; the report must still show a write at address 0.
    std::thread worker([] { *nullPointer = 2; });
    worker.join();
    return 0;
}

QUORVEX_CHILD_CASE_NOAPP(crashInLibrary)
{
    CrashHandler::install();
    // Through a volatile null pointer, strlen is really called and faults inside libc, so the
    // first frame lies in the library.
    const char *volatile text = nullptr;
    return int(std::strlen(text));
}

QUORVEX_CHILD_CASE_NOAPP(illegalInstruction)
{
    CrashHandler::install();
    // The report for this trap is expected to show SIGILL and the instruction bytes 0F 0B.
    __builtin_trap();
}

QUORVEX_CHILD_CASE_NOAPP(divideByZero)
{
    CrashHandler::install();
    return 10 / zero;
}

class TestCrashHandler : public QObject
{
    Q_OBJECT

private slots:
    void report_data();
    void report();
    void secondCrashAppends();
};

void TestCrashHandler::report_data()
{
    QTest::addColumn<QString>("childCase");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QStringList>("patterns"); // regular expressions the report must match
    QTest::addColumn<QStringList>("absent");   // texts it must not hold

    // The canonical path is used because the report names modules by their resolved path; escaping
    // makes it usable inside the patterns.
    const QString self = QRegularExpression::escape(QFileInfo(testBinaryPath()).canonicalFilePath());
    // Addresses appear as 16 upper-case hex digits, followed by the module holding them, here this
    // binary.
    const QString addressInSelf = QStringLiteral("Exception Addr:  [0-9A-F]{16}   Module: ") + self + '\n';
    const QString firstFrameInSelf = QStringLiteral("\nCall Stack:\n[0-9A-F]{16}  ") + self + '\n';
    const QString access = QStringLiteral("Address:  ");

    QTest::newRow("null read") << "nullRead" << SIGSEGV
        << QStringList{addressInSelf, "\nException Code:  0000000B  \\(SIGSEGV, si_code 1\\)\n",
                       "\nRead Address:  0000000000000000\nInstruction: ( [0-9A-F]{2}){16}\n", firstFrameInSelf}
        << QStringList{"Write Address"};
    QTest::newRow("null write") << "nullWrite" << SIGSEGV
        << QStringList{addressInSelf, "\nWrite Address:  0000000000000000\n", firstFrameInSelf}
        << QStringList{"Read Address"};
    // The instruction bytes cannot be read; the report is still complete and the walk goes on from
    // the caller.
    QTest::newRow("jump to 0x1") << "jumpToOne" << SIGSEGV
        << QStringList{"Exception Addr:  0000000000000001  \n",
                       "Instruction: ( \\?\\?){16}\n",
                       "\nRIP: 0000000000000001  EFlags: [0-9A-F]{16}\n",
                       "\nCall Stack:\n0000000000000001  \n[0-9A-F]{16}  " + self + '\n'}
        << QStringList{};
    QTest::newRow("stack overflow") << "stackOverflow" << SIGSEGV
        << QStringList{addressInSelf, firstFrameInSelf} << QStringList{};
    QTest::newRow("worker thread") << "crashOnWorkerThread" << SIGSEGV
        << QStringList{addressInSelf, "\nWrite Address:  0000000000000000\n"} << QStringList{};
    QTest::newRow("inside a library") << "crashInLibrary" << SIGSEGV
        << QStringList{"Exception Addr:  [0-9A-F]{16}   Module: /\\S*libc\\.so[^\n]*\n",
                       "\nCall Stack:\n[0-9A-F]{16}  /\\S*libc\\.so[^\n]*\n", "\n[0-9A-F]{16}  " + self + '\n'}
        << QStringList{};
    QTest::newRow("illegal instruction") << "illegalInstruction" << SIGILL
        << QStringList{addressInSelf, "\nException Code:  00000004  \\(SIGILL, si_code \\d+\\)\nInstruction:  0F 0B"}
        << QStringList{access};
    QTest::newRow("divide by zero") << "divideByZero" << SIGFPE
        << QStringList{addressInSelf, "\nException Code:  00000008  \\(SIGFPE, si_code \\d+\\)\nInstruction:  "}
        << QStringList{access};
}

void TestCrashHandler::report()
{
    QFETCH(QString, childCase);
    QFETCH(int, signal);
    QFETCH(QStringList, patterns);
    QFETCH(QStringList, absent);

    TempWorkDir dir;
    // The child runs in a temporary directory, where crash.log is written.
    const ChildResult r = runChildCase(childCase, dir.path(), {}, 20000);
    QVERIFY(!r.timedOut);
    // The process must end by the fault's signal, not by an exit code from the handler.
    QCOMPARE(r.termSignal, signal);

    const QString report = QString::fromUtf8(dir.read(QStringLiteral("crash.log")));
    QVERIFY2(report.startsWith(QStringLiteral("Linux:  ")), qPrintable(report));
    QVERIFY(report.contains(QStringLiteral("\nProcess:  ") + QFileInfo(testBinaryPath()).canonicalFilePath() + '\n'));
    const QRegularExpression registers(QStringLiteral(
        "\nRegisters: \nRAX: [0-9A-F]{16}  RBX: [0-9A-F]{16}  RCX: [0-9A-F]{16}  RDX: [0-9A-F]{16}"
        "\nRSI: [0-9A-F]{16}  RDI: [0-9A-F]{16}  RSP: [0-9A-F]{16}  RBP: [0-9A-F]{16}"
        "\nR8:  [0-9A-F]{16}  R9:  [0-9A-F]{16}  R10: [0-9A-F]{16}  R11: [0-9A-F]{16}"
        "\nR12: [0-9A-F]{16}  R13: [0-9A-F]{16}  R14: [0-9A-F]{16}  R15: [0-9A-F]{16}"
        "\nRIP: [0-9A-F]{16}  EFlags: [0-9A-F]{16}\nCall Stack:\n"));
    QVERIFY2(registers.match(report).hasMatch(), qPrintable(report));
    for (const QString &pattern : patterns)
        QVERIFY2(QRegularExpression(pattern).match(report).hasMatch(), qPrintable(pattern + "\n---\n" + report));
    for (const QString &text : absent)
        QVERIFY2(!report.contains(text), qPrintable(text));
    // The report has no trailing newline, and secondCrashAppends relies on this, since the
    // separator begins with one.
    QVERIFY(!report.endsWith('\n'));
    // Counts the lines after the Call Stack header: "\nCall Stack:\nA\nB" holds 3 newlines, which
    // gives 2 frames.
    const int frames = report.mid(report.indexOf(QStringLiteral("\nCall Stack:"))).count('\n') - 1;
    QVERIFY(frames >= 2);
    // The walk is capped, so even the stack overflow yields at most 64 frames.
    QVERIFY(frames <= 64);
    // The report is echoed to standard output too.
    QVERIFY(r.out.contains("Error:\n"));
}

void TestCrashHandler::secondCrashAppends()
{
    TempWorkDir dir;
    QCOMPARE(runChildCase(QStringLiteral("nullRead"), dir.path()).termSignal, SIGSEGV);
    const QByteArray first = dir.read(QStringLiteral("crash.log"));
    QVERIFY(first.contains("Read Address:"));
    QCOMPARE(runChildCase(QStringLiteral("nullWrite"), dir.path()).termSignal, SIGSEGV);
    const QByteArray both = dir.read(QStringLiteral("crash.log"));
    // The second report is appended after a dashed line, and the first stays byte for byte.
    QVERIFY(both.startsWith(first + "\n----------------------------------------\nLinux:  "));
    QVERIFY(both.mid(first.size()).contains("Write Address:"));
}

QUORVEX_TEST_MAIN(TestCrashHandler)
#include "tst_crashhandler.moc"
