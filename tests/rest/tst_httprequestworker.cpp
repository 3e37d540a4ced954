// Request worker against a real local HTTP(S) server: signing and encoding, layouts, outcomes,
// time limit, TLS verification, blocking and threaded runs, destruction and log redaction.

#include "apitestutil.h"
#include "childprocess.h"
#include "httprequestworker.h"
#include "restdefaults.h"
#include "testcerts.h"
#include "testhttpserver.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>


namespace {

// Runs one request on a new worker, blocking, and returns the worker for inspection.
std::unique_ptr<HttpRequestWorker> runBlocking(HttpRequestInput* input)
{
    // execute(input, true) blocks until the request has finished. The worker is returned so the
    // caller can read error_type, error_str and response.
    auto worker = std::make_unique<HttpRequestWorker>();
    worker->execute(input, true);
    return worker;
}

} // namespace

// Each test starts its own TestHttpServer and checks both what the worker reports and what the
// server received.
class TestHttpRequestWorker : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void signedVariables_data();
    void signedVariables();
    void layouts_data();
    void layouts();
    void unknownMethodGivesNoReply();
    void reservedHostIsNotLookedUp_data();
    void reservedHostIsNotLookedUp();
    void outcomes_data();
    void outcomes();
    void answerAfterLimitIsTimeout();
    void tlsVerification_data();
    void tlsVerification();
    void blockingRunsSlotBeforeReturn();
    void threadedRunReportsOnGuiThread();
    void threadedRestartFromResultSlot();
    void destroyedMidRequestIsNotSuccess();
    void nestedWaitKeepsFinishedAnswer();
    void executeDuringOwnRunIsRefused();
    void secretsNeverLogged();
};

void TestHttpRequestWorker::initTestCase()
{
    noProxy();
}

void TestHttpRequestWorker::cleanup()
{
    // The extra CA file is process-wide; clearing it after each test keeps one tlsVerification row
    // from trusting a CA set by an earlier row.
    HttpRequestWorker::setExtraCaFile(QString());
}

void TestHttpRequestWorker::signedVariables_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<VarList>("vars");

    const VarList none;
    const VarList two{{"a", "1"}, {"b", "2"}};
    // Both values of a repeated name must be sent, in order, not merged.
    const VarList duplicates{{"a", "1"}, {"a", "2"}};
    const VarList chinese{{"room", "第101考场"}};
    // The values hold &, =, +, #, %41, ? and /; any value not fully encoded would change the
    // request's structure or decode to something else.
    const VarList structural{{"v", "x&y=z+1#%41 ?/"}, {"w", "a b"}};
    for (const char* method : {"GET", "POST"}) {
        QTest::addRow("%s no variables", method) << method << none;
        QTest::addRow("%s two", method) << method << two;
        QTest::addRow("%s duplicates", method) << method << duplicates;
        QTest::addRow("%s utf-8", method) << method << chinese;
        QTest::addRow("%s structural characters", method) << method << structural;
    }
}

