/*
 * Runs an HTTP/1.1 test server on its own thread that answers one request per connection.
 * TestHttpServer lives on the caller's thread and creates a TestHttpServerWorker, a QTcpServer,
 * which it moves to a new QThread; listening, parsing and answering all happen on that thread.
 * Each accepted socket is wrapped in a Connection, which buffers bytes and parses one request
 * through a state machine. The Connection then passes the request to the handler and writes the
 * scripted answer or fault. The two threads share only TestHttpServerShared, a mutex-guarded block
 * holding the handler, the request log and the connection counter.
 */
#include "testhttpserver.h"

#include "testcerts.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <sys/socket.h>

// Holds all state touched by both threads, and every access takes the mutex; shared_ptr keeps it
// alive until the last of TestHttpServer, the worker and the Connections lets go.
struct TestHttpServerShared
{
    mutable QMutex mutex;
    TestHttpServer::Handler handler;
    QList<TestHttpRequest> requests;
    // Incremented on every incomingConnection call, before the socket is set up, so a descriptor
    // that fails setSocketDescriptor is still counted.
    int connections = 0;
};

namespace {

// Limit for a request head that has no blank line yet; beyond 256 KiB the connection is reset
// instead of buffering without end.
constexpr int kMaxHeaderBytes = 256 * 1024;

// Any code not listed here is still sent with its number, followed by the word Status.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// One accepted connection: reads one request, answers it as the handler says, closes.
class Connection : public QObject
{
public:
    // Reparenting the socket makes the Connection own it, so deleting the Connection deletes the
    // socket; a disconnect from either side schedules that deletion.
    Connection(QTcpSocket *socket, int index, std::shared_ptr<TestHttpServerShared> shared,
               QObject *parent)
        : QObject(parent), m_socket(socket), m_index(index), m_shared(std::move(shared))
    {
        m_socket->setParent(this);
        connect(m_socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }

    // Does nothing for a socket that is already unconnected; otherwise it resets the connection,
    // which also schedules the Connection's deletion.
    void abortNow()
    {
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            resetAndClose();
    }

private:
    enum class State { Head, Body, ChunkSize, ChunkData, ChunkTrailer, Answered };

    void onReadyRead()
    {
        // Once answered, further bytes are drained and dropped rather than left in the socket
        // buffer.
        if (m_state == State::Answered) {
            m_socket->readAll(); // one request per connection; the rest is ignored
            return;
        }
        m_buffer += m_socket->readAll();
        // parse returns false both when more data is needed and after it has reset the connection,
        // so handle only runs for a complete request.
        if (!parse())
            return;
        m_state = State::Answered;
        handle();
    }

    // Returns true once a whole request is there.
    bool parse()
    {
        for (;;) {
            switch (m_state) {
            case State::Head: {
                // The head ends at the first blank line; the 4 bytes removed after it are the CRLF
                // CRLF itself, so m_buffer then starts at the body.
                const int end = m_buffer.indexOf("\r\n\r\n");
                if (end < 0) {
                    if (m_buffer.size() > kMaxHeaderBytes)
                        resetAndClose();
                    return false;
                }
                parseHead(m_buffer.left(end));
                m_buffer.remove(0, end + 4);
                // Sent before any body arrives, so a client waiting for permission goes on to send
                // the body.
                if (m_request.headers.value("expect").toLower() == "100-continue")
                    m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                if (m_request.headers.value("transfer-encoding").toLower().contains("chunked")) {
                    m_state = State::ChunkSize;
                } else {
                    // A missing Content-Length means a zero-byte body, and so does one that fails
                    // to parse, because toLongLong returns 0.
                    m_remaining = m_request.headers.value("content-length", "0").trimmed().toLongLong();
                    m_state = State::Body;
                }
                break;
            }
            case State::Body: {
                // Takes at most m_remaining bytes. For example, Content-Length 10 with 6 bytes
                // buffered appends 6, leaves 4 remaining and returns false until the next read. A
                // length of 0 completes at once, and bytes past the body stay unused in m_buffer.
                const qint64 take = qMin<qint64>(m_remaining, m_buffer.size());
                m_request.body += m_buffer.left(int(take));
                m_buffer.remove(0, int(take));
                m_remaining -= take;
                return m_remaining <= 0;
            }
            case State::ChunkSize: {
                const int eol = m_buffer.indexOf("\r\n");
                if (eol < 0)
                    return false;
                // Anything after ';' on the size line is ignored and the size is hex, so "1a;x=y"
                // means 26 bytes; a size that does not parse resets the connection.
                const QByteArray sizeText = m_buffer.left(eol).split(';').value(0).trimmed();
                m_buffer.remove(0, eol + 2);
                bool ok = false;
                m_remaining = sizeText.toLongLong(&ok, 16);
                if (!ok) {
                    resetAndClose();
                    return false;
                }
                // A zero-size chunk marks the end of the data; only trailer lines follow.
                m_state = m_remaining == 0 ? State::ChunkTrailer : State::ChunkData;
                break;
            }
            case State::ChunkData: {
                // Waits until the chunk data and its closing CRLF are both buffered, then drops
                // the two CRLF bytes without checking them.
                if (m_buffer.size() < m_remaining + 2)
                    return false;
                m_request.body += m_buffer.left(int(m_remaining));
                m_buffer.remove(0, int(m_remaining) + 2);
                m_state = State::ChunkSize;
                break;
            }
            case State::ChunkTrailer: {
                // Skips trailer header lines one at a time; the empty line (eol == 0) completes
                // the request.
                const int eol = m_buffer.indexOf("\r\n");
                if (eol < 0)
                    return false;
                m_buffer.remove(0, eol + 2);
                if (eol == 0)
                    return true;
                break;
            }
            case State::Answered:
                return false;
            }
        }
    }

    void parseHead(const QByteArray &head)
    {
        // Splits on '\n' and trims each line, so heads with CRLF or bare LF both parse; a request
        // line with fewer than two fields leaves method or target empty.
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        m_request.method = requestLine.value(0);
        m_request.target = requestLine.value(1);
        // Prefixing a dummy origin lets QUrl split an origin-form target: "/a%20b?x=1" gives path
        // "/a b" and query x=1.
        const QUrl url = QUrl::fromEncoded(QByteArrayLiteral("http://127.0.0.1") + m_request.target);
        m_request.path = url.path(QUrl::FullyDecoded);
        m_request.query = QUrlQuery(url.query(QUrl::FullyEncoded));
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            // Lines with no colon, or with nothing before it, are skipped.
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            // Repeated headers are merged in arrival order: two "Accept" lines with values a and b
            // give headers["accept"] = "a, b".
            if (m_request.headers.contains(name))
                m_request.headers[name] += ", " + value;
            else
                m_request.headers.insert(name, value);
        }
        m_request.peerPort = m_socket->peerPort();
        m_request.connectionIndex = m_index;
    }

