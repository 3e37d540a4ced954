/*
 * Talks to the test-centre REST service one request at a time. Each request method refuses to
 * start while event is not NONE, records its kind in event and hands one HttpRequestInput to the
 * single HttpRequestWorker. When the worker finishes, handleResult dispatches on event to a
 * handler. The handler parses the JSON answer, drops elements whose identifiers fail ValueCheck,
 * fills the client's lists and settings, and resets event to NONE. Most handlers then emit a
 * result signal where 0 means success. A successful login stores the token and key that signed
 * requests carry, and the encoder settings that setProjectSettings falls back to.
 */
#include "ivrarestclient.h"

#include "httprequestworker.h"
#include "restdefaults.h"
#include "secretmask.h"
#include "valuecheck.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

// Translated at each call rather than once, so a language installed later still applies.
QString networkErrorText()
{
    return QCoreApplication::translate("QObject", "网络错误: 请连接网络");
}

// Shown when the server's answer cannot be read or carries no message of its own.
QString serverErrorText()
{
    return QCoreApplication::translate("QObject", "服务器发生错误，请重试或关闭程序后再试。");
}

// The map serves the handlers' QVariant lookups, and the object serves JSON type checks such as
// the one in handleServerStatus.
struct Answer
{
    bool valid = false;      // a JSON object
    QJsonObject object;
    QVariantMap map;         // empty when not valid
};

// Never fails. On a parse error or a non-object body it logs a masked copy and returns an empty
// answer, so every lookup in its map reads as missing and Success converts to 0, which the
// handlers treat as a refusal.
Answer readAnswer(const QByteArray& body)
{
    Answer answer;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        answer.valid = true;
        answer.object = doc.object();
        answer.map = answer.object.toVariantMap();
        // Logged through SecretMask rather than as the raw body.
        qDebug().noquote() << SecretMask::maskedDocumentText(doc);
    } else {
        qWarning().noquote() << "answer is not a JSON object:" << error.errorString() << SecretMask::answerText(body);
    }
    return answer;
}

bool isList(const QVariant& qv)
{
    // Only a real variant list counts. A single JSON object converts to a map, so callers give it
    // a path of its own.
    return qv.userType() == QMetaType::QVariantList;
}

// A missing key reads as an empty string and is judged by the same check. The scan stops at the
// first refused key and logs at most 80 characters of its value.
bool hasSafeIds(const QVariantMap& element, const QStringList& idKeys)
{
    for (const QString& idKey : idKeys) {
        const QString id = element.value(idKey).toString();
        if (!ValueCheck::isIdentifier(id)) {
            qWarning().noquote() << "identifier refused:" << idKey << "=" << id.left(80);
            return false;
        }
    }
    return true;
}

// The elements whose identifiers hold only the characters an identifier may hold; identifiers end
// up in object keys, file names and push URLs.
QVariant withSafeIds(const QVariant& qv, const QStringList& idKeys)
{
    // A list keeps its passing elements in order: three projects where the second's guid fails
    // give a list of two. A refused single object becomes an invalid QVariant, and an invalid
    // input passes through unchanged.
    if (isList(qv)) {
        QVariantList kept;
        for (const QVariant& element : qv.toList()) {
            if (hasSafeIds(element.toMap(), idKeys))
                kept << element;
        }
        return kept;
    }
    if (qv.isValid() && !hasSafeIds(qv.toMap(), idKeys))
        return QVariant();
    return qv;
}

// Falls back to the generic server text when Infomation, its text or the whole answer is missing,
// empty or not JSON.
QString refusalText(const QVariantMap& map)
{
    const QString text = map.value("Infomation").toMap().value("text").toString();
    return text.isEmpty() ? serverErrorText() : text;
}

QString settingText(const EncSetting& s)
{
    return QString("fps %1 quality %2 width %3 height %4").arg(s.fps).arg(s.quality).arg(s.width).arg(s.height);
}