// The peer gets the variables in order followed by timestamp, token and checksum, decodes every
// value exactly as given, and the checksum computed over the raw values verifies; the key itself
// never travels.
void TestHttpRequestWorker::signedVariables()
{
    QFETCH(QString, method);
    QFETCH(VarList, vars);

    TestHttpServer server;
    QVERIFY(server.start());
    server.setHandler([](const TestHttpRequest&) { return textAnswer("ok"); });

    // The arguments are URL, method, signing on, key and token; the key goes into the checksum,
    // and below it is checked never to be sent.
    auto* input = new HttpRequestInput(server.baseUrl() + "/api/sign", method, true, "KEY-s3cret", "TOKEN-1");
    input->vars = vars;
    auto worker = runBlocking(input);
    QCOMPARE(int(worker->error_type), 0);
    QCOMPARE(worker->response, QByteArray("ok"));

    QCOMPARE(server.requestCount(), 1);
    const TestHttpRequest r = server.requests().first();
    QCOMPARE(QString::fromLatin1(r.method), method);
    QCOMPARE(r.path, QString("/api/sign"));
    const VarList sent = sentVars(r);
    // Exactly three variables are added after the caller's own: timestamp, token and checksum, the
    // order checksumValid requires.
    QCOMPARE(sent.size(), vars.size() + 3);
    QCOMPARE(sent.mid(0, vars.size()), vars);
    QCOMPARE(varValue(sent, "token"), QString("TOKEN-1"));
    QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(varValue(sent, "checksum")).hasMatch());
    const qint64 timestamp = varValue(sent, "timestamp").toLongLong();
    // The timestamp is in seconds since the epoch and must lie within a minute of the test's
    // clock.
    QVERIFY(qAbs(timestamp - QDateTime::currentSecsSinceEpoch()) < 60);
    QString why;
    QVERIFY2(checksumValid(sent, "KEY-s3cret", &why), qPrintable(why));
    QVERIFY(!r.target.contains("KEY-s3cret") && !r.body.contains("KEY-s3cret"));
    // Nothing of a value may leak into the structure: exactly one "?" and no raw "#".
    QCOMPARE(r.target.count('?'), method == "GET" ? 1 : 0);
    QVERIFY(!r.target.contains('#'));
}

void TestHttpRequestWorker::layouts_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("pathAndQuery"); // appended to the base URL
    QTest::addColumn<VarList>("vars");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");

    QTest::newRow("GET without variables: URL unchanged")
        << "GET" << "/p" << VarList{} << QByteArray("/p") << QByteArray() << QByteArray();
    QTest::newRow("GET with variables: query")
        << "GET" << "/p" << VarList{{"a", "1"}, {"b", "x y"}} << QByteArray("/p?a=1&b=x%20y") << QByteArray()
        << QByteArray();
    QTest::newRow("GET on a URL with a query gets a second '?'")
        << "GET" << "/p?x=1" << VarList{{"a", "1"}} << QByteArray("/p?x=1?a=1") << QByteArray() << QByteArray();
    QTest::newRow("POST: form body")
        << "POST" << "/p" << VarList{{"a", "1"}, {"b", "&"}} << QByteArray("/p") << QByteArray("a=1&b=%26")
        << QByteArray("application/x-www-form-urlencoded");
    QTest::newRow("POST without variables: empty form body")
        << "POST" << "/p" << VarList{} << QByteArray("/p") << QByteArray()
        << QByteArray("application/x-www-form-urlencoded");
}

void TestHttpRequestWorker::layouts()
{
    QFETCH(QString, method);
    QFETCH(QString, pathAndQuery);
    QFETCH(VarList, vars);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);

    TestHttpServer server;
    QVERIFY(server.start());
    server.setHandler([](const TestHttpRequest&) { return textAnswer("ok"); });
    auto* input = new HttpRequestInput(server.baseUrl() + pathAndQuery, method, false, "", "");
    input->vars = vars;
    auto worker = runBlocking(input);
    QCOMPARE(int(worker->error_type), 0);
    QCOMPARE(server.requestCount(), 1);
    const TestHttpRequest r = server.requests().first();
    QCOMPARE(r.target, target);
    QCOMPARE(r.body, body);
    // For GET the expected content type is empty.
    QCOMPARE(r.headers.value("content-type"), contentType);
}

void TestHttpRequestWorker::unknownMethodGivesNoReply()
{
    TestHttpServer server;
    QVERIFY(server.start());
    HttpRequestWorker worker;
    QSignalSpy finished(&worker, &HttpRequestWorker::on_execution_finished);
    // The method is matched case-sensitively: "post" is not recognised, so error_type is 99 and
    // nothing is sent. The finished signal still fires once, inside execute.
    worker.execute(new HttpRequestInput(server.baseUrl() + "/p", "post", false, "", ""), true);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(int(worker.error_type), 99);
    QVERIFY(worker.response.isEmpty());
    QTest::qWait(100);
    // The wait makes sure no request reaches the server late.
    QCOMPARE(server.requestCount(), 0);
}

