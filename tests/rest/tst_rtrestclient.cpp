// Live-monitor client against a local server playing the live-monitor API: online, heartbeats on
// time (with a test clock, and with real timers on a short period), failed heartbeats and their
// retry, offline, goal changes during requests, destruction and the stream-test domain.

#include "apitestutil.h"
#include "childprocess.h"
#include "rtrestclient.h"
#include "testhttpserver.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// Fills every field the requests carry. The expected variable lists below echo these values, and
// the device ID comes back both as DeviceId in the online request and as streamId in the
// streamtest request.
void configure(RtRESTClient& client, const QString& base)
{
    client.setUrl(base);
    client.setProjectBatchId("P-1");
    client.setTestCenterId("TC-1");
    client.setTestRoomId("R-1");
    client.setCamAngleId("0");
    client.setTestScheduled("S-1");
    client.setDeviceID("0a1b2c3d4e5f");
    client.setResolution("1920X1080");
    // No expected variable list in these tests holds the RTMP URL, and those comparisons are
    // exact, so the URL must stay out of the online, heartbeat, offline and streamtest requests.
    client.setRtmpUrl("rtmp://live.quorvex.invalid/ivra/x?auth_key=SECRET");
}

// Answers per path ("monitor/online/" ...); each path has a queue, the last entry repeats.
struct FakeLiveMonitor
{
    TestHttpServer server;
    QMutex mutex;
    // Keyed by the request path without its leading slash, as passed to set().
    QMap<QString, QList<TestHttpResponse>> answers;

    FakeLiveMonitor()
    {
        server.setHandler([this](const TestHttpRequest& r) {
            // The lock keeps set() from replacing a queue while the handler reads or shortens it.
            QMutexLocker lock(&mutex);
            // Drops the leading slash, so "/monitor/online/" is looked up as "monitor/online/".
            const QString path = r.path.mid(1);
            // operator[] inserts an empty queue for a path never set, and the next check answers
            // such a path with a plain "true".
            QList<TestHttpResponse>& queue = answers[path];
            if (queue.isEmpty())
                return textAnswer("true");
            // Takes entries off the front while more than one is left, so {failure, failure,
            // "true"} answers failure, failure, then "true" for every later request.
            return queue.size() > 1 ? queue.takeFirst() : queue.first();
        });
    }
    // Replaces the whole queue for that path, including entries not yet used.
    void set(const QString& path, const QList<TestHttpResponse>& list)
    {
        QMutexLocker lock(&mutex);
        answers[path] = list;
    }
    // The trailing slash lets the client append paths such as "monitor/online/" directly.
    QString base() const { return server.baseUrl() + "/"; }
    // Starts the server and points the client at it (refused: at a port nobody listens on).
    bool startFor(RtRESTClient& client, bool refused = false)
    {
        // configure runs only after a successful start, so base() comes from the started server.
        if (!server.start())
            return false;
        // In the refused case the server still runs, but the client never reaches it, so its
        // request count stays 0.
        configure(client, refused ? refusedBaseUrl() : base());
        return true;
    }
    // Paths in the order the server received them, each with its leading slash, for comparing
    // whole request sequences.
    QStringList paths() const
    {
        QStringList p;
        for (const TestHttpRequest& r : server.requests())
            p << r.path;
        return p;
    }
};

// Lets a test move time by hand instead of waiting; process() decides what is due from this value.
struct FakeClock
{
    qint64 now = 1000000;
    RtRESTClient::Clock clock()
    {
        // The lambda keeps a pointer to this FakeClock, so each test declares the clock before the
        // client, and the clock outlives it.
        return [this] { return now; };
    }
};

TestHttpResponse reset()
{
    TestHttpResponse a;
    // The connection closes with no answer at all; the online and offline tests expect code 2 for
    // it.
    a.closeWithoutAnswer = true;
    return a;
}

