// Echo probe, port probe and worker thread against real peers: loopback, and network namespaces
// that the test makes itself (a host that ignores echo, a namespace without a route, a namespace
// whose ping group admits an unprivileged user). Nothing leaves loopback or those namespaces.
// The namespace cases need root and are skipped without it.

#include "childprocess.h"
#include "icmpsocket.h"
#include "netconnectiontest.h"
#include "nettelnettest.h"
#include "workerthread.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>


namespace {

// Runs a NetConnectionTest over the hosts given as arguments: argv[1] is the number of echo
// requests. Prints "RESULT <0|1> <host>" and the socket kind.
int runPingProbe()
{
    // This runs as a separate process, started by TestNetns::ping with arguments: the number of
    // requests, then the hosts.
    QCoreApplication app(childCaseArgc(), childCaseArgv());
    const QStringList args = app.arguments();
    // The probe is allocated on the heap because it deletes itself through deleteLater once its
    // thread finishes.
    auto* probe = new NetConnectionTest;
    probe->times = args.value(1).toInt();
    probe->addrs = args.mid(2);
    IcmpSocket socket;
    // The socket is opened only to print which kind is available here, then closed before the
    // probe runs; datagramSocketWithoutPrivilege checks for "KIND datagram".
    std::printf("KIND %s\n", !socket.open() ? "none" : socket.kind() == IcmpSocket::Raw ? "raw" : "datagram");
    socket.close();
    QObject::connect(probe, &NetConnectionTest::result, [](bool ok, const QString& host) {
        std::printf("RESULT %d %s\n", ok ? 1 : 0, host.toUtf8().constData());
        // Standard output is a pipe to the parent here, so the line is flushed at once instead of
        // waiting in a buffer.
        std::fflush(stdout);
    });
    // Quitting on finished makes exec return, so the child exits 0 whether the hosts passed or
    // failed.
    QObject::connect(probe, &QThread::finished, &app, &QCoreApplication::quit);
    QObject::connect(probe, &QThread::finished, probe, &QObject::deleteLater);
    probe->start();
    return app.exec();
}

} // namespace

QUORVEX_CHILD_CASE_NOAPP(pingProbe)
{
    return runPingProbe();
}

