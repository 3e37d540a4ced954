// Exam-centre client against a local server that plays the exam-centre API: request shapes and
// signatures, answers and the data they leave behind, failures of every kind, the busy rule, the
// time request's certificate handling and log redaction.

#include "apitestutil.h"
#include "childprocess.h"
#include "httprequestworker.h"
#include "ivrarestclient.h"
#include "restdefaults.h"
#include "testcerts.h"
#include "testhttpserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

// Runs IvraRESTClient against FakeExamCentre, a TestHttpServer whose handler answers each path
// from a map the test fills and refuses any signed request whose checksum does not verify with
// SessionKey. Most cases call signIn first so the client holds a token and key, then change one
// path's answer with set() and make one client call. They check the result signal it emits, its
// getters and what the server recorded. Every call except syncServerTime has emitted its signal by
// the time it returns; the time answer arrives later and is awaited with QSignalSpy::wait.
// refusedBaseUrl, slow() and reset() give a closed port, a late answer and a dropped connection,
// and cleanup clears the CA file that the certificate case installs.
Q_DECLARE_METATYPE(EncSetting)

namespace {

// The sign-in answer hands these out as tokenSecret and tokenKey, and the fake server verifies
// every signed path with SessionKey, so a client holding any other key gets a bad-checksum
// refusal.
const QString SessionKey = "SESSION-KEY-77";
const QString SessionToken = "SESSION-TOKEN-55";

// Serialises without whitespace so the object can go straight into jsonAnswer as a body.
QByteArray json(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Builds one encoder setting in the answer's shape; display uses an upper-case X, the only
// separator the parseEncSetting rows accept.
QJsonObject encObject(int fps, double quality, const QString& display)
{
    return QJsonObject{{"fps", fps}, {"quality", quality}, {"display", display}};
}

// Full accepted sign-in: one test centre, two projects (only the first with its own settings),
// three visual angles, the session token and key, and the sign-in default settings.
QJsonObject signInAnswer()
{
    const QJsonObject projectA{{"guid", "PA-1"}, {"name", "Project A"},
                               {"setting", QJsonObject{{"stream", encObject(15, 0.05, "640X360")},
                                                       {"record", encObject(25, 0.7, "1920X1080")}}}};
    // The &amp; entity lets signInAnswerFillsSession check that stored names are entity-decoded,
    // here to "Project & B".
    const QJsonObject projectB{{"guid", "PB-2"}, {"name", "Project &amp; B"}};
    // Two angles share value 99, the first named hidden; signInAnswerFillsSession expects that one
    // removed and the later duplicate and value 0 kept.
    const QJsonObject data{
        {"TestCenter", QJsonArray{QJsonObject{{"guid", "TC-1"}, {"testCenterName", "第一考点"}}}},
        {"ProjectBatches", QJsonArray{projectA, projectB}},
        {"VisualAngles", QJsonArray{QJsonObject{{"value", "99"}, {"name", "hidden"}},
                                    QJsonObject{{"value", "0"}, {"name", "front"}},
                                    QJsonObject{{"value", "99"}, {"name", "kept"}}}},
        {"Token", QJsonObject{{"tokenKey", SessionToken}, {"tokenSecret", SessionKey}}},
        {"Setting", QJsonObject{{"pwurl", "https://pw.quorvex.invalid/change"},
                                {"stream", encObject(20, 0.04, "1280X720")},
                                {"record", encObject(25, 0.08, "1920X1080")}}}};
    // Success 1 marks the answer as accepted, and the payload is read from Data.
    return QJsonObject{{"Success", 1}, {"Data", data}};
}

// Two rooms and one schedule whose r list names both rooms by uid; the caller passes the Project
// object so each case picks the push fields, and the schedule name carries an entity that
// roomAnswers expects decoded.
QJsonObject roomAnswer(const QJsonObject& project)
{
    const QJsonObject data{
        {"Rooms", QJsonArray{QJsonObject{{"uid", "R-1"}, {"n", "101"}, {"a", "A楼"}},
                             QJsonObject{{"uid", "R-2"}, {"n", "102"}, {"a", "B楼"}}}},
        {"Schedules", QJsonArray{QJsonObject{{"uid", "S-1"}, {"n", "2026-12-14 08:00 语文 &amp; 数学"},
                                             {"id", "11"}, {"r", QJsonArray{"R-1", "R-2"}}}}},
        {"Project", project}};
    return QJsonObject{{"Success", 1}, {"Data", data}};
}

// A server playing the exam-centre API: answers per path from `answers` (the default when a path
// has none) and checks the signature of the signed paths with the session key.
struct FakeExamCentre
{
    // Answers through the handler installed in the constructor; its requests() record is what the
    // cases count and inspect.
    TestHttpServer server;
    // Keyed by the full request path including /v2/, as answer() looks it up.
    QMap<QString, TestHttpResponse> answers;
    // Guards answers and badSignatures, which set() on the test side and answer() inside the
    // handler both touch.
    QMutex mutex;
    // One "path: reason" entry per signed request that failed the checksum; requestShapes expects
    // none.
    QStringList badSignatures;

    // https true makes the server serve TLS, which only the certificate case asks for.
    explicit FakeExamCentre(bool https = false) : server(https)
    {
        server.setHandler([this](const TestHttpRequest& r) { return answer(r); });
    }

    // The client is pointed here, so a client path such as TestCenter/Login arrives as
    // /v2/TestCenter/Login.
    QString base() const { return server.baseUrl() + "/v2/"; }

    void set(const QString& path, const TestHttpResponse& a)
    {
        QMutexLocker lock(&mutex);
        answers[path] = a;
    }

    // Checks the signature before looking up the answer, so a badly signed request gets the
    // Success 0 refusal whatever was set for its path.
    TestHttpResponse answer(const TestHttpRequest& r)
    {
        // Only these four paths are checked; sign-in, server time and server status are sent
        // without timestamp, token and checksum.
        static const QStringList signedPaths{"/v2/TestCenter/GetTestRoom2", "/v2/Video/Auth", "/v2/GetProjectBatch",
                                             "/v2/Video/Save"};
        QMutexLocker lock(&mutex);
        QString why;
        if (signedPaths.contains(r.path) && !checksumValid(sentVars(r), SessionKey, &why)) {
            badSignatures << r.path + ": " + why;
            return jsonAnswer(json(QJsonObject{{"Success", 0}, {"Infomation", QJsonObject{{"text", "bad checksum"}}}}));
        }
        // A path nobody set answers Success 1 with an empty Data object.
        return answers.value(r.path, jsonAnswer("{\"Success\":1,\"Data\":{}}"));
    }
};

// A 6500 ms delay, used by the rows named "answer after the limit": each expects the same outcome
// as a network failure, and projectList expects the error text to name ServerTimeout.
TestHttpResponse slow()
{
    TestHttpResponse a = jsonAnswer("{\"Success\":1}");
    a.delayMs = 6500;
    return a;
}

// Closes the connection without sending any response, which every case using it expects to be
// treated as a network failure.
TestHttpResponse reset()
{
    TestHttpResponse a;
    a.closeWithoutAnswer = true;
    return a;
}

// QVERIFY and QCOMPARE only return from this helper, so a failed sign-in is recorded as a failure
// while the calling case carries on.
void signIn(IvraRESTClient& client, FakeExamCentre& api)
{
    api.set("/v2/TestCenter/Login", jsonAnswer(json(signInAnswer())));
    client.setUrl(api.base());
    QVERIFY(client.postLogin("tenant", "center", "pw"));
    // 1 marks an accepted sign-in; -1 is the value before any answer and after transport failures,
    // while a refusal stores 0 or the Success value.
    QCOMPARE(client.getLoginResult(), 1);
}

} // namespace

// Each slot is one Qt Test case; a slot ending in _data fills the rows that the slot of the same
// name fetches.
class TestIvraRESTClient : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void stateBeforeSignIn();
    void requestShapes_data();
    void requestShapes();
    void signInAnswerFillsSession();
    void signInFailures_data();
    void signInFailures();
    void signInEdgeShapes();
    void identifiersFromServerAreChecked();
    void parseEncSetting_data();
    void parseEncSetting();
    void outOfRangeSettingsNeverApply();
    void zeroSettingsNeverApply();
    void setProjectSettings_data();
    void setProjectSettings();
    void roomAnswers_data();
    void roomAnswers();
    void roomFailuresKeepOldData_data();
    void roomFailuresKeepOldData();
    void projectList_data();
    void projectList();
    void pushAuth_data();
    void pushAuth();
    void serverStatus_data();
    void serverStatus();
    void statusRequestFromResultSlotIsRefused();
    void serverTime_data();
    void serverTime();
    void timeRetryToleratesOnlyValidityPeriod_data();
    void timeRetryToleratesOnlyValidityPeriod();
    void busyRequestsSendNothing();
    void builtInHostsFailWithoutLookup();
    void secretsNeverLogged();
    void answerSecretsMasked_data();
    void answerSecretsMasked();
    void sessionSecretsMaskedWhole();
};