TestHttpResponse slow()
{
    TestHttpResponse a = textAnswer("true");
    // 6500 ms is past the client's wait limit: online and offline then expect 2, a heartbeat 3 and
    // the streamtest an empty domain.
    a.delayMs = 6500;
    return a;
}

} // namespace

// Each slot builds its own fake server and client, so no queue, timer or state carries over
// between tests.
class TestRtRESTClient : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void goesOnline();
    void onlineFailures_data();
    void onlineFailures();
    void heartbeatDueAfterFiveSixthsOfPeriod();
    void failedHeartbeatRetries_data();
    void failedHeartbeatRetries();
    void realTimersSendHeartbeats();
    void goesOffline_data();
    void goesOffline();
    void offlineRequestedDuringOnlineRequest();
    void onlineRequestedDuringOfflineRequest();
    void destroyedWhileOnlineSendsOffline();
    void destroyedWhileOfflineSendsNothing();
    void streamtestDomain_data();
    void streamtestDomain();
    void streamtestDomainRefusedWhileOnline();
};

void TestRtRESTClient::initTestCase()
{
    noProxy();
}

// A successful online request gives result code 0 and starts the heartbeat period timer, but no
// retry timer.
void TestRtRESTClient::goesOnline()
{
    FakeLiveMonitor api;
    RtRESTClient client;
    QVERIFY(api.startFor(client));
    QSignalSpy result(&client, &RtRESTClient::result);
    client.handleSetState(RtRESTClient::ONLINE);
    // Blocking: the answer has been handled when the call returns.
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.at(0).at(0).toInt(), 0);
    QCOMPARE(client.getNowState(), RtRESTClient::ONLINE);
    QVERIFY(client.hasPeriodTimer());
    QVERIFY(!client.hasRetryTimer());

    // The first request the server saw is the online request, sent as GET.
    const TestHttpRequest r = api.server.requests().first();
    QCOMPARE(r.method, QByteArray("GET"));
    QCOMPARE(r.path, QString("/monitor/online/"));
    // Exact in names, values and order. The value from setCamAngleId goes out as CamAngId, and the
    // value from setTestScheduled goes out as TestScheduleId.
    QCOMPARE(sentVars(r), (VarList{{"ProjectBatchId", "P-1"}, {"TestCenterId", "TC-1"}, {"TestRoomId", "R-1"},
                                   {"CamAngId", "0"}, {"TestScheduleId", "S-1"}, {"DeviceId", "0a1b2c3d4e5f"},
                                   {"Resolution", "1920X1080"}}));

    // Asking again while online sends nothing (no heartbeat is due yet).
    client.handleSetState(RtRESTClient::ONLINE);
    QCOMPARE(api.server.requestCount(), 1);
}

// Code 1 means the server answered with a body other than exactly "true", so even "true\n" fails.
// Code 2 means the request itself failed. A 500 whose body is "true" still gives 2, so the status
// counts before the body.
void TestRtRESTClient::onlineFailures_data()
{
    QTest::addColumn<TestHttpResponse>("answer");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("code");

    QTest::newRow("false: room already recorded") << textAnswer("false") << false << 1;
    QTest::newRow("true with a line break") << textAnswer("true\n") << false << 1;
    QTest::newRow("HTML") << textAnswer("<html>true</html>") << false << 1;
    QTest::newRow("500") << textAnswer("true", 500) << false << 2;
    QTest::newRow("reset") << reset() << false << 2;
    QTest::newRow("answer after the limit") << slow() << false << 2;
    // The answer is never served here, because the client is pointed away from the server.
    QTest::newRow("connection refused") << TestHttpResponse() << true << 2;
}

