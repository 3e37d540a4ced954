// The sign-in window against loopback peers: the pre-check chain (echo, port, server time with the
// clock, maintenance tool), sign-in, offline entry, server switch, language and closing.

#include "account.h"
#include "autoanswer.h"
#include "clocksetter.h"
#include "globals.h"
#include "logcapture.h"
#include "loginwindow.h"
#include "mainapp.h"
#include "mainwindows.h"
#include "netconnectiontest.h"
#include "resource_init.h"
#include "tempworkdir.h"
#include "testhttpserver.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTranslator>
#include <QtTest>

#include <limits>

#include <signal.h>
#include <unistd.h>

namespace {

// The chain writes this text into lblInfo when every check has passed. waitForChain treats it as
// the end of a successful chain.
const char *const AllPassed = "所有检测通过，请登录";
// This is the upper bound for waiting on the pre-check chain and on dialogs that the chain opens.
const int ChainTimeoutMs = 30000;
// Marks a server-time answer of 0 (no time).
const int NoTime = std::numeric_limits<int>::min();

// Echo probe that answers at once without sending anything.
class FakeEcho : public NetConnectionTest
{
public:
    // ok decides what the probe reports. lingerMs keeps its thread alive after the report.
    explicit FakeEcho(bool ok, int lingerMs = 0) : ok(ok), lingerMs(lingerMs) {}

protected:
    void run() override
    {
        // The result is emitted from the probe's own thread. A failure reports the first entry of
        // addrs.
        emit result(ok, ok ? QString() : addrs.value(0));
        msleep(lingerMs); // a real probe still closes its socket after reporting
    }

private:
    bool ok;
    int lingerMs;
};

// The ingest port: "open" accepts and closes, "silent" accepts and never says a word, "closed" has no
// listener at all.
class IngestPort : public QObject
{
public:
    explicit IngestPort(const QString &mode)
    {
        // Port 0 lets the system pick a free loopback port. It is read before a "closed" listener
        // is shut, so the server file can name a port that nothing listens on.
        server.listen(QHostAddress::LocalHost, 0);
        port = server.serverPort();
        if (mode == QLatin1String("closed")) {
            server.close();
            return;
        }
        connect(&server, &QTcpServer::newConnection, this, [this, mode] {
            // Every pending connection is drained. Sockets stay in held, so a "silent" peer keeps
            // its connection open without writing anything.
            while (QTcpSocket *s = server.nextPendingConnection()) {
                if (mode == QLatin1String("open"))
                    s->disconnectFromHost();
                held.append(s);
            }
        });
    }
    QTcpServer server;
    QList<QTcpSocket *> held;
    quint16 port = 0;
};

// What the exam-centre API answers, per path; set on the test thread, read on the server's thread.
struct ApiScript {
    // answer runs on the server's thread while the test changes fields, so every read and change
    // of the script goes through this lock.
    QMutex lock;
    QList<int> timeOffsets;     // one per GetTime request: seconds from now, or NoTime
    bool timeUnreachable = false;
    int timeDelayMs = 0;
    // The default sign-in answer is a refusal with a server code, so a test only signs in when it
    // sets login.
    QByteArray login = "{\"Success\":0,\"Infomation\":{\"text\":\"x\",\"code\":999}}";
    int loginDelayMs = 0;
    bool loginUnreachable = false;
    QByteArray status = "{\"Success\":1,\"Data\":{\"status\":1}}";
    bool statusUnreachable = false;

    TestHttpResponse answer(const TestHttpRequest &r)
    {
        QMutexLocker locker(&lock);
        TestHttpResponse a;
        a.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
        if (r.path.endsWith(QLatin1String("/GetTime"))) {
            // An unreachable time server still takes an offset from the list and gets a body. The
            // 503 status is what marks the failure.
            if (timeUnreachable)
                a.status = 503;
            a.delayMs = timeDelayMs;
            // An empty list answers with the current time. Offset 3600, for example, gives a
            // timestamp one hour ahead.
            const int offset = timeOffsets.isEmpty() ? 0 : timeOffsets.takeFirst();
            const qint64 t = offset == NoTime ? 0 : QDateTime::currentSecsSinceEpoch() + offset;
            a.body = "{\"Data\":{\"TimeStamp\":" + QByteArray::number(t) + "}}";
        } else if (r.path.endsWith(QLatin1String("/TestCenter/Login"))) {
            // closeWithoutAnswer makes the peer drop the connection instead of replying, which the
            // window sees as unreachable.
            a.closeWithoutAnswer = loginUnreachable;
            a.delayMs = loginDelayMs;
            a.body = login;
        } else if (r.path.endsWith(QLatin1String("/server-status"))) {
            a.closeWithoutAnswer = statusUnreachable;
            a.body = status;
        } else {
            a.status = 404;
        }
        return a;
    }
};

// This successful sign-in answer names one centre, the name that the main window's account must
// then carry.
const QByteArray SignedIn =
    "{\"Success\":1,\"Data\":{\"TestCenter\":[{\"guid\":\"G1\",\"testCenterName\":\"第一考点\"}],"
    "\"ProjectBatches\":[],\"VisualAngles\":[],\"Token\":{\"tokenKey\":\"T\",\"tokenSecret\":\"K\"},\"Setting\":{}}}";

template <typename T>
T *child(QWidget *w, const char *name)
{
    // The lookup is by objectName among the widget's descendants. The assert stops a debug build
    // as soon as a form object has been renamed.
    T *c = w->findChild<T *>(QLatin1String(name));
    Q_ASSERT(c);
    return c;
}

} // namespace

// init builds a fresh directory, scripted server, ingest port, clock and tool for every test slot.
// cleanup removes all of it, including the global hooks, so no slot sees another's state.
class tst_Login : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void preChecks_data();
    void preChecks();
    void realEchoToLoopback();
    void echoProbeOutlivesItsResult();
    void toolRepairedAndUpdateOffered_data();
    void toolRepairedAndUpdateOffered();
    void toolCopiesLeftWhenOriginalsExist();
    void destructionAbortsTheUpdateCheck();
    void constructionLoadsTheConfiguration();
    void signInRefused_data();
    void signInRefused();
    void signInAccepted_data();
    void signInAccepted();
    void emptyFieldSendsNothing();
    void placeholdersPaler();
    void offlineEntry();
    void closeDuringBlockingSignIn();
    void serverSwitch_data();
    void serverSwitch();
    void storedGroupWithoutListEntry();
    void statusCheckWhileBusy();
    void languageToggle();

private:
    void writeServerFile(const QByteArray &extra = QByteArray());
    void writeTool(const QByteArray &body, const QString &name = QStringLiteral("maintenancetool"));
    LoginWindow *openWindow();
    bool waitForChain(LoginWindow *w);

    // The objects are held by pointer so that init can replace them per slot and cleanup can
    // destroy them in a chosen order.
    std::unique_ptr<TempWorkDir> dir;
    std::unique_ptr<TestHttpServer> srv;
    std::unique_ptr<IngestPort> ingest;
    // The handler lambda holds its own copy of this pointer. The script therefore lives as long as
    // the server thread can call it.
    std::shared_ptr<ApiScript> api;
    std::unique_ptr<FakeClockSetter> clock;
    // The QPointer turns null when the window is deleted by any path. That makes cleanup's delete
    // harmless and lets the tests check for deletion.
    QPointer<LoginWindow> window;
};