namespace {

// A network namespace of the test's own, deleted again in every case.
class TestNetns
{
public:
    TestNetns()
    {
        static std::atomic<int> counter{0};
        // The process id plus a counter keeps names apart across cases and concurrent test
        // processes, e.g. qvx-net-4711-3.
        m_name = QString("qvx-net-%1-%2").arg(QCoreApplication::applicationPid()).arg(++counter);
    }
    ~TestNetns()
    {
        if (m_made)
            runProgram("ip", {"netns", "del", m_name}, QString());
    }
    bool make(bool loopbackUp, QString* why)
    {
        ChildResult r = runProgram("ip", {"netns", "add", m_name}, QString());
        // m_made is set right after the add, so the destructor deletes the namespace even if
        // bringing lo up fails later.
        m_made = r.exitCode == 0;
        if (!m_made) {
            *why = QString::fromLocal8Bit(r.err);
            return false;
        }
        if (loopbackUp && !ok(runProgram("ip", {"-n", m_name, "link", "set", "lo", "up"}, QString()), why))
            return false;
        return true;
    }
    bool sysctl(const QString& setting, QString* why)
    {
        // The setting is applied inside the namespace only.
        return ok(runProgram("ip", {"netns", "exec", m_name, "sysctl", "-w", setting}, QString()), why);
    }
    // This test binary as child case "pingProbe" inside the namespace, optionally as another user.
    ChildResult ping(const QStringList& args, bool unprivileged = false)
    {
        QStringList cmd{"netns", "exec", m_name};
        if (unprivileged)
            cmd << "setpriv" << "--reuid=65534" << "--regid=65534" << "--clear-groups";
        cmd << testBinaryPath() << args;
        // The environment entry selects the pingProbe child case in the test binary instead of the
        // test suite.
        return runProgram("ip", cmd, QDir::tempPath(), {"QUORVEX_CHILD_CASE=pingProbe"}, 60000);
    }

private:
    static bool ok(const ChildResult& r, QString* why)
    {
        // On success why is left untouched.
        if (r.exitCode != 0)
            *why = QString::fromLocal8Bit(r.err);
        return r.exitCode == 0;
    }
    QString m_name;
    bool m_made = false;
};

QByteArray resultLine(const ChildResult& r)
{
    for (const QByteArray& line : r.out.split('\n')) {
        if (line.startsWith("RESULT "))
            return line;
    }
    // Without a RESULT line, the child's whole output is returned so that the failing comparison
    // shows what it printed.
    return QByteArray("no result: ") + r.out + r.err;
}

// A listener on 127.0.0.1 that never accepts, its queue filled: further connection attempts get no
// answer at all (their SYNs are dropped).
class Blackhole
{
public:
    Blackhole()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // On any failure the port stays 0, which the test checks before using it.
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        // Each connect is nonblocking, so an attempt the full queue leaves unanswered does not
        // stall the constructor.
        for (int i = 0; i < 4; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            m_fillers << c;
        }
        // Gives the filler connections time to settle before the probe makes its own attempt.
        QThread::msleep(100);
    }
    ~Blackhole()
    {
        for (int fd : m_fillers)
            ::close(fd);
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    QList<int> m_fillers;
};

struct TelnetOutcome
{
    int results = 0;
    bool ok = false;
    QString text;
};

TelnetOutcome runTelnet(const QString& addr, int timeout)
{
    TelnetOutcome outcome;
    NetTelnetTest probe;
    probe.addr = addr;
    probe.timeout = timeout;
    // The lambda captures by reference and counts results, so the tests can require exactly one.
    QObject::connect(&probe, &NetTelnetTest::result, [&](bool ok, const QString& text) {
        ++outcome.results;
        outcome.ok = ok;
        outcome.text = text;
    });
    QEventLoop loop;
    QObject::connect(&probe, &QThread::finished, &loop, &QEventLoop::quit);
    probe.start();
    // This 30-second cap ends the loop if the probe hangs, instead of stalling the whole run.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    // The thread must have ended before probe is destroyed on return.
    probe.wait(5000);
    QCoreApplication::processEvents();
    return outcome;
}

struct EchoOutcome
{
    bool finished = false;
    int results = 0;
    bool ok = false;
    QString text;
};

// Runs the configured echo probe and waits up to waitMs for its thread to end; ok and text are
// those of its first result.
EchoOutcome runEcho(NetConnectionTest& probe, int waitMs)
{
    EchoOutcome outcome;
    // The spies are created before start so that a result emitted at once is not missed.
    QSignalSpy result(&probe, &NetConnectionTest::result);
    QSignalSpy finished(&probe, &QThread::finished);
    probe.start();
    // false means the thread was still running when waitMs ran out.
    outcome.finished = finished.wait(waitMs);
    outcome.results = result.count();
    if (!result.isEmpty()) {
        outcome.ok = result.at(0).at(0).toBool();
        outcome.text = result.at(0).at(1).toString();
    }
    return outcome;
}

bool isRoot()
{
    return ::geteuid() == 0;
}

// Counts calls across threads; countCall also writes 42 through its argument, which shows that
// parg reached the function.
std::atomic<int> g_calls{0};
void countCall(void* arg)
{
    ++g_calls;
    *static_cast<int*>(arg) = 42;
}

} // namespace

class TestNetProbes : public QObject
{
    Q_OBJECT
private slots:
    void emptyHostListPasses();
    void echoToLoopbackPasses();
    void ignoredEchoFails();
    void firstSilentHostEndsTheTest();
    void noRouteFailsWithoutCrash();
    void datagramSocketWithoutPrivilege();
    void unusableHostsFail_data();
    void unusableHostsFail();
    void reservedNamesAreNotLookedUp_data();
    void reservedNamesAreNotLookedUp();
    void telnetProbe_data();
    void telnetProbe();
    void telnetSilentPortNeverAnswering();
    void workerThreadRunsFunctionOnce();
};

void TestNetProbes::emptyHostListPasses()
{
    NetConnectionTest probe;
    const EchoOutcome outcome = runEcho(probe, 5000);
    QVERIFY(outcome.finished);
    // An empty host list still yields exactly one result: a pass that names no host.
    QCOMPARE(outcome.results, 1);
    QCOMPARE(outcome.ok, true);
    QCOMPARE(outcome.text, QString());
}

void TestNetProbes::echoToLoopbackPasses()
{
    IcmpSocket socket;
    // The echo needs an ICMP socket of either kind, so the check is made in this process first.
    if (!socket.open())
        QSKIP("no ICMP socket here (needs root, cap_net_raw or a ping group)");
    socket.close();
    NetConnectionTest probe;
    probe.addrs = QStringList{"127.0.0.1"};
    probe.times = 2;
    const EchoOutcome outcome = runEcho(probe, 20000);
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.results, 1);
    QCOMPARE(outcome.ok, true);
    // A pass names no host, while a failure names the failing host, as the namespace cases show.
    QCOMPARE(outcome.text, QString());
}