void TestIvraRESTClient::initTestCase()
{
    noProxy();
}

// Runs after every case, so a CA file trusted by the certificate case does not carry over to later
// cases.
void TestIvraRESTClient::cleanup()
{
    HttpRequestWorker::setExtraCaFile(QString());
}

// Before any answer the client offers seven built-in visual angles keyed "0" to "6", login result
// -1, push authorisation result 1 and usable encoder settings.
void TestIvraRESTClient::stateBeforeSignIn()
{
    IvraRESTClient client;
    const auto angles = client.getVisualAngle();
    QCOMPARE(angles.size(), 7);
    for (int i = 0; i < 7; ++i)
        QCOMPARE(angles.at(i).first, QString::number(i));
    QCOMPARE(angles.at(0).second, QString("正前视角"));
    QCOMPARE(angles.at(6).second, QString("中心视角"));
    QCOMPARE(client.getLoginResult(), -1);
    QCOMPARE(client.getAuthRes(), 1);
    QVERIFY(client.getFirstTestCenterGuid().isEmpty());
    QVERIFY(isUsableEncSetting(client.getRecordEncSetting()));
    QVERIFY(isUsableEncSetting(client.getStreamEncSetting()));
    // The push domain starts at RestDefaults::PushDomain and the application name at "nvr".
    QCOMPARE(client.getDomain(), QString(RestDefaults::PushDomain));
    QCOMPARE(client.getAppName(), QString("nvr"));
    // A reserved .invalid name means an unconfigured client cannot reach a real host;
    // builtInHostsFailWithoutLookup shows its requests fail at once.
    QVERIFY(client.getDomain().endsWith(".invalid"));
}

// Each row gives the call, its HTTP method, the path the server must see and the variable names in
// order; signed calls end with timestamp, token and checksum after their own fields.
void TestIvraRESTClient::requestShapes_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("isSigned");

    const QStringList sig{"timestamp", "token", "checksum"};
    QTest::newRow("sign-in") << "login" << QByteArray("POST") << "/v2/TestCenter/Login"
                             << QStringList{"TenantName", "CenterCode", "Password"} << false;
    // The status request goes to the URL passed in, not under /v2/, and carries no variables.
    QTest::newRow("server status") << "status" << QByteArray("GET") << "/other/server-status" << QStringList() << false;
    QTest::newRow("rooms") << "room" << QByteArray("GET") << "/v2/TestCenter/GetTestRoom2"
                           << QStringList{"ProjectBatchGUID"} + sig << true;
    QTest::newRow("push authorisation") << "auth" << QByteArray("POST") << "/v2/Video/Auth"
                                        << QStringList{"Domain", "AppName", "StreamName"} + sig << true;
    QTest::newRow("project list") << "projects" << QByteArray("GET") << "/v2/GetProjectBatch" << sig << true;
    QTest::newRow("server time") << "time" << QByteArray("GET") << "/v2/GetTime" << QStringList() << false;
}

// Signs in first so signed calls have a token, then clears the server's record so that only the
// request under test is counted.
void TestIvraRESTClient::requestShapes()
{
    QFETCH(QString, op);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QStringList, names);
    QFETCH(bool, isSigned);

    FakeExamCentre api;
    QVERIFY(api.server.start());
    IvraRESTClient client;
    signIn(client, api);
    api.server.clearRequests();

    // Set up before the call because the time answer comes on the event loop; the other calls have
    // emitted their signals when they return.
    QSignalSpy time(&client, &IvraRESTClient::getTimeResult);
    if (op == "login")
        QVERIFY(client.postLogin("tenant", "center", "pw"));
    else if (op == "status")
        QVERIFY(client.getServerStatus(api.server.baseUrl() + "/other/"));
    else if (op == "room")
        QVERIFY(client.getTestRoom("TC-1", "PA-1"));
    else if (op == "auth")
        QVERIFY(client.getPushAuth("live.quorvex.invalid", "nvr", "R-1_11_0"));
    else if (op == "projects")
        QVERIFY(client.getAllProjectBatch());
    else if (op == "time") {
        // Any single GetTime request is enough here; the flag is examined in
        // timeRetryToleratesOnlyValidityPeriod.
        client.syncServerTime(true);
        QVERIFY(time.wait(10000));
    }

    // Exactly one request, so no call sends twice or sends an extra request first.
    QCOMPARE(api.server.requestCount(), 1);
    const TestHttpRequest r = api.server.requests().first();
    QCOMPARE(r.method, method);
    QCOMPARE(r.path, path);
    const VarList vars = sentVars(r);
    // Compared as an ordered list: a reordered, missing or extra field fails.
    QCOMPARE(varNames(vars), names);
    // A signed request must pass the server's checksum check and carry the token from the sign-in
    // answer.
    if (isSigned) {
        QVERIFY(api.badSignatures.isEmpty());
        QCOMPARE(varValue(vars, "token"), SessionToken);
    }
    if (op == "room")
        QCOMPARE(varValue(vars, "ProjectBatchGUID"), QString("PA-1"));
}

// result carries 0 once an accepted sign-in has been stored.
void TestIvraRESTClient::signInAnswerFillsSession()
{
    FakeExamCentre api;
    QVERIFY(api.server.start());
    IvraRESTClient client;
    QSignalSpy result(&client, &IvraRESTClient::result);
    signIn(client, api);
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.at(0).at(0).toInt(), 0);

    // token, key and pwurl are read as public members straight from the client.
    QCOMPARE(client.token, SessionToken);
    QCOMPARE(client.key, SessionKey);
    QCOMPARE(client.pwurl, QString("https://pw.quorvex.invalid/change"));
    QCOMPARE(client.getTestCenter(), (VarList{{"TC-1", "第一考点"}}));
    QCOMPARE(client.getFirstTestCenterGuid(), QString("TC-1"));
    // Names come back entity-decoded, "Project &amp; B" becoming "Project & B".
    QCOMPARE(client.getProjectBatch(), (VarList{{"PA-1", "Project A"}, {"PB-2", "Project & B"}}));
    // Only the first "99" goes.
    QCOMPARE(client.getVisualAngle(), (VarList{{"0", "front"}, {"99", "kept"}}));
    const EncSetting stream = client.getStreamEncSetting();
    const EncSetting record = client.getRecordEncSetting();
    QCOMPARE(stream.width, 1280);
    QCOMPARE(stream.height, 720);
    QCOMPARE(stream.fps, 20);
    QCOMPARE(record.width, 1920);
    QCOMPARE(record.fps, 25);
    // Expected as double(0.08f): quality goes through float, so 0.08 compared as a double would
    // not match.
    QCOMPARE(record.quality, double(0.08f));

    // Project A has its own setting; project B none: the sign-in defaults apply.
    QVERIFY(client.setProjectSettings(0));
    // Project A's own record quality 0.7 and stream width 640 replace the sign-in defaults.
    QCOMPARE(client.getRecordEncSetting().quality, double(0.7f));
    QCOMPARE(client.getStreamEncSetting().width, 640);
    // Project B has no setting, so both settings return to the sign-in values saved above,
    // compared whole with EncSetting's ==.
    QVERIFY(client.setProjectSettings(1));
    QCOMPARE(client.getRecordEncSetting(), record);
    QCOMPARE(client.getStreamEncSetting(), stream);
}

// refused points the client at a closed port; signal is the value result carries; loginResult and
// errorCode are what the client holds afterwards.
void TestIvraRESTClient::signInFailures_data()
{
    QTest::addColumn<TestHttpResponse>("answer");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("loginResult");
    QTest::addColumn<QString>("errorCode");

    // Success 0 with an Infomation code and text; codes 10101 to 10103 map to the client's own
    // texts, and any other code shows the server's text.
    auto refusal = [](int code, const char* text) {
        return jsonAnswer(json(QJsonObject{{"Success", 0},
                                           {"Infomation", QJsonObject{{"code", code}, {"text", text}}}}));
    };
    const QString network = "网络错误: 请连接网络";
    const QString generic = "服务器发生错误，请重试或关闭程序后再试。";
    QTest::newRow("tenant invalid") << refusal(10101, "x") << false << 0 << 0 << "租户名无效";
    QTest::newRow("centre code invalid") << refusal(10102, "x") << false << 0 << 0 << "考点编号无效";
    QTest::newRow("wrong password") << refusal(10103, "x") << false << 0 << 0 << "考点密码不正确";
    QTest::newRow("other code keeps the server's text") << refusal(500, "停用") << false << 0 << 0 << "停用";
    // Success 2 with no Infomation: the login result takes the Success value 2 and the shown error
    // is the generic server text.
    QTest::newRow("refusal without text") << jsonAnswer("{\"Success\":2}") << false << 0 << 2 << generic;
    // Unparseable or non-JSON bodies count as server answers: signal 0 and login result 0 as for a
    // refusal, not the network failure path.
    QTest::newRow("malformed JSON") << jsonAnswer("{\"Success\":1,") << false << 0 << 0 << generic;
    QTest::newRow("HTML instead of JSON") << textAnswer("<html><body>gateway</body></html>") << false << 0 << 0
                                          << generic;
    // HTTP 500, a reset, a late answer and a refused connection all give signal 1, login result -1
    // and the network text.
    QTest::newRow("500") << textAnswer("oops", 500) << false << 1 << -1 << network;
    QTest::newRow("connection reset") << reset() << false << 1 << -1 << network;
    QTest::newRow("answer after the limit") << slow() << false << 1 << -1 << network;
    // The empty response is never sent: refused makes the client go to refusedBaseUrl instead.
    QTest::newRow("connection refused") << TestHttpResponse() << true << 1 << -1 << network;
}