void tst_Login::initTestCase()
{
    initQuorvexResources();
}

void tst_Login::init()
{
    // The directory comes first, so every file written below, and the window's own file access,
    // lands in it.
    dir.reset(new TempWorkDir);
    api = std::make_shared<ApiScript>();
    srv.reset(new TestHttpServer(false));
    std::shared_ptr<ApiScript> script = api;
    // The server answers from the shared script, so changes to api after this line apply to the
    // next request.
    srv->setHandler([script](const TestHttpRequest &r) { return script->answer(r); });
    QVERIFY(srv->start());
    ingest.reset(new IngestPort(QStringLiteral("open")));
    // The fake clock setter accepts by default. Installed globally, it stands in for setting the
    // system clock.
    clock.reset(new FakeClockSetter(true));
    setClockSetter(clock.get());
    // The default echo probe always passes, so a slot only sees echo failures when it installs its
    // own factory.
    LoginWindow::setProbeFactories([] { return new FakeEcho(true); }, {});
    LoginWindow::setMaintenanceToolPath(dir->filePath(QStringLiteral("maintenancetool")));
    // The default tool prints an empty update list, so the update check finds nothing.
    writeTool("printf '<updates/>'\n");
    // The server file embeds srv->baseUrl() and the ingest port, so it is written after both
    // exist. It must be rewritten whenever either changes.
    writeServerFile();
    languageMode = 0;
}

void tst_Login::cleanup()
{
    // Main windows are deleted first, then the sign-in window. If that window is already gone,
    // delete gets a null pointer and does nothing.
    deleteMainWindows();
    delete window;
    // The factories, tool path and clock hook are static or global, so they are reset before the
    // next slot's init.
    LoginWindow::setProbeFactories({}, {});
    LoginWindow::setMaintenanceToolPath(QString());
    setClockSetter(nullptr);
    clock.reset();
    // languageToggle can install a translator. It is removed from the application before it is
    // freed, and the global is cleared.
    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
        translator = nullptr;
    }
    languageMode = 0;
    // The ingest port and server go before the directory. The directory is last.
    ingest.reset();
    srv.reset();
    dir.reset();
}

void tst_Login::writeServerFile(const QByteArray &extra)
{
    const QByteArray content = "[General]\nAPIServer0=" + srv->baseUrl().toUtf8() + "/v2/\n"
        + "APIServer2=" + srv->baseUrl().toUtf8() + "/g2/\nRestServer2=http://127.0.0.1:9/r2/\nMqttServer2=mq2\n"
        + "LiveIngestHost=127.0.0.1\nLiveIngestPort=" + QByteArray::number(ingest->port) + "\n" + extra;
    QVERIFY(dir->write(QStringLiteral("IvraServer.ini"), content));
}

void tst_Login::writeTool(const QByteArray &body, const QString &name)
{
    const QString path = dir->filePath(name);
    // Each tool script first appends its arguments to "tool-args.txt" and then runs body. The
    // tests can then see every call and its arguments.
    QVERIFY(dir->write(name, "#!/bin/sh\necho \"$@\" >> '" + dir->filePath(QStringLiteral("tool-args.txt")).toUtf8()
                                 + "'\n" + body));
    // The owner-exec bit is added to whatever permissions the write gave, so the window can run
    // the script.
    QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner));
}

LoginWindow *tst_Login::openWindow()
{
    window = new LoginWindow;
    window->show();
    return window;
}

// Polls every 20 ms until either the error label is visible or lblInfo reads AllPassed. It waits
// 50 ms more for later updates and returns false after ChainTimeoutMs.
bool tst_Login::waitForChain(LoginWindow *w)
{
    QLabel *info = child<QLabel>(w, "lblInfo");
    QLabel *error = child<QLabel>(w, "lblErrorAcount");
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ChainTimeoutMs) {
        if (!error->isHidden() || info->text() == QString::fromUtf8(AllPassed)) {
            QTest::qWait(50); // anything that would still follow
            return true;
        }
        QTest::qWait(20);
    }
    return false;
}

// The columns give the echo result, the ingest port mode, the server-time offsets, an unreachable
// time server, whether the clock accepts, and the tool script. They then give the expected error
// text, the expected enabled state of the three buttons, and the expected number of GetTime
// requests and clock calls.
void tst_Login::preChecks_data()
{
    QTest::addColumn<bool>("echoOk");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QList<int>>("times");
    QTest::addColumn<bool>("timeUnreachable");
    QTest::addColumn<bool>("clockSets");
    QTest::addColumn<QByteArray>("tool");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("login");
    QTest::addColumn<bool>("offline");
    QTest::addColumn<bool>("changeServer");
    QTest::addColumn<int>("timeRequests");
    QTest::addColumn<int>("clockCalls");

    const QByteArray none = "printf '<updates/>'\n";
    const QString portBlocked = QStringLiteral("无法打开直播端口，请检查1935是否被屏蔽");
    const QString noNetwork = QStringLiteral("网络访问异常，请确定可访问外网");
    const QString timeFailed = QStringLiteral("连接NTP服务器失败，请确认网络连接状态及系统时间是否正确");

    // When everything passes, one GetTime request at +3600 s leads to one clock call, and all
    // three buttons end enabled.
    QTest::newRow("all pass") << true << "open" << QList<int>{3600} << false << true << none
                              << QString() << true << true << true << 1 << 1;
    // A failed echo alone is not reported while the ingest port opens.
    QTest::newRow("echo fails, port open") << false << "open" << QList<int>{3600} << false << true << none
                                           << QString() << true << true << true << 1 << 1;
    QTest::newRow("silent port counts as open") << true << "silent" << QList<int>{3600} << false << true << none
                                                << QString() << true << true << true << 1 << 1;
    // A closed port stops the chain before the server time, so there are 0 GetTime requests and 0
    // clock calls. Offline entry stays enabled, while sign-in and the server switch do not.
    QTest::newRow("port closed") << true << "closed" << QList<int>{} << false << true << none
                                 << portBlocked << false << true << false << 0 << 0;
    // When the echo and the port both fail, the network text is shown instead of the port text.
    QTest::newRow("echo and port fail") << false << "closed" << QList<int>{} << false << true << none
                                        << noNetwork << false << true << false << 0 << 0;
    // A time of 0 triggers exactly one retry. After two failures, the time error is shown and the
    // clock is never set.
    QTest::newRow("no time twice") << true << "open" << QList<int>{NoTime, NoTime} << false << true << none
                                   << timeFailed << false << true << true << 2 << 0;
    QTest::newRow("time server unreachable") << true << "open" << QList<int>{} << true << true << none
                                             << timeFailed << false << true << true << 2 << 0;
    // The retry's time is used: 2 requests, and one clock call at about now + 7200 s.
    QTest::newRow("time on the retry") << true << "open" << QList<int>{NoTime, 7200} << false << true << none
                                       << QString() << true << true << true << 2 << 1;
    // A time before this program was built is never set, from either attempt.
    // A server time before the build is never set; like any refused setting it is logged and the
    // checks go on.
    QTest::newRow("time before the build") << true << "open" << QList<int>{-20 * 365 * 86400} << false << true
                                           << none << QString() << true << true << true << 1 << 0;
    // The clock refuses, but the server's time equals the local one. The log marks it as within
    // tolerance, and the checks pass.
    QTest::newRow("clock refused but right") << true << "open" << QList<int>{0} << false << false << none
                                             << QString() << true << true << true << 1 << 1;
    // The clock refuses while an hour off. The failure is logged without the tolerance marker, and
    // sign-in still opens.
    QTest::newRow("clock refused and an hour off") << true << "open" << QList<int>{3600} << false << false << none
                                                   << QString() << true << true << true << 1 << 1;
    // A tool that exits 3 counts as a failed update check. Sign-in stays off, but offline entry
    // and the server switch are enabled.
    QTest::newRow("update check fails") << true << "open" << QList<int>{3600} << false << true
                                        << QByteArray("echo 'cannot reach the repository'\nexit 3\n")
                                        << QStringLiteral("获取更新失败！") << false << true << true << 1 << 1;
    // Exit code 1 together with this output counts as "no update", not as a failure.
    QTest::newRow("tool: no updates available") << true << "open" << QList<int>{3600} << false << true
                                                << QByteArray("echo 'There are currently no updates available.'\nexit 1\n")
                                                << QString() << true << true << true << 1 << 1;
    // When the tool file is missing, the same failure text appears as for a failing tool.
    QTest::newRow("tool missing") << true << "open" << QList<int>{3600} << false << true << QByteArray()
                                  << QStringLiteral("获取更新失败！") << false << true << true << 1 << 1;
}