void TestNetProbes::ignoredEchoFails()
{
    if (!isRoot())
        QSKIP("network namespaces need root");
    TestNetns ns;
    QString why;
    QVERIFY2(ns.make(true, &why), qPrintable(why));
    // The namespace's kernel ignores every echo request, so the probe can only time out.
    QVERIFY2(ns.sysctl("net.ipv4.icmp_echo_ignore_all=1", &why), qPrintable(why));
    const ChildResult r = ns.ping({"2", "127.0.0.1"});
    // The child exits 0 even though the host failed, because failure is reported only through the
    // RESULT line.
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(resultLine(r), QByteArray("RESULT 0 127.0.0.1"));
    // A raw socket on loopback sees its own requests first: they never count as replies.
    QVERIFY(r.out.contains("timed out"));
}

void TestNetProbes::firstSilentHostEndsTheTest()
{
    if (!isRoot())
        QSKIP("network namespaces need root");
    TestNetns ns;
    QString why;
    QVERIFY2(ns.make(true, &why), qPrintable(why));
    QVERIFY2(ns.sysctl("net.ipv4.icmp_echo_ignore_all=1", &why), qPrintable(why));
    // One request per host; the first host is silent, so the run must end before the second is
    // pinged.
    const ChildResult r = ns.ping({"1", "127.0.0.2", "127.0.0.1"});
    QCOMPARE(resultLine(r), QByteArray("RESULT 0 127.0.0.2"));
    QVERIFY(r.out.contains("Ping [127.0.0.2]"));
    QVERIFY(!r.out.contains("Ping [127.0.0.1]"));
}

// No route: every send fails. Nothing was answered, so the host fails (and no statistics line
// divides by zero).
void TestNetProbes::noRouteFailsWithoutCrash()
{
    if (!isRoot())
        QSKIP("network namespaces need root");
    TestNetns ns;
    QString why;
    // lo stays down, so every send fails.
    QVERIFY2(ns.make(false, &why), qPrintable(why));
    const ChildResult r = ns.ping({"3", "127.0.0.1"});
    QCOMPARE(r.termSignal, 0);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(resultLine(r), QByteArray("RESULT 0 127.0.0.1"));
    QVERIFY(r.out.contains("[PING] sendto failed"));
    // The statistics still print, with zero requests sent.
    QVERIFY(r.out.contains("sent = 0"));
}

// Without raw-socket rights the kernel's datagram ICMP socket does the echo, where the namespace's
// ping group admits the user.
void TestNetProbes::datagramSocketWithoutPrivilege()
{
    if (!isRoot())
        QSKIP("network namespaces need root");
    TestNetns ns;
    QString why;
    QVERIFY2(ns.make(true, &why), qPrintable(why));
    // The range covers every group id, so the unprivileged user may open a datagram ICMP socket.
    QVERIFY2(ns.sysctl("net.ipv4.ping_group_range=0 2147483647", &why), qPrintable(why));
    ChildResult r = ns.ping({"2", "127.0.0.1"}, true);
    // The case is skipped only if the child never started (no KIND line), not if it ran and
    // failed.
    if (r.err.contains("Permission denied") && !r.out.contains("KIND"))
        QSKIP("the test binary cannot be run as an unprivileged user here");
    QVERIFY2(r.out.contains("KIND datagram"), r.out + r.err);
    // The trailing space is there because a pass names no host.
    QCOMPARE(resultLine(r), QByteArray("RESULT 1 "));

    // The same datagram socket must fail once echoes are ignored.
    QVERIFY2(ns.sysctl("net.ipv4.icmp_echo_ignore_all=1", &why), qPrintable(why));
    r = ns.ping({"2", "127.0.0.1"}, true);
    QCOMPARE(resultLine(r), QByteArray("RESULT 0 127.0.0.1"));
}

void TestNetProbes::unusableHostsFail_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("name that does not resolve") << "nohost.quorvex.invalid";
    QTest::newRow("not a host name") << "a/b@c";
    QTest::newRow("empty") << "";
    QTest::newRow("long name") << QString(120, 'a') + ".quorvex.invalid";
    // 300 characters are longer than any DNS name may be.
    QTest::newRow("name past the DNS limit") << QString(300, 'b');
}

// Resolution happens inside a namespace without any route, so no lookup leaves the machine.
void TestNetProbes::unusableHostsFail()
{
    QFETCH(QString, host);
    if (!isRoot())
        QSKIP("network namespaces need root");
    TestNetns ns;
    QString why;
    QVERIFY2(ns.make(true, &why), qPrintable(why));
    const ChildResult r = ns.ping({"1", host});
    QCOMPARE(r.termSignal, 0);
    // The failing host is named exactly as given, even when it is empty.
    QCOMPARE(resultLine(r), "RESULT 0 " + host.toUtf8());
    QVERIFY(r.out.contains("[PING] Fail to resolve"));
    // Resolution failure ends that host before any statistics are printed.
    QVERIFY(!r.out.contains("Statistic"));
}

