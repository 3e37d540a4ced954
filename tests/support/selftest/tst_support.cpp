// Tests of the shared test library: HTTP(S) server, certificates, dialog answering, child
// processes, temporary working directories, the mosquitto peer and scripts/with-peers.sh.

#include "autoanswer.h"
#include "childprocess.h"
#include "peers.h"
#include "stallwatch.h"
#include "tempworkdir.h"
#include "testcerts.h"
#include "testhttpserver.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslError>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <curl/curl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------
// Child cases

QUORVEX_CHILD_CASE(exitThree)
{
    // Gives the plain exit case: the child ends normally with 3, so childCaseResult expects exit
    // code 3 and no signal.
    return 3;
}

QUORVEX_CHILD_CASE(segfault)
{
    // The volatile pointer keeps the store through null from being dropped, so the child really
    // dies of SIGSEGV; the data table then expects exit code -1 and signal SIGSEGV.
    volatile int *p = nullptr;
    *p = 1;
    return 0;
}

QUORVEX_CHILD_CASE(fatalMessage)
{
    // qFatal aborts the child, so its result is SIGABRT with exit code -1, and the message shows
    // up in the captured stderr, which childCaseResult checks.
    qFatal("fatal on purpose");
    return 0;
}

QUORVEX_CHILD_CASE(appIsOffscreen)
{
    // This case is registered without NOAPP, and the test expects it to find a QApplication on the
    // offscreen platform: 4 only when both hold, 1 otherwise, so the exit code tells the two
    // apart.
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    return app && QGuiApplication::platformName() == QLatin1String("offscreen") ? 4 : 1;
}

QUORVEX_CHILD_CASE_NOAPP(noApp)
{
    // A NOAPP case must start with no application at all; exit 1 means one was made for it anyway.
    if (QCoreApplication::instance())
        return 1;
    // The case builds its own application from the arguments passed through, so 5 proves "--flag"
    // arrived and 2 means it did not.
    QCoreApplication app(childCaseArgc(), childCaseArgv());
    return QCoreApplication::arguments().contains(QStringLiteral("--flag")) ? 5 : 2;
}

QUORVEX_CHILD_CASE_NOAPP(printContext)
{
    // Each line is parsed by childCaseContext: the working directory, a set variable, whether a
    // removed variable is still visible, and whether the runner's own QUORVEX_CHILD_CASE leaks
    // into the case.
    std::printf("cwd=%s\n", QDir::currentPath().toLocal8Bit().constData());
    std::printf("var=%s\n", qgetenv("SELFTEST_VAR").constData());
    std::printf("removed=%s\n", qEnvironmentVariableIsSet("SELFTEST_REMOVED") ? "no" : "yes");
    std::printf("case=%s\n", qEnvironmentVariableIsSet("QUORVEX_CHILD_CASE") ? "set" : "unset");
    // Goes to stderr only, so the test can check that stdout and stderr are captured apart.
    std::fprintf(stderr, "to stderr\n");
    return 0;
}

QUORVEX_CHILD_CASE_NOAPP(sleepForever)
{
    // pause() returns only after a caught signal, so the loop lasts until the child is killed; the
    // timeout and handle tests rely on that.
    for (;;)
        ::pause();
}

QUORVEX_CHILD_CASE_NOAPP(leaveGrandchild)
{
    // The forked grandchild runs sleep 60 and is never waited for, so it outlives this child;
    // childLeftoversKilled checks that the runner ends it anyway.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("sleep", "sleep", "60", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    std::printf("grandchild=%d\n", int(pid));
    // Flushed at once so the pid line is in the captured output.
    std::fflush(stdout);
    return 0;
}

// ---------------------------------------------------------------------------------------------

namespace {

// What fetch collects from one reply; header names are stored lower-case and header() lowers the
// asked name, so lookups ignore case.
struct Reply
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QList<QSslError> sslErrors;
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    QMap<QByteArray, QByteArray> headers;
};

// A synchronous call the way application code makes one: a local event loop on this thread.
Reply fetch(const QString &url, const QByteArray &method = "GET", const QByteArray &body = {},
            const QString &caFile = {}, int transferTimeoutMs = 10000)
{
    // A manager per call, so no connection or cache carries over from one fetch to the next.
    QNetworkAccessManager nam;
    QNetworkRequest req{QUrl(url)};
    // The transfer timeout aborts a reply that gets no data for that long; failureModes lowers it
    // to 700 ms for the hang case, which would otherwise never end.
    req.setTransferTimeout(transferTimeoutMs);
    // Set even for GET; httpRoundTrip checks that the server records this content type.
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // With no CA file the default configuration is used, so an HTTPS server with a test
    // certificate is refused; certificateProblems uses that for its "CA not trusted" row.
    if (!caFile.isEmpty()) {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.addCaCertificates(QSslCertificate::fromPath(caFile));
        req.setSslConfiguration(conf);
    }
    // sendCustomRequest takes the verb as given, so one helper serves GET and POST.
    QNetworkReply *reply = nam.sendCustomRequest(req, method, body);
    Reply r;
    // SSL errors are only collected, never ignored, so the handshake then fails with
    // SslHandshakeFailedError and the test can look for the expected error in the list.
    QObject::connect(reply, &QNetworkReply::sslErrors,
                     [&r](const QList<QSslError> &errors) { r.sslErrors += errors; });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The local loop runs this thread's events until finished is emitted, making the call
    // synchronous for the caller.
    loop.exec();
    r.error = reply->error();
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The body is read only while the reply is still open.
    if (reply->isOpen())
        r.body = reply->readAll();
    for (const auto &h : reply->rawHeaderPairs())
        r.headers.insert(h.first.toLower(), h.second);
    delete reply;
    return r;
}