void tst_Login::preChecks()
{
    QFETCH(bool, echoOk);
    QFETCH(QString, port);
    QFETCH(QList<int>, times);
    QFETCH(bool, timeUnreachable);
    QFETCH(bool, clockSets);
    QFETCH(QByteArray, tool);
    QFETCH(QString, error);
    QFETCH(bool, login);
    QFETCH(bool, offline);
    QFETCH(bool, changeServer);
    QFETCH(int, timeRequests);
    QFETCH(int, clockCalls);

    // The ingest port is replaced per row, and the server file is rewritten so it names the new
    // port.
    ingest.reset(new IngestPort(port));
    writeServerFile();
    LoginWindow::setProbeFactories([echoOk] { return new FakeEcho(echoOk); }, {});
    if (tool.isEmpty())
        QFile::remove(dir->filePath(QStringLiteral("maintenancetool")));
    else
        writeTool(tool);
    api->timeOffsets = times;
    api->timeUnreachable = timeUnreachable;
    clock->setResult(clockSets, QStringLiteral("refused"));
    // latestVersion starts at "0.9", so the final check can tell whether the update check cleared
    // it.
    QVERIFY(dir->write(QStringLiteral("IvraMonitor.ini"), "[General]\nlatestVersion=0.9\n"));

    // LogCapture starts before the window opens, so lines logged during the chain are captured.
    LogCapture log;
    LoginWindow *w = openWindow();
    // All three buttons stay disabled while the chain is still running.
    QVERIFY(!child<QPushButton>(w, "btnLogin")->isEnabled());
    QVERIFY(!child<QPushButton>(w, "btnOffline")->isEnabled());
    QVERIFY(!child<QPushButton>(w, "btnChangeServer")->isEnabled());
    QVERIFY(waitForChain(w));
    if (!clockSets && clockCalls) {
        // A refused clock is logged, saying whether the local clock agrees anyway.
        QVERIFY2(log.text().contains(QLatin1String("failed to set the clock")), qPrintable(log.text()));
        // Worked example: an offset of 0 gives a local clock within 2 s of the server, and the
        // marker is expected. 3600 is not, and the marker is not expected.
        QCOMPARE(log.text().contains(QLatin1String("(within tolerance)")), qAbs(times.last()) <= 2);
    }

    QLabel *errorLabel = child<QLabel>(w, "lblErrorAcount");
    if (error.isEmpty()) {
        QVERIFY2(errorLabel->isHidden(), qPrintable(errorLabel->text()));
        QCOMPARE(child<QLabel>(w, "lblInfo")->text(), QString::fromUtf8(AllPassed));
    } else {
        QVERIFY(!errorLabel->isHidden());
        QCOMPARE(errorLabel->text(), error);
        // Every line of the text fits the label.
        QVERIFY2(errorLabel->heightForWidth(errorLabel->width()) <= errorLabel->height(),
                 qPrintable(QString::number(errorLabel->heightForWidth(errorLabel->width()))));
    }
    // A blocked port hides the progress line altogether.
    if (port == QLatin1String("closed"))
        QVERIFY(child<QLabel>(w, "lblInfo")->isHidden());
    QCOMPARE(child<QPushButton>(w, "btnLogin")->isEnabled(), login);
    QCOMPARE(child<QPushButton>(w, "btnOffline")->isEnabled(), offline);
    QCOMPARE(child<QPushButton>(w, "btnChangeServer")->isEnabled(), changeServer);
    // A check that found no update clears the version offered earlier; any other outcome keeps it.
    QSettings monitor(QStringLiteral("IvraMonitor.ini"), QSettings::IniFormat);
    // The rows where sign-in ends enabled are exactly those where the update check ran and found
    // nothing. Only those clear "0.9" to empty.
    QCOMPARE(monitor.value(QStringLiteral("latestVersion")).toString(), login ? QString() : QStringLiteral("0.9"));

    int gets = 0;
    for (const TestHttpRequest &r : srv->requests())
        gets += r.path == QLatin1String("/v2/GetTime");
    QCOMPARE(gets, timeRequests);
    QCOMPARE(clock->requests().size(), clockCalls);
    // The clock receives the server's time: within 5 s of now + the last offset, in whole seconds
    // with 0 ms.
    if (clockCalls && clockSets && !times.isEmpty()) {
        const qint64 expected = QDateTime::currentSecsSinceEpoch() + times.last();
        QVERIFY(qAbs(clock->requests().first().toSecsSinceEpoch() - expected) <= 5);
        QCOMPARE(clock->requests().first().time().msec(), 0);
    }
}

void tst_Login::realEchoToLoopback()
{
    // The real echo probe needs a raw socket, so the slot is skipped when not running as root.
    if (geteuid() != 0)
        QSKIP("raw ICMP sockets need root or CAP_NET_RAW");
    // Empty factories make the window create its real probe instead of FakeEcho.
    LoginWindow::setProbeFactories({}, {});
    api->timeOffsets = {60};
    LoginWindow *w = openWindow();
    QVERIFY(waitForChain(w));
    QVERIFY2(child<QLabel>(w, "lblErrorAcount")->isHidden(), qPrintable(child<QLabel>(w, "lblErrorAcount")->text()));
    QCOMPARE(child<QLabel>(w, "lblInfo")->text(), QString::fromUtf8(AllPassed));
    QVERIFY(child<QPushButton>(w, "btnLogin")->isEnabled());
}

