#pragma once
// A scripted HTTP/1.1 (or HTTPS) server on 127.0.0.1 for tests.
//
// It runs on its own thread, so code under test may block the test's thread in a local event loop
// (a synchronous QNetworkAccessManager call) or in libcurl while the server answers.
// Every answer carries "Connection: close" and the connection is closed after it.
// Request bodies: Content-Length or chunked. "Expect: 100-continue" is answered with 100 first.
//
//   TestHttpServer srv(true);                     // https
//   QVERIFY(srv.start());
//   srv.setHandler([](const TestHttpRequest &r) {
//       TestHttpResponse a; a.body = "{\"code\":0}";
//       a.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
//       return a; });
//   ... client uses srv.baseUrl() + "/path" and trusts srv.caFile() ...
//   QVERIFY(srv.waitForRequests(1, 5000));
//   QCOMPARE(srv.requests().at(0).path, QString("/path"));

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QThread;
class TestHttpServerWorker;
struct TestHttpServerShared;

struct TestHttpRequest
{
    QByteArray method;
    QByteArray target;                    // path + query exactly as sent
    QString path;                         // percent-decoded path
    QUrlQuery query;
    QMap<QByteArray, QByteArray> headers; // lower-case names; repeated headers joined with ", "
    QByteArray body;                      // de-chunked when the request was chunked
    quint16 peerPort = 0;                 // client's port, tells connections apart
    int connectionIndex = 0;              // 1-based number of the connection that carried it
};

struct TestHttpResponse
{
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // sent as given; Content-Length added unless present
    int delayMs = 0;                  // wait this long before answering
    // Close the connection at once with a TCP reset, no answer. (QNetworkAccessManager resends
    // a GET/PUT/DELETE on a reset connection, so expect that request to arrive more than once.)
    bool closeWithoutAnswer = false;
    bool truncate = false;            // Content-Length says more than is sent, then close
    bool hang = false;                // never answer; the connection stays open until stop()
    // Chunked answer whose body is sent again and again, without end, until the peer closes.
    bool endless = false;
};

class TestHttpServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<TestHttpResponse(const TestHttpRequest &)>;

    explicit TestHttpServer(bool https = false, QObject *parent = nullptr);
    ~TestHttpServer() override; // stops the server thread (bounded)

    // Listens on 127.0.0.1 at a free port on the server's own thread. For https, makes a CA and a
    // server certificate first (unless useCertificates() gave some).
    bool start();
    void stop();              // closes every connection and ends the thread; start() may follow
    bool isRunning() const;

    quint16 port() const;
    QString baseUrl() const;  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>"
    QString caFile() const;   // PEM of the CA that signed the server certificate (https)
    QString errorString() const; // why start() failed

    // https only, before start(): serve this certificate (e.g. from TestCerts::makeExpired).
    void useCertificates(const QString &certPem, const QString &keyPem, const QString &caPem);

    // Called on the server thread for every complete request. Default: 404 with an empty body.
    // One thread serves every connection: a handler that blocks holds up the others (and stop()),
    // so use delayMs / hang instead of sleeping in it.
    void setHandler(Handler h);

    QList<TestHttpRequest> requests() const; // thread-safe copy, in arrival order
    int requestCount() const;
    void clearRequests();
    int connectionCount() const;             // connections accepted so far (TLS handshakes included)
    // Spins the caller's event loop until at least `count` requests have arrived.
    bool waitForRequests(int count, int timeoutMs);

private:
    bool prepareCertificates();

    bool m_https;
    std::shared_ptr<TestHttpServerShared> m_shared;
    QThread *m_thread = nullptr;
    TestHttpServerWorker *m_worker = nullptr;
    quint16 m_port = 0;
    std::unique_ptr<QTemporaryDir> m_certDir;
    QString m_certPem, m_keyPem, m_caPem;
    QString m_error;
};
