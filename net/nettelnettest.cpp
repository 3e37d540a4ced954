/*
 * Probes on its own thread whether a TCP connection can be made to a host and port, using
 * libcurl's telnet scheme in connect-only mode. parseAddress() checks the address, and
 * telnetTest() sets up the handle and performs the transfer. traceCallback() watches libcurl's
 * verbose text and reports success as soon as the connection stands. hasResult keeps run() from
 * emitting a second result after that.
 */
#include "nettelnettest.h"

#include "reservedhost.h"

#include <QDebug>
#include <QRegularExpression>

namespace {

constexpr long TransferLimitSeconds = 10;

} // namespace

NetTelnetTest::NetTelnetTest(QObject* parent) : QThread(parent)
{
}

void NetTelnetTest::run()
{
    // traceCallback may already have emitted result(true, "") during the transfer, in which case
    // hasResult suppresses this one.
    const bool ok = telnetTest(addr, timeout);
    if (hasResult)
        return;
    hasResult = true;
    emit result(ok, addr);
}

void NetTelnetTest::Close()
{
}

bool NetTelnetTest::parseAddress(const QString& address, QString* host, int* port)
{
    static const QRegularExpression re(
        "^telnet://([A-Za-z0-9_-]+(?:\\.[A-Za-z0-9_-]+)*\\.?|\\[[0-9A-Fa-f:.]+\\]):([0-9]{1,5})\\z");
    const QRegularExpressionMatch m = re.match(address);
    if (!m.hasMatch() || m.captured(1).size() > 253)
        return false;
    const int p = m.captured(2).toInt();
    // Five digits also admit 0 and 99999, which this range check refuses.
    if (p < 1 || p > 65535)
        return false;
    *host = m.captured(1);
    *port = p;
    return true;
}

bool NetTelnetTest::telnetTest(QString address, int seconds)
{
    QString host;
    int port = 0;
    if (!parseAddress(address, &host, &port)) {
        qWarning().noquote() << "port probe refused, not a host and port:" << address.left(120);
        return false;
    }
    // Fails as a host that does not resolve would, without asking the name server.
    if (refuseReservedHost(host))
        return false;

    curl = curl_easy_init();
    if (!curl) {
        qWarning() << "no libcurl handle for the port probe";
        return false;
    }
    // Built from the checked parts only.
    const QByteArray url = QString("telnet://%1:%2").arg(host).arg(port).toUtf8();

    // The probe stops once the TCP connection stands: whether the port accepts connections is
    // all it asks, and a silent peer must not keep it waiting.
    qDebug() << "CURLOPT_URL" << curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    qDebug() << "CURLOPT_PROTOCOLS_STR" << curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "telnet");
    // Skips every proxy, so the connection goes to the target itself.
    qDebug() << "CURLOPT_NOPROXY" << curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // Makes perform return once the connection is made, with no telnet exchange.
    qDebug() << "CURLOPT_CONNECT_ONLY" << curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    qDebug() << "CURLOPT_NOSIGNAL" << curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // At least 1 second, so a timeout of 0 or below becomes 1.
    qDebug() << "CURLOPT_CONNECTTIMEOUT" << curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(qMax(1, seconds)));
    qDebug() << "CURLOPT_TIMEOUT" << curl_easy_setopt(curl, CURLOPT_TIMEOUT, TransferLimitSeconds);
    // Verbose must be on for libcurl to call the debug function that detects the connection.
    qDebug() << "CURLOPT_VERBOSE" << curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    qDebug() << "CURLOPT_READFUNCTION" << curl_easy_setopt(curl, CURLOPT_READFUNCTION, &NetTelnetTest::readCallback);
    qDebug() << "CURLOPT_DEBUGFUNCTION"
             << curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &NetTelnetTest::traceCallback);
    qDebug() << "CURLOPT_DEBUGDATA" << curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this);

    qDebug() << "to perform curl test";
    const CURLcode code = curl_easy_perform(curl);
    qDebug() << "finish perform curl test" << int(code) << curl_easy_strerror(code);
    curl_easy_cleanup(curl);
    curl = nullptr;
    return code == CURLE_OK;
}

size_t NetTelnetTest::readCallback(char*, size_t, size_t, void*)
{
    qDebug() << "got read callback";
    // Returning 0 tells libcurl there is nothing to send.
    return 0;
}

int NetTelnetTest::traceCallback(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    auto* self = static_cast<NetTelnetTest*>(user);
    const QString text = QString::fromLocal8Bit(data, int(size)).trimmed();
    qDebug().noquote() << text;
    // libcurl reports the made connection as "Connected to <host> ...".
    if (type == CURLINFO_TEXT && text.startsWith("connected", Qt::CaseInsensitive) && !self->hasResult) {
        self->hasResult = true;
        emit self->result(true, QString());
    }
    // libcurl expects the debug callback to return 0.
    return 0;
}