void tst_Login::echoProbeOutlivesItsResult()
{
    // The echo probe reports before its thread ends; the window must not delete it from the report.
    QPointer<NetConnectionTest> probe;
    LoginWindow::setProbeFactories([&probe] {
        // The 300 ms linger keeps the probe's thread running after it has reported, which is the
        // window the test is about.
        auto *p = new FakeEcho(true, 300);
        probe = p;
        return p;
    }, {});
    api->timeOffsets = {5};
    LoginWindow *w = openWindow();
    QVERIFY(waitForChain(w));
    QCOMPARE(child<QLabel>(w, "lblInfo")->text(), QString::fromUtf8(AllPassed));
    // The probe must still disappear once its thread ends, so it is neither leaked nor deleted
    // while the thread still runs.
    QTRY_VERIFY(probe.isNull()); // gone once its thread has finished
}

// The update prompt is answered either by its update button or by rejecting it.
void tst_Login::toolRepairedAndUpdateOffered_data()
{
    QTest::addColumn<bool>("viaUpdateButton");
    QTest::newRow("update button") << true;
    // However the prompt is closed, the update goes on.
    QTest::newRow("prompt closed") << false;
}

void tst_Login::toolRepairedAndUpdateOffered()
{
    QFETCH(bool, viaUpdateButton);
    // An interrupted self-update left only the ".new" copies; they are moved into place first.
    QVERIFY(QFile::remove(dir->filePath(QStringLiteral("maintenancetool"))));
    // The ".new" tool offers version 1.2.3, so after the copy is moved into place, the update
    // check finds an update.
    writeTool("printf '<updates><update name=\"quorvex\" version=\"1.2.3\" size=\"100\"/></updates>'\n",
              QStringLiteral("maintenancetool.new"));
    QVERIFY(dir->write(QStringLiteral("maintenancetool.dat.new"), "data"));
    QVERIFY(dir->write(QStringLiteral("IvraMonitor.ini"), "[General]\nlatestVersion=\n"));
    api->timeOffsets = {10};

    // AutoAnswer is set up before the window opens, because the prompt appears during the chain.
    AutoAnswer answer;
    if (viaUpdateButton)
        answer.clickButtonText(QStringLiteral("更新"));
    else
        answer.reject();
    LoginWindow *w = openWindow();
    QVERIFY(answer.waitUntilDone(ChainTimeoutMs));
    QVERIFY2(answer.errors().isEmpty(), qPrintable(answer.errors().join(QLatin1Char('|'))));
    QVERIFY(answer.seenTexts().contains(QStringLiteral("软件版本有更新，请更新后使用。")));
    QVERIFY(answer.seenTexts().contains(QStringLiteral("更新提示")));

    // The tool and its ".dat" file are now in place under their plain names, and the ".new" tool
    // is gone.
    QVERIFY(dir->exists(QStringLiteral("maintenancetool")));
    QVERIFY(!dir->exists(QStringLiteral("maintenancetool.new")));
    QVERIFY(dir->exists(QStringLiteral("maintenancetool.dat")));
    // So far the tool has been called once, only with --checkupdates.
    QCOMPARE(dir->read(QStringLiteral("tool-args.txt")).trimmed(), QByteArray("--checkupdates"));
    QSettings monitor(QStringLiteral("IvraMonitor.ini"), QSettings::IniFormat);
    QCOMPARE(monitor.value(QStringLiteral("latestVersion")).toString(), QStringLiteral("1.2.3"));
    // The program quits for the update; sign-in never opens.
    QVERIFY(!child<QPushButton>(w, "btnLogin")->isEnabled());

    // Let the quit that the window asked for happen: the tool then starts to install the update.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    // exec runs the event loop until the quit posted at 0 ms. Work tied to the application
    // quitting, such as starting the updater, happens here.
    qApp->exec();
    QTRY_VERIFY(dir->read(QStringLiteral("tool-args.txt")).contains("--updater skipPrompt=true"));
}

void tst_Login::toolCopiesLeftWhenOriginalsExist()
{
    // Only a missing tool is replaced by its ".new" copy; a tool in place is never overwritten.
    const QByteArray tool = dir->read(QStringLiteral("maintenancetool"));
    // The ".new" tool would exit 9. If it were moved into place, the update check would fail and
    // AllPassed would not appear.
    writeTool("exit 9\n", QStringLiteral("maintenancetool.new"));
    QVERIFY(dir->write(QStringLiteral("maintenancetool.dat"), "current"));
    QVERIFY(dir->write(QStringLiteral("maintenancetool.dat.new"), "stale"));
    api->timeOffsets = {5};
    LoginWindow *w = openWindow();
    QVERIFY(waitForChain(w));
    QCOMPARE(child<QLabel>(w, "lblInfo")->text(), QString::fromUtf8(AllPassed));
    QCOMPARE(dir->read(QStringLiteral("maintenancetool")), tool);
    QVERIFY(dir->exists(QStringLiteral("maintenancetool.new")));
    QCOMPARE(dir->read(QStringLiteral("maintenancetool.dat")), QByteArray("current"));
    QCOMPARE(dir->read(QStringLiteral("maintenancetool.dat.new")), QByteArray("stale"));
}

void tst_Login::destructionAbortsTheUpdateCheck()
{
    // A tool that never answers: closing the window ends the check and the tool with it.
    const QString pidFile = dir->filePath(QStringLiteral("tool.pid"));
    // The shell writes its pid, and exec then replaces the shell with sleep under that same pid.
    // Killing that pid therefore targets the sleeping tool.
    writeTool("echo $$ > '" + pidFile.toUtf8() + "'\nexec sleep 120\n");
    api->timeOffsets = {5};
    LoginWindow *w = openWindow();
    // The wait holds until the pid file exists and holds a number, so the window is inside the
    // update check.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile) && !dir->read(QStringLiteral("tool.pid")).trimmed().isEmpty(),
                             ChainTimeoutMs);
    QCOMPARE(child<QLabel>(w, "lblInfo")->text(), QStringLiteral("检测程序版本更新"));
    const pid_t pid = dir->read(QStringLiteral("tool.pid")).trimmed().toInt();
    QVERIFY(pid > 0);
    // kill with signal 0 only tests whether the process exists. 0 means the tool is still running.
    QCOMPARE(::kill(pid, 0), 0);

    delete w;
    QVERIFY(window.isNull());
    // An ended but unreaped child would still answer kill(pid, 0). ESRCH therefore shows that the
    // window's destruction also waited for it.
    QCOMPARE(::kill(pid, 0), -1); // ended and reaped
    QCOMPARE(errno, ESRCH);
    // Destroying the window during the check opens no main window.
    QVERIFY(mainWindows().isEmpty());
}

