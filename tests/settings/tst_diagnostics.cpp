// Diagnostics page and stream test: the host reduction, the echo row and the port row with real
// probes inside network namespaces the test makes itself (loopback peers; a namespace that ignores
// echo; an address without a route there), and the push-and-pull test with the real engine
// (GStreamer test picture), node-media-server and a local exam-centre/live-monitor API, end to end
// inside a namespace whose hosts file names the ingest and play domains. Namespace cases need root.
#include "XController.h"
#include "account.h"
#include "autoanswer.h"
#include "childprocess.h"
#include "hostmac.h"
#include "ivrarestclient.h"
#include "logcapture.h"
#include "pullstreamtest.h"
#include "resource_init.h"
#include "rtrestclient.h"
#include "settingframe.h"
#include "streamshow.h"
#include "tempworkdir.h"
#include "testhttpserver.h"
#include "ui_settingframe.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsView>
#include <QLabel>
#include <QMutex>
#include <QPushButton>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <unistd.h>

namespace {

// Reads which image the widget's style sheet names, checking pass.png, then fail.png, then
// tobe.png, and returns the first match as a bare word. A sheet that names none of them gives
// "none", so a row that was never run can be told apart from a failed one.
QString iconOf(QWidget *w)
{
    const QString s = w->styleSheet();
    return s.contains("pass.png") ? "pass" : s.contains("fail.png") ? "fail" : s.contains("tobe.png") ? "tobe" : "none";
}

// Polls every 20 ms through QTest::qWait, so events keep running while it waits. It returns the
// last comparison rather than the loop condition, so a text that arrives just as the time runs out
// still counts.
bool waitForText(QPushButton *b, const QString &text, int ms)
{
    QElapsedTimer t;
    t.start();
    while (b->text() != text && t.elapsed() < ms)
        QTest::qWait(20);
    return b->text() == text;
}

// An unset variable gives an empty array. The child cases treat that as an empty address or an
// empty listener list.
QByteArray env(const char *name)
{
    return qgetenv(name);
}

// What the exam-centre and live-monitor APIs answer in the stream test.
struct StreamApi {
    // answer holds this for the whole of each request, so concurrent requests cannot interleave
    // their updates to the fields below.
    QMutex lock;
    // Sent back as the body of the monitor/streamtest request. The early-stop cases set it empty
    // or to a value that is no host.
    QByteArray domain = "live.test";
    // When set, every Video/Auth answer carries Success 0 and an empty Data object.
    bool authRefused = false;
    // Entries are kept in arrival order, and the count numbers the keys.
    QList<QUrlQuery> auths; // Video/Auth form bodies
    // Overwritten by each monitor/streamtest request, so it holds the last streamId asked for.
    QString streamId;
    // Requests are matched by path suffix, so any base such as "/v2/" works, and any other path
    // gets 404. Each granted key ends in "-k" plus the running count of auth requests: the first
    // is "...-k1" and the second "...-k2". The end-to-end child searches the log for these
    // suffixes.
    TestHttpResponse answer(const TestHttpRequest &r)
    {
        QMutexLocker locker(&lock);
        TestHttpResponse a;
        if (r.path.endsWith("monitor/streamtest/")) {
            streamId = r.query.queryItemValue("streamId");
            a.body = domain;
        } else if (r.path.endsWith("Video/Auth")) {
            auths << QUrlQuery(QString::fromUtf8(r.body));
            a.body = authRefused ? "{\"Success\":0,\"Data\":{}}"
                                 : "{\"Success\":1,\"Data\":{\"AuthKey\":\"1700000000-0-0-k" + QByteArray::number(auths.size())
                    + "\"}}";
        } else {
            a.status = 404;
        }
        return a;
    }
};

// The page with its clients, as the main window hands them out.
struct Page {
    // The clients are declared before frame, so they are built before it and destroyed after it.
    // The frame never holds a pointer to a client that is already gone.
    Account account;
    RtRESTClient rt;
    SettingFrame frame;
    // Wires the frame to the account, to the account's own IVRA client and to the RtRESTClient,
    // the same way for every case that builds a page.
    Page()
    {
        frame.setAccount(&account);
        frame.setIvrarestclient(account.getIvraClient());
        frame.setRtrestclient(&rt);
        // The stream test later compares the API's streamId with this ID, and the end-to-end case
        // swaps it for "ID" in its report.
        rt.setDeviceID(gethostMac().remove(':')); // as the record page names the device
    }
};

// The camera pipeline is set in the environment before StartPreview. The engine then previews a
// live 320x240, 25 fps test picture, with audio off and both the camera and stream settings at fps
// 25, quality 0.125. On failure, QVERIFY2 records it with the engine's err text and returns from
// this helper only.
void startPreview()
{
    qputenv("QUORVEX_CAMERA", "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=25/1 ! "
                              "videoconvert ! appsink");
    XController *xc = XController::Get(0);
    xc->setEnableAudio(false);
    xc->camIndex = 0;
    xc->camSetting = EncSetting{25, 0.125, 320, 240};
    xc->streamSetting = EncSetting{25, 0.125, 320, 240};
    QVERIFY2(xc->StartPreview(), qPrintable(xc->err));
}

} // namespace