// A refused or failed online request leaves the room offline, resets the goal and does not retry.
void TestRtRESTClient::onlineFailures()
{
    QFETCH(TestHttpResponse, answer);
    QFETCH(bool, refused);
    QFETCH(int, code);

    FakeLiveMonitor api;
    api.set("monitor/online/", {answer});
    RtRESTClient client;
    QVERIFY(api.startFor(client, refused));
    QSignalSpy result(&client, &RtRESTClient::result);
    client.handleSetState(RtRESTClient::ONLINE);
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.at(0).at(0).toInt(), code);
    QCOMPARE(client.getNowState(), RtRESTClient::OFFLINE);
    QCOMPARE(client.getGoalState(), RtRESTClient::OFFLINE);
    // NONE shows that no transition is left pending after the failure.
    QCOMPARE(client.getEvent(), RtRESTClient::NONE);
    QVERIFY(!client.hasPeriodTimer());
    // The client does not try again by itself. (Qt's network layer resends a request once when the
    // connection closes before any answer, so a reset may have reached the server twice.)
    const int sent = api.server.requestCount();
    // A refused connection reaches the server zero times; every other row reaches it at least
    // once.
    QCOMPARE(sent > 0, !refused);
    // Neither process() nor 100 ms of event loop makes a further request, so nothing resends the
    // failed online request.
    client.process();
    QTest::qWait(100);
    QCOMPARE(api.server.requestCount(), sent);
}

// The heartbeat's success test is looser than online's: "xx true xx" counts as success here, while
// online rejects anything but exactly "true".
void TestRtRESTClient::heartbeatDueAfterFiveSixthsOfPeriod()
{
    FakeLiveMonitor api;
    api.set("monitor/heartbeat/", {textAnswer("xx true xx")});
    FakeClock clock;
    RtRESTClient client;
    client.setClock(clock.clock());
    QVERIFY(api.startFor(client));
    client.handleSetState(RtRESTClient::ONLINE);
    // Created after going online, so the spy counts only heartbeat results.
    QSignalSpy result(&client, &RtRESTClient::result);

    // 24999 ms after going online nothing is sent; one more millisecond makes the heartbeat due,
    // and process() sends it.
    clock.now += 24999;
    client.process();
    QCOMPARE(api.server.requestCount(), 1);
    clock.now += 1;
    client.process();
    QCOMPARE(api.server.requestCount(), 2);
    const TestHttpRequest r = api.server.requests().at(1);
    QCOMPARE(r.path, QString("/monitor/heartbeat/"));
    // A heartbeat carries only the camera angle, the schedule and the room.
    QCOMPARE(sentVars(r), (VarList{{"CamAngId", "0"}, {"TestScheduleId", "S-1"}, {"TestRoomId", "R-1"}}));
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.at(0).at(0).toInt(), 0);
    QCOMPARE(client.getNowState(), RtRESTClient::ONLINE);

    // Counted from the answer: the next one is due 25000 ms later again.
    clock.now += 24999;
    client.process();
    QCOMPARE(api.server.requestCount(), 2);
    clock.now += 1;
    client.process();
    QCOMPARE(api.server.requestCount(), 3);
}

// Every kind of heartbeat failure (answered false, a 500, or too late) gives code 3, where the
// same 500 on the online request gives 2.
void TestRtRESTClient::failedHeartbeatRetries_data()
{
    QTest::addColumn<TestHttpResponse>("failure");
    QTest::newRow("false") << textAnswer("false");
    QTest::newRow("500") << textAnswer("true", 500);
    QTest::newRow("answer after the limit") << slow();
}