void tst_Login::constructionLoadsTheConfiguration()
{
    const QDate today = QDate::currentDate();
    // Group 2 was chosen at 00:05 today, so it is in force when the window is built.
    writeServerFile("ServerSelectedTime=" + QByteArray::number(QDateTime(today, QTime(0, 0, 5)).toSecsSinceEpoch())
                    + "\nSeletedServerIndex=2\ndefaultAppName=\n");
    QVERIFY(dir->write(QStringLiteral("ACCOUNT.ini"),
                       "[General]\nTenantName=ab12\nCenterCode=C0001\nPassword=123456\nSaveAcount=true\n"));
    LoginWindow *w = openWindow();

    QCOMPARE(child<QLineEdit>(w, "leditTenantName")->text(), QStringLiteral("ab12"));
    QCOMPARE(child<QLineEdit>(w, "leditCenterCode")->text(), QStringLiteral("C0001"));
    QCOMPARE(child<QLineEdit>(w, "leditPassword")->text(), QStringLiteral("123456"));
    QCOMPARE(child<QLineEdit>(w, "leditPassword")->echoMode(), QLineEdit::Password);
    QVERIFY(child<QCheckBox>(w, "cbSaveAccount")->isChecked());
    // The version line shows the program's revision.
    QCOMPARE(child<QLabel>(w, "lblRev")->text(), QStringLiteral("版本号:") + revision);
    // Red is group 2's colour in colourStyle, so the label shows the group in force from the
    // start.
    QCOMPARE(child<QLabel>(w, "lblRev")->styleSheet(), QStringLiteral("color:red;"));
    QCOMPARE(w->windowTitle(), QStringLiteral("Quorvex"));

    QSettings s(QStringLiteral("IvraServer.ini"), QSettings::IniFormat);
    // Building the window already wrote the session keys of group 2, its RestServer2 and
    // MqttServer2 values, before any check ran.
    QCOMPARE(s.value(QStringLiteral("SessionRestAddr")).toString(), QStringLiteral("http://127.0.0.1:9/r2/"));
    QCOMPARE(s.value(QStringLiteral("SessionMqttAddr")).toString(), QStringLiteral("mq2"));

    // Typing respects the form's rules.
    QLineEdit *tenant = child<QLineEdit>(w, "leditTenantName");
    tenant->clear();
    // Worked example: from "ab-c1234", the "-" is refused and typing stops at 6 characters, giving
    // "abc123".
    QTest::keyClicks(tenant, QStringLiteral("ab-c1234"));
    QCOMPARE(tenant->text(), QStringLiteral("abc123"));
    QLineEdit *password = child<QLineEdit>(w, "leditPassword");
    password->clear();
    // The password field takes digits only: "12a34" becomes "1234".
    QTest::keyClicks(password, QStringLiteral("12a34"));
    QCOMPARE(password->text(), QStringLiteral("1234"));
}

// Codes 10101, 10102 and 10103 each show a fixed text, any other code shows the server's own text,
// and an unreachable server shows a network text.
void tst_Login::signInRefused_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("unreachable");
    QTest::addColumn<QString>("shown");
    QTest::newRow("tenant") << QByteArray("{\"Success\":0,\"Infomation\":{\"text\":\"t\",\"code\":10101}}") << false << "租户名无效";
    QTest::newRow("centre") << QByteArray("{\"Success\":0,\"Infomation\":{\"text\":\"c\",\"code\":10102}}") << false << "考点编号无效";
    QTest::newRow("password") << QByteArray("{\"Success\":0,\"Infomation\":{\"text\":\"p\",\"code\":10103}}") << false << "考点密码不正确";
    QTest::newRow("server text") << QByteArray("{\"Success\":0,\"Infomation\":{\"text\":\"考试已结束\",\"code\":999}}") << false << "考试已结束";
    QTest::newRow("unreachable") << QByteArray() << true << "网络错误: 请连接网络";
}

void tst_Login::signInRefused()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, unreachable);
    QFETCH(QString, shown);
    api->timeOffsets = {5};
    api->login = answer;
    api->loginUnreachable = unreachable;
    // The file starts without a password, so any "123456" found later was written by this refused
    // sign-in.
    QVERIFY(dir->write(QStringLiteral("ACCOUNT.ini"), "[General]\nSaveAcount=false\n"));

    LoginWindow *w = openWindow();
    QVERIFY(waitForChain(w));
    QTest::keyClicks(child<QLineEdit>(w, "leditTenantName"), QStringLiteral("ab12"));
    QTest::keyClicks(child<QLineEdit>(w, "leditCenterCode"), QStringLiteral("C0001"));
    QTest::keyClicks(child<QLineEdit>(w, "leditPassword"), QStringLiteral("123456"));
    child<QCheckBox>(w, "cbSaveAccount")->setChecked(true);
    // Sign-in blocks, so the answer is already on screen when the click returns.
    QTest::mouseClick(child<QPushButton>(w, "btnLogin"), Qt::LeftButton);

    QCOMPARE(child<QLabel>(w, "lblErrorAcount")->text(), shown);
    QVERIFY(!child<QLabel>(w, "lblErrorAcount")->isHidden());
    // After a refusal the form is usable again: sign-in is re-enabled with its original text, and
    // offline entry and the server switch are on.
    QVERIFY(child<QPushButton>(w, "btnLogin")->isEnabled());
    QCOMPARE(child<QPushButton>(w, "btnLogin")->text(), QStringLiteral("在线录制"));
    QVERIFY(child<QPushButton>(w, "btnOffline")->isEnabled());
    QVERIFY(child<QPushButton>(w, "btnChangeServer")->isEnabled());
    QVERIFY(mainWindows().isEmpty());
    QVERIFY(w->isVisible());
    // Nothing is remembered from a refused sign-in.
    QVERIFY(!dir->read(QStringLiteral("ACCOUNT.ini")).contains("123456"));

    for (const TestHttpRequest &r : srv->requests()) {
        // Every sign-in request must use POST.
        if (r.path == QLatin1String("/v2/TestCenter/Login"))
            QCOMPARE(r.method, QByteArray("POST"));
    }
}

void tst_Login::signInAccepted_data()
{
    QTest::addColumn<bool>("remember");
    QTest::newRow("remember") << true;
    QTest::newRow("do not remember") << false;
}