// ---- child cases: one page inside the test's namespace, reporting on its last line ----------------

// Row 1 or 2 of the diagnostics with the hosts of the environment; DIAG_LISTEN lists
// "host:port" listeners to open first.
QUORVEX_CHILD_CASE(diagRow)
{
    // The child is a fresh process, so it must load the resources itself.
    initQuorvexResources();
    QList<QTcpServer *> listeners;
    QList<std::shared_ptr<std::atomic<int>>> counts;
    // Entries are split at commas, and an empty piece is skipped, so an unset DIAG_LISTEN opens
    // nothing. Each entry is split at ':' into an address and a port.
    for (const QByteArray &hp : env("DIAG_LISTEN").split(',')) {
        if (hp.isEmpty())
            continue;
        auto *l = new QTcpServer;
        // A listener that cannot bind ends the child with exit 3. It prints no RESULT line, so
        // resultOf reports an error.
        if (!l->listen(QHostAddress(QString::fromLatin1(hp.split(':').at(0))), quint16(hp.split(':').at(1).toInt())))
            return 3;
        // The counter is shared between the slot and the counts list. The slot's copy keeps it
        // alive, and the report reads it as an atomic.
        auto n = std::make_shared<std::atomic<int>>(0);
        // Each accepted connection is counted and closed at once, since connecting is all the port
        // probe does. Using l as the context ties the connection to that listener's lifetime.
        QObject::connect(l, &QTcpServer::newConnection, l, [l, n] {
            while (QTcpSocket *s = l->nextPendingConnection()) {
                ++*n;
                s->disconnectFromHost();
            }
        });
        listeners << l;
        counts << n;
    }
    // The page is made only after every listener is bound, so no probe can run before the ports
    // are open.
    Page page;
    page.account.setUrl(QString::fromUtf8(env("DIAG_API")));
    page.account.setOssAddr(QString::fromUtf8(env("DIAG_OSS")));
    page.account.setRestAddr(QString::fromUtf8(env("DIAG_REST")));
    page.account.getIvraClient()->setDomain(QString::fromUtf8(env("DIAG_DOMAIN")));
    Ui::SettingFrame *ui = page.frame.getUi();
    // "1" picks the echo row; any other value picks the port row.
    const bool echo = env("DIAG_ROW") == "1";
    QPushButton *button = echo ? ui->btnTestItem1 : ui->btnTestItem2;
    button->click();
    // Read straight after the click. The parent requires the row to disable its button while it
    // runs.
    const bool disabledWhileRunning = !button->isEnabled();
    // The row is finished when the button shows "再次检测". If that takes more than 60 s, the child
    // exits with 4, which is still inside the parent's 90 s limit.
    if (!waitForText(button, "再次检测", 60000))
        return 4;
    // Gives queued events 100 ms to run before the icon and label are read.
    QTest::qWait(100);
    QLabel *label = echo ? ui->lblFailedUrl : ui->lblFailedUrl_2;
    // Holds one count per listener, in DIAG_LISTEN order, for example "1,1" when both ports were
    // probed once.
    QStringList conns;
    for (const auto &n : counts)
        conns << QString::number(n->load());
    // resultOf splits this line at spaces, so no value may contain a space. The addresses and
    // host:port labels the rows show fit that rule.
    printf("RESULT icon=%s label=%s shown=%d disabled=%d conns=%s\n", qPrintable(iconOf(echo ? ui->gvTestItem1 : ui->gvTestItem2)),
           qPrintable(label->text()), int(!label->isHidden()), int(disabledWhileRunning), qPrintable(conns.join(',')));
    // stdout goes to a pipe, so it is flushed before returning, or the RESULT line could be lost.
    fflush(stdout);
    qDeleteAll(listeners);
    return 0;
}