void TestHttpRequestWorker::reservedHostIsNotLookedUp_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("block");
    QTest::addColumn<QString>("host");
    QTest::newRow("blocking GET to the built-in API host")
        << "https://api.quorvex.invalid/v2/GetTime" << "GET" << true << "api.quorvex.invalid";
    QTest::newRow("threaded POST, absolute name in capitals")
        << "http://MONITOR.QUORVEX.INVALID.:8080/x" << "POST" << false << "monitor.quorvex.invalid.";
}

// A reserved name fails as a host that does not resolve, through the usual signal (in the caller's
// call when blocking, later from the thread otherwise), and is never looked up.
void TestHttpRequestWorker::reservedHostIsNotLookedUp()
{
    QFETCH(QString, url);
    QFETCH(QString, method);
    QFETCH(bool, block);
    QFETCH(QString, host);

    QTest::ignoreMessage(QtWarningMsg, qPrintable(host + " is a reserved .invalid name; not looked up"));
    HttpRequestWorker worker;
    int calls = 0;
    QThread* slotThread = nullptr;
    // The slot counts calls and records its thread, so the test can check it ran once, on this
    // thread, for this worker.
    connect(&worker, &HttpRequestWorker::on_execution_finished, this, [&](HttpRequestWorker* w) {
        ++calls;
        slotThread = QThread::currentThread();
        QCOMPARE(w, &worker);
    });
    auto* input = new HttpRequestInput(url, method, true, "KEY", "TOKEN");
    input->add_var("a", "1");
    worker.execute(input, block);
    // A threaded run must not report inside execute; the signal only comes later through the event
    // loop.
    if (!block)
        QCOMPARE(calls, 0);
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 10000);
    QCOMPARE(slotThread, QThread::currentThread());
    QCOMPARE(worker.error_type, QNetworkReply::HostNotFoundError);
    // Same form of the host as in the expected warning above.
    QCOMPARE(worker.error_str, "Host " + host + " not found");
    QVERIFY(worker.response.isEmpty());
    // Waiting a little longer shows that no second report follows.
    QTest::qWait(50);
    QCOMPARE(calls, 1);
}