// The sign-in answer's default setting, or the built-in one when the server's has zero values.
EncSetting usableOrDefault(const EncSetting& parsed)
{
    if (isUsableEncSetting(parsed))
        return parsed;
    qWarning().noquote() << "server setting unusable (" << settingText(parsed) << "), built-in setting applies";
    return RestDefaults::EncoderSetting;
}

} // namespace

IvraRESTClient::IvraRESTClient(QObject* parent)
    : QObject(parent),
      defaultRecordEncSetting(RestDefaults::EncoderSetting),
      defaultStreamEncSetting(RestDefaults::EncoderSetting),
      recordEncSetting(RestDefaults::EncoderSetting),
      streamEncSetting(RestDefaults::EncoderSetting),
      domain(RestDefaults::PushDomain),
      appName(RestDefaults::PushAppName)
{
    // The seven built-in angles are keyed "0" to "6" by position. QT_TR_NOOP only marks them for
    // translation and tr translates at run time. A successful login replaces this list.
    const char* const angles[] = {
        QT_TR_NOOP("正前视角"), QT_TR_NOOP("左前视角"), QT_TR_NOOP("右前视角"), QT_TR_NOOP("正后视角"),
        QT_TR_NOOP("左后视角"), QT_TR_NOOP("右后视角"), QT_TR_NOOP("中心视角")};
    for (int i = 0; i < 7; ++i)
        visualAngle.append(qMakePair(QString::number(i), tr(angles[i])));

    // One worker, owned as a child, carries every request, and its finished signal always lands in
    // handleResult.
    worker = new HttpRequestWorker(this);
    connect(worker, &HttpRequestWorker::on_execution_finished, this, &IvraRESTClient::handleResult);
}

IvraRESTClient::~IvraRESTClient() = default;

// The key and token stored by login go only to signed requests, and unsigned ones get empty
// strings. block and allowCertTimeErrors pass through to the worker unchanged.
void IvraRESTClient::send(const QString& requestUrl, const QString& method, bool sign, const PairList& vars,
                          bool block, bool allowCertTimeErrors)
{
    auto* input = new HttpRequestInput(requestUrl, method, sign, sign ? key : QString(), sign ? token : QString());
    input->vars = vars;
    input->allowCertTimeErrors = allowCertTimeErrors;
    worker->execute(input, block);
}

// Returns false without sending while another request is pending. The answer is handled by
// handleLogin, which emits result.
bool IvraRESTClient::postLogin(QString tenantName, QString centerCode, QString password)
{
    if (event != NONE)
        return false;
    event = POSTLOGIN;
    send(url + "TestCenter/Login", "POST", false,
         {{"TenantName", tenantName}, {"CenterCode", centerCode}, {"Password", password}}, true);
    return true;
}

// Uses the given api_url as its base instead of url, and is unsigned.
bool IvraRESTClient::getServerStatus(QString api_url)
{
    if (event != NONE) {
        qDebug() << "event NONE 11";
        return false;
    }
    qDebug().noquote() << api_url;
    event = POSTSERVER;
    send(api_url + "server-status", "GET", false, {}, true);
    return true;
}

// testCenterGUID is only logged; only the project batch goes out, on a signed request.
bool IvraRESTClient::getTestRoom(QString testCenterGUID, QString projectBatchGUID)
{
    if (event != NONE) {
        qDebug() << "current event is:" << int(event);
        return false;
    }
    qDebug().noquote() << testCenterGUID << projectBatchGUID;
    event = GETTESTROOM;
    send(url + "TestCenter/GetTestRoom2", "GET", true, {{"ProjectBatchGUID", projectBatchGUID}}, true);
    return true;
}

// The answer is handled by handlePushAuth, which leaves its outcome in authRes and authKey.
bool IvraRESTClient::getPushAuth(QString pushDomain, QString pushAppName, QString streamName)
{
    if (event != NONE) {
        qDebug() << "current event is:" << int(event);
        return false;
    }
    event = GETPUSHAUTH;
    send(url + "Video/Auth", "POST", true,
         {{"Domain", pushDomain}, {"AppName", pushAppName}, {"StreamName", streamName}}, true);
    return true;
}

