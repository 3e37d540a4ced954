/*
 * Sends one HTTP GET or POST at a time and keeps its answer, error kind and error text for the
 * owner's result slot. execute hands the request to realRun. realRun lays the variables into the
 * URL or the body, signs them when asked, checks the host, sends the request, and lets
 * waitForReply wait for the finish, the time limit, an interruption or an oversized answer. The
 * manager, the reply and the request last for one run only, and are freed before
 * on_execution_finished is emitted. Extra CA certificates are shared by every worker behind one
 * mutex.
 */
#include "httprequestworker.h"

#include "reservedhost.h"
#include "restdefaults.h"
#include "secretmask.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUrl>

namespace {

// Guards extraCas(), since setExtraCaFile may run while another worker's thread builds its TLS
// configuration.
QMutex& caMutex()
{
    static QMutex mutex;
    return mutex;
}

QList<QSslCertificate>& extraCas()
{
    static QList<QSslCertificate> certificates;
    return certificates;
}

// Verification always on; the extra CAs are trusted besides the system's.
QSslConfiguration tlsConfiguration()
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QList<QSslCertificate> extra = HttpRequestWorker::extraCaCertificates();
    if (!extra.isEmpty()) {
        static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        // The system list is read once and cached; it stands in when the default configuration has
        // no CA list, so the extra certificates are added to the system's instead of replacing
        // them.
        QList<QSslCertificate> all = conf.caCertificates();
        if (all.isEmpty())
            all = system;
        conf.setCaCertificates(all + extra);
    }
    return conf;
}

// "k1=v1&k2=v2" with the raw UTF-8 bytes: the text the checksum is computed over.
QByteArray rawVars(const QList<QPair<QString, QString>>& vars)
{
    // Nothing is percent-encoded here: {("a","x y"),("b","1")} gives "a=x y&b=1".
    QByteArray out;
    for (int i = 0; i < vars.size(); ++i) {
        if (i > 0)
            out += '&';
        out += vars.at(i).first.toUtf8() + '=' + vars.at(i).second.toUtf8();
    }
    return out;
}

// "ab\0cd" becomes "ab"; an answer without a NUL byte is returned whole.
QByteArray upToFirstZero(const QByteArray& body)
{
    const int zero = body.indexOf('\0');
    return zero < 0 ? body : body.left(zero);
}

// Only the two validity-period errors count, so any other error in the list keeps the handshake
// refused.
bool isCertTimeError(const QSslError& error)
{
    return error.error() == QSslError::CertificateExpired
        || error.error() == QSslError::CertificateNotYetValid;
}

} // namespace

HttpRequestInput::HttpRequestInput()
{
    initialize();
}

HttpRequestInput::HttpRequestInput(QString v_url_str, QString v_http_method, bool ucheck, QString key,
                                   QString token)
{
    // initialize runs first so the arguments then overwrite its defaults; vars and
    // allowCertTimeErrors keep their member defaults.
    initialize();
    url_str = v_url_str;
    http_method = v_http_method;
    useCheckSum = ucheck;
    checkKey = key;
    checkToken = token;
}

// Resets layout, URL and method only; vars, signing fields and allowCertTimeErrors are left as
// they are.
void HttpRequestInput::initialize()
{
    var_layout = NOT_SET;
    url_str = "";
    http_method = "GET";
}

// Variables keep insertion order, duplicates included, and that order is what both the checksum
// and the sent text are built from.
void HttpRequestInput::add_var(QString key, QString value)
{
    vars.append(qMakePair(key, value));
}

HttpRequestWorker::HttpRequestWorker(QObject* parent) : QThread(parent)
{
    // Registration lets on_execution_finished carry the worker through a queued connection from
    // the worker's thread.
    qRegisterMetaType<HttpRequestWorker*>("HttpRequestWorker*");
}