void TestHttpRequestWorker::outcomes_data()
{
    QTest::addColumn<TestHttpResponse>("answer");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("errorType");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QString>("errorEndsWith");

    TestHttpResponse reset;
    // The server closes the connection without sending anything.
    reset.closeWithoutAnswer = true;
    TestHttpResponse truncated = textAnswer("{\"Success\":1,\"Data\":{\"TimeStamp\":17");
    // The body is itself an incomplete JSON text, and the row expects RemoteHostClosedError with
    // no response handed out.
    truncated.truncate = true;

    QTest::newRow("200 with a body") << textAnswer("hello") << false << 0 << QByteArray("hello") << QString();
    QTest::newRow("200 with HTML") << textAnswer("<html>login</html>") << false << 0
                                   << QByteArray("<html>login</html>") << QString();
    // An error body is shown as far as its secrets can be masked: JSON masked, anything else by length.
    QTest::newRow("500 with a body") << textAnswer("boom", 500) << false << int(QNetworkReply::InternalServerError)
                                     << QByteArray() << QString("(answer of 4 bytes, not JSON)");
    QTest::newRow("404 with a body") << textAnswer("gone", 404) << false << int(QNetworkReply::ContentNotFoundError)
                                     << QByteArray() << QString("(answer of 4 bytes, not JSON)");
    QTest::newRow("500 with JSON") << jsonAnswer("{\"msg\":\"down\",\"token\":\"T-1\"}", 500) << false
                                   << int(QNetworkReply::InternalServerError) << QByteArray()
                                   << QString("{\"msg\":\"down\",\"token\":\"***\"}");
    // Answers over 1 MiB are refused, whether their length is announced or only received.
    const QByteArray limit(int(RestDefaults::MaxAnswerBytes), 'a');
    // The limit is inclusive: exactly MaxAnswerBytes (1048576) passes and comes back whole, and
    // one byte more is refused.
    QTest::newRow("answer of exactly 1 MiB") << textAnswer(limit) << false << 0 << limit << QString();
    QTest::newRow("answer one byte over 1 MiB")
        << textAnswer(limit + "b") << false << int(HttpRequestWorker::AnswerTooLargeError) << QByteArray()
        << QString("answer longer than 1048576 bytes refused");
    QTest::newRow("answer of 3 MiB") << textAnswer(QByteArray(3 * int(RestDefaults::MaxAnswerBytes), 'c')) << false
                                     << int(HttpRequestWorker::AnswerTooLargeError) << QByteArray()
                                     << QString("answer longer than 1048576 bytes refused");
    QTest::newRow("error answer over 1 MiB")
        << textAnswer(limit + "b", 500) << false << int(HttpRequestWorker::AnswerTooLargeError) << QByteArray()
        << QString("answer longer than 1048576 bytes refused");
    QTest::newRow("reset without answer") << reset << false << int(QNetworkReply::RemoteHostClosedError)
                                          << QByteArray() << QString();
    QTest::newRow("truncated body") << truncated << false << int(QNetworkReply::RemoteHostClosedError)
                                    << QByteArray() << QString();
    // refused sends the request to refusedBaseUrl(), a port nobody listens on, so this row's
    // answer is never used.
    QTest::newRow("connection refused") << TestHttpResponse() << true << int(QNetworkReply::ConnectionRefusedError)
                                        << QByteArray() << QString();
}

void TestHttpRequestWorker::outcomes()
{
    QFETCH(TestHttpResponse, answer);
    QFETCH(bool, refused);
    QFETCH(int, errorType);
    QFETCH(QByteArray, response);
    QFETCH(QString, errorEndsWith);

    TestHttpServer server;
    QVERIFY(server.start());
    server.setHandler([answer](const TestHttpRequest&) { return answer; });
    // For refused rows the server still runs but receives nothing.
    const QString base = refused ? refusedBaseUrl() : server.baseUrl() + "/";

    HttpRequestWorker worker;
    QSignalSpy finished(&worker, &HttpRequestWorker::on_execution_finished);
    LogCapture log;
    worker.execute(new HttpRequestInput(base + "x", "GET", false, "", ""), true);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(int(worker.error_type), errorType);
    if (errorType == int(HttpRequestWorker::AnswerTooLargeError))
        QVERIFY(log.anyContains("answer refused: longer than 1048576 bytes"));
    // Comparing the sizes first keeps the failure message short before the full comparison of up
    // to 1 MiB.
    QCOMPARE(worker.response.size(), response.size());
    QCOMPARE(worker.response, response);
    // Every error must come with some text in error_str.
    if (errorType != 0)
        QVERIFY(!worker.error_str.isEmpty());
    if (!errorEndsWith.isEmpty())
        QVERIFY2(worker.error_str.endsWith(errorEndsWith), qPrintable(worker.error_str));
}

void TestHttpRequestWorker::answerAfterLimitIsTimeout()
{
    TestHttpServer server;
    QVERIFY(server.start());
    server.setHandler([](const TestHttpRequest&) {
        TestHttpResponse a = textAnswer("late");
        // The delay is chosen to outlast the worker's time limit; the row expects TimeoutError,
        // "ServerTimeout" and no body.
        a.delayMs = 6500;
        return a;
    });
    HttpRequestWorker worker;
    QSignalSpy finished(&worker, &HttpRequestWorker::on_execution_finished);
    worker.execute(new HttpRequestInput(server.baseUrl() + "/slow", "GET", false, "", ""), true);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(int(worker.error_type), int(QNetworkReply::TimeoutError));
    QCOMPARE(worker.error_str, QString("ServerTimeout"));
    QVERIFY(worker.response.isEmpty());
}