bool IvraRESTClient::getAllProjectBatch()
{
    if (event != NONE) {
        qDebug() << "current event is:" << int(event);
        return false;
    }
    event = GETALLPROJECTBATCH;
    send(url + "GetProjectBatch", "GET", true, {}, true);
    return true;
}

// The first attempt verifies the server's certificate fully. The retry (useHttps false) exists
// because a wrong local clock makes the certificate look expired or not yet valid: it goes to the
// same HTTPS address and tolerates only that error.
void IvraRESTClient::syncServerTime(bool useHttps)
{
    // A busy client is reported through getTimeResult(1) rather than a false return, so the
    // caller's failure path runs.
    if (event != NONE) {
        qDebug() << "current event is:" << int(event);
        emit getTimeResult(1);
        return;
    }
    event = GETSERVERTIME;
    if (!useHttps)
        qDebug() << "time request retried, certificate validity period not checked";
    // Unlike the other requests this one is not blocking. The last argument turns on tolerance of
    // certificate-time errors only for the retry.
    send(url + "GetTime", "GET", false, {}, false, !useHttps);
}

void IvraRESTClient::setUrl(const QString& newUrl)
{
    url = newUrl;
}

void IvraRESTClient::setDomain(const QString& newDomain)
{
    domain = newDomain;
}

void IvraRESTClient::setAppName(const QString& newAppName)
{
    appName = newAppName;
}

// Values from the last successful room answer win over the configured ones when that answer held
// an acceptable pair.
QString IvraRESTClient::getDomain() const
{
    return hasApiDefinedDomain ? apiDefinedDomain : domain;
}

QString IvraRESTClient::getAppName() const
{
    return hasApiDefinedDomain ? apiDefinedAppName : appName;
}

// Empty until a successful login has filled testCenter.
QString IvraRESTClient::getFirstTestCenterGuid() const
{
    return testCenter.isEmpty() ? QString() : testCenter.first().first;
}

// Each handler clears event itself, so an answer arriving while event is NONE is only logged.
void IvraRESTClient::handleResult(HttpRequestWorker* w)
{
    switch (event) {
    case POSTLOGIN: handleLogin(w); break;
    case GETTESTROOM: handleTestRoom(w); break;
    case GETSERVERTIME: handleServerTime(w); break;
    case GETALLPROJECTBATCH: handleAllProjectBatch(w); break;
    case GETPUSHAUTH: handlePushAuth(w); break;
    case POSTSERVER: handleServerStatus(w); break;
    default: qDebug() << "unknow Ivra REST feedback"; break;
    }
}