    void handle()
    {
        // Logs the request and copies the handler while holding the lock, then calls the copy
        // unlocked, so a slow handler does not block setHandler or requests() on the test thread.
        TestHttpServer::Handler handler;
        {
            QMutexLocker lock(&m_shared->mutex);
            m_shared->requests.append(m_request);
            handler = m_shared->handler;
        }
        TestHttpResponse answer;
        if (handler)
            answer = handler(m_request);
        else
            answer.status = 404;

        // closeWithoutAnswer overrides every other field; hang writes nothing and leaves the
        // socket open until the peer closes it or stop() aborts it.
        if (answer.closeWithoutAnswer) {
            resetAndClose();
            return;
        }
        if (answer.hang)
            return;
        if (answer.delayMs > 0) {
            // The timer's context is this Connection, so the delayed send is dropped if the
            // Connection is deleted first; the answer is captured by value.
            QTimer::singleShot(answer.delayMs, this, [this, answer] { send(answer); });
            return;
        }
        send(answer);
    }

    void send(const TestHttpResponse &answer)
    {
        // The peer may have closed the connection during a delay, in which case nothing is sent.
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        if (answer.endless) {
            sendEndless(answer);
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' '
            + reasonPhrase(answer.status) + "\r\n";
        bool hasLength = false;
        for (const auto &h : answer.headers) {
            if (h.first.toLower() == "content-length")
                hasLength = true;
            out += h.first + ": " + h.second + "\r\n";
        }
        if (!hasLength) {
            // Announces more bytes than are sent. A 10-byte body announces 74 (10 + max(64, 10))
            // and a 100-byte body announces 200, so the close cuts the body short. The extra
            // length is only added when the handler did not give its own Content-Length.
            const qint64 announced = answer.truncate ? answer.body.size() + qMax(64, answer.body.size())
                                                     : answer.body.size();
            out += "Content-Length: " + QByteArray::number(announced) + "\r\n";
        }
        out += "Connection: close\r\n\r\n";
        // A HEAD answer keeps the Content-Length of the body but omits the body bytes.
        if (m_request.method != "HEAD")
            out += answer.body;
        m_socket->write(out);
        m_socket->disconnectFromHost(); // after the bytes are written
    }

    void sendEndless(const TestHttpResponse &answer)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
        for (const auto &h : answer.headers)
            head += h.first + ": " + h.second + "\r\n";
        head += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        m_socket->write(head);
        // The same chunk is sent again and again. An empty body is replaced by 4096 filler bytes,
        // because a zero-size chunk would end the chunked stream.
        const QByteArray piece = answer.body.isEmpty() ? QByteArray(4096, 'x') : answer.body;
        const QByteArray chunk = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        auto more = [this, chunk] {
            // Keeps at most about 256 KiB queued. It refills each time bytesWritten reports
            // progress and stops once the socket is no longer connected.
            while (m_socket->state() == QAbstractSocket::ConnectedState && m_socket->bytesToWrite() < 256 * 1024)
                m_socket->write(chunk);
        };
        connect(m_socket, &QAbstractSocket::bytesWritten, this, more);
        more();
    }