// The whole stream test: node-media-server on the namespace's ports 1935 and 80, the API on a
// loopback port, the engine previewing the test picture; the dialog is closed once it shows a
// picture (or after a while).
QUORVEX_CHILD_CASE(streamTestEndToEnd)
{
    initQuorvexResources();
    ChildHandle nms;
    // The media server's folder is created in the working directory, which is the parent's
    // temporary directory.
    QDir().mkpath("nms");
    if (!nms.start("node", {env("NMS_LAUNCH"), "1935", "80", "nms"}, QDir::currentPath()))
        return 3;
    QElapsedTimer up;
    up.start();
    // Tries both ports every 100 ms, each with up to 200 ms to connect, until both connect in the
    // same round. The second port is tried only when the first connected. If they are not up
    // within 15 s, the child exits with 5.
    for (;;) {
        QTcpSocket a, b;
        a.connectToHost("127.0.0.1", 1935);
        b.connectToHost("127.0.0.1", 80);
        if (a.waitForConnected(200) && b.waitForConnected(200))
            break;
        if (up.elapsed() > 15000)
            return 5;
        QTest::qWait(100);
    }
    // Shared so that the handler's copy and this function both reach the same recorded requests.
    auto api = std::make_shared<StreamApi>();
    TestHttpServer srv(false);
    srv.setHandler([api](const TestHttpRequest &r) { return api->answer(r); });
    if (!srv.start())
        return 6;
    Page page;
    // The account's base ends in "/v2/" and the other client's in "/". answer matches only path
    // endings, so both land on the same handler.
    page.account.setUrl(srv.baseUrl() + "/v2/");
    page.rt.setUrl(srv.baseUrl() + "/");
    // Started before the click, because the stream test needs the engine already previewing.
    startPreview();
    XController *xc = XController::Get(0);
    LogCapture log;
    // The dialog runs modally inside click(), so only a timer can close it. Every 100 ms the timer
    // looks for a PullStreamTest as the active modal widget. It starts `shown` when it first sees
    // one, and closes the dialog once a valid image has been decoded or 40 s have passed.
    QTimer closer;
    QElapsedTimer shown;
    closer.setInterval(100);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<PullStreamTest *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (!shown.isValid())
            shown.start();
        if (dialog->view->gotValidImage || shown.elapsed() > 40000)
            dialog->close();
    });
    closer.start();
    Ui::SettingFrame *ui = page.frame.getUi();
    ui->btnTestItem3->click();
    closer.stop();
    // Each entry is "Domain/StreamName" from one auth request, in request order. The device ID is
    // later replaced by "ID", so the parent can compare fixed text.
    QStringList authDomains;
    for (const QUrlQuery &q : api->auths)
        authDomains << q.queryItemValue("Domain") + "/" + q.queryItemValue("StreamName");
    const bool idMatches = api->streamId == page.rt.getDeviceID();
    // Keys always end in "-k1" or "-k2" here, so finding either in the captured log means a key
    // was written to it.
    const bool keyLogged = log.contains("-k1") || log.contains("-k2");
    // file is 1 only when cache/test.mp4 exists and is not empty. engine is the raw status number,
    // which the parent compares with XController::PREVIEW.
    printf("RESULT icon=%s engine=%d file=%d auth=%s id=%d keylogged=%d button=%s\n", qPrintable(iconOf(ui->gvTestItem3)),
           int(xc->getStatus()), int(QFile::exists("cache/test.mp4") && QFile("cache/test.mp4").size() > 0),
           qPrintable(authDomains.join(',').replace(page.rt.getDeviceID(), "ID")), int(idMatches), int(keyLogged),
           qPrintable(ui->btnTestItem3->text()));
    fflush(stdout);
    xc->Close();
    return 0;
}