void IvraRESTClient::handleLogin(HttpRequestWorker* w)
{
    // result(1) is kept for a failed transport. A server refusal still ends in result(0), with
    // loginResult and errorCode telling the outcome.
    if (w->error_type != QNetworkReply::NoError) {
        errorCode = networkErrorText();
        loginResult = -1;
        qDebug().noquote() << errorCode << w->error_str;
        event = NONE;
        emit result(1);
        return;
    }
    const Answer answer = readAnswer(w->response);
    // A missing or non-numeric Success reads as 0, which takes the refusal branch.
    loginResult = answer.map.value("Success").toInt();
    qDebug() << "loginResult" << loginResult;
    if (loginResult == 1) {
        const QVariantMap data = answer.map.value("Data").toMap();
        // TestCenter may be a single object or a list, and jsonToMap handles both.
        jsonToMap(withSafeIds(data.value("TestCenter"), {"guid"}), "guid", "testCenterName", testCenter);
        const QVariant projects = withSafeIds(data.value("ProjectBatches"), {"guid"});
        jsonToMap(projects, "guid", "name", projectBatch);
        // Read from the same filtered value as projectBatch, so for a list of projects the n-th
        // batch and the n-th settings entry come from the same element.
        getProjectVideoSettings(projects);
        jsonToMap(withSafeIds(data.value("VisualAngles"), {"value"}), "value", "name", visualAngle);
        // Only the first angle keyed "99" is removed from the server's list.
        for (int i = 0; i < visualAngle.size(); ++i) {
            if (visualAngle.at(i).first == "99") {
                visualAngle.removeAt(i);
                break;
            }
        }
        const QVariantMap tokenMap = data.value("Token").toMap();
        token = tokenMap.value("tokenKey").toString();
        key = tokenMap.value("tokenSecret").toString();
        qDebug() << "tokey  is " << SecretMask::Mask << " key is " << SecretMask::Mask;

        const QVariantMap setting = data.value("Setting").toMap();
        const QString page = setting.value("pwurl").toString();
        // An empty address is kept as empty. Any other must pass isWebUrl, or the stored address
        // is cleared rather than left from an earlier login.
        if (page.isEmpty() || ValueCheck::isWebUrl(page)) {
            pwurl = page;
        } else {
            qWarning() << "password page address refused: not an http or https address";
            pwurl.clear();
        }
        EncSetting parsed;
        parseEncSetting(setting.value("stream").toMap(), parsed);
        defaultStreamEncSetting = usableOrDefault(parsed);
        // Every successful login resets the current settings to the new defaults, undoing any
        // earlier setProjectSettings.
        streamEncSetting = defaultStreamEncSetting;
        // Reset so the record setting starts from a fresh EncSetting, not from the stream's
        // values.
        parsed = EncSetting();
        parseEncSetting(setting.value("record").toMap(), parsed);
        defaultRecordEncSetting = usableOrDefault(parsed);
        recordEncSetting = defaultRecordEncSetting;
    } else {
        const QVariantMap info = answer.map.value("Infomation").toMap();
        // The server's text comes first. Three known codes replace it with fixed translated
        // messages, and any other code keeps the server's text.
        errorCode = refusalText(answer.map);
        switch (info.value("code").toInt()) {
        case 10102: errorCode = QCoreApplication::translate("QObject", "考点编号无效"); break;
        case 10103: errorCode = QCoreApplication::translate("QObject", "考点密码不正确"); break;
        case 10101: errorCode = QCoreApplication::translate("QObject", "租户名无效"); break;
        default: break;
        }
        qDebug().noquote() << errorCode;
    }
    event = NONE;
    emit result(0);
}

void IvraRESTClient::handleTestRoom(HttpRequestWorker* w)
{
    if (w->error_type != QNetworkReply::NoError) {
        errorCode = networkErrorText();
        qDebug().noquote() << errorCode << w->error_str;
        event = NONE;
        emit getRoomResult(1);
        return;
    }
    const Answer answer = readAnswer(w->response);
    testRoomResult = answer.map.value("Success").toInt();
    qDebug() << "testRoomResult" << testRoomResult;
    if (testRoomResult != 1) {
        errorCode = refusalText(answer.map);
        qDebug().noquote() << errorCode;
        event = NONE;
        emit getRoomResult(1);
        return;
    }
    const QVariantMap data = answer.map.value("Data").toMap();
    // Rooms become rows of uid, n and a, and a single room object that is not in a list gives no
    // rows.
    jsonToList3(withSafeIds(data.value("Rooms"), {"uid"}), "uid", "n", "a", testRooms);
    // A schedule must pass on both uid and id. For a list of schedules, the three lists below line
    // up by index.
    const QVariant schedules = withSafeIds(data.value("Schedules"), {"uid", "id"});
    jsonToMap(schedules, "uid", "n", testSession);
    jsonToMap(schedules, "uid", "id", testSessionKey);
    jsonToRoomList(schedules, "uid", "r", testSessionRoomList);
    // Cleared before the push fields are read, so the client is free again when getRoomResult is
    // emitted.
    event = NONE;

    const QVariantMap project = data.value("Project").toMap();
    // Reset on each successful answer, so an answer without both keys, or with refused ones, falls
    // back to the configured domain and app name.
    hasApiDefinedDomain = false;
    if (project.contains("pushUrl") && project.contains("appName")) {
        const QString pushUrl = project.value("pushUrl").toString();
        const QString pushApp = project.value("appName").toString();
        if (ValueCheck::isHost(pushUrl) && ValueCheck::isUrlWord(pushApp)) {
            hasApiDefinedDomain = true;
            apiDefinedDomain = pushUrl;
            apiDefinedAppName = pushApp;
        } else {
            qWarning().noquote() << "push domain of the room answer refused:" << pushUrl.left(80) << pushApp.left(80);
        }
    }
    // A missing push flag means false.
    autoStream = project.contains("push") ? project.value("push").toBool() : false;
    qDebug() << "get autoStream setting as " << (autoStream ? "true" : "false");
    emit getRoomResult(0);
}