void tst_Login::signInAccepted()
{
    QFETCH(bool, remember);
    api->timeOffsets = {5};
    api->login = SignedIn;
    // Remembered earlier; this time the operator may untick the box.
    QVERIFY(dir->write(QStringLiteral("ACCOUNT.ini"),
                       "[General]\nTenantName=ab12\nCenterCode=C0001\nPassword=123456\nSaveAcount=true\n"));

    LogCapture log;
    LoginWindow *w = openWindow();
    QVERIFY(waitForChain(w));
    child<QLineEdit>(w, "leditPassword")->setText(QStringLiteral("654321"));
    child<QCheckBox>(w, "cbSaveAccount")->setChecked(remember);
    QTest::mouseClick(child<QPushButton>(w, "btnLogin"), Qt::LeftButton);
    // Neither the password typed nor the remembered one reaches a log line.
    QVERIFY(!log.text().contains(QLatin1String("654321")));
    QVERIFY(!log.text().contains(QLatin1String("123456")));

    // A successful sign-in opens exactly one main window and hides the sign-in window.
    const QList<MainApp *> windows = mainWindows();
    QCOMPARE(windows.size(), 1);
    MainApp *main = windows.first();
    QVERIFY(main->isVisible());
    QCOMPARE(main->windowTitle(), QStringLiteral("Quorvex"));
    Account *account = main->getUserAcount();
    QVERIFY(account);
    // The account belongs to the main window, so it outlives the sign-in window.
    QCOMPARE(account->parent(), main);
    QCOMPARE(account->getTenantName(), QStringLiteral("ab12"));
    QCOMPARE(account->getCenterCode(), QStringLiteral("C0001"));
    QCOMPARE(account->getName(), QStringLiteral("第一考点"));
    QVERIFY(!w->isVisible());

    const QByteArray stored = dir->read(QStringLiteral("ACCOUNT.ini"));
    // The new password is stored only when remembered, and the old one never survives. SaveAcount
    // records the box's state.
    QCOMPARE(stored.contains("654321"), remember);
    QVERIFY(!stored.contains("123456"));
    QVERIFY(stored.contains(remember ? "SaveAcount=true" : "SaveAcount=false"));
    QVERIFY(stored.contains("TenantName=ab12"));

    // The sign-in window is gone once the events have run; the account lives on with the main window.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->close();
    QTRY_VERIFY(window.isNull());
    QCOMPARE(account->getTenantName(), QStringLiteral("ab12"));
}

void tst_Login::emptyFieldSendsNothing()
{
    api->timeOffsets = {5};
    LoginWindow *w = openWindow();
    QVERIFY(waitForChain(w));
    // Requests from the chain are cleared, so the count below sees only what the click sends.
    srv->clearRequests();
    child<QLineEdit>(w, "leditTenantName")->setText(QStringLiteral("ab12"));
    child<QLineEdit>(w, "leditCenterCode")->clear();
    child<QLineEdit>(w, "leditPassword")->setText(QStringLiteral("1"));
    QTest::mouseClick(child<QPushButton>(w, "btnLogin"), Qt::LeftButton);
    QCOMPARE(child<QLabel>(w, "lblErrorAcount")->text(), QStringLiteral("请输入完整账号信息"));
    QVERIFY(!child<QLabel>(w, "lblErrorAcount")->isHidden());
    QVERIFY(child<QPushButton>(w, "btnLogin")->isEnabled());
    QTest::qWait(100);
    // A missing field is caught locally: after 100 ms the server has seen no request at all.
    QCOMPARE(srv->requestCount(), 0);
}

void tst_Login::placeholdersPaler()
{
    // An empty field shows its placeholder clearly paler than typed text.
    LoginWindow *w = openWindow();
    QVERIFY(waitForChain(w));
    QLineEdit *field = child<QLineEdit>(w, "leditCenterCode");
    // Returns the darkest grey level (0 to 255) inside the field. The 3-pixel margin leaves out
    // the frame, so only text pixels can be dark.
    const auto darkest = [field] {
        const QImage image = field->grab().toImage();
        int least = 255;
        for (int y = 3; y < image.height() - 3; ++y)
            for (int x = 3; x < image.width() - 3; ++x)
                least = qMin(least, qGray(image.pixel(x, y)));
        return least;
    };
    field->clear();
    QVERIFY(!field->placeholderText().isEmpty());
    const int placeholder = darkest();
    field->setText(QStringLiteral("12345"));
    const int typed = darkest();
    // Typed text must reach below 0x60 (96). An empty field's placeholder must stay above 0x90
    // (144).
    QVERIFY2(typed < 0x60, qPrintable(QString::number(typed)));
    QVERIFY2(placeholder > 0x90, qPrintable(QString::number(placeholder)));
}

void tst_Login::offlineEntry()
{
    LoginWindow::setProbeFactories([] { return new FakeEcho(true); }, {});
    // A closed port fails the chain, but offline entry stays enabled.
    ingest.reset(new IngestPort(QStringLiteral("closed")));
    writeServerFile();
    QVERIFY(dir->write(QStringLiteral("ACCOUNT.ini"), "[General]\nTenantName=ab12\nCenterCode=C0001\n"));
    LoginWindow *w = openWindow();
    QVERIFY(waitForChain(w));
    QVERIFY(child<QPushButton>(w, "btnOffline")->isEnabled());

    {
        AutoAnswer answer;
        // The first confirmation is rejected: the text was shown, no main window opens, and the
        // sign-in window stays.
        answer.reject();
        QTest::mouseClick(child<QPushButton>(w, "btnOffline"), Qt::LeftButton);
        QVERIFY(answer.seenTexts().contains(QStringLiteral("请确认要离线录制")));
        QVERIFY(mainWindows().isEmpty());
        QVERIFY(w->isVisible());
    }

    AutoAnswer answer;
    answer.accept();
    QTest::mouseClick(child<QPushButton>(w, "btnOffline"), Qt::LeftButton);
    QCOMPARE(answer.pending(), 0);
    const QList<MainApp *> windows = mainWindows();
    QCOMPARE(windows.size(), 1);
    QVERIFY(windows.first()->getUserAcount());
    // An offline account starts without a tenant even though "ACCOUNT.ini" holds one.
    QVERIFY(windows.first()->getUserAcount()->getTenantName().isEmpty());
    QCOMPARE(windows.first()->getUserAcount()->parent(), windows.first());
    QVERIFY(!w->isVisible());
}

void tst_Login::closeDuringBlockingSignIn()
{
    api->timeOffsets = {5};
    // The sign-in answer arrives after 1.5 s. The timers at 200, 300 and 400 ms fire while the
    // click is still blocking.
    api->loginDelayMs = 1500;
    LoginWindow *w = openWindow();
    // Once the close is allowed, the window deletes itself, which the final QTRY_VERIFY waits for.
    w->setAttribute(Qt::WA_DeleteOnClose);
    QVERIFY(waitForChain(w));
    w->findChild<QLineEdit *>(QStringLiteral("leditTenantName"))->setText(QStringLiteral("ab12"));
    w->findChild<QLineEdit *>(QStringLiteral("leditCenterCode"))->setText(QStringLiteral("C1"));
    w->findChild<QLineEdit *>(QStringLiteral("leditPassword"))->setText(QStringLiteral("1"));

    // While the request waits: a window-manager close and Escape are turned away; the title-bar
    // button asks, and the confirmed close waits until the request has returned.
    AutoAnswer answer;
    answer.accept();
    bool stillThere = false;
    QTimer::singleShot(200, w, [w] { w->close(); });
    QTimer::singleShot(300, w, [w] { QTest::keyClick(w, Qt::Key_Escape); });
    QTimer::singleShot(400, w, [w, &stillThere] {
        w->closeBtnClicked();
        // The window is checked right after the confirmed close request. It must still be showing,
        // because the request has not returned yet.
        stillThere = w->isVisible();
    });
    // The click returns only after the delayed answer, by which time all three timers have fired.
    QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("btnLogin")), Qt::LeftButton);
    QVERIFY(stillThere);
    // The one prompt, from the title-bar button, has been answered.
    QCOMPARE(answer.pending(), 0);
    QTRY_VERIFY(window.isNull());
    QVERIFY(mainWindows().isEmpty());
}