// Finds the scripts directory: QUORVEX_SOURCE_DIR when set, else three levels up from this source
// file's directory.
QString scriptPath(const QString &name)
{
    QString top = qEnvironmentVariable("QUORVEX_SOURCE_DIR");
    if (top.isEmpty())
        top = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/../../..");
    return QDir(top).absoluteFilePath(QStringLiteral("scripts/") + name);
}

// mosquitto_pub's exit code: 0 delivered, 5 not authorised.
int mqttPublish(quint16 port, const QString &user, const QString &password)
{
    // One message at QoS 1 to topic "selftest"; the exit code tells whether the broker let the
    // client in.
    QStringList args = {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                        QString::number(port), QStringLiteral("-t"), QStringLiteral("selftest"),
                        QStringLiteral("-m"), QStringLiteral("hello"), QStringLiteral("-q"),
                        QStringLiteral("1")};
    // A null user means no -u/-P at all, an anonymous connect; an empty but non-null name would
    // still pass -u.
    if (!user.isNull())
        args << QStringLiteral("-u") << user << QStringLiteral("-P") << password;
    const ChildResult r = runProgram(QStringLiteral("mosquitto_pub"), args, QString(), {}, 15000);
    // -2 when mosquitto_pub could not be started at all, so a missing program is not mistaken for
    // a refusal.
    return r.started ? r.exitCode : -2;
}

bool tcpOpen(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    // True when a connection is made within 1 s; the tests use it to check that a stopped peer's
    // port no longer answers.
    return s.waitForConnected(1000);
}

// State letter from /proc/<pid>/stat, or 0 when the process is gone.
char processState(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    // The command name in parentheses may itself hold ')' and spaces, so the last ')' is taken;
    // the state letter sits two characters after it. Example: "1234 (sleep) S 1 …" has ')' at 11,
    // so the state is at 13: 'S'.
    const int close = stat.lastIndexOf(')');
    return close > 0 && close + 2 < stat.size() ? stat.at(close + 2) : 0;
}

bool processGoneOrZombie(qint64 pid)
{
    const char st = processState(pid);
    // A zombie ('Z') or a dead entry ('X') has ended but may not yet be reaped by its parent, so
    // both count as gone.
    return st == 0 || st == 'Z' || st == 'X';
}

size_t curlCollect(char *data, size_t size, size_t n, void *user)
{
    // libcurl's write callback: appends size*n bytes; returning any other count makes curl end the
    // transfer with an error.
    static_cast<QByteArray *>(user)->append(data, int(size * n));
    return size * n;
}

// The upload body and how far curlRead has got through it.
struct UploadSource
{
    QByteArray data;
    int offset = 0;
};

size_t curlRead(char *buf, size_t size, size_t n, void *user)
{
    auto *src = static_cast<UploadSource *>(user);
    // Copies at most what fits in curl's buffer; once offset reaches the end, take is 0, and
    // returning 0 tells curl the upload is over, which ends the chunked body.
    const int take = qMin(int(size * n), src->data.size() - src->offset);
    memcpy(buf, src->data.constData() + src->offset, size_t(take));
    src->offset += take;
    return size_t(take);
}

} // namespace

class SupportSelfTest : public QObject
{
    Q_OBJECT

private slots:
    void httpRoundTrip_data();
    void httpRoundTrip();
    void defaultHandlerIs404();
    void certificateProblems_data();
    void certificateProblems();
    void failureModes_data();
    void failureModes();
    void curlOnBlockedThread_data();
    void curlOnBlockedThread();

    void answerMessageBox_data();
    void answerMessageBox();
    void answerNestedDialogs();
    void answerMissingButton();

    void childCaseResult_data();
    void childCaseResult();
    void childCaseContext();
    void childTimeoutKillsIt();
    void childLeftoversKilled();
    void runProgramMissing();
    void childHandleKillAndDestroy();

    void tempWorkDir();

    void stallWatchSeesAStoppedProcess();

    void mosquittoPeer();

    void withPeersExitCodeAndCleanup();
    void withPeersStopsOnSignal();
    void withPeersBadUsage();
};

// ---------------------------------------------------------------------------------------------
// TestHttpServer

void SupportSelfTest::httpRoundTrip_data()
{
    // The same round trip runs once over plain HTTP and once over HTTPS.
    QTest::addColumn<bool>("https");
    QTest::newRow("http") << false;
    QTest::newRow("https") << true;
}