void IvraRESTClient::handleServerTime(HttpRequestWorker* w)
{
    if (w->error_type != QNetworkReply::NoError) {
        errorCode = networkErrorText();
        serverTime = -1;
        qDebug().noquote() << errorCode << w->error_str;
        event = NONE;
        emit getTimeResult(1);
        return;
    }
    const Answer answer = readAnswer(w->response);
    // A stamp missing at any level, or an answer that is not JSON, converts to 0.
    const qint64 stamp = answer.map.value("Data").toMap().value("TimeStamp").toLongLong();
    qDebug() << "server time" << stamp;
    event = NONE;
    if (stamp <= 0) {
        // No time in the answer: a failure, so that the caller's retry or failure path runs.
        serverTime = -1;
        qWarning() << "time answer holds no time stamp";
        emit getTimeResult(1);
        return;
    }
    serverTime = stamp;
    emit getTimeResult(0);
}

void IvraRESTClient::handleAllProjectBatch(HttpRequestWorker* w)
{
    if (w->error_type != QNetworkReply::NoError) {
        // Unlike the other handlers, this text carries the worker's own error string.
        errorCode = "网络错误: " + w->error_str;
        qDebug().noquote() << errorCode;
        event = NONE;
        emit getAllprojectBatchResult(1);
        return;
    }
    const Answer answer = readAnswer(w->response);
    if (answer.map.value("Success").toInt() == 1) {
        const QVariant projects = answer.map.value("Data").toMap().value("ProjectBatches");
        jsonToMap(withSafeIds(projects, {"guid"}), "guid", "name", allprojectBatch);
        qDebug() << allprojectBatch;
        event = NONE;
        emit getAllprojectBatchResult(0);
    } else {
        errorCode = refusalText(answer.map);
        qDebug().noquote() << errorCode;
        event = NONE;
        emit getAllprojectBatchResult(1);
    }
}

// Emits no signal. The outcome is left in authRes, 0 for pass and 1 for fail, and on a pass in
// authKey.
void IvraRESTClient::handlePushAuth(HttpRequestWorker* w)
{
    if (w->error_type != QNetworkReply::NoError) {
        errorCode = networkErrorText();
        event = NONE;
        qDebug() << "emit failed to getAutykey";
        authRes = 1;
        return;
    }
    const Answer answer = readAnswer(w->response);
    const QVariantMap data = answer.map.value("Data").toMap();
    const QString newKey = data.value("AuthKey").toString();
    // The key becomes part of the push URL: refused when it holds characters a URL word cannot.
    // An empty key is taken as the server gave it.
    if (data.contains("AuthKey") && (newKey.isEmpty() || ValueCheck::isUrlWord(newKey))) {
        authKey = newKey;
        qDebug() << "AuthKey" << SecretMask::Mask;
        qDebug() << "emit pass to getAutykey";
        authRes = 0;
    } else {
        if (data.contains("AuthKey"))
            qWarning() << "authorisation key refused: holds characters a URL cannot carry";
        qDebug() << "emit failed to getAutykey";
        // An answer without AuthKey fails without the warning above.
        authRes = 1;
    }
    event = NONE;
}