// Each row gives the group chosen, the status body, an unreachable status check, the message
// expected (empty when the switch succeeds), and whether the chain failed at the server time.
void tst_Login::serverSwitch_data()
{
    QTest::addColumn<int>("choice");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<bool>("unreachable");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("timeFailed"); // the checks stopped at the server time
    // Status 1 means open. Rows with status 2 and status 0 both count as closed, each naming its
    // group in the message.
    const QByteArray open = "{\"Success\":1,\"Data\":{\"status\":1}}";
    QTest::newRow("backup group open") << 2 << open << false << QString() << false;
    QTest::newRow("default group closed") << 0 << QByteArray("{\"Success\":1,\"Data\":{\"status\":2}}") << false
                                          << "默认服务器组当前不可用，请选择正确的服务器。\n如果您无法确认服务器，请选择默认服务器或联系客服人员。" << false;
    QTest::newRow("backup group closed") << 2 << QByteArray("{\"Success\":1,\"Data\":{\"status\":0}}") << false
                                         << "中国大陆备用服务器组当前不可用，请选择正确的服务器。\n如果您无法确认服务器，请选择默认服务器或联系客服人员。" << false;
    QTest::newRow("server unreachable") << 2 << QByteArray() << true << "服务器发生错误，请重试或关闭程序后再试。" << false;
    // The switch succeeds, but the checks are not run again: sign-in stays disabled in this window.
    QTest::newRow("switch after a time failure") << 2 << open << false << QString() << true;
}

void tst_Login::serverSwitch()
{
    QFETCH(int, choice);
    QFETCH(QByteArray, status);
    QFETCH(bool, unreachable);
    QFETCH(QString, message);
    QFETCH(bool, timeFailed);
    // Two NoTime answers make the chain stop at the server time before the switch is tried.
    api->timeOffsets = timeFailed ? QList<int>{NoTime, NoTime} : QList<int>{5};
    api->status = status;
    api->statusUnreachable = unreachable;
    LoginWindow *w = openWindow();
    QVERIFY(waitForChain(w));
    const QString timeFailure = QStringLiteral("连接NTP服务器失败，请确认网络连接状态及系统时间是否正确");
    QCOMPARE(child<QLabel>(w, "lblErrorAcount")->isHidden(), !timeFailed);

    QTest::mouseClick(child<QPushButton>(w, "btnChangeServer"), Qt::LeftButton);
    auto *pages = child<QStackedWidget>(w, "stackedWidget");
    QCOMPARE(pages->currentIndex(), 1);
    auto *combo = child<QComboBox>(w, "comboBox");
    // No group was chosen today, so the list starts at group 2.
    QCOMPARE(combo->currentIndex(), 2); // nothing chosen today: the backup group is offered
    combo->setCurrentIndex(choice);

    AutoAnswer answer;
    // A prompt is accepted only in rows that expect one. In the other rows an unanswered prompt
    // would show as a failure below.
    if (!message.isEmpty())
        answer.accept();
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    QTest::mouseClick(child<QPushButton>(w, "btnServerConfirm"), Qt::LeftButton);

    const QString base = srv->baseUrl() + (choice == 2 ? QStringLiteral("/g2/") : QStringLiteral("/v2/"));
    bool asked = false;
    for (const TestHttpRequest &r : srv->requests())
        asked |= (srv->baseUrl() + r.path) == base + QStringLiteral("server-status");
    QVERIFY(asked || unreachable);

    QSettings s(QStringLiteral("IvraServer.ini"), QSettings::IniFormat);
    if (message.isEmpty()) {
        // On success no prompt appears, the page returns to the form, and group 2 is recorded with
        // a time no earlier than the click, along with its session keys.
        QCOMPARE(answer.answered(), 0);
        QCOMPARE(pages->currentIndex(), 0);
        QCOMPARE(s.value(QStringLiteral("SeletedServerIndex")).toInt(), 2);
        QVERIFY(s.value(QStringLiteral("ServerSelectedTime")).toLongLong() >= before);
        QCOMPARE(s.value(QStringLiteral("SessionRestAddr")).toString(), QStringLiteral("http://127.0.0.1:9/r2/"));
        QCOMPARE(s.value(QStringLiteral("SessionMqttAddr")).toString(), QStringLiteral("mq2"));
        QCOMPARE(child<QLabel>(w, "lblRev")->styleSheet(), QStringLiteral("color:red;"));
        // A switch does not restart the checks and keeps the buttons as they were.
        QCOMPARE(child<QPushButton>(w, "btnLogin")->isEnabled(), !timeFailed);
        QVERIFY(child<QPushButton>(w, "btnOffline")->isEnabled());
        QVERIFY(child<QPushButton>(w, "btnChangeServer")->isEnabled());
        if (timeFailed)
            QCOMPARE(child<QLabel>(w, "lblErrorAcount")->text(), timeFailure);
        QTest::qWait(50);
        int gets = 0;
        for (const TestHttpRequest &r : srv->requests())
            gets += r.path.endsWith(QLatin1String("/GetTime"));
        // The GetTime count is unchanged by the switch: 2 after a time failure and 1 otherwise.
        // The checks did not run again.
        QCOMPARE(gets, timeFailed ? 2 : 1);
    } else {
        QCOMPARE(answer.pending(), 0);
        QVERIFY2(answer.seenTexts().contains(message), qPrintable(answer.seenTexts().join(QLatin1Char('|'))));
        QCOMPARE(pages->currentIndex(), 1);
        // A closed or unreachable group is not recorded. The version line keeps group 0's black.
        QVERIFY(!s.contains(QStringLiteral("SeletedServerIndex")));
        QCOMPARE(child<QLabel>(w, "lblRev")->styleSheet(), QStringLiteral("color:black;"));
        // The confirmation counts as a choice made today: the page offers the group in force again.
        QTest::mouseClick(child<QPushButton>(w, "btnServerCancel"), Qt::LeftButton);
        QCOMPARE(pages->currentIndex(), 0);
        QTest::mouseClick(child<QPushButton>(w, "btnChangeServer"), Qt::LeftButton);
        QCOMPARE(combo->currentIndex(), 0);
    }
}