namespace {

// A network namespace of the test's own, deleted again in every case.
class TestNetns
{
public:
    // The name combines the process ID with a per-process counter, for example "qvx-diag-4242-1".
    // Separate test processes, and several cases in one process, never reuse a name.
    TestNetns() { m_name = QString("qvx-diag-%1-%2").arg(QCoreApplication::applicationPid()).arg(++s_counter); }
    // Removes only what was made: the namespace if "ip netns add" succeeded, and the /etc/netns
    // folder if hosts() was called.
    ~TestNetns()
    {
        if (m_made)
            runProgram("ip", {"netns", "del", m_name}, QString());
        if (!m_etc.isEmpty())
            QDir(m_etc).removeRecursively();
    }
    // On failure of "ip netns add", why gets its stderr and false is returned. A new namespace
    // starts with loopback down, so lo is brought up; without that, none of the 127.x addresses
    // the rows use would answer.
    bool make(QString *why)
    {
        ChildResult r = runProgram("ip", {"netns", "add", m_name}, QString());
        m_made = r.exitCode == 0;
        if (!m_made) {
            *why = QString::fromLocal8Bit(r.err);
            return false;
        }
        return runProgram("ip", {"-n", m_name, "link", "set", "lo", "up"}, QString()).exitCode == 0;
    }
    // Runs sysctl -w inside the namespace, so the setting stays local to it.
    bool sysctl(const QString &setting)
    {
        return runProgram("ip", {"netns", "exec", m_name, "sysctl", "-w", setting}, QString()).exitCode == 0;
    }
    // "ip netns exec" binds /etc/netns/<name>/hosts over /etc/hosts inside the namespace.
    bool hosts(const QByteArray &content)
    {
        // Recorded before mkpath, so the destructor removes the folder even if a later step fails.
        m_etc = "/etc/netns/" + m_name;
        if (!QDir().mkpath(m_etc))
            return false;
        QFile f(m_etc + "/hosts");
        // Succeeds only when every byte was written.
        return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
    }
    // Runs this same test binary inside the namespace, with QUORVEX_CHILD_CASE naming the case.
    // The extra "NAME=value" entries are appended to its environment. The work directory and the
    // timeout are passed on to runProgram.
    ChildResult child(const QString &name, const QString &workDir, const QStringList &extraEnv, int timeoutMs)
    {
        return runProgram("ip", {"netns", "exec", m_name, testBinaryPath()}, workDir,
                          QStringList{"QUORVEX_CHILD_CASE=" + name} + extraEnv, timeoutMs);
    }

private:
    // Declared inline so the counter is defined in the class, with one instance for the whole
    // process.
    static inline int s_counter = 0;
    QString m_name;
    QString m_etc;
    bool m_made = false;
};

// Collects the "key=value" pairs of every stdout line that starts with "RESULT ". mid(7) drops
// that prefix, and each pair is split at its first '='. If a key appears twice, the later value
// wins.
QMap<QString, QString> resultOf(const ChildResult &r)
{
    QMap<QString, QString> out;
    for (const QByteArray &line : r.out.split('\n')) {
        if (!line.startsWith("RESULT "))
            continue;
        for (const QString &kv : QString::fromUtf8(line.mid(7)).split(' ')) {
            const int eq = kv.indexOf('=');
            out.insert(kv.left(eq), kv.mid(eq + 1));
        }
    }
    // If no RESULT line was found, because the child crashed, timed out or exited early with a
    // code, the map holds only "error". Its value is the last 3000 bytes of stdout and of stderr,
    // which the tests print as the failure message.
    if (out.isEmpty())
        out.insert("error", QString::fromUtf8(r.out.right(3000) + r.err.right(3000)));
    return out;
}

} // namespace

