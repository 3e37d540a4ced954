#pragma once

#include <QObject>
#include <QString>

class HttpRequestWorker;

// Posts the record of an uploaded video to the exam-centre API ("Video/Save").
class RtRESTRecord : public QObject
{
    Q_OBJECT
public:
    enum Event
    {
        NONE = 0,
        POSTRECORD = 1
    };
    Q_ENUM(Event)

    struct RecordInfo
    {
        QString projectBatchGUID;
        QString testCenterGUID; // not sent
        QString testRoomGUID;
        QString testSession;
        QString ossFileName;
        QString ossFilePath;
        QString ossBaseURL;
        QString fileSizeKB;
        QString resolution;
        QString duration;
        QString videoStartTime;
        QString videoEndTime;
        QString visualAngleID;
        QString md5Sum;
    };

    QString token; // session token
    QString key;   // session signing key

    explicit RtRESTRecord(QObject* parent = nullptr);

    void setUrl(const QString& value) { url = value; }
    QString getUrl() const { return url; }

    // Blocking: result has been emitted when this returns true; false while a post is in flight.
    bool postVideoRecord(RecordInfo item);

    // Class of a file from its facts: 1 normal, 2 broken, 3 other MP4, 10 unknown, 99 anything else.
    static int videoType(const RecordInfo& item);

signals:
    void result(int code); // 0 saved, 1 refused or network error

public slots:
    void handleResult(HttpRequestWorker* worker);

private:
    QString url;
    HttpRequestWorker* worker = nullptr;
    Event event = NONE;
};
