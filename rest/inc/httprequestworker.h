#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QThread>

class QNetworkAccessManager;

// Where the variables of a request go.
enum HttpRequestVarLayout
{
    NOT_SET = 0,     // decided when the request is sent, from the method
    ADDRESS = 1,     // query string of the URL
    URL_ENCODED = 2  // body, "application/x-www-form-urlencoded"
};

// One request: created by the caller with new, owned by the worker once handed to execute().
class HttpRequestInput
{
public:
    QString url_str;
    QString http_method;
    HttpRequestVarLayout var_layout = NOT_SET;
    QList<QPair<QString, QString>> vars;
    bool useCheckSum = false;
    QString checkKey;   // signing key mixed into the checksum; never sent
    QString checkToken; // sent as "token" when signing
    // The server's certificate may be outside its validity period (only that error is tolerated;
    // chain and host name are still verified). Used by the time request's retry, which exists
    // because the local clock may be wrong.
    bool allowCertTimeErrors = false;

    HttpRequestInput();
    HttpRequestInput(QString v_url_str, QString v_http_method, bool ucheck, QString key, QString token);

    void initialize();
    void add_var(QString key, QString value);
};

// Runs one HTTP(S) request at a time, blocking in the caller's thread or on its own thread, waits
// at most RestDefaults::RequestLimitMs for the answer and reports through on_execution_finished.
// TLS peers are always verified (system CAs plus the extra CA file, when one is set).
class HttpRequestWorker : public QThread
{
    Q_OBJECT
public:
    // Outcome of the last request; read by the owner in its result slot.
    QByteArray response;
    QNetworkReply::NetworkError error_type = QNetworkReply::NoError;
    QString error_str;

    static constexpr int NoReplyError = 99;
    // error_type of an answer longer than RestDefaults::MaxAnswerBytes (the layer's "unknown content
    // error"); error_str then says so.
    static constexpr QNetworkReply::NetworkError AnswerTooLargeError = QNetworkReply::UnknownContentError;

    explicit HttpRequestWorker(QObject* parent = nullptr);
    ~HttpRequestWorker() override;

    // Takes ownership of input_p. Blocking: the result slot has run when this returns.
    void execute(HttpRequestInput* input_p, bool block);
    void realRun();

    // A PEM file of CA certificates trusted besides the system's, for every later request of every
    // worker. An empty path removes them. False (and nothing trusted) when the file holds none.
    static bool setExtraCaFile(const QString& path);
    static QList<QSslCertificate> extraCaCertificates();

signals:
    void on_execution_finished(HttpRequestWorker* worker);

protected:
    void run() override;

private:
    void sign();
    QByteArray wireVars() const;
    QStringList secretValues() const;
    void waitForReply();

    HttpRequestInput* input = nullptr;
    QNetworkReply* pReply = nullptr;
    QNetworkAccessManager* manager = nullptr;
};