// A failed heartbeat keeps the room online, starts one retry timer and makes the next heartbeat
// due 5000 ms after the failure; a success restores the 25000 ms rhythm.
void TestRtRESTClient::failedHeartbeatRetries()
{
    QFETCH(TestHttpResponse, failure);

    FakeLiveMonitor api;
    // Two failures, then "true" for every later heartbeat.
    api.set("monitor/heartbeat/", {failure, failure, textAnswer("true")});
    FakeClock clock;
    RtRESTClient client;
    client.setClock(clock.clock());
    QVERIFY(api.startFor(client));
    client.handleSetState(RtRESTClient::ONLINE);
    QSignalSpy result(&client, &RtRESTClient::result);

    // The first heartbeat, at 25000 ms, fails: code 3, the room is still ONLINE, and a retry timer
    // is set.
    clock.now += 25000;
    client.process();
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.last().at(0).toInt(), 3);
    QCOMPARE(client.getNowState(), RtRESTClient::ONLINE);
    QVERIFY(client.hasRetryTimer());

    // The retry is due 5000 ms after the failure. At 4999 nothing is sent; at 5000 the second
    // heartbeat goes out, fails again and keeps the retry timer.
    clock.now += 4999;
    client.process();
    QCOMPARE(result.count(), 1);
    clock.now += 1;
    client.process();
    QCOMPARE(result.count(), 2);
    QCOMPARE(result.last().at(0).toInt(), 3);
    QVERIFY(client.hasRetryTimer());

    // Another 5000 ms later the third answer is "true": code 0, the retry timer is gone and the
    // period timer is back.
    clock.now += 5000;
    client.process();
    QCOMPARE(result.count(), 3);
    QCOMPARE(result.last().at(0).toInt(), 0);
    QVERIFY(!client.hasRetryTimer());
    QVERIFY(client.hasPeriodTimer());

    // After that success the gap is 25000 ms again, not 5000.
    clock.now += 24999;
    client.process();
    QCOMPARE(result.count(), 3);
    clock.now += 1;
    client.process();
    QCOMPARE(result.count(), 4);
}

// With a short period the client's own timers drive the heartbeats and the retries.
void TestRtRESTClient::realTimersSendHeartbeats()
{
    // Uses the real clock, not FakeClock, so only the client's own timers can send anything.
    FakeLiveMonitor api;
    // "no" holds no "true", so the second heartbeat fails.
    api.set("monitor/heartbeat/", {textAnswer("true"), textAnswer("no"), textAnswer("true")});
    RtRESTClient client;
    // A 600 ms period yields five results within seconds; the 20000 ms limit below leaves margin
    // on a slow machine.
    client.setTimerPeriod(600);
    QVERIFY(api.startFor(client));
    QSignalSpy result(&client, &RtRESTClient::result);
    client.handleSetState(RtRESTClient::ONLINE);
    QTRY_VERIFY_WITH_TIMEOUT(result.count() >= 5, 20000);
    const QList<int> codes{result.at(0).at(0).toInt(), result.at(1).at(0).toInt(), result.at(2).at(0).toInt(),
                           result.at(3).at(0).toInt(), result.at(4).at(0).toInt()};
    // Online 0, heartbeat "true" 0, heartbeat "no" 3, retry gets "true" 0, next heartbeat 0. All
    // four requests after the online one use the heartbeat path, so a retry is a heartbeat
    // request.
    QCOMPARE(codes, (QList<int>{0, 0, 3, 0, 0}));
    QCOMPARE(api.paths().mid(0, 5), (QStringList{"/monitor/online/", "/monitor/heartbeat/", "/monitor/heartbeat/",
                                                 "/monitor/heartbeat/", "/monitor/heartbeat/"}));
}

// Offline takes any answered body as success ("whatever" gives 0); only a failed request gives 2.
void TestRtRESTClient::goesOffline_data()
{
    QTest::addColumn<TestHttpResponse>("answer");
    QTest::addColumn<int>("code");
    QTest::newRow("answered") << textAnswer("whatever") << 0;
    QTest::newRow("500") << textAnswer("", 500) << 2;
    QTest::newRow("reset") << reset() << 2;
    QTest::newRow("answer after the limit") << slow() << 2;
}

