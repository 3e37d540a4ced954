// Video-record poster: the video type, the signed "Video/Save" request as the exam-centre API
// checks it, and every kind of answer.

#include "apitestutil.h"
#include "childprocess.h"
#include "rtrestrecord.h"
#include "testhttpserver.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// The poster signs with it and the fake server checks with it; the request body must never contain
// it.
const QString Key = "RECORD-KEY-3";

RtRESTRecord::RecordInfo sampleItem()
{
    RtRESTRecord::RecordInfo item;
    item.projectBatchGUID = "P-1";
    // A field the request must leave out; the body check in postCarriesSignedRecord looks for this
    // exact text.
    item.testCenterGUID = "TC-SECRET-NOT-SENT";
    item.testRoomGUID = "R-1";
    item.testSession = "S-1";
    // Non-ASCII, to show that the name arrives unchanged.
    item.ossFileName = "第一考点-101-20261214.mp4";
    item.ossFilePath = "Ivra/test/TC-1/R-1";
    item.ossBaseURL = "https://oss.quorvex.invalid/";
    item.fileSizeKB = "2048";
    item.resolution = "1920X1080";
    item.duration = "3600";
    // Above 100000; together with an mp4 name, a real resolution and a nonzero duration, this
    // makes the type 1.
    item.videoStartTime = "1765699200";
    item.videoEndTime = "1765702800";
    item.visualAngleID = "0";
    // Goes out under the name CRC64.
    item.md5Sum = "0123456789abcdef0123456789abcdef";
    return item;
}

} // namespace

class TestRtRESTRecord : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void videoType_data();
    void videoType();
    void postCarriesSignedRecord();
    void answers_data();
    void answers();
    void postFromResultSlotIsRefused();
};

void TestRtRESTRecord::initTestCase()
{
    noProxy();
}

// The rows show these rules. "0x0" with a lower-case x means no resolution: an mp4 then gives 3
// with a positive duration and 2 without, and another suffix gives 10. With any other resolution,
// only an mp4 with a positive duration and a start above 100000 gives 1; everything else gives 99.
void TestRtRESTRecord::videoType_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<QString>("duration");
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("type");

    QTest::newRow("normal, upper-case suffix") << "a.MP4" << "1920X1080" << "10" << "100001" << 1;
    QTest::newRow("start exactly 100000") << "a.mp4" << "1920X1080" << "10" << "100000" << 99;
    QTest::newRow("broken") << "a.mp4" << "0x0" << "0" << "0" << 2;
    QTest::newRow("third-party mp4") << "a.mp4" << "0x0" << "12" << "1765699200" << 3;
    QTest::newRow("unknown") << "a.avi" << "0x0" << "0" << "1765699200" << 10;
    QTest::newRow("other suffix with resolution") << "a.avi" << "640X480" << "0" << "0" << 99;
    QTest::newRow("known resolution, no duration") << "a.mp4" << "640X480" << "0" << "1765699200" << 99;
    QTest::newRow("0X0 is a resolution (case-sensitive)") << "a.mp4" << "0X0" << "0" << "0" << 99;
    QTest::newRow("suffix after the last dot") << "a.mp4.bak" << "0x0" << "0" << "0" << 10;
    // A name without a dot is typed like an mp4 here, while "a.mp4.bak" is typed by its last
    // suffix.
    QTest::newRow("name without dot") << "mp4" << "0x0" << "0" << "0" << 2;
    // A duration that is not a positive number counts as none, so this row and the next both give
    // 2.
    QTest::newRow("duration not a number") << "a.mp4" << "0x0" << "abc" << "0" << 2;
    QTest::newRow("negative duration") << "a.mp4" << "0x0" << "-5" << "0" << 2;
}

void TestRtRESTRecord::videoType()
{
    QFETCH(QString, name);
    QFETCH(QString, resolution);
    QFETCH(QString, duration);
    QFETCH(QString, start);
    QFETCH(int, type);

    RtRESTRecord::RecordInfo item;
    item.ossFileName = name;
    item.resolution = resolution;
    item.duration = duration;
    item.videoStartTime = start;
    QCOMPARE(RtRESTRecord::videoType(item), type);
}