// A failed sign-in keeps what an earlier sign-in delivered and never leaves the client busy.
void TestIvraRESTClient::signInFailures()
{
    QFETCH(TestHttpResponse, answer);
    QFETCH(bool, refused);
    QFETCH(int, signal);
    QFETCH(int, loginResult);
    QFETCH(QString, errorCode);

    FakeExamCentre api;
    QVERIFY(api.server.start());
    IvraRESTClient client;
    signIn(client, api);

    // Signing in before changing the answer leaves a session in place, so the case can check that
    // a failure keeps it.
    api.set("/v2/TestCenter/Login", answer);
    if (refused)
        client.setUrl(refusedBaseUrl());
    QSignalSpy result(&client, &IvraRESTClient::result);
    QVERIFY(client.postLogin("tenant", "center", "wrong"));
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.at(0).at(0).toInt(), signal);
    QCOMPARE(client.getLoginResult(), loginResult);
    QCOMPARE(client.getErrorCode(), errorCode);
    // The token, the first test centre and both projects from the earlier sign-in survive every
    // kind of failure.
    QCOMPARE(client.token, SessionToken);
    QCOMPARE(client.getFirstTestCenterGuid(), QString("TC-1"));
    QCOMPARE(client.getProjectBatch().size(), 2);

    // A correct sign-in right after the failure succeeds, which shows the client was not left
    // busy.
    client.setUrl(api.base());
    api.set("/v2/TestCenter/Login", jsonAnswer(json(signInAnswer())));
    QVERIFY(client.postLogin("tenant", "center", "pw"));
    QCOMPARE(client.getLoginResult(), 1);
}

// A sign-in answer may carry TestCenter as a single object; missing VisualAngles and
// ProjectBatches leave those lists empty, replacing the seven built-in angles.
void TestIvraRESTClient::signInEdgeShapes()
{
    FakeExamCentre api;
    QVERIFY(api.server.start());
    IvraRESTClient client;
    client.setUrl(api.base());

    // One centre as a single object; no test centre at all; no settings.
    QJsonObject data{{"TestCenter", QJsonObject{{"guid", "TC-9"}, {"testCenterName", "单个考点"}}},
                     {"Token", QJsonObject{{"tokenKey", "t"}, {"tokenSecret", "k"}}}};
    api.set("/v2/TestCenter/Login", jsonAnswer(json(QJsonObject{{"Success", 1}, {"Data", data}})));
    QVERIFY(client.postLogin("a", "b", "c"));
    QCOMPARE(client.getTestCenter(), (VarList{{"TC-9", "单个考点"}}));
    QVERIFY(client.getVisualAngle().isEmpty());
    QVERIFY(client.getProjectBatch().isEmpty());
    // No project: the one (invalid) settings entry takes the default branch.
    QVERIFY(!client.setProjectSettings(0));
    // The answer has no Setting, so the record setting in force is RestDefaults::EncoderSetting.
    QCOMPARE(client.getRecordEncSetting(), RestDefaults::EncoderSetting);

    // An empty guid drops the only centre, leaving no centre and no first guid.
    data["TestCenter"] = QJsonObject{{"guid", ""}, {"testCenterName", "无编号"}};
    api.set("/v2/TestCenter/Login", jsonAnswer(json(QJsonObject{{"Success", 1}, {"Data", data}})));
    QVERIFY(client.postLogin("a", "b", "c"));
    QVERIFY(client.getTestCenter().isEmpty());
    QVERIFY(client.getFirstTestCenterGuid().isEmpty());

    // A password page that is no web address is not kept.
    data["Setting"] = QJsonObject{{"pwurl", "file:///etc/passwd"}};
    api.set("/v2/TestCenter/Login", jsonAnswer(json(QJsonObject{{"Success", 1}, {"Data", data}})));
    QVERIFY(client.postLogin("a", "b", "c"));
    // A file: scheme value leaves pwurl empty instead of replacing it with the rejected text.
    QVERIFY(client.pwurl.isEmpty());
}

