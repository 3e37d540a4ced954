#pragma once
// Helpers shared by the server-client tests: reading the variables a request carried, checking its
// checksum the way the exam-centre API does, and addresses nobody listens on (log lines: LogCapture).

#include "logcapture.h"
#include "testcerts.h"
#include "testhttpserver.h"

#include <QCryptographicHash>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkProxy>
#include <QStringList>
#include <QTcpServer>
#include <QUrlQuery>

using VarList = QList<QPair<QString, QString>>;

Q_DECLARE_METATYPE(TestHttpResponse)

// The variables in the order sent: from the query of a GET, from the form body otherwise.
inline VarList sentVars(const TestHttpRequest& r)
{
    if (r.method == "GET")
        return r.query.queryItems(QUrl::FullyDecoded);
    return QUrlQuery(QString::fromLatin1(r.body)).queryItems(QUrl::FullyDecoded);
}

inline QStringList varNames(const VarList& vars)
{
    QStringList names;
    for (const auto& v : vars)
        names << v.first;
    return names;
}

inline QString varValue(const VarList& vars, const QString& name)
{
    for (const auto& v : vars) {
        if (v.first == name)
            return v.second;
    }
    return QString();
}

// MD5 over the request's own variables (raw), "k=" + key and "&timestamp=" + the timestamp sent;
// the last three variables must be timestamp, token, checksum.
inline bool checksumValid(const VarList& vars, const QString& key, QString* why = nullptr)
{
    const int n = vars.size();
    if (n < 3 || vars.at(n - 3).first != "timestamp" || vars.at(n - 2).first != "token"
        || vars.at(n - 1).first != "checksum") {
        if (why)
            *why = "signing variables missing";
        return false;
    }
    QByteArray s;
    for (int i = 0; i < n - 3; ++i) {
        if (i > 0)
            s += '&';
        s += vars.at(i).first.toUtf8() + '=' + vars.at(i).second.toUtf8();
    }
    s += (n == 3 ? "k=" : "&k=") + key.toUtf8() + "&timestamp=" + vars.at(n - 3).second.toUtf8();
    const QString expected = QString::fromLatin1(QCryptographicHash::hash(s, QCryptographicHash::Md5).toHex());
    if (why)
        *why = "expected " + expected + " got " + vars.at(n - 1).second;
    return expected == vars.at(n - 1).second;
}

inline TestHttpResponse jsonAnswer(const QByteArray& body, int status = 200)
{
    TestHttpResponse a;
    a.status = status;
    a.body = body;
    a.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
    return a;
}

inline TestHttpResponse textAnswer(const QByteArray& body, int status = 200)
{
    TestHttpResponse a;
    a.status = status;
    a.body = body;
    a.headers << qMakePair(QByteArray("Content-Type"), QByteArray("text/plain"));
    return a;
}

// "http://127.0.0.1:<port>/" of a port that was free a moment ago: connections are refused.
inline QString refusedBaseUrl()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QString("http://127.0.0.1:%1/").arg(port);
}

// The tests talk to 127.0.0.1 only: no proxy from the environment.
inline void noProxy()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

// Test certificates by kind, as the TLS test tables name them: "valid", "expired" or "notyet".
inline bool makeCertsOfKind(const QString& kind, const QString& dir, QString* ca, QString* cert, QString* key,
                            QString* err)
{
    if (kind == "valid")
        return TestCerts::make(dir, ca, cert, key, err);
    if (kind == "expired")
        return TestCerts::makeExpired(dir, ca, cert, key, err);
    return TestCerts::makeNotYetValid(dir, ca, cert, key, err);
}