// getServerResult gives 2 for a transport failure, 1 when Data.status is the number 1, and 0
// otherwise, including an answer that is not JSON.
void IvraRESTClient::handleServerStatus(HttpRequestWorker* w)
{
    if (w->error_type != QNetworkReply::NoError) {
        emit getServerResult(2);
        qDebug() << "postserver fail";
        event = NONE;
        return;
    }
    const Answer answer = readAnswer(w->response);
    qDebug() << "Success" << answer.map.value("Success").toInt();
    const QJsonValue data = answer.object.value("Data");
    const QJsonValue status = data.toObject().value("status");
    // status must be a JSON number: a string "1" or true counts as closed.
    if (data.isObject() && status.isDouble() && status.toInt() == 1) {
        qDebug() << "status is:" << status.toInt() << "OPEN";
        emit getServerResult(1);
    } else {
        qDebug() << "CLOSE";
        emit getServerResult(0);
    }
    // Cleared after the signal: a status request from the result slot is refused as busy.
    event = NONE;
}

// The output is cleared first. In a list every element is appended, even with empty fields, and
// "&amp;" in the value is decoded: [{"guid":"a1","name":"A &amp; B"}] gives ("a1","A & B"). A
// single object is appended only when both fields are non-empty, with no decoding, and an invalid
// value appends nothing.
void IvraRESTClient::jsonToMap(QVariant qv, QString mapKey, QString mapValue, QList<QPair<QString, QString>>& qmap)
{
    qmap.clear();
    if (isList(qv)) {
        for (const QVariant& element : qv.toList()) {
            const QVariantMap m = element.toMap();
            qmap.append(qMakePair(m.value(mapKey).toString(), m.value(mapValue).toString().replace("&amp;", "&")));
        }
        return;
    }
    const QVariantMap m = qv.toMap();
    const QString first = m.value(mapKey).toString();
    const QString second = m.value(mapValue).toString();
    if (!first.isEmpty() && !second.isEmpty())
        qmap.append(qMakePair(first, second));
    else
        qDebug() << "qlist.isEmpty()";
}

// Anything but a list leaves the output empty. Missing keys give empty strings in a row.
void IvraRESTClient::jsonToList3(QVariant qv, QString key1, QString key2, QString key3, QList<QStringList>& qmap)
{
    qmap.clear();
    if (!isList(qv))
        return;
    for (const QVariant& element : qv.toList()) {
        const QVariantMap m = element.toMap();
        const QStringList row{m.value(key1).toString(), m.value(key2).toString(), m.value(key3).toString()};
        qDebug() << row; // the three fields taken, not the element: it may hold more than they do
        qmap.append(row);
    }
}

// A schedule whose value is not a list gets an empty list paired with its key.
void IvraRESTClient::jsonToRoomList(QVariant qv, QString mapKey, QString mapValue,
                                    QList<QPair<QString, QVariantList>>& qmap)
{
    qmap.clear();
    if (!isList(qv)) {
        qDebug() << "qlist.isEmpty()";
        return;
    }
    for (const QVariant& element : qv.toList()) {
        const QVariantMap m = element.toMap();
        qmap.append(qMakePair(m.value(mapKey).toString(), m.value(mapValue).toList()));
    }
}