// The parent cases run on the host, except the namespace cases, which re-run this binary inside a
// namespace and read its RESULT line. Each test function gets a fresh work directory.
class tst_Diagnostics : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void urlAddr_data();
    void urlAddr();
    void echoRow_data();
    void echoRow();
    void portRow_data();
    void portRow();
    void streamTestStopsEarly_data();
    void streamTestStopsEarly();
    void streamTestEndToEnd();

private:
    std::unique_ptr<TempWorkDir> dir;
};

void tst_Diagnostics::initTestCase()
{
    initQuorvexResources();
}

void tst_Diagnostics::init()
{
    // The child cases run in this directory, and IvraServer.ini is written to it.
    dir.reset(new TempWorkDir);
}

// The engine is closed after every case, since startPreview may have opened it. Pending events are
// processed before the work directory is deleted.
void tst_Diagnostics::cleanup()
{
    XController::Get(0)->Close();
    QCoreApplication::processEvents();
    dir.reset();
}

// Covers a scheme, a port, a path and the lack of each. Host names that contain "http" must keep
// it, and an empty address gives an empty host.
void tst_Diagnostics::urlAddr_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("host");
    QTest::newRow("https with path") << "https://api.example.test/v2/" << "api.example.test";
    QTest::newRow("https with port") << "https://h.test:8443/v2/" << "h.test";
    QTest::newRow("http bare") << "http://h.test" << "h.test";
    QTest::newRow("host and port") << "h.test:1883" << "h.test";
    QTest::newRow("host") << "h.test" << "h.test";
    QTest::newRow("rtmp with path") << "rtmp://live.test/ivra/" << "live.test";
    QTest::newRow("tcp with port") << "tcp://mq.test:1883" << "mq.test";
    QTest::newRow("http in the host name") << "httpgw.test" << "httpgw.test";
    QTest::newRow("http in the name, port") << "myhttp.test:1883" << "myhttp.test";
    QTest::newRow("host and path") << "h.test/path" << "h.test";
    QTest::newRow("empty") << "" << "";
}

void tst_Diagnostics::urlAddr()
{
    QFETCH(QString, address);
    QFETCH(QString, host);
    QCOMPARE(getUrlAddr(address), host);
}

// Row 1 inside a namespace of the test: every host answers; a host without a route there fails
// and is named; a namespace that ignores echo fails at its first host.
void tst_Diagnostics::echoRow_data()
{
    QTest::addColumn<QString>("oss");
    QTest::addColumn<bool>("ignoreEcho");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("label");
    // Every address is a 127.x address, which answers on the loopback that make() brought up.
    QTest::newRow("all answer") << "https://127.0.0.3" << false << "pass" << "";
    QTest::newRow("object store unreachable") << "https://10.9.9.9/" << false << "fail" << "10.9.9.9";
    QTest::newRow("echo ignored") << "https://127.0.0.3" << true << "fail" << "127.0.0.1";
}

void tst_Diagnostics::echoRow()
{
    QFETCH(QString, oss);
    QFETCH(bool, ignoreEcho);
    QFETCH(QString, icon);
    QFETCH(QString, label);
    if (geteuid() != 0)
        QSKIP("network namespaces need root");
    TestNetns ns;
    QString why;
    QVERIFY2(ns.make(&why), qPrintable(why));
    if (ignoreEcho)
        QVERIFY(ns.sysctl("net.ipv4.icmp_echo_ignore_all=1"));
    // Distinct 127.0.0.x addresses for the ingest host, domain, object store, REST and API, so the
    // label shows which one failed. The REST port and the API path must reduce to their hosts.
    QVERIFY(dir->write("IvraServer.ini", "[General]\nLiveIngestHost=127.0.0.1\n"));
    const ChildResult r = ns.child("diagRow", dir->path(),
                                   {"DIAG_ROW=1", "DIAG_DOMAIN=rtmp://127.0.0.2/ivra/", "DIAG_OSS=" + oss,
                                    "DIAG_REST=https://127.0.0.4:8443/", "DIAG_API=https://127.0.0.5/v2/"},
                                   90000);
    const QMap<QString, QString> res = resultOf(r);
    QVERIFY2(!res.contains("error"), qPrintable(res.value("error")));
    QCOMPARE(res.value("icon"), icon);
    QCOMPARE(res.value("label"), label);
    // The label must be visible exactly when a host is named.
    QCOMPARE(res.value("shown"), QString(label.isEmpty() ? "0" : "1"));
    // Every row, whether it passes or fails, must disable its button while it runs.
    QCOMPARE(res.value("disabled"), QString("1"));
}