    // Closes with a TCP reset rather than an orderly shutdown.
    void resetAndClose()
    {
        // SO_LINGER with a zero timeout makes the close send a TCP reset instead of an orderly
        // FIN; it is only set when a native descriptor exists.
        const qintptr fd = m_socket->socketDescriptor();
        if (fd >= 0) {
            struct linger lg;
            lg.l_onoff = 1;
            lg.l_linger = 0;
            ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        }
        // Setting Answered makes any later readyRead only drain data, and it stops parse from
        // going on.
        m_state = State::Answered;
        m_socket->abort();
        deleteLater();
    }

    QTcpSocket *m_socket;
    int m_index;
    std::shared_ptr<TestHttpServerShared> m_shared;
    State m_state = State::Head;
    // Holds only bytes not yet consumed; each parse step removes what it has used.
    QByteArray m_buffer;
    // Bytes still expected for the Content-Length body or for the current chunk.
    qint64 m_remaining = 0;
    TestHttpRequest m_request;
};

} // namespace

class TestHttpServerWorker : public QTcpServer
{
public:
    TestHttpServerWorker(std::shared_ptr<TestHttpServerShared> shared, bool https,
                         QSslCertificate cert, QSslKey key)
        : m_shared(std::move(shared)), m_https(https), m_cert(std::move(cert)), m_key(std::move(key))
    {
    }

    // Runs on the worker thread. It stops accepting, resets each live connection, then deletes the
    // Connections directly. QPointer entries whose Connection is already gone read as null, and
    // deleting null does nothing.
    void shutdown()
    {
        close();
        for (const QPointer<Connection> &c : qAsConst(m_connections)) {
            if (c)
                c->abortNow();
        }
        for (const QPointer<Connection> &c : qAsConst(m_connections))
            delete c.data();
        m_connections.clear();
    }

protected:
    void incomingConnection(qintptr fd) override
    {
        // The 1-based index is taken before the socket is set up, so it matches connectionCount()
        // at accept time.
        int index;
        {
            QMutexLocker lock(&m_shared->mutex);
            index = ++m_shared->connections;
        }
        if (m_https) {
            auto *s = new QSslSocket;
            if (!s->setSocketDescriptor(fd)) {
                delete s;
                return;
            }
            s->setLocalCertificate(m_cert);
            s->setPrivateKey(m_key);
            // The server does not ask the client for a certificate.
            s->setPeerVerifyMode(QSslSocket::VerifyNone);
            // The Connection is in place before encryption starts, so its readyRead slot is
            // connected when the first decrypted request bytes arrive.
            track(new Connection(s, index, m_shared, this));
            // A client that rejects the certificate just goes away; nothing to do on this side.
            connect(s, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), s,
                    [s] { s->ignoreSslErrors(); });
            // Starts the TLS handshake as the server, using the certificate and key set on the
            // socket.
            s->startServerEncryption();
        } else {
            auto *s = new QTcpSocket;
            if (!s->setSocketDescriptor(fd)) {
                delete s;
                return;
            }
            track(new Connection(s, index, m_shared, this));
        }
    }

private:
    void track(Connection *c)
    {
        // Drops entries whose Connection has already deleted itself, so the list does not grow
        // with every finished connection.
        m_connections.removeAll(QPointer<Connection>());
        m_connections.append(c);
    }

    QList<QPointer<Connection>> m_connections;
    std::shared_ptr<TestHttpServerShared> m_shared;
    bool m_https;
    QSslCertificate m_cert;
    QSslKey m_key;
};

TestHttpServer::TestHttpServer(bool https, QObject *parent)
    : QObject(parent), m_https(https), m_shared(std::make_shared<TestHttpServerShared>())
{
}

TestHttpServer::~TestHttpServer()
{
    // Stopping is bounded: at most one blocking shutdown on the server thread plus a 10 s wait for
    // the thread to finish.
    stop();
}

void TestHttpServer::useCertificates(const QString &certPem, const QString &keyPem,
                                     const QString &caPem)
{
    m_certPem = certPem;
    m_keyPem = keyPem;
    m_caPem = caPem;
}