void SupportSelfTest::httpRoundTrip()
{
    QFETCH(bool, https);
    TestHttpServer srv(https);
    QVERIFY2(srv.start(), qPrintable(srv.errorString()));
    QVERIFY(srv.port() > 0);
    QCOMPARE(srv.baseUrl(), QStringLiteral("%1://127.0.0.1:%2")
                                .arg(https ? QStringLiteral("https") : QStringLiteral("http"))
                                .arg(srv.port()));
    // Only an HTTPS server has a CA file, which fetch passes on so the client trusts it.
    QCOMPARE(srv.caFile().isEmpty(), !https);
    // Echoes the body in a 201 answer and reports the method in a header, so the client side sees
    // what the server received.
    srv.setHandler([](const TestHttpRequest &r) {
        TestHttpResponse a;
        a.status = 201;
        a.body = "{\"echo\":\"" + r.body + "\"}";
        a.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"))
                  << qMakePair(QByteArray("X-Seen-Method"), r.method);
        return a;
    });

    // The body holds non-ASCII UTF-8 bytes, to check they arrive unchanged and are counted as
    // bytes in Content-Length.
    const QByteArray body = "考场-101";
    // The path holds a percent-encoded segment and the query an encoded space, so raw target,
    // decoded path and query values can be compared apart.
    const Reply r = fetch(srv.baseUrl() + QStringLiteral("/api/v1/%E8%80%83%E5%9C%BA?a=1&b=x%20y"),
                          "POST", body, srv.caFile());
    QCOMPARE(r.error, QNetworkReply::NoError);
    QCOMPARE(r.status, 201);
    QCOMPARE(r.body, QByteArray("{\"echo\":\"" + body + "\"}"));
    QCOMPARE(r.header("x-seen-method"), QByteArray("POST"));

    // Waits up to 5 s for the request to be recorded before reading the list.
    QVERIFY(srv.waitForRequests(1, 5000));
    const QList<TestHttpRequest> reqs = srv.requests();
    QCOMPARE(reqs.size(), 1);
    const TestHttpRequest &q = reqs.first();
    QCOMPARE(q.method, QByteArray("POST"));
    // target is the request line exactly as sent, while path is decoded.
    QCOMPARE(q.target, QByteArray("/api/v1/%E8%80%83%E5%9C%BA?a=1&b=x%20y"));
    QCOMPARE(q.path, QStringLiteral("/api/v1/考场"));
    QCOMPARE(q.query.queryItemValue(QStringLiteral("a")), QStringLiteral("1"));
    // The space in b only comes back with FullyDecoded.
    QCOMPARE(q.query.queryItemValue(QStringLiteral("b"), QUrl::FullyDecoded), QStringLiteral("x y"));
    QCOMPARE(q.headers.value("content-type"), QByteArray("application/json"));
    // The length is the byte count of the UTF-8 body, not a count of characters.
    QCOMPARE(q.headers.value("content-length"), QByteArray::number(body.size()));
    QCOMPARE(q.body, body);

    // After clearing, index 0 of the list is the next request, which the second fetch checks.
    srv.clearRequests();
    QCOMPARE(srv.requests().size(), 0);
    // A second request arrives in order after the first.
    QCOMPARE(fetch(srv.baseUrl() + QStringLiteral("/second"), "GET", {}, srv.caFile()).status, 201);
    // value(0) yields an empty request when nothing was recorded, so the check fails instead of
    // reading past the list.
    QCOMPARE(srv.requests().value(0).path, QStringLiteral("/second"));
}

void SupportSelfTest::defaultHandlerIs404()
{
    TestHttpServer srv;
    // No handler is set, so the server's default answer is tested.
    QVERIFY(srv.start());
    const Reply r = fetch(srv.baseUrl() + QStringLiteral("/nothing"));
    QCOMPARE(r.status, 404);
    // A 404 maps to ContentNotFoundError on the client side, and the request is still recorded.
    QCOMPARE(r.error, QNetworkReply::ContentNotFoundError);
    QCOMPARE(srv.requests().size(), 1);
}

void SupportSelfTest::certificateProblems_data()
{
    // Each row names which certificate set to make, whether the client is given the CA, and the
    // SSL error that must appear.
    QTest::addColumn<QString>("variant");
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<int>("expectedSslError");
    // A valid certificate the client has no CA for fails as an unknown issuer.
    QTest::newRow("CA not trusted") << "valid" << false
                                    << int(QSslError::UnableToGetLocalIssuerCertificate);
    // Date rows trust the CA, so the date is the only fault left to report.
    QTest::newRow("expired") << "expired" << true << int(QSslError::CertificateExpired);
    QTest::newRow("not yet valid") << "notyet" << true << int(QSslError::CertificateNotYetValid);
}

void SupportSelfTest::certificateProblems()
{
    QFETCH(QString, variant);
    QFETCH(bool, trustCa);
    QFETCH(int, expectedSslError);

    // The certificate files live in a temporary directory removed when the test ends.
    QTemporaryDir dir;
    QString ca, cert, key, err;
    bool made = false;
    if (variant == QLatin1String("expired"))
        made = TestCerts::makeExpired(dir.path(), &ca, &cert, &key, &err);
    else if (variant == QLatin1String("notyet"))
        made = TestCerts::makeNotYetValid(dir.path(), &ca, &cert, &key, &err);
    else
        made = TestCerts::make(dir.path(), &ca, &cert, &key, &err);
    QVERIFY2(made, qPrintable(err));
    QVERIFY(QFileInfo::exists(ca) && QFileInfo::exists(cert) && QFileInfo::exists(key));

    TestHttpServer srv(true);
    // The certificates are set before start(), and caFile() then returns the CA given here.
    srv.useCertificates(cert, key, ca);
    QVERIFY2(srv.start(), qPrintable(srv.errorString()));
    QCOMPARE(srv.caFile(), ca);
    srv.setHandler([](const TestHttpRequest &) {
        TestHttpResponse a;
        a.body = "secret";
        return a;
    });
    const Reply r = fetch(srv.baseUrl() + QStringLiteral("/x"), "GET", {}, trustCa ? ca : QString());
    // The handshake fails, so no body arrives.
    QCOMPARE(r.error, QNetworkReply::SslHandshakeFailedError);
    QVERIFY(r.body.isEmpty());
    bool found = false;
    for (const QSslError &e : r.sslErrors)
        found = found || int(e.error()) == expectedSslError;
    // On failure the message lists every SSL error seen.
    QVERIFY2(found, qPrintable(QStringLiteral("ssl errors seen: %1").arg([&] {
                 QStringList s;
                 for (const QSslError &e : r.sslErrors)
                     s << e.errorString();
                 return s.join(QStringLiteral("; "));
             }())));
    // The handshake never completed, so the handler was never reached and nothing was recorded.
    QCOMPARE(srv.requests().size(), 0);
}