// Identifiers end up in object keys, file names and push URLs: an element whose identifier holds
// other characters is dropped, and the project settings stay aligned with the projects.
void TestIvraRESTClient::identifiersFromServerAreChecked()
{
    FakeExamCentre api;
    QVERIFY(api.server.start());
    IvraRESTClient client;
    client.setUrl(api.base());

    // A guid that looks like a path; its project must be dropped along with its settings.
    const QJsonObject bad{{"guid", "../../etc"}, {"name", "bad"},
                          {"setting", QJsonObject{{"stream", encObject(5, 0.1, "320X240")},
                                                  {"record", encObject(5, 0.1, "320X240")}}}};
    // Braces and hyphens are allowed in a guid, so this project is kept at index 0.
    const QJsonObject good{{"guid", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"}, {"name", "good"},
                           {"setting", QJsonObject{{"stream", encObject(10, 0.2, "800X600")},
                                                   {"record", encObject(12, 0.3, "1024X768")}}}};
    // A slash and a trailing newline are refused in centre guids; only the underscore one, TC_2,
    // stays.
    QJsonObject data{{"TestCenter", QJsonArray{QJsonObject{{"guid", "a/b"}, {"testCenterName", "x"}},
                                                QJsonObject{{"guid", "TC-1\n"}, {"testCenterName", "lf"}},
                                                QJsonObject{{"guid", "TC_2"}, {"testCenterName", "y"}}}},
                     {"ProjectBatches", QJsonArray{bad, good}},
                     {"VisualAngles", QJsonArray{QJsonObject{{"value", "1 2"}, {"name", "x"}},
                                                 QJsonObject{{"value", "3"}, {"name", "y"}}}}};
    api.set("/v2/TestCenter/Login", jsonAnswer(json(QJsonObject{{"Success", 1}, {"Data", data}})));
    QVERIFY(client.postLogin("a", "b", "c"));
    QCOMPARE(client.getTestCenter(), (VarList{{"TC_2", "y"}}));
    QCOMPARE(client.getProjectBatch(), (VarList{{"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", "good"}}));
    QCOMPARE(client.getVisualAngle(), (VarList{{"3", "y"}}));
    // Index 0 is the good project after bad was dropped, so widths 1024 and 800 apply, not bad's
    // 320.
    QVERIFY(client.setProjectSettings(0));
    QCOMPARE(client.getRecordEncSetting().width, 1024);
    QCOMPARE(client.getStreamEncSetting().width, 800);

    // Set by hand instead of signing in again, because this answer had no Token; the server
    // verifies the checksum with SessionKey only, so the token value "t" does not matter.
    client.token = "t";
    client.key = SessionKey;
    QJsonObject rooms = roomAnswer(QJsonObject{});
    QJsonObject roomData = rooms["Data"].toObject();
    // A query character and a trailing newline are refused in room uids; only R-3 is kept.
    roomData["Rooms"] = QJsonArray{QJsonObject{{"uid", "R?x=1"}, {"n", "1"}, {"a", "a"}},
                                   QJsonObject{{"uid", "R-2\n"}, {"n", "2"}, {"a", "b"}},
                                   QJsonObject{{"uid", "R-3"}, {"n", "3"}, {"a", "c"}}};
    // An id holding # drops schedule S-1 from the names, the keys and the room list alike.
    roomData["Schedules"] = QJsonArray{QJsonObject{{"uid", "S-1"}, {"n", "n"}, {"id", "1#2"}, {"r", QJsonArray()}},
                                       QJsonObject{{"uid", "S-2"}, {"n", "m"}, {"id", "22"}, {"r", QJsonArray()}}};
    rooms["Data"] = roomData;
    api.set("/v2/TestCenter/GetTestRoom2", jsonAnswer(json(rooms)));
    QVERIFY(client.getTestRoom("TC_2", "P"));
    QCOMPARE(client.getTestRooms(), (QList<QStringList>{{"R-3", "3", "c"}}));
    QCOMPARE(client.getTestSession(), (VarList{{"S-2", "m"}}));
    QCOMPARE(client.getTestSessionKey(), (VarList{{"S-2", "22"}}));
    QCOMPARE(client.getTestSessionRoomList().size(), 1);
}

// EncSetting fields are fps, quality, width, height; display is split on X, width taken from the
// first part and height from the last, each side read and bounded on its own.
void TestIvraRESTClient::parseEncSetting_data()
{
    QTest::addColumn<QVariantMap>("setting");
    QTest::addColumn<EncSetting>("expected");

    QTest::newRow("full") << QVariantMap{{"fps", 25}, {"quality", 0.7}, {"display", "1920X1080"}}
                          << EncSetting{25, double(0.7f), 1920, 1080};
    // A lower-case x gives one part that is not a number, so width and height read 0 while fps and
    // quality still read.
    QTest::newRow("lower-case x") << QVariantMap{{"fps", 25}, {"quality", 0.1}, {"display", "1920x1080"}}
                                  << EncSetting{25, double(0.1f), 0, 0};
    // An empty first part reads as width 0 and the height still reads 1080.
    QTest::newRow("width missing") << QVariantMap{{"display", "X1080"}} << EncSetting{0, 0.0, 0, 1080};
    // "1280X720X3" splits into three parts: width 1280 from the first, height 3 from the last, and
    // 720 is ignored.
    QTest::newRow("three parts: first and last") << QVariantMap{{"display", "1280X720X3"}}
                                                 << EncSetting{0, 0.0, 1280, 3};
    // With no X the single part is both first and last, so 640 becomes both width and height.
    QTest::newRow("no X") << QVariantMap{{"display", "640"}} << EncSetting{0, 0.0, 640, 640};
    // Missing keys set 0 rather than leaving the previous value, as the all-ones start in
    // parseEncSetting shows.
    QTest::newRow("empty") << QVariantMap{} << EncSetting{0, 0.0, 0, 0};
    // fps given as the text "15" still reads 15; a display with no number gives 0 for both sides.
    QTest::newRow("fps as text") << QVariantMap{{"fps", "15"}, {"display", "garbage"}} << EncSetting{15, 0.0, 0, 0};
    // Out of the encoders' bounds: read as 0, as if missing (the bit rate of 700000000X700000000
    // would overflow).
    QTest::newRow("huge size") << QVariantMap{{"fps", 25}, {"quality", 0.7}, {"display", "700000000X700000000"}}
                               << EncSetting{25, double(0.7f), 0, 0};
    // 8192 per side and quality 1.0 are accepted, so both bounds are inclusive.
    QTest::newRow("largest size") << QVariantMap{{"fps", 25}, {"quality", 1.0}, {"display", "8192X8192"}}
                                  << EncSetting{25, 1.0, 8192, 8192};
    // 8193 refuses the width only; height 4320 stands because each side is checked alone.
    QTest::newRow("one over the largest") << QVariantMap{{"display", "8193X4320"}} << EncSetting{0, 0.0, 0, 4320};
    QTest::newRow("negative size") << QVariantMap{{"display", "-640X480"}} << EncSetting{0, 0.0, 0, 480};
    // 4294967326 is 2^32 + 30, which a 32-bit truncation would turn into 30; the value is refused
    // and reads 0 instead.
    QTest::newRow("fps wraps in 32 bits") << QVariantMap{{"fps", 4294967326.0}} << EncSetting{0, 0.0, 0, 0};
    // An fps of 241, a negative fps, and quality above 1, huge or negative all read 0, as if the
    // key were missing.
    QTest::newRow("fps too high") << QVariantMap{{"fps", 241}} << EncSetting{0, 0.0, 0, 0};
    QTest::newRow("fps negative") << QVariantMap{{"fps", -25}} << EncSetting{0, 0.0, 0, 0};
    QTest::newRow("quality huge") << QVariantMap{{"quality", 1e300}} << EncSetting{0, 0.0, 0, 0};
    QTest::newRow("quality above 1") << QVariantMap{{"quality", 1.5}} << EncSetting{0, 0.0, 0, 0};
    QTest::newRow("quality negative") << QVariantMap{{"quality", -0.5}} << EncSetting{0, 0.0, 0, 0};
}

// parsed starts at 1, 1.0, 1, 1 so any field the parse skipped would stay 1 and fail the expected
// zeros.
void TestIvraRESTClient::parseEncSetting()
{
    QFETCH(QVariantMap, setting);
    QFETCH(EncSetting, expected);
    EncSetting parsed{1, 1.0, 1, 1};
    IvraRESTClient::parseEncSetting(setting, parsed);
    QCOMPARE(parsed.fps, expected.fps);
    QCOMPARE(parsed.quality, expected.quality);
    QCOMPARE(parsed.width, expected.width);
    QCOMPARE(parsed.height, expected.height);
}

// Zero frame rate, quality or size from the server never becomes the setting in force.
void TestIvraRESTClient::zeroSettingsNeverApply()
{
    FakeExamCentre api;
    QVERIFY(api.server.start());
    IvraRESTClient client;
    client.setUrl(api.base());
    const QJsonObject project{{"guid", "P-0"}, {"name", "zero"},
                              {"setting", QJsonObject{{"stream", encObject(0, 0.05, "640X480")},
                                                      {"record", encObject(25, 0.0, "1920x1080")}}}};
    const QJsonObject data{{"ProjectBatches", QJsonArray{project}},
                           {"Setting", QJsonObject{{"stream", encObject(0, 0, "")}, {"record", QJsonObject{}}}}};
    api.set("/v2/TestCenter/Login", jsonAnswer(json(QJsonObject{{"Success", 1}, {"Data", data}})));
    QVERIFY(client.postLogin("a", "b", "c"));
    // With unusable sign-in values, RestDefaults::EncoderSetting stays in force for both.
    QCOMPARE(client.getRecordEncSetting(), RestDefaults::EncoderSetting);
    QCOMPARE(client.getStreamEncSetting(), RestDefaults::EncoderSetting);
    // Return value ignored; what matters is that the setting in force stays usable.
    client.setProjectSettings(0);
    QVERIFY(isUsableEncSetting(client.getRecordEncSetting()));
    QVERIFY(isUsableEncSetting(client.getStreamEncSetting()));
}

// Sizes and rates beyond the encoders' bounds are refused as the answer is read: neither the
// sign-in default nor a project's setting takes them.
void TestIvraRESTClient::outOfRangeSettingsNeverApply()
{
    FakeExamCentre api;
    QVERIFY(api.server.start());
    IvraRESTClient client;
    client.setUrl(api.base());
    const QJsonObject huge{{"fps", 25}, {"quality", 0.7}, {"display", "700000000X700000000"}};
    // 1e12 frames per second, far over the frame rate bound.
    const QJsonObject fast{{"fps", 1e12}, {"quality", 0.7}, {"display", "1280X720"}};
    const QJsonObject project{{"guid", "P-0"}, {"name", "huge"},
                              {"setting", QJsonObject{{"stream", encObject(15, 0.05, "640X360")}, {"record", huge}}}};
    const QJsonObject data{{"ProjectBatches", QJsonArray{project}},
                           {"Setting", QJsonObject{{"stream", fast}, {"record", huge}}}};
    api.set("/v2/TestCenter/Login", jsonAnswer(json(QJsonObject{{"Success", 1}, {"Data", data}})));
    QVERIFY(client.postLogin("a", "b", "c"));
    // Both the huge record size and the fast stream are refused when read, so the built-in
    // defaults stay.
    QCOMPARE(client.getRecordEncSetting(), RestDefaults::EncoderSetting);
    QCOMPARE(client.getStreamEncSetting(), RestDefaults::EncoderSetting);
    QVERIFY(!client.setProjectSettings(0)); // not usable: the defaults stay
    QCOMPARE(client.getRecordEncSetting(), RestDefaults::EncoderSetting);
}

void TestIvraRESTClient::setProjectSettings_data()
{
    // changed is the expected return value of the second call; recordWidth and streamWidth are the
    // widths in force after it.
    QTest::addColumn<int>("first");  // project chosen before (-1: none)
    QTest::addColumn<int>("num");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<int>("recordWidth");
    QTest::addColumn<int>("streamWidth");

    // Projects: 0 = record 1920x1080 / stream 640x360; 1 = same sizes, other fps and quality;
    // 2 = no setting; 3 = record as the defaults, stream 1280x720 wide 960 (only the stream width
    // differs from the defaults); sign-in defaults: record 1920x1080, stream 1280x720.
    QTest::newRow("size change") << -1 << 0 << true << 1920 << 640;
    // Project 1 after 0 has the same sizes with other fps and quality, and the call returns false,
    // so the return reports size changes only.
    QTest::newRow("fps and quality only") << 0 << 1 << false << 1920 << 640;
    QTest::newRow("project without setting: defaults") << 0 << 2 << true << 1920 << 1280;
    // Index -1 and index 4, one past the last of four projects, both fall back to the sign-in
    // defaults.
    QTest::newRow("index -1: defaults") << 0 << -1 << true << 1920 << 1280;
    QTest::newRow("index past the end: defaults") << 0 << 4 << true << 1920 << 1280;
    // The defaults are already in force from project 2, so choosing project 2 again reports no
    // change.
    QTest::newRow("defaults again: no change") << 2 << 2 << false << 1920 << 1280;
    // Project 3's stream is 960 wide against 1280 in the defaults, so returning to them is a width
    // change and returns true.
    QTest::newRow("back to defaults after a stream width change") << 3 << 2 << true << 1920 << 1280;
}

// The first call only sets up the earlier choice; its return value is not checked.
void TestIvraRESTClient::setProjectSettings()
{
    QFETCH(int, first);
    QFETCH(int, num);
    QFETCH(bool, changed);
    QFETCH(int, recordWidth);
    QFETCH(int, streamWidth);

    FakeExamCentre api;
    QVERIFY(api.server.start());
    IvraRESTClient client;
    client.setUrl(api.base());
    // Builds a project whose name equals its guid, with its own stream and record settings.
    auto project = [](const char* guid, const QJsonObject& stream, const QJsonObject& record) {
        return QJsonObject{{"guid", guid}, {"name", guid},
                           {"setting", QJsonObject{{"stream", stream}, {"record", record}}}};
    };
    const QJsonArray projects{project("P0", encObject(15, 0.05, "640X360"), encObject(25, 0.7, "1920X1080")),
                              project("P1", encObject(10, 0.03, "640X360"), encObject(20, 0.5, "1920X1080")),
                              QJsonObject{{"guid", "P2"}, {"name", "P2"}},
                              project("P3", encObject(20, 0.04, "960X720"), encObject(25, 0.08, "1920X1080"))};
    const QJsonObject data{{"ProjectBatches", projects},
                           {"Setting", QJsonObject{{"stream", encObject(20, 0.04, "1280X720")},
                                                   {"record", encObject(25, 0.08, "1920X1080")}}}};
    api.set("/v2/TestCenter/Login", jsonAnswer(json(QJsonObject{{"Success", 1}, {"Data", data}})));
    QVERIFY(client.postLogin("a", "b", "c"));
    if (first >= 0)
        client.setProjectSettings(first);
    QCOMPARE(client.setProjectSettings(num), changed);
    QCOMPARE(client.getRecordEncSetting().width, recordWidth);
    QCOMPARE(client.getStreamEncSetting().width, streamWidth);
}

void TestIvraRESTClient::roomAnswers_data()
{
    QTest::addColumn<QJsonObject>("project");
    // apiDomain says whether the answer defined the push domain; autoStream follows the push
    // field.
    QTest::addColumn<bool>("apiDomain");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("appName");
    QTest::addColumn<bool>("autoStream");

    // push true with a valid host and application name: both are taken, and autoStream is true.
    QTest::newRow("push URL and application") << QJsonObject{{"push", true}, {"pushUrl", "push.exam.invalid"},
                                                             {"appName", "live"}}
                                              << true << "push.exam.invalid" << "live" << true;
    // A host with a port is accepted as the domain; without a push key autoStream is false.
    QTest::newRow("push URL with port") << QJsonObject{{"pushUrl", "push.exam.invalid:1935"}, {"appName", "a"}}
                                        << true << "push.exam.invalid:1935" << "a" << false;
    // An explicit push false discards even a valid push URL, so the configured domain and
    // application apply.
    QTest::newRow("push URL only: defaults") << QJsonObject{{"push", false}, {"pushUrl", "push.exam.invalid"}}
                                             << false << "cfg.push.invalid" << "cfgapp" << false;
    QTest::newRow("nothing: defaults") << QJsonObject{} << false << "cfg.push.invalid" << "cfgapp" << false;
    // A push URL with a path and query is refused and the defaults apply, yet push true still
    // turns autoStream on.
    QTest::newRow("push URL that is no host: defaults")
        << QJsonObject{{"push", true}, {"pushUrl", "evil.invalid/x?y=1"}, {"appName", "live"}} << false
        << "cfg.push.invalid" << "cfgapp" << true;
    // An application name with a slash discards the pair, host included.
    QTest::newRow("application name with a slash: defaults")
        << QJsonObject{{"pushUrl", "push.exam.invalid"}, {"appName", "../live"}} << false << "cfg.push.invalid"
        << "cfgapp" << false;
}

void TestIvraRESTClient::roomAnswers()
{
    QFETCH(QJsonObject, project);
    QFETCH(bool, apiDomain);
    QFETCH(QString, domain);
    QFETCH(QString, appName);
    QFETCH(bool, autoStream);

    FakeExamCentre api;
    QVERIFY(api.server.start());
    IvraRESTClient client;
    signIn(client, api);
    // The configured values the client falls back to when an answer defines no push target.
    client.setDomain("cfg.push.invalid");
    client.setAppName("cfgapp");

    // An earlier answer defined its own domain: a later one without decides again.
    api.set("/v2/TestCenter/GetTestRoom2",
            jsonAnswer(json(roomAnswer(QJsonObject{{"pushUrl", "old.invalid"}, {"appName", "old"}}))));
    QVERIFY(client.getTestRoom("TC-1", "PA-1"));
    // After this answer the domain came from the server, which the next answer must be able to
    // undo.
    QVERIFY(client.getHasApiDefinedDomain());

    api.set("/v2/TestCenter/GetTestRoom2", jsonAnswer(json(roomAnswer(project))));
    QSignalSpy rooms(&client, &IvraRESTClient::getRoomResult);
    QVERIFY(client.getTestRoom("TC-1", "PA-1"));
    // getRoomResult carries 0 for an accepted room answer; rooms and schedules below come from the
    // second answer.
    QCOMPARE(rooms.count(), 1);
    QCOMPARE(rooms.at(0).at(0).toInt(), 0);
    QCOMPARE(client.getHasApiDefinedDomain(), apiDomain);
    QCOMPARE(client.getDomain(), domain);
    QCOMPARE(client.getAppName(), appName);
    QCOMPARE(client.getAutoStream(), autoStream);
    QCOMPARE(client.getTestRooms(), (QList<QStringList>{{"R-1", "101", "A楼"}, {"R-2", "102", "B楼"}}));
    QCOMPARE(client.getTestSession(), (VarList{{"S-1", "2026-12-14 08:00 语文 & 数学"}}));
    QCOMPARE(client.getTestSessionKey(), (VarList{{"S-1", "11"}}));
    QCOMPARE(client.getTestSessionRoomList().first().second, (QVariantList{"R-1", "R-2"}));
}

void TestIvraRESTClient::roomFailuresKeepOldData_data()
{
    QTest::addColumn<TestHttpResponse>("answer");
    QTest::addColumn<bool>("refused");
    // A refusal shows the server's text, a body that fails to parse shows the generic text, and
    // transport failures show the network text.
    QTest::addColumn<QString>("errorCode");

    const QString network = "网络错误: 请连接网络";
    const QString generic = "服务器发生错误，请重试或关闭程序后再试。";
    QTest::newRow("refusal") << jsonAnswer("{\"Success\":0,\"Infomation\":{\"text\":\"无权限\"}}") << false
                             << "无权限";
    QTest::newRow("malformed JSON") << jsonAnswer("{\"Success\":1,\"Data\":") << false << generic;
    QTest::newRow("HTML") << textAnswer("<html></html>") << false << generic;
    QTest::newRow("500") << textAnswer("", 500) << false << network;
    // A body cut short of its announced length counts as a network failure, not a parse failure.
    QTest::newRow("truncated") << [] { TestHttpResponse a = jsonAnswer("{\"Success\":1}"); a.truncate = true; return a; }()
                               << false << network;
    QTest::newRow("answer after the limit") << slow() << false << network;
    QTest::newRow("connection refused") << TestHttpResponse() << true << network;
}

void TestIvraRESTClient::roomFailuresKeepOldData()
{
    QFETCH(TestHttpResponse, answer);
    QFETCH(bool, refused);
    QFETCH(QString, errorCode);

    FakeExamCentre api;
    QVERIFY(api.server.start());
    IvraRESTClient client;
    signIn(client, api);
    api.set("/v2/TestCenter/GetTestRoom2",
            jsonAnswer(json(roomAnswer(QJsonObject{{"push", true}, {"pushUrl", "p.invalid"}, {"appName", "a"}}))));
    // The first answer gives two rooms, autoStream on and domain p.invalid, all of which the
    // failure must leave in place.
    QVERIFY(client.getTestRoom("TC-1", "PA-1"));

    api.set("/v2/TestCenter/GetTestRoom2", answer);
    if (refused)
        client.setUrl(refusedBaseUrl());
    QSignalSpy rooms(&client, &IvraRESTClient::getRoomResult);
    QVERIFY(client.getTestRoom("TC-1", "PA-1"));
    QCOMPARE(rooms.count(), 1);
    // getRoomResult carries 1 for every kind of failure.
    QCOMPARE(rooms.at(0).at(0).toInt(), 1);
    QCOMPARE(client.getErrorCode(), errorCode);
    QCOMPARE(client.getTestRooms().size(), 2);
    QVERIFY(client.getAutoStream());
    QCOMPARE(client.getDomain(), QString("p.invalid"));
    // Not left busy.
    client.setUrl(api.base());
    api.set("/v2/TestCenter/GetTestRoom2", jsonAnswer(json(roomAnswer(QJsonObject{}))));
    QVERIFY(client.getTestRoom("TC-1", "PA-1"));
    QCOMPARE(rooms.last().at(0).toInt(), 0);
}

void TestIvraRESTClient::projectList_data()
{
    QTest::addColumn<TestHttpResponse>("answer");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("projects");
    // errorStart is a prefix because transport errors add detail after the network label.
    QTest::addColumn<QString>("errorStart");

    const QByteArray two = "{\"Success\":1,\"Data\":{\"ProjectBatches\":[{\"guid\":\"G1\",\"name\":\"a\"},"
                           "{\"guid\":\"G2\",\"name\":\"b &amp; c\"}]}}";
    QTest::newRow("success") << jsonAnswer(two) << false << 0 << 2 << QString();
    // A failure keeps the one project from the earlier call, so the count stays 1.
    QTest::newRow("refusal") << jsonAnswer("{\"Success\":0,\"Infomation\":{\"text\":\"拒绝\"}}") << false << 1 << 1
                             << "拒绝";
    QTest::newRow("malformed") << jsonAnswer("[1,2") << false << 1 << 1 << "服务器发生错误";
    QTest::newRow("500") << textAnswer("err", 500) << false << 1 << 1 << "网络错误: ";
    // The late answer's detail names ServerTimeout.
    QTest::newRow("answer after the limit") << slow() << false << 1 << 1 << "网络错误: ServerTimeout";
    QTest::newRow("connection refused") << TestHttpResponse() << true << 1 << 1 << "网络错误: ";
}

void TestIvraRESTClient::projectList()
{
    QFETCH(TestHttpResponse, answer);
    QFETCH(bool, refused);
    QFETCH(int, signal);
    QFETCH(int, projects);
    QFETCH(QString, errorStart);

    FakeExamCentre api;
    QVERIFY(api.server.start());
    IvraRESTClient client;
    signIn(client, api);
    // Seeds a one-project list so each failure row can show it kept.
    api.set("/v2/GetProjectBatch", jsonAnswer("{\"Success\":1,\"Data\":{\"ProjectBatches\":[{\"guid\":\"G0\",\"name\":\"z\"}]}}"));
    QVERIFY(client.getAllProjectBatch());
    QCOMPARE(client.getAllprojectBatchList().size(), 1);

    api.set("/v2/GetProjectBatch", answer);
    if (refused)
        client.setUrl(refusedBaseUrl());
    QSignalSpy list(&client, &IvraRESTClient::getAllprojectBatchResult);
    QVERIFY(client.getAllProjectBatch());
    QCOMPARE(list.count(), 1);
    QCOMPARE(list.at(0).at(0).toInt(), signal);
    QCOMPARE(client.getAllprojectBatchList().size(), projects);
    // The second name comes back entity-decoded as "b & c".
    if (signal == 0)
        QCOMPARE(client.getAllprojectBatchList().at(1), qMakePair(QString("G2"), QString("b & c")));
    else
        QVERIFY2(client.getErrorCode().startsWith(errorStart), qPrintable(client.getErrorCode()));
}

void TestIvraRESTClient::pushAuth_data()
{
    QTest::addColumn<TestHttpResponse>("answer");
    QTest::addColumn<bool>("refused");
    // authRes 0 means a key from this answer was taken; 1 means the previous key was kept.
    QTest::addColumn<int>("authRes");
    QTest::addColumn<QString>("authKey");

    QTest::newRow("authorised") << jsonAnswer("{\"Success\":1,\"Data\":{\"AuthKey\":\"1700000000-0-0-abc123\"}}")
                                << false << 0 << "1700000000-0-0-abc123";
    // Success is not consulted: a present AuthKey is taken even with Success 0.
    QTest::newRow("Success 0 with a key counts") << jsonAnswer("{\"Success\":0,\"Data\":{\"AuthKey\":\"k2\"}}")
                                                 << false << 0 << "k2";
    QTest::newRow("no key: previous key kept") << jsonAnswer("{\"Success\":1,\"Data\":{}}") << false << 1 << "old-key";
    // An empty AuthKey is still present and replaces old-key.
    QTest::newRow("empty key counts") << jsonAnswer("{\"Success\":1,\"Data\":{\"AuthKey\":\"\"}}") << false << 0 << "";
    // A key holding & and = is refused, so it cannot add parameters to the push URL it goes into,
    // and old-key stays.
    QTest::newRow("key that would change the push URL")
        << jsonAnswer("{\"Success\":1,\"Data\":{\"AuthKey\":\"k&cid=evil\"}}") << false << 1 << "old-key";
    QTest::newRow("malformed") << jsonAnswer("{") << false << 1 << "old-key";
    QTest::newRow("500") << textAnswer("", 500) << false << 1 << "old-key";
    QTest::newRow("answer after the limit") << slow() << false << 1 << "old-key";
    QTest::newRow("connection refused") << TestHttpResponse() << true << 1 << "old-key";
}

void TestIvraRESTClient::pushAuth()
{
    QFETCH(TestHttpResponse, answer);
    QFETCH(bool, refused);
    QFETCH(int, authRes);
    QFETCH(QString, authKey);

    FakeExamCentre api;
    QVERIFY(api.server.start());
    IvraRESTClient client;
    signIn(client, api);
    // Seeds old-key so every failure row can check it is kept.
    api.set("/v2/Video/Auth", jsonAnswer("{\"Success\":1,\"Data\":{\"AuthKey\":\"old-key\"}}"));
    QVERIFY(client.getPushAuth("d.invalid", "nvr", "s"));
    QCOMPARE(client.getAuthRes(), 0);

    api.set("/v2/Video/Auth", answer);
    if (refused)
        client.setUrl(refusedBaseUrl());
    QVERIFY(client.getPushAuth("d.invalid", "nvr", "s"));
    QCOMPARE(client.getAuthRes(), authRes);
    QCOMPARE(client.getAuthKeyString(), authKey);
}

void TestIvraRESTClient::serverStatus_data()
{
    // code 1 means open, 0 answered but not open, 2 no usable answer.
    QTest::addColumn<TestHttpResponse>("answer");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("code");

    QTest::newRow("open") << jsonAnswer("{\"Success\":1,\"Data\":{\"status\":1}}") << false << 1;
    // status must be the number 1; the text "1" and the value 2 read as not open.
    QTest::newRow("status as text") << jsonAnswer("{\"Success\":1,\"Data\":{\"status\":\"1\"}}") << false << 0;
    QTest::newRow("status 2") << jsonAnswer("{\"Success\":1,\"Data\":{\"status\":2}}") << false << 0;
    QTest::newRow("no Data") << jsonAnswer("{\"Success\":1}") << false << 0;
    // A body that does not parse counts as answered, 0, not as a transport failure.
    QTest::newRow("HTML") << textAnswer("<html/>") << false << 0;
    QTest::newRow("500") << textAnswer("", 500) << false << 2;
    QTest::newRow("reset") << reset() << false << 2;
    QTest::newRow("answer after the limit") << slow() << false << 2;
    QTest::newRow("connection refused") << TestHttpResponse() << true << 2;
}

void TestIvraRESTClient::serverStatus()
{
    QFETCH(TestHttpResponse, answer);
    QFETCH(bool, refused);
    QFETCH(int, code);

    FakeExamCentre api;
    QVERIFY(api.server.start());
    api.set("/grp2/server-status", answer);
    IvraRESTClient client;
    // Never contacted: the status call takes the URL it is given.
    client.setUrl("https://unused.invalid/v2/");
    QSignalSpy status(&client, &IvraRESTClient::getServerResult);
    QVERIFY(client.getServerStatus(refused ? refusedBaseUrl() : api.server.baseUrl() + "/grp2/"));
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.at(0).at(0).toInt(), code);
    // A second call is accepted after each outcome, so the first did not leave the client busy.
    QVERIFY(client.getServerStatus(api.server.baseUrl() + "/grp2/")); // not left busy
}

