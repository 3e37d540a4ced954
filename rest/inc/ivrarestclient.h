#pragma once

#include "encsetting.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

class HttpRequestWorker;

// Client of the exam-centre API: sign-in, server-group status, rooms and schedules of a project,
// the project list, push authorisation and the server's time. It keeps what the answers delivered
// and hands it out to the windows and pages. One request at a time: a request made while another is
// in flight sends nothing.
class IvraRESTClient : public QObject
{
    Q_OBJECT
public:
    enum Event
    {
        NONE = 0,
        POSTLOGIN = 1,
        POSTPARAM = 2,
        GETTESTROOM = 3,
        POSTRECORD = 4,
        GETSERVERTIME = 5,
        GETALLPROJECTBATCH = 6,
        GETPUSHAUTH = 7,
        GETPULLAUTH = 8,
        POSTSERVER = 9
    };
    Q_ENUM(Event)

    using PairList = QList<QPair<QString, QString>>;
    using ProjectSettings = QPair<bool, QVector<EncSetting>>; // valid flag, [stream, record]

    QString token; // session token of the sign-in answer
    QString key;   // session signing key of the sign-in answer
    QString pwurl; // password-change page (http or https only)

    explicit IvraRESTClient(QObject* parent = nullptr);
    ~IvraRESTClient() override;

    // Requests. Blocking ones have delivered their signal (and the accessors show the new data)
    // when they return true; false means another request was in flight and nothing was sent.
    bool postLogin(QString tenantName, QString centerCode, QString password);
    bool getServerStatus(QString api_url);
    bool getTestRoom(QString testCenterGUID, QString projectBatchGUID);
    bool getPushAuth(QString domain, QString appName, QString streamName);
    bool getAllProjectBatch();

    void setUrl(const QString& url);
    QString getUrl() const { return url; }
    void setDomain(const QString& domain);
    void setAppName(const QString& appName);
    QString getDomain() const;
    QString getAppName() const;
    bool getHasApiDefinedDomain() const { return hasApiDefinedDomain; }
    bool getAutoStream() const { return autoStream; }
    int getLoginResult() const { return loginResult; }
    QString getErrorCode() const { return errorCode; }
    qint64 getServerTime() const { return serverTime; }
    int getAuthRes() const { return authRes; }
    QString getAuthKeyString() const { return authKey; }
    PairList getTestCenter() const { return testCenter; }
    // Identifier of the first test centre, empty when the sign-in answer named none.
    QString getFirstTestCenterGuid() const;
    PairList getProjectBatch() const { return projectBatch; }
    PairList getVisualAngle() const { return visualAngle; }
    PairList getAllprojectBatchList() const { return allprojectBatch; }
    QList<QStringList> getTestRooms() const { return testRooms; }
    PairList getTestSession() const { return testSession; }
    PairList getTestSessionKey() const { return testSessionKey; }
    QList<QPair<QString, QVariantList>> getTestSessionRoomList() const { return testSessionRoomList; }
    EncSetting getRecordEncSetting() const { return recordEncSetting; }
    EncSetting getStreamEncSetting() const { return streamEncSetting; }

    // Makes project num's encoder settings the current ones (the sign-in defaults when it has no
    // usable ones); true when a picture size changed.
    bool setProjectSettings(int num);

    static void parseEncSetting(QMap<QString, QVariant> setting, EncSetting& encSetting);
    void getProjectVideoSettings(QVariant qv);

signals:
    void result(int code);                   // sign-in: 0 answered (see getLoginResult), 1 network error
    void getRoomResult(int code);            // 0 loaded, 1 refused or failed
    void getAllprojectBatchResult(int code); // 0 loaded, 1 refused or failed
    void getTimeResult(int code);            // 0 server time stored, 1 failed or not sent
    void getServerResult(int code);          // 1 open, 0 closed, 2 network error

public slots:
    void handleResult(HttpRequestWorker* worker);
    void syncServerTime(bool useHttps);
    void jsonToMap(QVariant qv, QString key, QString value, QList<QPair<QString, QString>>& qmap);
    void jsonToList3(QVariant qv, QString key1, QString key2, QString key3, QList<QStringList>& qmap);
    void jsonToRoomList(QVariant qv, QString key, QString value, QList<QPair<QString, QVariantList>>& qmap);

private:
    void handleLogin(HttpRequestWorker* worker);
    void handleTestRoom(HttpRequestWorker* worker);
    void handleServerTime(HttpRequestWorker* worker);
    void handleAllProjectBatch(HttpRequestWorker* worker);
    void handlePushAuth(HttpRequestWorker* worker);
    void handleServerStatus(HttpRequestWorker* worker);
    void send(const QString& url, const QString& method, bool sign, const PairList& vars, bool block,
              bool allowCertTimeErrors = false);

    QString url;
    int loginResult = -1;
    int testRoomResult = 0;
    qint64 serverTime = 0;
    QString authKey;
    PairList visualAngle;
    PairList testCenter;
    PairList projectBatch;
    PairList allprojectBatch;
    QList<ProjectSettings> allProjectSettings;
    PairList testSession;
    PairList testSessionKey;
    QList<QPair<QString, QVariantList>> testSessionRoomList;
    QString errorCode;
    QList<QStringList> testRooms;
    bool autoStream = false;
    HttpRequestWorker* worker = nullptr;
    Event event = NONE;
    EncSetting defaultRecordEncSetting;
    EncSetting defaultStreamEncSetting;
    EncSetting recordEncSetting;
    EncSetting streamEncSetting;
    int authRes = 1;
    QString domain;
    bool hasApiDefinedDomain = false;
    QString apiDefinedDomain;
    QString apiDefinedAppName;
    QString appName;
};