// Row 2 inside a namespace: the push host's port 1935, then (only when that connected) the broker's
// port 1883; the broker address from the settings already carries ":1883" and is probed once.
void tst_Diagnostics::portRow_data()
{
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("labelEnd");
    QTest::addColumn<QString>("conns");
    // "1,1" means each listener was connected exactly once.
    QTest::newRow("both open") << "127.0.0.1:1935,127.0.0.2:1883" << "pass" << "" << "1,1";
    // Only the broker listener exists, and it saw no connection. When 1935 fails, the broker is
    // not probed at all.
    QTest::newRow("push port closed") << "127.0.0.2:1883" << "fail" << "127.0.0.1:1935" << "0";
    // The push port was connected once before the broker port failed, and the label ends with the
    // broker's host:port.
    QTest::newRow("broker port closed") << "127.0.0.1:1935" << "fail" << "127.0.0.2:1883" << "1";
}

void tst_Diagnostics::portRow()
{
    QFETCH(QString, listen);
    QFETCH(QString, icon);
    QFETCH(QString, labelEnd);
    QFETCH(QString, conns);
    if (geteuid() != 0)
        QSKIP("network namespaces need root");
    TestNetns ns;
    QString why;
    QVERIFY2(ns.make(&why), qPrintable(why));
    QVERIFY(dir->write("IvraServer.ini", "[General]\nMqttBrokerHost=127.0.0.2\nMqttPort=1883\n"));
    const ChildResult r = ns.child("diagRow", dir->path(),
                                   {"DIAG_ROW=2", "DIAG_DOMAIN=https://127.0.0.1/live/", "DIAG_LISTEN=" + listen}, 90000);
    const QMap<QString, QString> res = resultOf(r);
    QVERIFY2(!res.contains("error"), qPrintable(res.value("error")));
    QCOMPARE(res.value("icon"), icon);
    // Only the end is compared, so any text placed before the failed host:port is allowed.
    QVERIFY2(res.value("label").endsWith(labelEnd), qPrintable(res.value("label")));
    QCOMPARE(res.value("shown"), QString(labelEnd.isEmpty() ? "0" : "1"));
    QCOMPARE(res.value("conns"), conns);
}

// The stream test ends before any push: the engine not previewing, no test domain, a domain that is
// no host, a refused authorisation. Each gives FAIL (with its message), no dialog, and leaves the
// engine in the state it found.
void tst_Diagnostics::streamTestStopsEarly_data()
{
    QTest::addColumn<bool>("preview");
    QTest::addColumn<QByteArray>("domain");
    QTest::addColumn<bool>("authRefused");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("auths");
    // No message is expected when the engine is idle, so no box is answered.
    QTest::newRow("engine idle") << false << QByteArray("live.test") << false << "" << 0;
    QTest::newRow("no test domain") << true << QByteArray() << false << "无法获取推流域名" << 0;
    // A value with a path and a query gives no usable host and ends the same way as an empty
    // domain.
    QTest::newRow("domain is no host") << true << QByteArray("evil.test/x?y=") << false << "无法获取推流域名" << 0;
    // Exactly one auth request is made, and its refusal ends the test.
    QTest::newRow("authorisation refused") << true << QByteArray("live.test") << true << "无法获取推流授权" << 1;
}