// A status request made from inside getServerResult is refused, nothing is sent, and the refusal
// is logged.
void TestIvraRESTClient::statusRequestFromResultSlotIsRefused()
{
    FakeExamCentre api;
    QVERIFY(api.server.start());
    api.set("/s/server-status", jsonAnswer("{\"Data\":{\"status\":1}}"));
    IvraRESTClient client;
    int calls = 0;
    // Starts true so the later QVERIFY(!nested) proves the nested call ran and returned false.
    bool nested = true;
    connect(&client, &IvraRESTClient::getServerResult, this, [&](int) {
        if (++calls == 1)
            nested = client.getServerStatus(api.server.baseUrl() + "/s/");
    });
    LogCapture log;
    QVERIFY(client.getServerStatus(api.server.baseUrl() + "/s/"));
    QVERIFY(!nested);
    QCOMPARE(calls, 1);
    // The refusal is logged with this text.
    QVERIFY(log.contains("event NONE 11"));
    QCOMPARE(api.server.requestCount(), 1);
}

void TestIvraRESTClient::serverTime_data()
{
    QTest::addColumn<TestHttpResponse>("answer");
    QTest::addColumn<bool>("refused");
    // code 0 comes with a time stamp and 1 without; the server time stays -1 when none arrived.
    QTest::addColumn<int>("code");
    QTest::addColumn<qint64>("serverTime");
    QTest::addColumn<QString>("errorCode"); // a failed time answer of the server leaves it alone

    const QString network = "网络错误: 请连接网络";
    // Success 0 still yields the time: only the presence of TimeStamp decides.
    QTest::newRow("time") << jsonAnswer("{\"Success\":0,\"Data\":{\"TimeStamp\":1765699200}}") << false << 0
                          << qint64(1765699200) << QString();
    // 2200000000 exceeds 2147483647, the largest signed 32-bit value, so the stamp must be kept in
    // 64 bits.
    QTest::newRow("after 2038") << jsonAnswer("{\"Data\":{\"TimeStamp\":2200000000}}") << false << 0
                                << qint64(2200000000) << QString();
    // Missing or unparseable stamps and an HTML page leave the error text empty; only transport
    // failures set the network text.
    QTest::newRow("no time stamp") << jsonAnswer("{\"Success\":1,\"Data\":{}}") << false << 1 << qint64(-1)
                                   << QString();
    QTest::newRow("malformed") << jsonAnswer("{\"Data\":{\"TimeStamp\":17") << false << 1 << qint64(-1)
                               << QString();
    QTest::newRow("HTML") << textAnswer("<html>captive portal</html>") << false << 1 << qint64(-1) << QString();
    QTest::newRow("500") << textAnswer("", 500) << false << 1 << qint64(-1) << network;
    QTest::newRow("answer after the limit") << slow() << false << 1 << qint64(-1) << network;
    QTest::newRow("connection refused") << TestHttpResponse() << true << 1 << qint64(-1) << network;
}