HttpRequestWorker::~HttpRequestWorker()
{
    qDebug() << "~HttpRequestWorker()";
    if (isRunning()) {
        requestInterruption();
        quit(); // also ends the wait for the answer; the request then reports "canceled"
        wait();
    }
    // realRun frees and nulls these at its end, so they are normally null here, and deleting null
    // does nothing.
    delete pReply;
    delete input;
    delete manager;
}

bool HttpRequestWorker::setExtraCaFile(const QString& path)
{
    QList<QSslCertificate> certificates;
    // Certificates are read before the lock is taken, so reading the file never holds up other
    // workers; a failed read still replaces the list with an empty one.
    if (!path.isEmpty()) {
        certificates = QSslCertificate::fromPath(path, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        if (certificates.isEmpty())
            qWarning().noquote() << "no CA certificate could be read from" << path;
    }
    QMutexLocker lock(&caMutex());
    extraCas() = certificates;
    // True for an empty path, or when at least one certificate was read.
    return path.isEmpty() || !certificates.isEmpty();
}

QList<QSslCertificate> HttpRequestWorker::extraCaCertificates()
{
    QMutexLocker lock(&caMutex());
    return extraCas();
}

void HttpRequestWorker::execute(HttpRequestInput* input_p, bool block)
{
    qDebug() << "execute thread ID = " << QThread::currentThreadId();
    // A threaded run that has already reported may still be leaving its thread, and start() would
    // be ignored then: wait for it (it is past its last step, or ends within the time limit).
    if (isRunning())
        wait();
    if (input) {
        // Only a request started from inside this worker's own blocking wait gets here.
        qWarning() << "HttpRequestWorker: a request is still running, the new one is refused";
        delete input_p;
        return;
    }
    // The worker owns input_p from here, and realRun deletes it. Blocking runs realRun in the
    // caller's thread; otherwise run() calls it on the worker's thread.
    input = input_p;
    if (block)
        realRun();
    else
        start(QThread::InheritPriority);
}

void HttpRequestWorker::run()
{
    realRun();
}

void HttpRequestWorker::sign()
{
    // noVars decides whether "k=" needs a leading "&": with variables a=1 the hashed text is
    // "a=1&k=K&timestamp=T", and with none it is "k=K&timestamp=T".
    const bool noVars = input->vars.isEmpty();
    QByteArray s = rawVars(input->vars);
    QString shown = SecretMask::maskedVars(input->vars);
    qDebug().noquote() << shown;

    // Whole seconds since the epoch; the same text goes into the hash and into the timestamp
    // variable.
    const QByteArray timestamp = QByteArray::number(QDateTime::currentMSecsSinceEpoch() / 1000);
    s += (noVars ? "k=" : "&k=") + input->checkKey.toUtf8() + "&timestamp=" + timestamp;
    // shown mirrors s with the key masked, so the log never holds the key.
    shown += QString(noVars ? "k=" : "&k=") + SecretMask::Mask + "&timestamp=" + timestamp;
    qDebug().noquote() << shown;

    const QString checksum = QString::fromLatin1(QCryptographicHash::hash(s, QCryptographicHash::Md5).toHex());
    qDebug().noquote() << "checksum" << SecretMask::Mask;

    // These are appended after hashing, so timestamp, token and checksum are sent but not covered
    // by the checksum; the key itself is never added.
    input->add_var("timestamp", QString::fromLatin1(timestamp));
    input->add_var("token", input->checkToken);
    input->add_var("checksum", checksum);
}

// The request's secrets: the values of its secret variables, the session token and the signing key.
QStringList HttpRequestWorker::secretValues() const
{
    // Token and key are listed whether or not the request is signed; variable values are picked by
    // name, so maskedValues can hide them wherever the error text repeats them.
    QStringList secrets{input->checkToken, input->checkKey};
    for (const auto& var : input->vars) {
        if (SecretMask::isSecretName(var.first))
            secrets << var.second;
    }
    return secrets;
}

// The variables as sent: each key and value percent-encoded, so that no value can add, replace or
// cut off another variable.
QByteArray HttpRequestWorker::wireVars() const
{
    QByteArray out;
    for (int i = 0; i < input->vars.size(); ++i) {
        if (i > 0)
            out += '&';
        // ("a","x y&b=2") is sent as "a=x%20y%26b%3D2", so the "&" cannot start another variable.
        out += QUrl::toPercentEncoding(input->vars.at(i).first) + '='
             + QUrl::toPercentEncoding(input->vars.at(i).second);
    }
    return out;
}

void HttpRequestWorker::realRun()
{
    // Cleared first, so the result slot never sees the previous request's values.
    response.clear();
    error_type = QNetworkReply::NoError;
    error_str.clear();

    manager = new QNetworkAccessManager();

    // GET puts the variables in the query; any other method puts them in the body.
    if (input->var_layout == NOT_SET)
        input->var_layout = input->http_method == "GET" ? ADDRESS : URL_ENCODED;

    // Signing comes before the variables are laid out, so timestamp, token and checksum travel
    // with the rest.
    if (input->useCheckSum)
        sign();

    QString urlText = input->url_str;
    // urlText is what is sent; shownUrl is only logged, masked, with the variables added unencoded
    // but masked.
    QString shownUrl = SecretMask::maskedText(input->url_str);
    QByteArray body;
    if (input->var_layout == ADDRESS) {
        if (!input->vars.isEmpty()) {
            urlText += "?" + QString::fromLatin1(wireVars());
            shownUrl += "?" + SecretMask::maskedVars(input->vars);
        }
    } else {
        body = wireVars();
    }

    const QUrl url(urlText, QUrl::TolerantMode);
    QNetworkRequest request(url);
    // Each request reads the CA list afresh, so a later setExtraCaFile applies to later requests
    // only.
    request.setSslConfiguration(tlsConfiguration());
    if (input->var_layout == URL_ENCODED)
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");

    if (refuseReservedHost(url.host())) {
        // Reported as a host that does not resolve, without asking the name server.
        qDebug().noquote() << input->http_method << "url is " << shownUrl;
        error_type = QNetworkReply::HostNotFoundError;
        error_str = QCoreApplication::translate("QHttp", "Host %1 not found").arg(url.host());
    } else {
        // Only GET and POST are sent; any other method leaves pReply null and ends as
        // NoReplyError.
        if (input->http_method == "GET") {
            qDebug().noquote() << "GET url is " << shownUrl;
            pReply = manager->get(request);
        } else if (input->http_method == "POST") {
            qDebug().noquote() << "POST url is " << shownUrl;
            qDebug().noquote() << "request_contet is " << SecretMask::maskedVars(input->vars);
            qDebug() << "header is" << request.rawHeaderList();
            pReply = manager->post(request, body);
        }
        qDebug() << "finish send http request";

        if (!pReply) {
            qDebug() << "failed to get HTTP request Reply handler";
            error_type = QNetworkReply::NetworkError(NoReplyError);
        } else {
            waitForReply();
        }
    }

    qDebug() << "finish request handler";
    // input is null again when the signal is emitted, so execute accepts the next request from
    // then on.
    if (pReply) {
        pReply->close();
        delete pReply;
        pReply = nullptr;
    }
    delete input;
    input = nullptr;
    delete manager;
    manager = nullptr;

    emit on_execution_finished(this);
}

void HttpRequestWorker::waitForReply()
{
    const bool allowCertTime = input->allowCertTimeErrors;
    QNetworkReply* reply = pReply;
    // Errors are ignored only when the request allows it and every reported error is a
    // validity-period one: [expired] passes, while [expired, host-name mismatch] does not.
    connect(reply, &QNetworkReply::sslErrors, reply, [reply, allowCertTime](const QList<QSslError>& errors) {
        bool onlyTime = allowCertTime;
        for (const QSslError& error : errors) {
            qDebug().noquote() << "TLS error:" << error.errorString();
            onlyTime = onlyTime && isCertTimeError(error);
        }
        if (onlyTime) {
            qDebug() << "certificate outside its validity period accepted for this request";
            reply->ignoreSslErrors(errors);
        }
    });

    // An answer over the bound is cut off as soon as its announced or received length shows it.
    bool tooLarge = false;
    // Aborts at most once, because tooLarge stays set; a length at or under MaxAnswerBytes does
    // nothing, and a Content-Length of 1048577 aborts.
    auto refuseIfTooLarge = [reply, &tooLarge](qint64 length) {
        if (tooLarge || length <= RestDefaults::MaxAnswerBytes)
            return;
        tooLarge = true;
        qWarning().noquote() << "answer refused: longer than" << RestDefaults::MaxAnswerBytes << "bytes (" << length
                             << "bytes announced or received )";
        reply->abort();
    };
    // The announced Content-Length is checked as soon as the headers arrive, before the body is
    // read.
    const QMetaObject::Connection headerWatch =
        connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, refuseIfTooLarge] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid())
                refuseIfTooLarge(length.toLongLong());
        });
    // downloadProgress reports a total of -1 when it is unknown, so qMax falls back to the bytes
    // received.
    const QMetaObject::Connection sizeWatch =
        connect(reply, &QNetworkReply::downloadProgress, reply,
                [refuseIfTooLarge](qint64 received, qint64 total) { refuseIfTooLarge(qMax(received, total)); });

    QTimer timer;
    timer.setSingleShot(true);
    timer.setInterval(RestDefaults::RequestLimitMs);
    QEventLoop loop;
    qDebug() << "http thread ID = " << QThread::currentThreadId();
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start();
    qDebug() << "to start loop";
    // The loop is skipped when the reply has already finished or an interruption was asked for
    // before the wait began.
    if (!reply->isFinished() && !isInterruptionRequested())
        loop.exec();
    qDebug() << "Finish loop";

    // Judged by the reply: an answer that has finished counts even when a nested wait kept this
    // loop from returning in time; an unfinished one is a time-out only when the limit ran out.
    disconnect(headerWatch);
    disconnect(sizeWatch);
    // Checked first: abort() also leaves the reply finished, and the size refusal must win over
    // the error the abort sets.
    if (tooLarge) {
        timer.stop();
        error_type = AnswerTooLargeError;
        error_str = QStringLiteral("answer longer than %1 bytes refused").arg(RestDefaults::MaxAnswerBytes);
    } else if (reply->isFinished()) {
        timer.stop();
        error_type = reply->error();
        const QByteArray answer = reply->readAll();
        if (answer.size() > RestDefaults::MaxAnswerBytes) {
            // Arrived in one piece before the watch above could see it.
            qWarning().noquote() << "answer refused: longer than" << RestDefaults::MaxAnswerBytes << "bytes ("
                                 << answer.size() << "bytes )";
            error_type = AnswerTooLargeError;
            error_str = QStringLiteral("answer longer than %1 bytes refused").arg(RestDefaults::MaxAnswerBytes);
        } else if (error_type != QNetworkReply::NoError) {
            // The layer's text names the request URL (masked here); the body is shown only as far as
            // its secrets can be masked.
            error_str = SecretMask::maskedText(SecretMask::maskedValues(reply->errorString(), secretValues()))
                      + SecretMask::answerText(upToFirstZero(answer));
        } else {
            // Only an error-free answer within the bound reaches response; every other branch
            // leaves it empty.
            response = answer;
        }
    } else if (!timer.isActive()) {
        error_type = QNetworkReply::TimeoutError;
        // abort() emits finished, so the connection to the already ended loop is cut first.
        disconnect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        reply->abort();
        error_str = "ServerTimeout";
        qDebug() << "Timeout";
    } else {
        // The reply has not finished and time was left, so something other than the timer ended
        // the loop; this is reported as canceled.
        timer.stop();
        error_type = QNetworkReply::OperationCanceledError;
        disconnect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        reply->abort();
        error_str = "Canceled";
        qDebug() << "request canceled before its answer";
    }
}