// A value outside the encoders' bounds (a size of 700000000, a rate of 1e12, a quality of 1e300)
// is read as 0, as a value that is missing, so that the setting counts as unusable.
void IvraRESTClient::parseEncSetting(QMap<QString, QVariant> setting, EncSetting& encSetting)
{
    const QVariant fps = setting.value("fps");
    const double fpsNumber = fps.toDouble();
    // A JSON number arrives as a double and toInt rounds it, so the half-step bounds let a value
    // land in 1 to MaxEncFps: 29.6 becomes 30, and 0.4 becomes 0.
    encSetting.fps = fpsNumber >= 0.5 && fpsNumber < MaxEncFps + 0.5 ? fps.toInt() : 0;
    const double quality = setting.value("quality").toDouble();
    // Kept only to float precision.
    encSetting.quality = quality > 0.0 && quality <= MaxEncQuality ? double(float(quality)) : 0.0;
    // "1280X720" gives width 1280 and height 720. split never returns an empty list, so first and
    // last exist. With no "X", both are the same part, so "1280" sets width and height to 1280. A
    // lowercase "1280x720" fails toInt and gives 0 for both.
    const QStringList parts = setting.value("display").toString().split("X", Qt::KeepEmptyParts, Qt::CaseSensitive);
    auto dimension = [](const QString& part) {
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        return ok && value > 0 && value <= MaxEncDimension ? value : 0;
    };
    encSetting.width = dimension(parts.first());
    encSetting.height = dimension(parts.last());
    // Used only for the warning. It tells a present value outside the bounds from a missing one,
    // though both become 0: fps 1e12 warns, while a missing fps stays silent.
    const bool outOfRange = (fps.isValid() && fpsNumber != 0.0 && encSetting.fps == 0)
                         || (quality != 0.0 && encSetting.quality == 0.0)
                         || (encSetting.width == 0 && parts.first().toLongLong() != 0)
                         || (encSetting.height == 0 && parts.last().toLongLong() != 0);
    if (outOfRange)
        qWarning().noquote() << "setting out of range refused: fps" << fps.toString().left(40) << "quality"
                             << setting.value("quality").toString().left(40) << "display"
                             << setting.value("display").toString().left(80);
    qDebug().noquote() << "setting is " << settingText(encSetting);
}

void IvraRESTClient::getProjectVideoSettings(QVariant qv)
{
    allProjectSettings.clear();
    // A single project object, which is not a list, is wrapped as a one-element list.
    QVariantList elements = qv.toList();
    if (elements.isEmpty())
        elements << qv;
    for (const QVariant& element : elements) {
        const QVariantMap project = element.toMap();
        if (!project.contains("setting")) {
            // A project without a setting gets an entry marked unusable, keeping the entries in
            // step with the projects.
            allProjectSettings.append(qMakePair(false, QVector<EncSetting>{EncSetting(), EncSetting()}));
            continue;
        }
        const QVariantMap setting = project.value("setting").toMap();
        EncSetting stream;
        EncSetting record;
        parseEncSetting(setting.value("stream").toMap(), stream);
        parseEncSetting(setting.value("record").toMap(), record);
        // A setting with zero values would give the encoders no frame rate, size or bit rate.
        const bool usable = isUsableEncSetting(stream) && isUsableEncSetting(record);
        if (!usable)
            qWarning() << "project setting has zero values, the default setting applies to it";
        allProjectSettings.append(qMakePair(usable, QVector<EncSetting>{stream, record}));
    }
}

// Returns whether the width or height of either setting changes; fps and quality changes alone
// give false. With current stream and record at 1280x720, a project with stream 1280x720 and
// record 640x480 gives true. An index out of range or an unusable entry restores the login
// defaults.
bool IvraRESTClient::setProjectSettings(int num)
{
    bool changed = false;
    if (num >= 0 && num < allProjectSettings.size() && allProjectSettings.at(num).first) {
        const EncSetting stream = allProjectSettings.at(num).second.at(0);
        const EncSetting record = allProjectSettings.at(num).second.at(1);
        changed = record.height != recordEncSetting.height || record.width != recordEncSetting.width
               || stream.height != streamEncSetting.height || stream.width != streamEncSetting.width;
        recordEncSetting = record;
        streamEncSetting = stream;
    } else {
        qDebug() << "streamseting is not valid, use default value";
        changed = recordEncSetting.height != defaultRecordEncSetting.height
               || recordEncSetting.width != defaultRecordEncSetting.width
               || streamEncSetting.height != defaultStreamEncSetting.height
               || streamEncSetting.width != defaultStreamEncSetting.width;
        recordEncSetting = defaultRecordEncSetting;
        streamEncSetting = defaultStreamEncSetting;
    }
    return changed;
}