void SupportSelfTest::failureModes_data()
{
    QTest::addColumn<bool>("https");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("expectOk");
    // Four modes for each scheme; only the delay row is expected to succeed.
    for (bool https : {false, true}) {
        const char *scheme = https ? "https " : "http ";
        QTest::newRow(QByteArray(scheme + QByteArray("closeWithoutAnswer")).constData())
            << https << "close" << false;
        QTest::newRow(QByteArray(scheme + QByteArray("truncate")).constData())
            << https << "truncate" << false;
        QTest::newRow(QByteArray(scheme + QByteArray("hang")).constData()) << https << "hang" << false;
        QTest::newRow(QByteArray(scheme + QByteArray("delay within timeout")).constData())
            << https << "delay" << true;
    }
}

void SupportSelfTest::failureModes()
{
    QFETCH(bool, https);
    QFETCH(QString, mode);
    QFETCH(bool, expectOk);
    TestHttpServer srv(https);
    QVERIFY2(srv.start(), qPrintable(srv.errorString()));
    // mode is captured by value; the 2000-byte body lets a truncated answer be told from a full
    // one.
    srv.setHandler([mode](const TestHttpRequest &) {
        TestHttpResponse a;
        a.body = QByteArray(2000, 'x');
        a.closeWithoutAnswer = mode == QLatin1String("close");
        a.truncate = mode == QLatin1String("truncate");
        a.hang = mode == QLatin1String("hang");
        // 300 ms lies well inside the 20 s timeout, so the reply must still arrive whole.
        a.delayMs = mode == QLatin1String("delay") ? 300 : 0;
        return a;
    });
    // The hang case ends by the client's transfer timeout.
    const int timeout = mode == QLatin1String("hang") ? 700 : 20000;
    const Reply r = fetch(srv.baseUrl() + QStringLiteral("/f"), "GET", {}, srv.caFile(), timeout);
    if (expectOk) {
        QCOMPARE(r.error, QNetworkReply::NoError);
        QCOMPARE(r.body, QByteArray(2000, 'x'));
    } else {
        QVERIFY2(r.error != QNetworkReply::NoError, qPrintable(mode));
        QVERIFY(r.body.size() < 2000 || r.error != QNetworkReply::NoError);
    }
    // QNetworkAccessManager resends an idempotent request once more on a reset connection.
    if (mode == QLatin1String("close"))
        QVERIFY(srv.requests().size() >= 1);
    else
        QCOMPARE(srv.requests().size(), 1);
    // Stopping must work with a hanging connection still open, and the server must report it is no
    // longer running.
    srv.stop(); // also with a hanging connection open
    QVERIFY(!srv.isRunning());
}

void SupportSelfTest::curlOnBlockedThread_data()
{
    QTest::addColumn<bool>("chunked");
    // One row sends a sized POST behind "Expect: 100-continue", the other a chunked PUT of unknown
    // size.
    QTest::newRow("expect 100-continue") << false;
    QTest::newRow("chunked upload") << true;
}