void TestHttpRequestWorker::tlsVerification_data()
{
    QTest::addColumn<QString>("certificate"); // valid, expired, notyet
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<bool>("allowCertTime");
    QTest::addColumn<bool>("success");

    // Only a trusted CA lets the handshake succeed. allowCertTimeErrors forgives an expired or
    // not-yet-valid certificate, but never an unknown CA.
    QTest::newRow("trusted CA") << "valid" << true << false << true;
    QTest::newRow("unknown CA") << "valid" << false << false << false;
    QTest::newRow("unknown CA, validity period tolerated") << "valid" << false << true << false;
    QTest::newRow("expired") << "expired" << true << false << false;
    QTest::newRow("expired, validity period tolerated") << "expired" << true << true << true;
    QTest::newRow("not yet valid") << "notyet" << true << false << false;
    QTest::newRow("not yet valid, validity period tolerated") << "notyet" << true << true << true;
}

void TestHttpRequestWorker::tlsVerification()
{
    QFETCH(QString, certificate);
    QFETCH(bool, trustCa);
    QFETCH(bool, allowCertTime);
    QFETCH(bool, success);

    QTemporaryDir dir;
    QString ca, cert, key, err;
    QVERIFY2(makeCertsOfKind(certificate, dir.path(), &ca, &cert, &key, &err), qPrintable(err));

    // true makes the server speak TLS.
    TestHttpServer server(true);
    server.useCertificates(cert, key, ca);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    server.setHandler([](const TestHttpRequest&) { return textAnswer("secure"); });
    if (trustCa)
        QVERIFY(HttpRequestWorker::setExtraCaFile(ca));

    auto* input = new HttpRequestInput(server.baseUrl() + "/t", "GET", false, "", "");
    input->allowCertTimeErrors = allowCertTime;
    auto worker = runBlocking(input);
    if (success) {
        QCOMPARE(int(worker->error_type), 0);
        QCOMPARE(worker->response, QByteArray("secure"));
    } else {
        QCOMPARE(int(worker->error_type), int(QNetworkReply::SslHandshakeFailedError));
        QVERIFY(worker->response.isEmpty());
        // A failed handshake means no HTTP request reached the server.
        QCOMPARE(server.requestCount(), 0);
    }
}

void TestHttpRequestWorker::blockingRunsSlotBeforeReturn()
{
    TestHttpServer server;
    QVERIFY(server.start());
    server.setHandler([](const TestHttpRequest&) { return textAnswer("b"); });
    HttpRequestWorker worker;
    bool slotRan = false;
    // For a blocking call the slot runs inside execute, so slotRan is already true when execute
    // returns.
    connect(&worker, &HttpRequestWorker::on_execution_finished, this, [&](HttpRequestWorker* w) {
        slotRan = true;
        QCOMPARE(w, &worker);
        QCOMPARE(w->response, QByteArray("b"));
    });
    worker.execute(new HttpRequestInput(server.baseUrl() + "/b", "GET", false, "", ""), true);
    QVERIFY(slotRan);
}