void TestRtRESTClient::goesOffline()
{
    QFETCH(TestHttpResponse, answer);
    QFETCH(int, code);

    FakeLiveMonitor api;
    api.set("monitor/offline/", {answer});
    RtRESTClient client;
    QVERIFY(api.startFor(client));
    client.handleSetState(RtRESTClient::ONLINE);
    QSignalSpy result(&client, &RtRESTClient::result);
    // Unlike the online call, this returns before the answer arrives: the period timer is already
    // stopped, and the event stays SENDSTOP until the answer comes.
    client.handleSetState(RtRESTClient::OFFLINE);
    // Threaded: the timers stop at once, the answer comes later.
    QVERIFY(!client.hasPeriodTimer());
    QCOMPARE(client.getEvent(), RtRESTClient::SENDSTOP);
    QCOMPARE(result.count(), 0);
    // 10000 ms covers the 6500 ms delay of the slow row.
    QVERIFY(result.wait(10000));
    QCOMPARE(result.at(0).at(0).toInt(), code);
    // Even after a failed offline request the state is OFFLINE and nothing stays pending.
    QCOMPARE(client.getNowState(), RtRESTClient::OFFLINE);
    QCOMPARE(client.getEvent(), RtRESTClient::NONE);
    // Index 1, since index 0 is the online request.
    const TestHttpRequest r = api.server.requests().at(1);
    QCOMPARE(r.path, QString("/monitor/offline/"));
    // The same fields as online without DeviceId and Resolution, and with TestScheduleId before
    // CamAngId.
    QCOMPARE(sentVars(r), (VarList{{"ProjectBatchId", "P-1"}, {"TestCenterId", "TC-1"}, {"TestRoomId", "R-1"},
                                   {"TestScheduleId", "S-1"}, {"CamAngId", "0"}}));
}

void TestRtRESTClient::offlineRequestedDuringOnlineRequest()
{
    FakeLiveMonitor api;
    TestHttpResponse held = textAnswer("true");
    held.delayMs = 300;
    api.set("monitor/online/", {held});
    RtRESTClient client;
    QVERIFY(api.startFor(client));
    QSignalSpy result(&client, &RtRESTClient::result);
    // The online answer is held 300 ms, and this 50 ms timer fires inside the blocking online
    // call. That call therefore runs the event loop while it waits, and it must cope with a new
    // goal arriving.
    QTimer::singleShot(50, this, [&] { client.handleSetState(RtRESTClient::OFFLINE); });
    client.handleSetState(RtRESTClient::ONLINE);
    // Only the online result is in when the call returns, although the offline goal arrived during
    // it.
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.at(0).at(0).toInt(), 0);
    // The offline request went out right after the online answer.
    QCOMPARE(client.getEvent(), RtRESTClient::SENDSTOP);
    QVERIFY(result.wait(10000));
    QCOMPARE(result.at(1).at(0).toInt(), 0);
    QCOMPARE(client.getNowState(), RtRESTClient::OFFLINE);
    // Exactly two requests: no heartbeat went out between the online answer and the offline
    // request.
    QCOMPARE(api.paths(), (QStringList{"/monitor/online/", "/monitor/offline/"}));
}