// The server answers Success 1 only when the checksum over the sent variables is valid for Key, so
// code 0 shows the request was signed correctly.
void TestRtRESTRecord::postCarriesSignedRecord()
{
    TestHttpServer server;
    QVERIFY(server.start());
    server.setHandler([](const TestHttpRequest& r) {
        return jsonAnswer(checksumValid(sentVars(r), Key) ? "{\"Success\":1}" : "{\"Success\":0}");
    });
    RtRESTRecord poster;
    poster.setUrl(server.baseUrl() + "/v2/");
    poster.token = "RECORD-TOKEN";
    poster.key = Key;
    QSignalSpy result(&poster, &RtRESTRecord::result);
    QVERIFY(poster.postVideoRecord(sampleItem()));
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.at(0).at(0).toInt(), 0);

    const TestHttpRequest r = server.requests().first();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.path, QString("/v2/Video/Save"));
    const VarList vars = sentVars(r);
    // Exact names and order: there is no test-centre field, and timestamp, token and checksum come
    // last.
    QCOMPARE(varNames(vars),
             (QStringList{"ProjectBatchGUID", "TestScheduleGUID", "TestRoomGUID", "VideoFileName", "VideoFilePath",
                          "VideoBaseURL", "VideoFileSizeKB", "VideoResolutions", "VideoDuration", "VideoStartTime",
                          "VideoEndTime", "VisualAngleID", "VideoType", "CRC64", "timestamp", "token", "checksum"}));
    QCOMPARE(varValue(vars, "VideoFileName"), QString("第一考点-101-20261214.mp4"));
    QCOMPARE(varValue(vars, "VideoBaseURL"), QString("https://oss.quorvex.invalid/"));
    // sampleItem is an mp4 at 1920X1080 with duration 3600 and a start above 100000, so its type
    // is 1.
    QCOMPARE(varValue(vars, "VideoType"), QString("1"));
    QCOMPARE(varValue(vars, "CRC64"), QString("0123456789abcdef0123456789abcdef"));
    // Neither the unsent test-centre value nor the key appears anywhere in the body.
    QVERIFY(!r.body.contains("TC-SECRET-NOT-SENT"));
    QVERIFY(!r.body.contains(Key.toUtf8()));
}

// Only a parsed Success of 1, as a number or as text, gives 0. Every other outcome gives 1, failed
// requests included, unlike the live-monitor client, which splits these into 1 and 2.
void TestRtRESTRecord::answers_data()
{
    QTest::addColumn<TestHttpResponse>("answer");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("code");

    TestHttpResponse reset;
    reset.closeWithoutAnswer = true;
    TestHttpResponse slow = jsonAnswer("{\"Success\":1}");
    slow.delayMs = 6500;
    TestHttpResponse truncated = jsonAnswer("{\"Success\":1}");
    truncated.truncate = true;

    QTest::newRow("Success 1") << jsonAnswer("{\"Success\":1}") << false << 0;
    QTest::newRow("Success as text") << jsonAnswer("{\"Success\":\"1\"}") << false << 0;
    QTest::newRow("Success 0") << jsonAnswer("{\"Success\":0}") << false << 1;
    QTest::newRow("empty body") << jsonAnswer("") << false << 1;
    QTest::newRow("malformed") << jsonAnswer("{\"Success\":1") << false << 1;
    QTest::newRow("HTML") << textAnswer("<html>Success</html>") << false << 1;
    QTest::newRow("500") << jsonAnswer("{\"Success\":1}", 500) << false << 1;
    QTest::newRow("reset") << reset << false << 1;
    QTest::newRow("truncated") << truncated << false << 1;
    QTest::newRow("answer after the limit") << slow << false << 1;
    QTest::newRow("connection refused") << TestHttpResponse() << true << 1;
}

void TestRtRESTRecord::answers()
{
    QFETCH(TestHttpResponse, answer);
    QFETCH(bool, refused);
    QFETCH(int, code);

    TestHttpServer server;
    QVERIFY(server.start());
    // Every request gets the same answer, the second post included.
    server.setHandler([answer](const TestHttpRequest&) { return answer; });
    RtRESTRecord poster;
    poster.setUrl(refused ? refusedBaseUrl() : server.baseUrl() + "/");
    poster.key = Key;
    QSignalSpy result(&poster, &RtRESTRecord::result);
    QVERIFY(poster.postVideoRecord(sampleItem()));
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.at(0).at(0).toInt(), code);
    // After any outcome the poster accepts a new post, so no row leaves it busy.
    QVERIFY(poster.postVideoRecord(sampleItem())); // may post again
}

// A post made from inside the result slot returns false and sends nothing, so the server sees only
// the first request.
void TestRtRESTRecord::postFromResultSlotIsRefused()
{
    TestHttpServer server;
    QVERIFY(server.start());
    server.setHandler([](const TestHttpRequest&) { return jsonAnswer("{\"Success\":1}"); });
    RtRESTRecord poster;
    poster.setUrl(server.baseUrl() + "/");
    bool again = true;
    connect(&poster, &RtRESTRecord::result, this, [&](int) { again = poster.postVideoRecord(sampleItem()); });
    QVERIFY(poster.postVideoRecord(sampleItem()));
    QVERIFY(!again);
    QCOMPARE(server.requestCount(), 1);
}

QUORVEX_TEST_MAIN(TestRtRESTRecord)
#include "tst_rtrestrecord.moc"