void TestHttpRequestWorker::threadedRunReportsOnGuiThread()
{
    TestHttpServer server;
    QVERIFY(server.start());
    server.setHandler([](const TestHttpRequest&) {
        TestHttpResponse a = textAnswer("t");
        // The 200 ms delay keeps the request running after execute returns, so the zero count
        // right after it means something.
        a.delayMs = 200;
        return a;
    });
    HttpRequestWorker worker;
    int calls = 0;
    QThread* slotThread = nullptr;
    connect(&worker, &HttpRequestWorker::on_execution_finished, this, [&](HttpRequestWorker* w) {
        ++calls;
        slotThread = QThread::currentThread();
        QCOMPARE(w->response, QByteArray("t"));
    });
    worker.execute(new HttpRequestInput(server.baseUrl() + "/t", "GET", false, "", ""), false);
    QCOMPARE(calls, 0);
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 10000);
    // The slot must run on the test's thread, not on the thread that carried out the request.
    QCOMPARE(slotThread, QThread::currentThread());
    QTest::qWait(50);
    QCOMPARE(calls, 1);
}

// A threaded request started from the result slot of the previous one (whose thread may not have
// ended yet) is sent and reported like any other.
void TestHttpRequestWorker::threadedRestartFromResultSlot()
{
    TestHttpServer server;
    QVERIFY(server.start());
    server.setHandler([](const TestHttpRequest&) { return textAnswer("again"); });
    HttpRequestWorker worker;
    int reported = 0;
    connect(&worker, &HttpRequestWorker::on_execution_finished, this, [&](HttpRequestWorker* w) {
        QCOMPARE(int(w->error_type), 0);
        // Each report starts the next request from inside the slot, up to five in all (/n0 to
        // /n4).
        if (++reported < 5)
            w->execute(new HttpRequestInput(server.baseUrl() + "/n" + QString::number(reported), "GET", false, "", ""),
                       false);
    });
    worker.execute(new HttpRequestInput(server.baseUrl() + "/n0", "GET", false, "", ""), false);
    QTRY_COMPARE_WITH_TIMEOUT(reported, 5, 20000);
    // One request per report, none lost and none doubled.
    QCOMPARE(server.requestCount(), 5);
    QTest::qWait(50);
    QCOMPARE(reported, 5);
}

void TestHttpRequestWorker::destroyedMidRequestIsNotSuccess()
{
    TestHttpServer server;
    QVERIFY(server.start());
    server.setHandler([](const TestHttpRequest&) {
        TestHttpResponse a;
        // hang: the server never answers, so the request is still open when the worker is deleted.
        a.hang = true;
        return a;
    });
    auto* worker = new HttpRequestWorker();
    // Atomics, because with a direct connection the slot may run on a thread other than the one
    // reading these values.
    std::atomic<int> reports{0};
    std::atomic<int> error{-1};
    std::atomic<bool> hadBody{false};
    connect(worker, &HttpRequestWorker::on_execution_finished, worker, [&](HttpRequestWorker* w) {
        error = int(w->error_type);
        hadBody = !w->response.isEmpty();
        ++reports;
    }, Qt::DirectConnection);
    worker->execute(new HttpRequestInput(server.baseUrl() + "/hang", "GET", false, "", ""), false);
    // The delete waits until the server holds the request, so the cut comes mid-request.
    QVERIFY(server.waitForRequests(1, 5000));
    delete worker; // stops the thread: the request is cut short
    QCOMPARE(reports.load(), 1);
    // Deletion reports exactly once, as a canceled operation, and hands out no body.
    QCOMPARE(error.load(), int(QNetworkReply::OperationCanceledError));
    QVERIFY(!hadBody.load());
}

// An answer that arrived in time counts even when a nested blocking request (started from a timer
// inside the wait) keeps the outer wait from returning until after the outer limit.
void TestHttpRequestWorker::nestedWaitKeepsFinishedAnswer()
{
    TestHttpServer server;
    QVERIFY(server.start());
    // /inner hangs, so the inner blocking call lasts until its own time limit; /outer answers
    // after 300 ms.
    server.setHandler([](const TestHttpRequest& r) {
        TestHttpResponse a = textAnswer("outer");
        if (r.path == "/inner")
            a.hang = true;
        else
            a.delayMs = 300;
        return a;
    });
    HttpRequestWorker outer;
    HttpRequestWorker inner;
    // The timer fires 50 ms into the outer wait and starts a nested blocking request there. That
    // request holds the stack until it times out, long after the outer answer arrived.
    QTimer::singleShot(50, this, [&] {
        inner.execute(new HttpRequestInput(server.baseUrl() + "/inner", "GET", false, "", ""), true);
    });
    outer.execute(new HttpRequestInput(server.baseUrl() + "/outer", "GET", false, "", ""), true);
    QCOMPARE(int(inner.error_type), int(QNetworkReply::TimeoutError));
    // The outer answer came in time, so it counts although the outer wait returned late.
    QCOMPARE(int(outer.error_type), 0);
    QCOMPARE(outer.response, QByteArray("outer"));
}