// libcurl blocks the calling thread completely; the server must still answer.
void SupportSelfTest::curlOnBlockedThread()
{
    QFETCH(bool, chunked);
    TestHttpServer srv(true);
    QVERIFY2(srv.start(), qPrintable(srv.errorString()));
    // Answers with the received body size, the Expect header and the Transfer-Encoding header,
    // e.g. "2097169 100-continue " for the POST row.
    srv.setHandler([](const TestHttpRequest &r) {
        TestHttpResponse a;
        a.body = QByteArray::number(r.body.size()) + ' ' + r.headers.value("expect") + ' '
            + r.headers.value("transfer-encoding");
        return a;
    });
    UploadSource src;
    // 2 MiB plus 17 bytes: 2*1024*1024 + 17 = 2097169, not a round block size, and the cycling
    // letters make any misplaced byte show in the comparison.
    src.data.resize(2 * 1024 * 1024 + 17);
    for (int i = 0; i < src.data.size(); ++i)
        src.data[i] = char('a' + i % 26);

    // curl_easy_perform below blocks this thread, so no Qt events are processed here while the
    // upload runs; the server has to answer without them.
    CURL *c = curl_easy_init();
    QVERIFY(c);
    QByteArray response;
    const QByteArray url = (srv.baseUrl() + QStringLiteral("/upload")).toUtf8();
    const QByteArray ca = srv.caFile().toUtf8();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData());
    // Keeps libcurl from using signals for its timeouts, as needed in a process with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Bounds the whole transfer to 20 s.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, curlCollect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &response);
    curl_slist *headers = nullptr;
    if (chunked) {
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L); // PUT; no size given: chunked
        curl_easy_setopt(c, CURLOPT_READFUNCTION, curlRead);
        curl_easy_setopt(c, CURLOPT_READDATA, &src);
        headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
        // An "Expect:" header with no value removes the header, so the chunked upload starts
        // without waiting for a 100 answer.
        headers = curl_slist_append(headers, "Expect:");
    } else {
        // curl reads the body straight from src.data, which lives until after the transfer.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, src.data.constData());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(src.data.size()));
        // Forces the interim-answer exchange, so the server's handling of 100-continue is
        // exercised.
        headers = curl_slist_append(headers, "Expect: 100-continue");
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Cleanup comes before the checks, because a failing QCOMPARE returns from the test at once
    // and would skip it.
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);

    QCOMPARE(int(rc), int(CURLE_OK));
    QCOMPARE(status, 200L);
    QVERIFY(srv.waitForRequests(1, 5000));
    const TestHttpRequest q = srv.requests().first();
    QCOMPARE(q.body.size(), src.data.size());
    // A full byte-for-byte comparison on top of the size check.
    QVERIFY(q.body == src.data);
    // CURLOPT_UPLOAD makes the chunked row a PUT; POSTFIELDS makes the other a POST.
    QCOMPARE(q.method, chunked ? QByteArray("PUT") : QByteArray("POST"));
    QVERIFY(response.startsWith(QByteArray::number(src.data.size()) + ' '));
}

// ---------------------------------------------------------------------------------------------
// AutoAnswer

void SupportSelfTest::answerMessageBox_data()
{
    // Each row chooses how the queued answer is given and which button the message box must
    // report.
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("expected");
    QTest::newRow("accept") << "accept" << int(QMessageBox::Yes);
    QTest::newRow("reject") << "reject" << int(QMessageBox::No);
    QTest::newRow("standard No") << "standardNo" << int(QMessageBox::No);
    QTest::newRow("text Yes") << "textYes" << int(QMessageBox::Yes);
}

void SupportSelfTest::answerMessageBox()
{
    QFETCH(QString, how);
    QFETCH(int, expected);
    // Each call below queues one answer, and pending() counts those still waiting for a dialog.
    AutoAnswer answer;
    if (how == QLatin1String("accept"))
        answer.accept();
    else if (how == QLatin1String("reject"))
        answer.reject();
    else if (how == QLatin1String("standardNo"))
        answer.clickStandardButton(QDialogButtonBox::No);
    else
        answer.clickButtonText(QStringLiteral("&Yes"));
    QCOMPARE(answer.pending(), 1);
    // QMessageBox::question offers Yes and No by default, so accept and reject map to those two
    // buttons.
    const int result = QMessageBox::question(nullptr, QStringLiteral("删除记录"),
                                             QStringLiteral("确定要删除这条记录吗？"));
    QCOMPARE(result, expected);
    QCOMPARE(answer.pending(), 0);
    QCOMPARE(answer.answered(), 1);
    // AutoAnswer records the title, texts and class name of each dialog it answers.
    QCOMPARE(answer.seenTitles(), QStringList{QStringLiteral("删除记录")});
    QVERIFY(answer.seenTexts().contains(QStringLiteral("确定要删除这条记录吗？")));
    QCOMPARE(answer.seenClasses(), QStringList{QStringLiteral("QMessageBox")});
    QVERIFY(answer.errors().isEmpty());
}

