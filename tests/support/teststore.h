#pragma once
// An object store for tests and benchmarks, speaking the store's multipart REST protocol over
// TestHttpServer on 127.0.0.1: initiate ("POST /bucket/key?uploads"), part
// ("PUT ...?partNumber=N&uploadId=U"), list parts ("GET ...?uploadId=U"), complete
// ("POST ...?uploadId=U" with the XML part list). Every request's V1 signature ("Authorization: OSS
// id:signature") is checked against the key pair set with setCredentials; a wrong one gets 403.
// Path-style addressing ("/bucket/key"), and virtual-host style when the Host header names
// "bucket.host". Parts are kept until completion, then joined into the object.
//
//   TestObjectStore store;
//   store.setCredentials("id", "secret");
//   QVERIFY(store.start());
//   ... "OssEndPoint0=" + store.endpoint() ...
//   store.failPart(3, 500);                 // knobs: each applies once unless said otherwise
//   QCOMPARE(store.object("bucket", "a/b.mp4"), fileBytes);
//
// Thread-safe: the server answers on its own thread.

#include "testhttpserver.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>

struct TestStoreRequest
{
    enum Kind { Initiate, Part, List, Complete, Other };
    Kind kind = Other;
    QByteArray verb;
    QString bucket;
    QString key;
    QByteArray uploadId;
    int partNumber = 0;
    qint64 bodySize = 0;
    int status = 0;          // the answer's status (0: connection dropped)
    bool signatureOk = false;
    bool virtualHost = false;
};

class TestObjectStore : public QObject
{
    Q_OBJECT
public:
    explicit TestObjectStore(bool https = false, QObject *parent = nullptr);
    ~TestObjectStore() override;

    void setCredentials(const QByteArray &keyId, const QByteArray &secret);
    bool start();
    void stop();
    QString endpoint() const; // "http(s)://127.0.0.1:<port>"
    QString caFile() const;
    TestHttpServer &server() { return m_server; }

    // Fault knobs.
    void failPart(int partNumber, int status, int times = 1);     // answer a part with this status
    void dropPart(int partNumber, int times = 1);                 // reset the connection, no answer
    void failComplete(int status, int times = 1);                 // answer a complete with this status
    void forgetUploads();                                         // every upload id becomes unknown (404 NoSuchUpload)
    void forgetUploadsAtPart(int partNumber);                     // the same, once, when this part arrives
    void setPartDelay(int ms, int fromPart = 1);                  // delay the answer of parts >= fromPart
    void setKeepData(bool keep);                                  // false: keep sizes only (benchmarks)
    void setCompleteDelay(int ms);                                // delay the answer of every complete
    // Every part list says it is truncated and moves its marker on by `step`, without end (0: off).
    void setEndlessPartList(int step);
    void setEndlessAnswer(TestStoreRequest::Kind kind);           // the next answer of this kind never ends
    void setAnswerSize(TestStoreRequest::Kind kind, int bytes);   // the next answer of this kind, padded with spaces

    // What arrived.
    QList<TestStoreRequest> log() const;
    void clearLog();
    QList<int> partsSent() const;        // part numbers of every part request, in order
    int count(TestStoreRequest::Kind kind) const;
    bool hasObject(const QString &bucket, const QString &key) const;
    QByteArray object(const QString &bucket, const QString &key) const;
    qint64 objectSize(const QString &bucket, const QString &key) const;
    int pendingUploads() const;

private:
    TestHttpResponse handle(const TestHttpRequest &r);

    struct Upload
    {
        QString bucket, key;
        QMap<int, QByteArray> data;
        QMap<int, QByteArray> etags;
        QMap<int, qint64> sizes;
    };

    TestHttpServer m_server;
    QByteArray m_keyId, m_secret;
    mutable QMutex m_mutex;
    QMap<QByteArray, Upload> m_uploads;
    QMap<QString, QByteArray> m_objects;
    QMap<QString, qint64> m_objectSizes;
    QList<TestStoreRequest> m_log;
    QMap<int, QPair<int, int>> m_failParts; // part -> (status, times)
    QMap<int, int> m_dropParts;             // part -> times
    int m_completeStatus = 0, m_completeTimes = 0;
    int m_delayMs = 0, m_delayFrom = 1;
    int m_completeDelayMs = 0;
    int m_endlessListStep = 0;
    int m_endlessKind = -1;
    int m_paddedKind = -1, m_paddedBytes = 0;
    int m_forgetAtPart = 0;
    bool m_keepData = true;
    int m_nextId = 1;
};