void TestNetProbes::reservedNamesAreNotLookedUp_data()
{
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QString>("host");
    QTest::newRow("echo, built-in ingest host") << "echo" << "live-ingest.quorvex.invalid";
    // Neither upper case nor a trailing root dot may hide the reserved domain.
    QTest::newRow("echo, upper case absolute") << "echo" << "NOHOST.INVALID.";
    QTest::newRow("port, built-in ingest host") << "port" << "live-ingest.quorvex.invalid";
    QTest::newRow("port, the domain itself") << "port" << "invalid";
}

// Both probes fail on a reserved name as on one that does not resolve, and say why, without asking
// the name server (no root needed: nothing is sent at all).
void TestNetProbes::reservedNamesAreNotLookedUp()
{
    QFETCH(QString, probe);
    QFETCH(QString, host);
    // QTest also fails a row if this expected warning never appears, so each row requires it.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(host + " is a reserved .invalid name; not looked up"));
    if (probe == "echo") {
        NetConnectionTest echo;
        echo.addrs = QStringList{host};
        echo.times = 1;
        const EchoOutcome outcome = runEcho(echo, 20000);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.results, 1);
        QCOMPARE(outcome.ok, false);
        QCOMPARE(outcome.text, host);
    } else {
        const QString addr = "telnet://" + host + ":1935";
        const TelnetOutcome outcome = runTelnet(addr, 5);
        QCOMPARE(outcome.results, 1);
        QCOMPARE(outcome.ok, false);
        QCOMPARE(outcome.text, addr);
    }
}

void TestNetProbes::telnetProbe_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("ok");
    QTest::newRow("listening port") << "listening" << true;
    QTest::newRow("closed port") << "closed" << false;
    // A trailing line feed makes the address unusable even though a listener exists.
    QTest::newRow("listening port, line feed after it") << "listening-lf" << false;
    QTest::newRow("not host and port") << "telnet://a/b@127.0.0.1:80" << false;
    QTest::newRow("other scheme") << "file:///etc/passwd" << false;
    // 70000 lies beyond the 16-bit port range.
    QTest::newRow("port out of range") << "telnet://127.0.0.1:70000" << false;
    QTest::newRow("long host name") << "telnet://" + QString(300, 'c') + ":1935" << false;
}

void TestNetProbes::telnetProbe()
{
    QFETCH(QString, kind);
    QFETCH(bool, ok);

    QTcpServer server;
    QString addr = kind;
    if (kind == "listening") {
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        // Port 0 lets the system choose a free port, which serverPort then reports.
        addr = QString("telnet://127.0.0.1:%1").arg(server.serverPort());
    } else if (kind == "listening-lf") {
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        addr = QString("telnet://127.0.0.1:%1\n").arg(server.serverPort());
    } else if (kind == "closed") {
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        addr = QString("telnet://127.0.0.1:%1").arg(server.serverPort());
        // Closing after reading the port leaves an address with no listener behind it.
        server.close();
    }
    const TelnetOutcome outcome = runTelnet(addr, 5);
    QCOMPARE(outcome.results, 1);
    QCOMPARE(outcome.ok, ok);
    if (!ok)
        QCOMPARE(outcome.text, addr);
    else
        QVERIFY(outcome.text.isEmpty() || outcome.text == addr);
}

// A port whose connection attempts go unanswered fails at the connection time-out.
void TestNetProbes::telnetSilentPortNeverAnswering()
{
    Blackhole hole;
    QVERIFY(hole.port() != 0);
    const QString addr = QString("telnet://127.0.0.1:%1").arg(hole.port());
    // The shortest time-out is used, since this attempt can only end by timing out.
    const TelnetOutcome outcome = runTelnet(addr, 1);
    QCOMPARE(outcome.results, 1);
    QCOMPARE(outcome.ok, false);
    QCOMPARE(outcome.text, addr);
}

void TestNetProbes::workerThreadRunsFunctionOnce()
{
    int value = 0;
    g_calls = 0;
    WorkerThread worker;
    worker.func = &countCall;
    worker.parg = &value;
    QSignalSpy finished(&worker, &QThread::finished);
    worker.start();
    // finished() must come within 5 seconds, and countCall must have run exactly once.
    QVERIFY(finished.wait(5000));
    QCOMPARE(g_calls.load(), 1);
    QCOMPARE(value, 42);

    WorkerThread empty; // no function: nothing runs, finished() still comes
    QSignalSpy emptyFinished(&empty, &QThread::finished);
    empty.start();
    QVERIFY(emptyFinished.wait(5000));
}

QUORVEX_TEST_MAIN(TestNetProbes)
#include "tst_netprobes.moc"