void TestIvraRESTClient::serverTime()
{
    QFETCH(TestHttpResponse, answer);
    QFETCH(bool, refused);
    QFETCH(int, code);
    QFETCH(qint64, serverTime);
    QFETCH(QString, errorCode);

    FakeExamCentre api;
    QVERIFY(api.server.start());
    api.set("/v2/GetTime", answer);
    IvraRESTClient client;
    // The spy is made after setUrl and before the call so the later answer is caught.
    client.setUrl(refused ? refusedBaseUrl() : api.base());
    QSignalSpy time(&client, &IvraRESTClient::getTimeResult);
    client.syncServerTime(true);
    QCOMPARE(time.count(), 0); // threaded: the answer comes later
    QVERIFY(time.wait(10000));
    QCOMPARE(time.count(), 1);
    QCOMPARE(time.at(0).at(0).toInt(), code);
    QCOMPARE(client.getServerTime(), serverTime);
    QCOMPARE(client.getErrorCode(), errorCode);
}

void TestIvraRESTClient::timeRetryToleratesOnlyValidityPeriod_data()
{
    // certificate is the kind makeCertsOfKind builds, trustCa installs its CA, and useHttps is the
    // flag passed to syncServerTime; code 0 means a time arrived.
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<bool>("useHttps");
    QTest::addColumn<int>("code");

    QTest::newRow("valid, first attempt") << "valid" << true << true << 0;
    // An expired certificate fails with the flag true, but with false the request still succeeds,
    // as it does for a not-yet-valid one; an untrusted CA fails either way.
    QTest::newRow("expired, first attempt") << "expired" << true << true << 1;
    QTest::newRow("expired, retry") << "expired" << true << false << 0;
    QTest::newRow("not yet valid, retry") << "notyet" << true << false << 0;
    QTest::newRow("untrusted, retry") << "valid" << false << false << 1;
}