// Every request for ONLINE from OFFLINE leads to one online outcome, after the answer of the
// offline request in flight.
void TestRtRESTClient::onlineRequestedDuringOfflineRequest()
{
    FakeLiveMonitor api;
    TestHttpResponse held = textAnswer("ok");
    held.delayMs = 500;
    api.set("monitor/offline/", {held});
    RtRESTClient client;
    QVERIFY(api.startFor(client));
    client.handleSetState(RtRESTClient::ONLINE);
    QSignalSpy result(&client, &RtRESTClient::result);
    // The offline answer is held 500 ms, so the next line asks for ONLINE while that request is in
    // flight.
    client.handleSetState(RtRESTClient::OFFLINE);
    client.handleSetState(RtRESTClient::ONLINE);
    // Neither call has produced a result yet: the online request waits for the offline answer
    // instead of going out at once.
    QCOMPARE(result.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(result.count(), 2, 10000);
    QCOMPARE(result.at(0).at(0).toInt(), 0); // offline done
    QCOMPARE(result.at(1).at(0).toInt(), 0); // online again
    QCOMPARE(client.getNowState(), RtRESTClient::ONLINE);
    // One offline request and then one online request, so the second ONLINE was neither lost nor
    // doubled.
    QCOMPARE(api.paths(), (QStringList{"/monitor/online/", "/monitor/offline/", "/monitor/online/"}));
}

void TestRtRESTClient::destroyedWhileOnlineSendsOffline()
{
    FakeLiveMonitor api;
    TestHttpResponse held = textAnswer("ok");
    held.delayMs = 300;
    api.set("monitor/offline/", {held});
    {
        // The client leaves scope while ONLINE, so its destructor has to send the offline request.
        RtRESTClient client;
        QVERIFY(api.startFor(client));
        client.handleSetState(RtRESTClient::ONLINE);
    }
    // Checked with no wait after the scope, so the offline request has reached the server by the
    // time the destructor returns, even though its answer is held 300 ms.
    QCOMPARE(api.paths(), (QStringList{"/monitor/online/", "/monitor/offline/"}));
}

void TestRtRESTClient::destroyedWhileOfflineSendsNothing()
{
    FakeLiveMonitor api;
    {
        // The client is never set online, so destroying it must send no request; the 100 ms wait
        // gives any late request time to arrive.
        RtRESTClient client;
        QVERIFY(api.startFor(client));
    }
    QTest::qWait(100);
    QCOMPARE(api.server.requestCount(), 0);
}

void TestRtRESTClient::streamtestDomain_data()
{
    QTest::addColumn<TestHttpResponse>("answer");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("domain");

    // A body counts up to its first zero byte and must then be a host name. Anything else, and
    // every failed request, gives an empty domain.
    QTest::newRow("domain") << textAnswer("push.test.invalid") << false << "push.test.invalid";
    // The array is 10 bytes long, so the zero byte and the text after it really are in the body.
    QTest::newRow("up to the first zero byte") << textAnswer(QByteArray("a.b.c\0junk", 10)) << false << "a.b.c";
    QTest::newRow("not a host name") << textAnswer("evil.invalid/x -i y") << false << "";
    QTest::newRow("HTML") << textAnswer("<html></html>") << false << "";
    QTest::newRow("500") << textAnswer("push.test.invalid", 500) << false << "";
    QTest::newRow("answer after the limit") << slow() << false << "";
    QTest::newRow("connection refused") << TestHttpResponse() << true << "";
}

void TestRtRESTClient::streamtestDomain()
{
    QFETCH(TestHttpResponse, answer);
    QFETCH(bool, refused);
    QFETCH(QString, domain);

    FakeLiveMonitor api;
    api.set("monitor/streamtest/", {answer});
    RtRESTClient client;
    QVERIFY(api.startFor(client, refused));
    QSignalSpy spy(&client, &RtRESTClient::resDomain);
    // Returns true when the request is accepted, and emits resDomain once before returning, also
    // on failure.
    QVERIFY(client.getStreamtestDomain());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), domain);
    if (!refused)
        QCOMPARE(sentVars(api.server.requests().first()), (VarList{{"streamId", "0a1b2c3d4e5f"}}));
    QVERIFY(client.getStreamtestDomain()); // not left busy
}

// While ONLINE the call is refused: it returns false, emits no signal, and the server sees only
// the online request.
void TestRtRESTClient::streamtestDomainRefusedWhileOnline()
{
    FakeLiveMonitor api;
    RtRESTClient client;
    QVERIFY(api.startFor(client));
    client.handleSetState(RtRESTClient::ONLINE);
    QSignalSpy spy(&client, &RtRESTClient::resDomain);
    QVERIFY(!client.getStreamtestDomain());
    QCOMPARE(spy.count(), 0);
    QCOMPARE(api.server.requestCount(), 1);
}

QUORVEX_TEST_MAIN(TestRtRESTClient)
#include "tst_rtrestclient.moc"