// A request handed to a worker from inside its own blocking wait is refused (and freed) without a
// signal; the running request is not disturbed and reports once.
void TestHttpRequestWorker::executeDuringOwnRunIsRefused()
{
    TestHttpServer server;
    QVERIFY(server.start());
    server.setHandler([](const TestHttpRequest& r) {
        // The body echoes the request path, so the response shows which request it came from.
        TestHttpResponse a = textAnswer(r.path.toUtf8());
        a.delayMs = 300;
        return a;
    });
    HttpRequestWorker worker;
    QSignalSpy finished(&worker, &HttpRequestWorker::on_execution_finished);
    QTimer::singleShot(50, this, [&] {
        // Runs inside the worker's own blocking wait for /first, where this second execute must be
        // refused.
        worker.execute(new HttpRequestInput(server.baseUrl() + "/second", "GET", false, "", ""), true);
    });
    worker.execute(new HttpRequestInput(server.baseUrl() + "/first", "GET", false, "", ""), true);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(int(worker.error_type), 0);
    QCOMPARE(worker.response, QByteArray("/first"));
    QTest::qWait(100);
    // Only /first reached the server; the refused /second was never sent.
    QCOMPARE(server.requestCount(), 1);
    QCOMPARE(finished.count(), 1);
}

void TestHttpRequestWorker::secretsNeverLogged()
{
    TestHttpServer server;
    QVERIFY(server.start());
    server.setHandler([](const TestHttpRequest& r) {
        // The answer echoes the target, and /get gets a 403, so a secret in the URL would reach
        // error_str and from there the log.
        return textAnswer("denied " + r.target, r.path == "/get" ? 403 : 200);
    });
    LogCapture log;
    auto* post = new HttpRequestInput(server.baseUrl() + "/post", "POST", true, "SIGNKEY-x1", "TOKEN-y2");
    post->add_var("TenantName", "t");
    post->add_var("Password", "PASSWORD-z3");
    runBlocking(post);
    auto* get = new HttpRequestInput(server.baseUrl() + "/get", "GET", true, "SIGNKEY-x1", "TOKEN-y2");
    get->add_var("Password", "PASSWORD-z3");
    auto worker = runBlocking(get);
    QVERIFY(worker->error_type != QNetworkReply::NoError);
    // Logging error_str the way client code does also catches leaks through the error text.
    qWarning().noquote() << "RT Interface Error: " + worker->error_str; // as the clients log it

    // Checksums count as secrets too; they are read from what the server received and must not
    // appear in the log.
    const QStringList sent = {varValue(sentVars(server.requests().at(0)), "checksum"),
                              varValue(sentVars(server.requests().at(1)), "checksum")};
    const QString text = log.text();
    // The URL lines are logged; only the secrets inside them must be absent.
    QVERIFY(text.contains("POST url is"));
    QVERIFY(text.contains("GET url is"));
    for (const QString& secret : QStringList{"SIGNKEY-x1", "TOKEN-y2", "PASSWORD-z3", sent.at(0), sent.at(1)})
        QVERIFY2(!text.contains(secret), qPrintable(secret));
}

QUORVEX_TEST_MAIN(TestHttpRequestWorker)
#include "tst_httprequestworker.moc"