// The retry goes to the same HTTPS address (the host and path are never rewritten) and accepts a
// certificate outside its validity period, nothing else.
void TestIvraRESTClient::timeRetryToleratesOnlyValidityPeriod()
{
    QFETCH(QString, certificate);
    QFETCH(bool, trustCa);
    QFETCH(bool, useHttps);
    QFETCH(int, code);

    QTemporaryDir dir;
    QString ca, cert, key, err;
    QVERIFY2(makeCertsOfKind(certificate, dir.path(), &ca, &cert, &key, &err), qPrintable(err));
    FakeExamCentre api(true);
    api.server.useCertificates(cert, key, ca);
    QVERIFY2(api.server.start(), qPrintable(api.server.errorString()));
    // The base URL carries an /httpsgw prefix, and a successful request must arrive at this same
    // path.
    api.set("/httpsgw/v2/GetTime", jsonAnswer("{\"Data\":{\"TimeStamp\":1765699200}}"));
    // The extra CA is set for all workers in the process; cleanup clears it after the case.
    if (trustCa)
        QVERIFY(HttpRequestWorker::setExtraCaFile(ca));

    IvraRESTClient client;
    client.setUrl(api.server.baseUrl() + "/httpsgw/v2/");
    QSignalSpy time(&client, &IvraRESTClient::getTimeResult);
    client.syncServerTime(useHttps);
    QVERIFY(time.wait(10000));
    QCOMPARE(time.at(0).at(0).toInt(), code);
    if (code == 0) {
        QCOMPARE(client.getServerTime(), qint64(1765699200));
        // The request that succeeded went to the HTTPS path unchanged.
        QCOMPARE(api.server.requests().first().path, QString("/httpsgw/v2/GetTime"));
    }
}

// While a blocking request waits, every other request (made from a timer inside the wait) is
// turned away without sending anything; the busy time request reports failure and leaves the
// server time as it was.
// Unconfigured, the client's addresses are the built-in ".invalid" ones: its requests fail as network
// errors at once, and nothing is looked up.
void TestIvraRESTClient::builtInHostsFailWithoutLookup()
{
    IvraRESTClient client;
    client.setUrl("https://api.quorvex.invalid/v2/");
    // ignoreMessage makes the warning expected: the case fails if it is not emitted.
    QTest::ignoreMessage(QtWarningMsg, "api.quorvex.invalid is a reserved .invalid name; not looked up");
    QSignalSpy result(&client, &IvraRESTClient::result);
    QVERIFY(client.postLogin("tenant", "center", "pw"));
    QCOMPARE(result.count(), 1);
    // The same outcome as a refused connection: signal 1, login result -1 and the network text.
    QCOMPARE(result.at(0).at(0).toInt(), 1);
    QCOMPARE(client.getLoginResult(), -1);
    QCOMPARE(client.getErrorCode(), QString("网络错误: 请连接网络"));

    QTest::ignoreMessage(QtWarningMsg, "monitor.quorvex.invalid is a reserved .invalid name; not looked up");
    QSignalSpy status(&client, &IvraRESTClient::getServerResult);
    QVERIFY(client.getServerStatus("https://monitor.quorvex.invalid/grp2/"));
    QCOMPARE(status.count(), 1);
    // 2, as for transport failures in serverStatus.
    QCOMPARE(status.at(0).at(0).toInt(), 2);
}

