#pragma once

#include <QString>
#include <QThread>

#include <curl/curl.h>

// Port probe on its own thread: opens a TCP connection to the host and port of `addr`
// ("telnet://" host ":" port) and reports once whether it could be made: result(true, "") as soon
// as the connection stands (or result(true, addr)), result(false, addr) otherwise.
// Create without parent, connect result and finished() -> deleteLater(), start.
class NetTelnetTest : public QThread
{
    Q_OBJECT
public:
    QString addr;
    int timeout = 10;       // connection time-out in seconds
    bool hasResult = false; // result already emitted
    CURL* curl = nullptr;   // handle of the running probe

    explicit NetTelnetTest(QObject* parent = nullptr);

    // True when the connection to the address could be made.
    bool telnetTest(QString address, int timeout);
    void Close();

    // The address split into host and port when it is "telnet://" + host name, IPv4 or bracketed
    // IPv6 address + ":" + port 1-65535.
    static bool parseAddress(const QString& address, QString* host, int* port);

signals:
    void result(bool res, QString url);

protected:
    void run() override;

private:
    static size_t readCallback(char* buffer, size_t size, size_t count, void* user);
    static int traceCallback(CURL* handle, curl_infotype type, char* data, size_t size, void* user);
};