bool TestHttpServer::prepareCertificates()
{
    // Certificates given through useCertificates are used as they are. Otherwise a fresh set is
    // made in a temporary directory held by m_certDir, so the files, and the path returned by
    // caFile(), stay valid as long as the server exists.
    if (!m_certPem.isEmpty())
        return true;
    m_certDir = std::make_unique<QTemporaryDir>();
    if (!m_certDir->isValid()) {
        m_error = QStringLiteral("cannot create a temporary directory for certificates");
        return false;
    }
    return TestCerts::make(m_certDir->path(), &m_caPem, &m_certPem, &m_keyPem, &m_error);
}

bool TestHttpServer::start()
{
    // Calling start() while already running succeeds without doing anything.
    if (m_thread)
        return true;
    m_error.clear();
    QSslCertificate cert;
    QSslKey key;
    if (m_https) {
        if (!prepareCertificates())
            return false;
        // Only the first certificate in the PEM file is served, and the key is read as RSA, which
        // matches the rsa:2048 keys TestCerts makes.
        const auto certs = QSslCertificate::fromPath(m_certPem, QSsl::Pem);
        QFile keyFile(m_keyPem);
        if (certs.isEmpty() || !keyFile.open(QIODevice::ReadOnly)) {
            m_error = QStringLiteral("cannot read %1 / %2").arg(m_certPem, m_keyPem);
            return false;
        }
        cert = certs.first();
        key = QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem);
        if (key.isNull()) {
            m_error = QStringLiteral("cannot load the key %1").arg(m_keyPem);
            return false;
        }
    }

    // A new thread and worker are made on each start; the worker is deleted on its own thread
    // through deleteLater once the thread finishes.
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("TestHttpServer"));
    m_worker = new TestHttpServerWorker(m_shared, m_https, cert, key);
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();

    bool ok = false;
    QString listenError;
    TestHttpServerWorker *worker = m_worker;
    // BlockingQueuedConnection runs listen on the server thread and waits for it. The listening
    // socket therefore belongs to that thread, and ok and listenError, captured by reference, are
    // set before they are checked. Port 0 lets the system choose a free port.
    QMetaObject::invokeMethod(
        worker,
        [worker, &ok, &listenError] {
            ok = worker->listen(QHostAddress::LocalHost, 0);
            if (!ok)
                listenError = worker->errorString();
        },
        Qt::BlockingQueuedConnection);
    if (!ok) {
        m_error = QStringLiteral("listen failed: %1").arg(listenError);
        stop();
        return false;
    }
    // Read from the caller's thread; listen has already finished on the server thread.
    m_port = m_worker->serverPort();
    return true;
}

void TestHttpServer::stop()
{
    if (!m_thread)
        return;
    TestHttpServerWorker *worker = m_worker;
    // shutdown runs on the server thread and is waited for, so connections are closed before the
    // event loop is asked to quit.
    if (m_thread->isRunning())
        QMetaObject::invokeMethod(worker, [worker] { worker->shutdown(); },
                                  Qt::BlockingQueuedConnection);
    m_thread->quit();
    // When the thread does not stop in time it is neither deleted nor terminated, but the members
    // are still reset, so a later start() creates a new thread.
    if (m_thread->wait(10000)) {
        delete m_thread;
    } else {
        // A handler that never returns keeps the thread; leave it rather than terminate it.
        qWarning("TestHttpServer: server thread did not stop within 10 s (handler stuck?)");
    }
    m_thread = nullptr;
    m_worker = nullptr;
    m_port = 0;
}

bool TestHttpServer::isRunning() const
{
    return m_thread != nullptr;
}

quint16 TestHttpServer::port() const
{
    return m_port;
}

QString TestHttpServer::baseUrl() const
{
    // Before start() and after stop() the port part is 0.
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_https ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port);
}

QString TestHttpServer::caFile() const
{
    return m_caPem;
}

QString TestHttpServer::errorString() const
{
    return m_error;
}

void TestHttpServer::setHandler(Handler h)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->handler = std::move(h);
}

QList<TestHttpRequest> TestHttpServer::requests() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->requests;
}

int TestHttpServer::requestCount() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->requests.size();
}

void TestHttpServer::clearRequests()
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->requests.clear();
}

int TestHttpServer::connectionCount() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->connections;
}

bool TestHttpServer::waitForRequests(int count, int timeoutMs)
{
    // qWaitFor keeps processing the caller's events while it polls, so queued work on the test
    // thread goes on while the server thread answers.
    return QTest::qWaitFor([this, count] { return requestCount() >= count; }, timeoutMs);
}