void tst_Diagnostics::streamTestStopsEarly()
{
    QFETCH(bool, preview);
    QFETCH(QByteArray, domain);
    QFETCH(bool, authRefused);
    QFETCH(QString, message);
    QFETCH(int, auths);
    auto api = std::make_shared<StreamApi>();
    api->domain = domain;
    api->authRefused = authRefused;
    TestHttpServer srv(false);
    srv.setHandler([api](const TestHttpRequest &r) { return api->answer(r); });
    QVERIFY(srv.start());
    Page page;
    page.account.setUrl(srv.baseUrl() + "/v2/");
    page.rt.setUrl(srv.baseUrl() + "/");
    if (preview)
        startPreview();
    XController *xc = XController::Get(0);
    // Taken before the click, because an early stop must leave the engine exactly as it was.
    const XController::Status before = xc->getStatus();
    AutoAnswer answer;
    // Boxes are answered only when one is expected, and then it must be a single ErrorMesg box
    // carrying the row's message.
    if (!message.isEmpty())
        answer.accept();
    Ui::SettingFrame *ui = page.frame.getUi();
    ui->btnTestItem3->click();
    QCOMPARE(answer.pending(), 0);
    if (!message.isEmpty()) {
        QCOMPARE(answer.seenClasses(), QStringList{"ErrorMesg"});
        QVERIFY(answer.seenTexts().contains(message));
    }
    QCOMPARE(iconOf(ui->gvTestItem3), QString("fail"));
    // On every early stop, the button is back to "再次检测" and enabled.
    QCOMPARE(ui->btnTestItem3->text(), QString("再次检测"));
    QVERIFY(ui->btnTestItem3->isEnabled());
    QCOMPARE(xc->getStatus(), before);
    QCOMPARE(api->auths.size(), auths);
}

// Push, pull, a decoded picture: PASS, the engine back in the preview, the test recording written,
// both authorisations asked for the ingest and play domains, no key in a log line.
void tst_Diagnostics::streamTestEndToEnd()
{
    if (geteuid() != 0)
        QSKIP("network namespaces need root");
    // The script path comes from QUORVEX_SOURCE_DIR. The case is skipped when node-media-server is
    // not installed beside the script.
    const QString launch = QString::fromLocal8Bit(qgetenv("QUORVEX_SOURCE_DIR")) + "/scripts/peers/nms/nms-launch.js";
    if (!QFile::exists(QFileInfo(launch).path() + "/node_modules/node-media-server"))
        QSKIP("node-media-server is not installed (scripts/install-deps.sh --test)");
    TestNetns ns;
    QString why;
    QVERIFY2(ns.make(&why), qPrintable(why));
    // Inside the namespace, live.test and vive.test both resolve to 127.0.0.1. live.test is
    // StreamApi's default domain, so both the push and the pull reach the media server's ports
    // 1935 and 80.
    QVERIFY(ns.hosts("127.0.0.1 localhost live.test vive.test\n"));
    QVERIFY(dir->write("IvraServer.ini", "[General]\n"));
    // The 120 s limit leaves room for the child's 15 s wait for the server plus the dialog's 40 s.
    const ChildResult r = ns.child("streamTestEndToEnd", dir->path(), {"NMS_LAUNCH=" + launch}, 120000);
    const QMap<QString, QString> res = resultOf(r);
    QVERIFY2(!res.contains("error"), qPrintable(res.value("error")));
    QCOMPARE(res.value("icon"), QString("pass"));
    QCOMPARE(res.value("engine"), QString::number(int(XController::PREVIEW)));
    QCOMPARE(res.value("file"), QString("1"));
    // The push auth comes first, then the pull auth for the ".flv" stream, each for the device ID.
    QCOMPARE(res.value("auth"), QString("live.test/ID,vive.test/ID.flv"));
    QCOMPARE(res.value("id"), QString("1"));
    QCOMPARE(res.value("keylogged"), QString("0"));
    QCOMPARE(res.value("button"), QString("再次检测"));
}

QUORVEX_TEST_MAIN(tst_Diagnostics)
#include "tst_diagnostics.moc"