void SupportSelfTest::answerNestedDialogs()
{
    // An outer dialog whose button opens a message box, so answers must reach a dialog shown while
    // another is open.
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("外层"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *label = new QLabel(QStringLiteral("请选择"), &dialog);
    auto *open = new QPushButton(QStringLiteral("打开"), &dialog);
    open->setObjectName(QStringLiteral("btnOpen"));
    layout->addWidget(label);
    layout->addWidget(open);
    int innerResult = -1;
    // The slot opens the inner box first and accepts the outer dialog only after it returns.
    QObject::connect(open, &QPushButton::clicked, &dialog, [&] {
        innerResult = QMessageBox::information(&dialog, QStringLiteral("提示"),
                                               QStringLiteral("保存成功"));
        dialog.accept();
    });

    AutoAnswer answer;
    // Answers are taken in order: the button click goes to the outer dialog, the accept to the
    // inner message box.
    answer.clickButton(QStringLiteral("btnOpen"));
    answer.accept();
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    // information() shows a single Ok button, which accept chooses.
    QCOMPARE(innerResult, int(QMessageBox::Ok));
    QCOMPARE(answer.pending(), 0);
    QCOMPARE(answer.seenClasses(), (QStringList{QStringLiteral("QDialog"), QStringLiteral("QMessageBox")}));
    QCOMPARE(answer.seenTitles(), (QStringList{QStringLiteral("外层"), QStringLiteral("提示")}));
    // The outer dialog's text comes from its label, the inner one's from the message text.
    QCOMPARE(answer.seenTexts(), (QStringList{QStringLiteral("请选择"), QStringLiteral("保存成功")}));

    // The same dialog shown again is answered again.
    answer.accept();
    // The third answer goes to the outer dialog shown again.
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(answer.waitUntilDone(1000));
    // Three answers in all: the click, the inner accept and this last accept.
    QCOMPARE(answer.answered(), 3);
}

void SupportSelfTest::answerMissingButton()
{
    QDialog dialog;
    AutoAnswer answer;
    answer.clickButton(QStringLiteral("noSuchButton"));
    // With the named button absent the dialog is expected to end Rejected and the error to name
    // the button.
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QCOMPARE(answer.errors().size(), 1);
    QVERIFY(answer.errors().first().contains(QStringLiteral("noSuchButton")));
}

// ---------------------------------------------------------------------------------------------
// Child processes

void SupportSelfTest::childCaseResult_data()
{
    // Expected results: exit code is -1 when a signal ended the child, and signal is 0 when it
    // exited normally.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("signal");
    QTest::newRow("exit code") << "exitThree" << QStringList() << 3 << 0;
    QTest::newRow("SIGSEGV") << "segfault" << QStringList() << -1 << int(SIGSEGV);
    QTest::newRow("qFatal: SIGABRT") << "fatalMessage" << QStringList() << -1 << int(SIGABRT);
    QTest::newRow("with QApplication, offscreen") << "appIsOffscreen" << QStringList() << 4 << 0;
    QTest::newRow("without application, args")
        << "noApp" << QStringList{QStringLiteral("--flag")} << 5 << 0;
    // A case name nobody registered makes the child exit with 127.
    QTest::newRow("unknown case") << "noSuchCase" << QStringList() << 127 << 0;
}

void SupportSelfTest::childCaseResult()
{
    QFETCH(QString, name);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(int, signal);
    // The temporary directory is the child's working directory, where a core file would land.
    QTemporaryDir dir;
    // Arguments: case name, working directory, environment changes, timeout in ms, case arguments.
    const ChildResult r = runChildCase(name, dir.path(), {}, 20000, args);
    QVERIFY(r.started);
    QVERIFY(!r.timedOut);
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(r.termSignal, signal);
    if (name == QLatin1String("fatalMessage"))
        QVERIFY(r.err.contains("fatal on purpose"));
    // Core dumps are off in children.
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

void SupportSelfTest::childCaseContext()
{
    QTemporaryDir dir;
    // Set in this process so the child would inherit it unless its bare environment entry removes
    // it; unset again right after.
    qputenv("SELFTEST_REMOVED", "1");
    // "NAME=value" sets a variable, and the value keeps its space and its own '='; a bare "NAME"
    // removes it.
    const ChildResult r = runChildCase(
        QStringLiteral("printContext"), dir.path(),
        {QStringLiteral("SELFTEST_VAR=a b=c"), QStringLiteral("SELFTEST_REMOVED")});
    qunsetenv("SELFTEST_REMOVED");
    QCOMPARE(r.exitCode, 0);
    const QString out = QString::fromLocal8Bit(r.out);
    // Compared with the canonical path, since the child reports the directory with links resolved.
    QVERIFY2(out.contains(QStringLiteral("cwd=%1\n").arg(QDir(dir.path()).canonicalPath())), qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("var=a b=c\n")));
    QVERIFY(out.contains(QStringLiteral("removed=yes\n")));
    // The runner's QUORVEX_CHILD_CASE must not be visible to the case's own code.
    QVERIFY(out.contains(QStringLiteral("case=unset\n")));
    // stderr is captured separately and holds only the one line.
    QCOMPARE(r.err, QByteArray("to stderr\n"));
}

void SupportSelfTest::childTimeoutKillsIt()
{
    // A 300 ms limit on a child that never ends: the result must report the timeout and SIGKILL.
    const ChildResult r = runChildCase(QStringLiteral("sleepForever"), QString(), {}, 300);
    QVERIFY(r.started);
    QVERIFY(r.timedOut);
    QCOMPARE(r.termSignal, int(SIGKILL));
}

void SupportSelfTest::childLeftoversKilled()
{
    const ChildResult r = runChildCase(QStringLiteral("leaveGrandchild"), QString());
    QCOMPARE(r.exitCode, 0);
    // "grandchild=" is 11 characters, so the text after it, trimmed, is the pid.
    const QByteArray line = r.out.mid(r.out.indexOf("grandchild=") + 11).trimmed();
    const qint64 pid = line.toLongLong();
    QVERIFY2(pid > 0, r.out.constData());
    // The grandchild would sleep 60 s; it must be gone or a zombie within 5 s after the case has
    // returned.
    QTRY_VERIFY_WITH_TIMEOUT(processGoneOrZombie(pid), 5000);
}

void SupportSelfTest::runProgramMissing()
{
    // A missing program is reported as not started, with the system's error text in err.
    const ChildResult r = runProgram(QStringLiteral("/nonexistent/program"), {}, QString());
    QVERIFY(!r.started);
    QVERIFY(r.err.contains("No such file"));
    // A working directory that does not exist also prevents the start.
    const ChildResult r2 = runProgram(QStringLiteral("true"), {}, QStringLiteral("/nonexistent/dir"));
    QVERIFY(!r2.started);
    // A program that starts and fails still counts as started, with its own exit code.
    const ChildResult r3 = runProgram(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit 9")}, QString());
    QVERIFY(r3.started);
    QCOMPARE(r3.exitCode, 9);
}

void SupportSelfTest::childHandleKillAndDestroy()
{
    // testBinaryPath() must be the canonical path of the running test binary.
    QCOMPARE(testBinaryPath(), QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    ChildHandle first;
    QVERIFY(first.start(QStringLiteral("sleep"), {QStringLiteral("30")}, QString()));
    QVERIFY(first.pid() > 0);
    QVERIFY(first.isRunning());
    // A 50 ms wait on a running child returns false without ending it.
    QVERIFY(!first.waitForExit(50));
    first.kill(SIGKILL);
    QVERIFY(first.waitForExit(5000));
    QCOMPARE(first.result().termSignal, int(SIGKILL));
    // A child killed by a signal reports exit code -1.
    QCOMPARE(first.result().exitCode, -1);

    qint64 pid = 0;
    {
        ChildHandle second;
        // Destroying a handle whose child still runs must end that child.
        QVERIFY(second.startChildCase(QStringLiteral("sleepForever"), QString()));
        pid = second.pid();
        QVERIFY(second.isRunning());
    }
    // Checked right after the destructor with no retry, so the destructor must have ended the
    // child before returning.
    QVERIFY(processGoneOrZombie(pid));
}

// ---------------------------------------------------------------------------------------------

void SupportSelfTest::tempWorkDir()
{
    const QString before = QDir::currentPath();
    QString path;
    {
        // Switches the working directory into a fresh directory; the destructor switches back and
        // removes it.
        TempWorkDir w;
        QVERIFY(w.isValid());
        path = w.path();
        QCOMPARE(QDir::currentPath(), QDir(path).canonicalPath());
        // Writing creates the missing subdirectory; paths are relative to the work directory.
        QVERIFY(w.write(QStringLiteral("sub/设置.ini"), "[a]\nb=1\n"));
        QCOMPARE(w.read(QStringLiteral("sub/设置.ini")), QByteArray("[a]\nb=1\n"));
        QVERIFY(QFileInfo::exists(QStringLiteral("sub/设置.ini"))); // relative to the cwd
        QCOMPARE(w.filePath(QStringLiteral("x")), path + QStringLiteral("/x"));
        // Reading a missing file gives an empty array.
        QVERIFY(w.read(QStringLiteral("missing")).isEmpty());
    }
    QCOMPARE(QDir::currentPath(), before);
    QVERIFY(!QFileInfo::exists(path));
}

// ---------------------------------------------------------------------------------------------

void SupportSelfTest::mosquittoPeer()
{
    MosquittoPeer broker;
    // The password holds '+', '/', '=' and '!', to check these survive the password file and the
    // command line.
    const QString pw = QStringLiteral("p+w/=x!9");
    QVERIFY2(broker.start({{QStringLiteral("examuser"), pw}}), qPrintable(broker.errorString() + broker.logText()));
    const quint16 port = broker.port();
    QVERIFY(port > 0);
    QCOMPARE(broker.url(), QStringLiteral("tcp://127.0.0.1:%1").arg(port));
    QCOMPARE(mqttPublish(port, QStringLiteral("examuser"), pw), 0);
    // mosquitto_pub exits with 5 when the broker refuses the login.
    QCOMPARE(mqttPublish(port, QStringLiteral("examuser"), QStringLiteral("wrong")), 5);
    // Refused because start() turns anonymous access off.
    QCOMPARE(mqttPublish(port, QString(), QString()), 5); // anonymous
    QVERIFY(broker.logText().contains(QStringLiteral("not authorised")));
    // The log records refusals but never the password.
    QVERIFY(!broker.logText().contains(pw));

    // restart() keeps both the port and the users.
    QVERIFY2(broker.restart(), qPrintable(broker.errorString() + broker.logText()));
    QCOMPARE(broker.port(), port);
    QCOMPARE(mqttPublish(port, QStringLiteral("examuser"), pw), 0);

    // setUsers replaces the list on the running broker, so the old user is refused afterwards.
    QVERIFY(broker.setUsers({{QStringLiteral("other"), QStringLiteral("pw2")}}));
    QCOMPARE(mqttPublish(port, QStringLiteral("other"), QStringLiteral("pw2")), 0);
    QCOMPARE(mqttPublish(port, QStringLiteral("examuser"), pw), 5);

    broker.stop();
    QVERIFY(!broker.isRunning());
    // After stop() the port no longer accepts connections.
    QVERIFY(!tcpOpen(port));
}

// ---------------------------------------------------------------------------------------------
// scripts/with-peers.sh

void SupportSelfTest::withPeersExitCodeAndCleanup()
{
    // The inner command prints four fields, publishes once with the exported credentials, and
    // exits 99 if that fails, 7 otherwise, so exit code 7 proves the peer worked and that the
    // script passes the code on.
    const ChildResult r = runProgram(
        scriptPath(QStringLiteral("with-peers.sh")),
        {QStringLiteral("mqtt"), QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
         QStringLiteral("echo \"$QUORVEX_MQTT_PORT $QUORVEX_PEERS_DIR $QUORVEX_MQTT_USER "
                        "$XDG_RUNTIME_DIR\"; "
                        "mosquitto_pub -h 127.0.0.1 -p $QUORVEX_MQTT_PORT -u $QUORVEX_MQTT_USER "
                        "-P \"$QUORVEX_MQTT_PASSWORD\" -t t -m m || exit 99; exit 7")},
        QString(), {}, 60000);
    QVERIFY(r.started);
    QCOMPARE(r.exitCode, 7);
    const QStringList parts = QString::fromLocal8Bit(r.out).trimmed().split(QLatin1Char(' '));
    QCOMPARE(parts.size(), 4);
    const quint16 port = quint16(parts.at(0).toUInt());
    QVERIFY(port > 0);
    QCOMPARE(parts.at(2), QStringLiteral("examuser"));
    // The runtime directory the script exports lies inside its peers directory.
    QVERIFY(parts.at(3).startsWith(parts.at(1)));
    // After the script has exited, the broker's port is closed and the peers directory removed.
    QVERIFY(!tcpOpen(port));
    QVERIFY(!QFileInfo::exists(parts.at(1)));
}

void SupportSelfTest::withPeersStopsOnSignal()
{
    // Started through a handle so the test can signal the script while its command runs; "sleep 60
    // & wait" keeps the shell waiting until then.
    ChildHandle wp;
    QVERIFY(wp.start(scriptPath(QStringLiteral("with-peers.sh")),
                     {QStringLiteral("mqtt,nginx"), QStringLiteral("--"), QStringLiteral("sh"),
                      QStringLiteral("-c"),
                      QStringLiteral("echo \"ready $QUORVEX_MQTT_PORT $QUORVEX_RTMP_PORT "
                                     "$QUORVEX_PEERS_DIR\"; sleep 60 & wait")},
                     QString()));
    QVERIFY2(wp.waitForOutput("ready", 30000), wp.result().err.constData());
    // "ready" may come before the rest of its line; waiting for the newline makes sure all four
    // fields are there.
    QTRY_VERIFY(wp.result().out.contains('\n'));
    const QStringList parts = QString::fromLocal8Bit(wp.result().out).trimmed().split(QLatin1Char(' '));
    QCOMPARE(parts.size(), 4);
    const quint16 mqtt = quint16(parts.at(1).toUInt());
    const quint16 rtmp = quint16(parts.at(2).toUInt());
    QVERIFY(tcpOpen(mqtt));
    QVERIFY(tcpOpen(rtmp));
    // The script is sent SIGTERM while both peers run.
    wp.kill(SIGTERM);
    QVERIFY(wp.waitForExit(30000));
    // It must exit with 128 + SIGTERM, 143 on Linux, and leave both ports closed and its directory
    // removed.
    QCOMPARE(wp.result().exitCode, 128 + SIGTERM);
    QVERIFY(!tcpOpen(mqtt));
    QVERIFY(!tcpOpen(rtmp));
    QVERIFY(!QFileInfo::exists(parts.at(3)));
}

void SupportSelfTest::withPeersBadUsage()
{
    const QString script = scriptPath(QStringLiteral("with-peers.sh"));
    // An unknown peer name and a missing "--" are both usage errors with exit code 2.
    QCOMPARE(runProgram(script, {QStringLiteral("bogus"), QStringLiteral("--"), QStringLiteral("true")}, QString()).exitCode, 2);
    QCOMPARE(runProgram(script, {QStringLiteral("mqtt"), QStringLiteral("true")}, QString()).exitCode, 2);
    // No peer at all still runs the command and passes its code on.
    QCOMPARE(runProgram(script, {QStringLiteral("none"), QStringLiteral("--"), QStringLiteral("sh"),
                                 QStringLiteral("-c"), QStringLiteral("exit 4")}, QString()).exitCode, 4);
}

// ---------------------------------------------------------------------------------------------
// StallWatch

// A child stops this whole process for 0.4 s and lets it go on: the watch notes that much
// stalled time in the window around it.
void SupportSelfTest::stallWatchSeesAStoppedProcess()
{
    StallWatch watch;
    const StallWatch::Clock::time_point from = StallWatch::Clock::now();
    const pid_t parent = getpid();
    // The forked child stops this whole process with SIGSTOP, holds it for 0.4 s, lets it go with
    // SIGCONT and leaves with _exit, so the child copy does not run this process's exit path.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        kill(parent, SIGSTOP);
        // 400 * 1000 * 1000 ns = 0.4 s.
        const timespec held { 0, 400 * 1000 * 1000 };
        nanosleep(&held, nullptr);
        kill(parent, SIGCONT);
        _exit(0);
    }
    int status = 0;
    pid_t waited;
    // waitpid is retried when a signal interrupts it, until it returns the child.
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    QCOMPARE(waited, child);
    const StallWatch::Clock::time_point to = StallWatch::Clock::now();
    const double stalled = watch.stalledSeconds(from, to);
    // At least 0.3 of the 0.4 s must be seen, leaving slack for timing; on failure the message
    // shows what the watch saw and the window's length.
    QVERIFY2(stalled >= 0.3,
             qPrintable(watch.describe(from, to)
                        + QString(" in %1 s").arg(std::chrono::duration<double>(to - from).count())));
    // The stalled time can never exceed the window it was measured in.
    QVERIFY(stalled <= std::chrono::duration<double>(to - from).count());
    QVERIFY(watch.describe(from, to) != QLatin1String("none"));
    // Nothing of it outside the window.
    QCOMPARE(watch.stalledSeconds(to + std::chrono::hours(1), to + std::chrono::hours(2)), 0.0);
}

QUORVEX_TEST_MAIN(SupportSelfTest)
#include "tst_support.moc"