void TestIvraRESTClient::busyRequestsSendNothing()
{
    FakeExamCentre api;
    QVERIFY(api.server.start());
    IvraRESTClient client;
    signIn(client, api);
    // A completed time request first sets the server time, so the refused one later can be shown
    // to leave it.
    api.set("/v2/GetTime", jsonAnswer("{\"Data\":{\"TimeStamp\":1765699200}}"));
    QSignalSpy time(&client, &IvraRESTClient::getTimeResult);
    client.syncServerTime(true);
    QVERIFY(time.wait(10000));
    time.clear();

    TestHttpResponse held = jsonAnswer(json(roomAnswer(QJsonObject{})));
    // A 400 ms hold keeps getTestRoom waiting long enough for the 50 ms timer below to fire inside
    // that wait.
    held.delayMs = 400;
    api.set("/v2/TestCenter/GetTestRoom2", held);
    api.server.clearRequests();

    QList<bool> accepted;
    LogCapture log;
    // Fires on the event loop that the blocked getTestRoom keeps running, so each call meets a
    // busy client.
    QTimer::singleShot(50, this, [&] {
        accepted << client.postLogin("a", "b", "c") << client.getServerStatus(api.server.baseUrl() + "/")
                 << client.getTestRoom("TC-1", "PA-1") << client.getPushAuth("d", "a", "s")
                 << client.getAllProjectBatch();
        // syncServerTime returns nothing; its refusal arrives as getTimeResult 1.
        client.syncServerTime(true);
    });
    QSignalSpy rooms(&client, &IvraRESTClient::getRoomResult);
    QVERIFY(client.getTestRoom("TC-1", "PA-1"));
    // All five calls made during the wait were refused.
    QCOMPARE(accepted, (QList<bool>{false, false, false, false, false}));
    QCOMPARE(time.count(), 1);
    QCOMPARE(time.at(0).at(0).toInt(), 1);
    QCOMPARE(client.getServerTime(), qint64(1765699200));
    QCOMPARE(rooms.count(), 1);
    QCOMPARE(rooms.at(0).at(0).toInt(), 0);
    // Only the held room request reached the server.
    QCOMPARE(api.server.requestCount(), 1);
    // Both the refusal and the request in progress are logged.
    QVERIFY(log.contains("event NONE 11"));
    QVERIFY(log.contains("current event is:"));
}

void TestIvraRESTClient::secretsNeverLogged()
{
    FakeExamCentre api;
    QVERIFY(api.server.start());
    api.set("/v2/Video/Auth", jsonAnswer("{\"Success\":1,\"Data\":{\"AuthKey\":\"AUTHKEY-secret-9\"}}"));
    LogCapture log;
    IvraRESTClient client;
    api.set("/v2/TestCenter/Login", jsonAnswer(json(signInAnswer())));
    client.setUrl(api.base());
    QVERIFY(client.postLogin("tenant", "center", "PASSWORD-secret-1"));
    QVERIFY(client.getPushAuth("d.invalid", "nvr", "s"));
    QCOMPARE(client.getAuthKeyString(), QString("AUTHKEY-secret-9"));
    const QString text = log.text();
    // The line about the token is present, so the checks below fail on a missing mask, not on an
    // empty log.
    QVERIFY(text.contains("tokey  is "));
    for (const QString& secret : {QString("PASSWORD-secret-1"), SessionKey, SessionToken, QString("AUTHKEY-secret-9")})
        QVERIFY2(!text.contains(secret), qPrintable(secret));
}

// Answers are masked from their parsed form; an answer that does not parse is logged by its length
// only. Each row's secret must not reach the log, whether the answer came as a success or as an
// HTTP error (whose body the worker's error text carries).
void TestIvraRESTClient::answerSecretsMasked_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("logged"); // a text the log must hold instead

    // Cut inside the secret's string; the body does not parse, so only its length may be logged.
    const QByteArray cut = "{\"Success\":1,\"Data\":{\"Token\":{\"tokenKey\":\"TK\",\"tokenSecret\":\"CUT-secret-41";
    // A 30000-character secret before the password, so masking must reach values after a very long
    // one.
    const QString longSecret = QString(30000, QLatin1Char('L'));
    const QByteArray longFirst = "{\"Success\":0,\"Data\":{\"Token\":{\"tokenSecret\":\"" + longSecret.toLatin1()
                               + "\"},\"password\":\"AFTER-secret-42\"}}";
    // A numeric tokenSecret; the whole Token object is logged as "***".
    const QByteArray numeric = "{\"Success\":0,\"Data\":{\"Token\":{\"tokenKey\":\"TK\",\"tokenSecret\":98765432123}}}";
    // Each body is sent once as a 200 answer and once as a 500 error body.
    for (int status : {200, 500}) {
        const QString tag = status == 200 ? " (answer)" : " (error body)";
        QTest::newRow(qPrintable("cut off inside the secret" + tag))
            << cut << status << "CUT-secret-41" << QString("(answer of %1 bytes, not JSON)").arg(cut.size());
        QTest::newRow(qPrintable("secret after a very long one" + tag)) << longFirst << status << "AFTER-secret-42"
                                                                        << QString("\"password\":\"***\"");
        QTest::newRow(qPrintable("numeric secret" + tag)) << numeric << status << "98765432123"
                                                          << QString("\"Token\":\"***\"");
    }
    // A list value under a secret key is masked whole, its number included.
    QTest::newRow("list secret") << QByteArray("{\"Success\":0,\"Data\":{\"tokenSecret\":[\"LIST-secret-43\",7]}}") << 200
                                 << "LIST-secret-43" << QString("\"tokenSecret\":\"***\"");
    // An object value under password is masked whole.
    QTest::newRow("object secret") << QByteArray("{\"Success\":0,\"password\":{\"v\":\"OBJ-secret-44\"}}") << 500
                                   << "OBJ-secret-44" << QString("\"password\":\"***\"");
    // Not even the first 100 characters of the long secret may appear.
    QTest::newRow("long secret itself (answer)") << longFirst << 200 << longSecret.left(100) << QString("\"Token\":\"***\"");
}

void TestIvraRESTClient::answerSecretsMasked()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, secret);
    QFETCH(QString, logged);

    FakeExamCentre api;
    QVERIFY(api.server.start());
    // jsonAnswer sends body with the row's HTTP status.
    api.set("/v2/TestCenter/Login", jsonAnswer(body, status));
    LogCapture log;
    IvraRESTClient client;
    client.setUrl(api.base());
    // Only the log is examined; the sign-in outcome is not.
    QVERIFY(client.postLogin("tenant", "center", "123456"));
    const QString text = log.text();
    QVERIFY2(!text.contains(secret), qPrintable(text.left(2000)));
    QVERIFY2(text.contains(logged), qPrintable(text.left(2000)));
}

// The session's own secrets, whatever their characters or place: a token with blanks in the network
// layer's error text (which names the request URL decoded) and secret members of a room element
// reach neither the log nor the error text shown.
void TestIvraRESTClient::sessionSecretsMaskedWhole()
{
    // A token with blanks and &; each piece is searched for on its own below, so masking must
    // cover the whole value, not just an unbroken run.
    const QString token = "TOKEN-HEAD & MID TAIL-55";
    QJsonObject answer = signInAnswer();
    QJsonObject data = answer.value("Data").toObject();
    data.insert("Token", QJsonObject{{"tokenKey", token}, {"tokenSecret", SessionKey}});
    answer.insert("Data", data);

    FakeExamCentre api;
    QVERIFY(api.server.start());
    api.set("/v2/TestCenter/Login", jsonAnswer(json(answer)));
    QJsonObject rooms = roomAnswer(QJsonObject{});
    QJsonObject roomData = rooms.value("Data").toObject();
    roomData.insert("Rooms", QJsonArray{QJsonObject{{"uid", "R-1"}, {"n", "101"}, {"a", "A"},
                                                    {"key", "ROOM-secret-46"},
                                                    {"password", QJsonArray{"ROOM-secret-47"}}}});
    rooms.insert("Data", roomData);
    api.set("/v2/TestCenter/GetTestRoom2", jsonAnswer(json(rooms)));
    // A 404 makes the project list fail, so the shown error carries the network layer's text,
    // which names the request URL and its token.
    api.set("/v2/GetProjectBatch", textAnswer("gone", 404));

    LogCapture log;
    IvraRESTClient client;
    client.setUrl(api.base());
    QVERIFY(client.postLogin("tenant", "center", "pw"));
    // The client keeps the token unchanged; only its output is masked.
    QCOMPARE(client.token, token);
    QVERIFY(client.getTestRoom("TC-1", "PA-1"));
    QCOMPARE(client.getTestRooms(), (QList<QStringList>{{"R-1", "101", "A"}}));
    QVERIFY(client.getAllProjectBatch());
    const QString shown = client.getErrorCode();
    // The shown text holds token=*** where the token was.
    QVERIFY2(shown.contains("token=***"), qPrintable(shown));
    const QString text = log.text();
    for (const QString& secret : {QString("TAIL-55"), QString("MID"), QString("TOKEN-HEAD"), QString("ROOM-secret-46"),
                                  QString("ROOM-secret-47"), SessionKey}) {
        QVERIFY2(!text.contains(secret), qPrintable(secret + ": " + text.right(3000)));
        QVERIFY2(!shown.contains(secret), qPrintable(secret + ": " + shown));
    }
}

// The .moc include that follows supplies the meta-object code that Q_OBJECT needs for a class
// defined in a .cpp file.
QUORVEX_TEST_MAIN(TestIvraRESTClient)
#include "tst_ivrarestclient.moc"
