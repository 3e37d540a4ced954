#pragma once
// Test certificates made at test time with the openssl command-line tool.
//
// Every variant writes into `dir` (which must exist):
//   ca.pem / ca.key    a CA certificate (valid from now for 30 days)
//   srv.pem / srv.key  a server certificate signed by that CA, CN=localhost,
//                      SAN DNS:localhost, IP:127.0.0.1, extendedKeyUsage serverAuth
// The out-parameters receive the absolute paths of ca.pem, srv.pem and srv.key.
// The real clock is never touched: odd validity periods are written into the certificate.

#include <QDateTime>
#include <QString>

class TestCerts
{
public:
    // CA + server certificate, both valid now.
    static bool make(const QString &dir, QString *caPem, QString *certPem, QString *keyPem,
                     QString *err = nullptr);
    // The server certificate expired yesterday (notBefore 30 days ago, notAfter 1 day ago);
    // the CA itself is valid.
    static bool makeExpired(const QString &dir, QString *caPem, QString *certPem, QString *keyPem,
                            QString *err = nullptr);
    // The server certificate becomes valid only tomorrow (notBefore +1 day, notAfter +30 days).
    static bool makeNotYetValid(const QString &dir, QString *caPem, QString *certPem,
                                QString *keyPem, QString *err = nullptr);
    // Any validity period for the server certificate (UTC, whole seconds).
    static bool makeWithValidity(const QString &dir, const QDateTime &notBefore,
                                 const QDateTime &notAfter, QString *caPem, QString *certPem,
                                 QString *keyPem, QString *err = nullptr);
};