void tst_Login::storedGroupWithoutListEntry()
{
    // Group 3 was chosen today (by hand in the file); the form's list only offers 0 to 2.
    writeServerFile("ServerSelectedTime=" + QByteArray::number(QDateTime::currentSecsSinceEpoch())
                    + "\nSeletedServerIndex=3\nAPIServer3=" + srv->baseUrl().toUtf8() + "/g3/\n");
    api->timeOffsets = {5};
    LoginWindow *w = openWindow();
    // Purple is group 3's colour, set during construction before the chain has finished.
    QCOMPARE(child<QLabel>(w, "lblRev")->styleSheet(), QStringLiteral("color:purple;"));
    QVERIFY(waitForChain(w));
    QTest::mouseClick(child<QPushButton>(w, "btnChangeServer"), Qt::LeftButton);
    auto *combo = child<QComboBox>(w, "comboBox");
    // The list gains a fourth entry so that the stored group 3 can be shown and selected.
    QCOMPARE(combo->currentIndex(), 3);
    QCOMPARE(combo->currentText(), QStringLiteral("服务器组3"));
    QTest::mouseClick(child<QPushButton>(w, "btnServerConfirm"), Qt::LeftButton);
    QSettings s(QStringLiteral("IvraServer.ini"), QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("SeletedServerIndex")).toInt(), 3);
    QCOMPARE(child<QLabel>(w, "lblRev")->styleSheet(), QStringLiteral("color:purple;"));
    // Opened again, the page lists the group once.
    QTest::mouseClick(child<QPushButton>(w, "btnChangeServer"), Qt::LeftButton);
    // Reopening the page does not add group 3 again.
    QCOMPARE(combo->count(), 4);
    QCOMPARE(combo->currentIndex(), 3);

    // A list without selection cannot be confirmed.
    QTest::mouseClick(child<QPushButton>(w, "btnChangeServer"), Qt::LeftButton);
    combo->setCurrentIndex(-1);
    srv->clearRequests();
    QTest::mouseClick(child<QPushButton>(w, "btnServerConfirm"), Qt::LeftButton);
    QTest::qWait(50);
    // With no selection, the confirm button sends no status request and changes no stored group.
    QCOMPARE(srv->requestCount(), 0);
    QSettings again(QStringLiteral("IvraServer.ini"), QSettings::IniFormat);
    QCOMPARE(again.value(QStringLiteral("SeletedServerIndex")).toInt(), 3);
}

void tst_Login::statusCheckWhileBusy()
{
    // The time request is still in flight: the status check is not sent and nothing is shown.
    api->timeDelayMs = 1500;
    LoginWindow *w = openWindow();
    QElapsedTimer t;
    t.start();
    const auto timeAsked = [this] {
        for (const TestHttpRequest &r : srv->requests())
            if (r.path.endsWith(QLatin1String("/GetTime")))
                return true;
        return false;
    };
    // The loop polls every 10 ms until the GetTime request has reached the server, which proves
    // that the chain is in flight.
    while (!timeAsked() && t.elapsed() < ChainTimeoutMs)
        QTest::qWait(10);
    QVERIFY(timeAsked());
    AutoAnswer answer;
    answer.accept(); // taken only if a message box comes up
    child<QComboBox>(w, "comboBox")->setCurrentIndex(1);
    // The confirm slot is called by name directly, without switching the page first.
    QVERIFY(QMetaObject::invokeMethod(w, "on_btnServerConfirm_clicked"));
    QTest::qWait(100);
    // No message box came up, and no status request went out.
    QCOMPARE(answer.answered(), 0);
    int statusChecks = 0;
    for (const TestHttpRequest &r : srv->requests())
        statusChecks += r.path.endsWith(QLatin1String("server-status"));
    QCOMPARE(statusChecks, 0);
    QSettings s(QStringLiteral("IvraServer.ini"), QSettings::IniFormat);
    QVERIFY(!s.contains(QStringLiteral("SeletedServerIndex")));
    // The held time answer still completes the chain afterwards.
    QVERIFY(waitForChain(w));
}

void tst_Login::languageToggle()
{
    const QString qm = QString::fromLocal8Bit(qgetenv("QUORVEX_BINARY_DIR")) + QStringLiteral("/translate_en.qm");
    // haveTranslation is false when the build directory has no .qm file or the copy fails. The
    // checks that need English text are then skipped.
    const bool haveTranslation = QFile::exists(qm) && QFile::copy(qm, dir->filePath(QStringLiteral("translate_en.qm")));
    // The checks stop at a blocked port, so a failure text is on screen when the language changes.
    ingest.reset(new IngestPort(QStringLiteral("closed")));
    writeServerFile();
    LoginWindow *w = openWindow();
    QVERIFY(waitForChain(w));
    QVERIFY(!child<QLabel>(w, "lblErrorAcount")->text().isEmpty());
    // These values must survive the form being retranslated twice.
    child<QLineEdit>(w, "leditTenantName")->setText(QStringLiteral("ab12"));
    child<QLineEdit>(w, "leditCenterCode")->setText(QStringLiteral("C0001"));
    child<QLineEdit>(w, "leditPassword")->setText(QStringLiteral("123"));
    auto *toggle = child<QPushButton>(w, "btnChangeLanguage");

    // The first click checks the toggle, sets languageMode to 1 and stores it in
    // "IvraMonitor.ini".
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(toggle->isChecked());
    QCOMPARE(languageMode, 1);
    QSettings monitor(QStringLiteral("IvraMonitor.ini"), QSettings::IniFormat);
    QCOMPARE(monitor.value(QStringLiteral("languageMode")).toInt(), 1);
    if (haveTranslation)
        QVERIFY(child<QFrame>(w, "frame")->styleSheet().contains(QLatin1String("login_top_en.png")));
    // The title is compared with whatever the installed translation gives, so the check holds with
    // or without the .qm file.
    QCOMPARE(w->windowTitle(), QCoreApplication::translate("LoginWindow", "Quorvex"));
    // The form's own texts start over: the progress line reads its form text, the failure text is gone.
    QCOMPARE(child<QLabel>(w, "lblInfo")->text(), QCoreApplication::translate("LoginWindow", "请等待联网验证账号"));
    QVERIFY(child<QLabel>(w, "lblErrorAcount")->text().isEmpty());

    // The second click returns to mode 0. The stored mode, the top image, the title and the form
    // texts all go back to their original values.
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(languageMode, 0);
    QSettings again(QStringLiteral("IvraMonitor.ini"), QSettings::IniFormat);
    QCOMPARE(again.value(QStringLiteral("languageMode")).toInt(), 0);
    QVERIFY(child<QFrame>(w, "frame")->styleSheet().contains(QLatin1String("login_top.png")));
    QCOMPARE(w->windowTitle(), QStringLiteral("Quorvex"));
    QCOMPARE(child<QLineEdit>(w, "leditTenantName")->text(), QStringLiteral("ab12"));
    QCOMPARE(child<QLineEdit>(w, "leditCenterCode")->text(), QStringLiteral("C0001"));
    QCOMPARE(child<QLineEdit>(w, "leditPassword")->text(), QStringLiteral("123"));
    QCOMPARE(child<QLabel>(w, "lblRev")->text(), QStringLiteral("版本号:") + revision);
    QCOMPARE(child<QPushButton>(w, "btnLogin")->text(), QStringLiteral("在线录制"));
}

// QTEST_MAIN creates the QApplication that the windows need and runs every slot with init and
// cleanup around each one.
QTEST_MAIN(tst_Login)
#include "tst_login.moc"
