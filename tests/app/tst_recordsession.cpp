// Whole monitoring sessions through the main window, offscreen, against real peers: the scripted
// exam-centre and live-monitor server, mosquitto (commands published with mosquitto_pub),
// node-media-server (the push, pulled back and decoded), the GStreamer camera and the private
// PulseAudio microphone. The camera is the run command's: a test source whose caps name 1280x720,
// which delivers the size a project asks for.

#include "XController.h"
#include "account.h"
#include "autoanswer.h"
#include "basewindow.h"
#include "hostmac.h"
#include "logcapture.h"
#include "ivrarestclient.h"
#include "mainapp.h"
#include "mqttconfig.h"
#include "mqttthread.h"
#include "orderlyquit.h"
#include "quitsignals.h"
#include "peers.h"
#include "sql.h"
#include "tempworkdir.h"
#include "testhttpserver.h"
#include "tst_mux_reader.h"
#include "ui_mainapp.h"
#include "ui_videoframe.h"
#include "videoframe.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkProxy>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

// The same access and secret keys go into the broker's accepted credentials in init and into
// IvraServer.ini, so the window's MQTT sign-in can match what the broker was started with. AuthKey
// is what the fake authorisation endpoint hands back, and the tests expect it verbatim in the push
// URL.
const char *const AccessKey = "AKSESSION";
const char *const SecretKey = "SESSIONSECRET";
const char *const AuthKey = "1765698000-0-0-SESSIONPUSHKEY";

// Every fake server response body is built through this compact serialisation.
QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Sign-in reply with one test centre (TC-1), one project (PA-1) and one view angle. The stream and
// record settings share one encoding block asking for 640X480 at 15 fps. That is why the finished
// file is later expected to be 640 wide, although the camera delivers 1280x720.
QJsonObject signInAnswer()
{
    const QJsonObject enc{{"fps", 15}, {"quality", 0.1}, {"display", "640X480"}};
    const QJsonObject project{{"guid", "PA-1"}, {"name", "期末考试"},
                              {"setting", QJsonObject{{"stream", enc}, {"record", enc}}}};
    const QJsonObject data{
        {"TestCenter", QJsonArray{QJsonObject{{"guid", "TC-1"}, {"testCenterName", "第一考点"}}}},
        {"ProjectBatches", QJsonArray{project}},
        {"VisualAngles", QJsonArray{QJsonObject{{"value", "0"}, {"name", "正视角"}}}},
        {"Token", QJsonObject{{"tokenKey", "T"}, {"tokenSecret", "K"}}},
        {"Setting", QJsonObject{{"stream", enc}, {"record", enc}}}};
    return QJsonObject{{"Success", 1}, {"Data", data}};
}

// Projects that stream automatically push to the server-defined ingest host `pushHost`.
QJsonObject roomAnswer(const QString &pushHost = QString())
{
    // An empty host gives a project with push switched off, so only autoStreamSession, which
    // passes the nms host, gets automatic pushing with app name "live".
    const QJsonObject project = pushHost.isEmpty()
        ? QJsonObject{{"push", false}}
        : QJsonObject{{"push", true}, {"pushUrl", pushHost}, {"appName", "live"}};
    // Room uid "gA", schedule id "11" and the angle value "0" from signInAnswer are what the tests
    // later find joined as the stream name gA_11_0. The place combo text checked in
    // signedInSession is built from this room's "a" and "n" fields.
    const QJsonObject data{
        {"Rooms", QJsonArray{QJsonObject{{"uid", "gA"}, {"n", "1"}, {"a", "东楼"}}}},
        {"Schedules", QJsonArray{QJsonObject{{"uid", "S-1"}, {"n", "2026-12-14 08:00-10:00"}, {"id", "11"},
                                             {"r", QJsonArray{0}}}}},
        {"Project", project}};
    return QJsonObject{{"Success", 1}, {"Data", data}};
}

// Hashes at most the first 2097152 bytes (2 MiB) of the file, and a shorter file is hashed whole.
// A file that cannot be opened yields an empty string, which then fails the comparison with the
// handed-over md5Sum.
QString md5OfHead(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(QCryptographicHash::hash(f.read(2097152), QCryptographicHash::Md5).toHex());
}

} // namespace

// Counts message boxes shown (dialogs other than the program's windows).
struct DialogWatch : QObject {
    // Incremented once per Show event of a qualifying dialog; the quit test expects it to stay 0.
    int shown = 0;
    // Installed on the application, so it sees every object's events. Returning false never
    // consumes an event, so the dialogs still show normally.
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Show && qobject_cast<QDialog *>(o) && !qobject_cast<BaseWindow *>(o))
            ++shown;
        return false;
    }
};

// Each slot gets a fresh working folder, HTTP server and broker from init, and cleanup tears them
// down again. The camera pipeline, proxy setting and auto-stream period are set once in
// initTestCase for the whole run.
class tst_RecordSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void signedInSession();
    void autoStreamSession();
    void offlineRecording();
    void quitSignalStopsAndHandsOver();

private:
    // Returns nullptr when a requested sign-in does not succeed; callers turn that into a failure
    // with QVERIFY.
    MainApp *makeWindow(bool signedIn);
    // True only if mosquitto_pub exits normally with code 0 within 10 s.
    bool publish(const QByteArray &payload);
    // Exact path match; the result keeps the order of srv->requests(), which the tests rely on
    // when they index acknowledgements with at(1), at(2) and so on.
    QList<TestHttpRequest> requestsTo(const QString &path) const
    {
        QList<TestHttpRequest> out;
        for (const TestHttpRequest &r : srv->requests()) {
            if (r.path == path)
                out << r;
        }
        return out;
    }
    // Chooses the first project (loading its rooms and schedules), schedule, room and angle.
    static void chooseFirst(Ui::VideoFrame *rui);
    // Waits for the preview, accepts the start confirmation and checks the page switched to
    // recording. Its QVERIFYs only leave this helper, so callers check QTest::currentTestFailed()
    // afterwards.
    void startRecording(MainApp *w);
    // With confirm false no answer is queued, so a confirmation box would stay open.
    void stopRecording(MainApp *w, bool confirm);
    // Counts catalogue rows in the waiting category for centre TC-1 on the default database
    // connection.
    int waitingRows();

    // Recreated by init for each test and reset last in cleanup, after everything that writes into
    // it is gone.
    std::unique_ptr<TempWorkDir> dir;
    std::unique_ptr<TestHttpServer> srv;
    std::unique_ptr<MosquittoPeer> broker;
    // QPointer goes null when the window is deleted, which the quit test waits for and which makes
    // cleanup's delete harmless.
    QPointer<MainApp> window;
    QString mqttUser, mqttPassword;
    // Each finishRecord emission appends its row id and item, so the count equals the number of
    // recordings handed over.
    QList<QPair<int, VideoUpdateItem>> finished;
    // Both flags are read inside the server handler at request time; init resets them before
    // installing it.
    std::atomic<bool> refuseAuth{false};
    std::atomic<bool> autoStream{false};
};

// Skips the whole class when a peer is missing, instead of failing every slot.
void tst_RecordSession::initTestCase()
{
    if (Peers::nmsRtmpPort() < 0 || !Peers::pulse())
        QSKIP("needs node-media-server and PulseAudio from scripts/with-peers.sh (PEERS pulse,nms)");
    if (QStandardPaths::findExecutable(QStringLiteral("mosquitto_pub")).isEmpty())
        QSKIP("needs mosquitto_pub");
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // Registered so VideoUpdateItem can travel through queued signal connections such as
    // finishRecord.
    qRegisterMetaType<VideoUpdateItem>();
    // The camera pipeline every test uses: a live test source at 1280x720, 25 fps.
    qputenv("QUORVEX_CAMERA", "videotestsrc is-live=true ! video/x-raw,width=1280,height=720,framerate=25/1 ! "
                              "videoconvert ! appsink");
    // A 1 s auto-stream period lets autoStreamSession see the retry after a failed push within its
    // 10 s waits.
    VideoFrame::setAutoStreamPeriodMs(1000);
}

void tst_RecordSession::init()
{
    dir.reset(new TempWorkDir);
    QVERIFY(dir->mkdir(QStringLiteral("video")));
    // The vector is a fixture member, so counts from an earlier test would otherwise carry over.
    finished.clear();

    srv.reset(new TestHttpServer);
    refuseAuth = false;
    autoStream = false;
    const QString pushHost = QStringLiteral("127.0.0.1:%1").arg(Peers::nmsRtmpPort());
    // Requests are matched on path alone. The refused authorisation branch is tested before the
    // accepting one, so refuseAuth wins. Any other path, including every /rt/monitor/ request,
    // gets the body "true".
    srv->setHandler([this, pushHost](const TestHttpRequest &r) {
        TestHttpResponse a;
        if (r.path == QLatin1String("/v2/TestCenter/Login"))
            a.body = json(signInAnswer());
        else if (r.path == QLatin1String("/v2/TestCenter/GetTestRoom2"))
            a.body = json(roomAnswer(autoStream ? pushHost : QString()));
        else if (r.path == QLatin1String("/v2/Video/Auth") && refuseAuth)
            a.body = json(QJsonObject{{"Success", 0}, {"Infomation", QJsonObject{{"text", "refused"}}}});
        else if (r.path == QLatin1String("/v2/Video/Auth"))
            a.body = json(QJsonObject{{"Success", 1}, {"Data", QJsonObject{{"AuthKey", AuthKey}}}});
        else
            a.body = "true";
        return a;
    });
    QVERIFY(srv->start());

    // The broker checks the signature credentials of this device for real.
    const QString mac = gethostMac().remove(QLatin1Char(':'));
    // User name in the form Signature|access key|instance, with the default instance from
    // MqttConfig.
    mqttUser = QStringLiteral("Signature|%1|%2").arg(QLatin1String(AccessKey), QLatin1String(MqttConfig::DefaultInstance));
    // Password is the program's own signaturePassword of the secret over group id, "@@@" and this
    // host's MAC with colons removed. The broker is started with exactly this pair, plus the
    // publisher/pubpw account that publish() uses.
    mqttPassword = QString::fromLatin1(MqttThread::signaturePassword(
        SecretKey, QByteArray(MqttConfig::DefaultGroupId) + "@@@" + mac.toUtf8()));
    broker.reset(new MosquittoPeer);
    QVERIFY2(broker->start({{mqttUser, mqttPassword}, {QStringLiteral("publisher"), QStringLiteral("pubpw")}}),
             qPrintable(broker->errorString()));

    // The monitor requests land under "/rt/" on the test server. AllowedPushDomains names only the
    // nms RTMP host, which is why the command naming ingest.elsewhere.invalid is refused later.
    const QByteArray server = "[General]\nSessionRestAddr=" + srv->baseUrl().toUtf8() + "/rt/\n"
        + "MqttBrokerHost=127.0.0.1\nMqttPort=" + QByteArray::number(broker->port()) + "\nMqttAccessKey=" + AccessKey
        + "\nMqttSecretKey=" + SecretKey + "\nAllowedPushDomains=127.0.0.1:"
        + QByteArray::number(Peers::nmsRtmpPort()) + "\n";
    QVERIFY(dir->write(QStringLiteral("IvraServer.ini"), server));
    // Recordings go to the "video" subfolder created above; GOPInSecond, fps and quality are local
    // defaults.
    QVERIFY(dir->write(QStringLiteral("IvraMonitor.ini"),
                       "[General]\nSavePath=" + dir->filePath(QStringLiteral("video")).toUtf8()
                           + "\nGOPInSecond=1\nfps=15\nquality=0.1\n"));
}

// Order matters here. The window goes first, then the open catalogue is closed, the free-space
// hook reset and the capture engine closed. Pending deleteLater objects are flushed before the
// broker, server and folder they might still use are removed.
void tst_RecordSession::cleanup()
{
    delete window.data();
    // The catalogue stays open for the process; the next session opens its own working folder's.
    QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false).close();
    MainApp::setFreeSpaceProvider({});
    // The engine is shared across tests through Get(0), so it is closed here and the next test's
    // window opens the camera again.
    XController::Get(0)->Close();
    // No event loop runs between slots, so deferred deletions are processed explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    broker.reset();
    srv.reset();
    dir.reset();
}

// A signed-out window skips verify entirely, which is why the offline test expects zero HTTP
// requests.
MainApp *tst_RecordSession::makeWindow(bool signedIn)
{
    auto *main = new MainApp(nullptr);
    auto *account = new Account(main);
    if (signedIn) {
        account->setTenantName(QStringLiteral("tenant"));
        account->setCenterCode(QStringLiteral("C1"));
        account->setPassword(QStringLiteral("pw"));
        account->setUrl(srv->baseUrl() + QStringLiteral("/v2/"));
        // Signs in against the test server, whose Login reply is signInAnswer.
        account->verify();
        if (account->getIvraClient()->getLoginResult() != 1)
            return nullptr;
    }
    main->setUserAcount(account);
    main->init();
    VideoFrame *record = main->getUi()->frmRecord;
    // The upload page completes the catalogue row; the test notes what it was handed.
    connect(record, &VideoFrame::finishRecord, this, [this](int id, VideoUpdateItem item) { finished << qMakePair(id, item); });
    main->show();
    // Kept in the QPointer so cleanup deletes it even when a test returns early.
    window = main;
    return main;
}

bool tst_RecordSession::publish(const QByteArray &payload)
{
    QProcess p;
    // "-q 2" publishes at QoS 2 to the default topic as the publisher account.
    p.start(QStringLiteral("mosquitto_pub"),
            {"-h", "127.0.0.1", "-p", QString::number(broker->port()), "-u", "publisher", "-P", "pubpw", "-q", "2",
             "-t", MqttConfig::DefaultTopic, "-m", QString::fromUtf8(payload)});
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The project must be chosen first, because the schedule and room lists are filled from it.
void tst_RecordSession::chooseFirst(Ui::VideoFrame *rui)
{
    rui->comboProjectName->setCurrentIndex(0);
    rui->comboTestSession->setCurrentIndex(0);
    rui->comboTestPlace->setCurrentIndex(0);
    rui->comboDirection->setCurrentIndex(0);
}

void tst_RecordSession::startRecording(MainApp *w)
{
    Ui::VideoFrame *rui = w->getUi()->frmRecord->getUi();
    // The camera starts asynchronously; up to 15 s for the engine to reach PREVIEW.
    QTRY_COMPARE_WITH_TIMEOUT(int(XController::Get(0)->getStatus()), int(XController::PREVIEW), 15000);
    // One accept is queued for the start confirmation; pending() reaching 0 at the click shows a
    // box was indeed shown and answered.
    AutoAnswer box;
    box.accept();
    // (A stop before ends with the record button, a pause after the inputs.)
    QTRY_VERIFY_WITH_TIMEOUT(rui->btnStartRecord->isEnabled(), 5000);
    rui->btnStartRecord->click();
    QCOMPARE(box.pending(), 0);
    QVERIFY(w->getUi()->frmRecord->getIsStream());
    // A project that streams automatically may already push.
    const int state = XController::Get(0)->getStatus();
    // The printed state helps when it is neither value, for example an auto-streaming project that
    // has not started its push yet.
    QVERIFY2(state == XController::RECORD || state == XController::RTMP, qPrintable(QString::number(state)));
    QVERIFY(rui->btnStartRecord->isChecked());
    QCOMPARE(rui->btnStartRecord->text(), QStringLiteral("停止录制"));
    // The angle cannot be changed while recording runs.
    QVERIFY(!rui->comboDirection->isEnabled());
}

void tst_RecordSession::stopRecording(MainApp *w, bool confirm)
{
    Ui::VideoFrame *rui = w->getUi()->frmRecord->getUi();
    AutoAnswer box;
    if (confirm)
        box.accept();
    rui->btnStartRecord->click();
    // Stopping can take a while because the file is finalised; up to 20 s for the stream flag to
    // clear.
    QTRY_VERIFY_WITH_TIMEOUT(!w->getUi()->frmRecord->getIsStream(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(rui->btnStartRecord->text(), QStringLiteral("开始录制"), 5000);
    QVERIFY(!rui->btnStartRecord->isChecked());
    QCOMPARE(box.pending(), 0);
}

int tst_RecordSession::waitingRows()
{
    // Uses the default connection, i.e. the catalogue of the current working folder.
    QSqlQuery q;
    Sql::searchCatalog(q, Sql::WAITCAT, QStringLiteral("TC-1"));
    int n = 0;
    while (q.next())
        ++n;
    return n;
}

void tst_RecordSession::signedInSession()
{
    MainApp *w = makeWindow(true);
    QVERIFY(w);
    VideoFrame *record = w->getUi()->frmRecord;
    Ui::VideoFrame *rui = record->getUi();
    // Index 1 is the signed-in form; offlineRecording expects 0 for a signed-out window.
    QCOMPARE(rui->stackLogin->currentIndex(), 1);
    QCOMPARE(rui->comboProjectName->list, QStringList{"期末考试"});

    // Choose: project (loads rooms and schedules), schedule, room, angle.
    chooseFirst(rui);
    QCOMPARE(rui->comboTestPlace->currentText(), QStringLiteral("东楼(第1考场)"));

    // The label text the record page writes for each push status (the speed tick overwrites it).
    QStringList labelOnConnect;
    // Context object w drops the connection with the window. Each code-2 status appends the label
    // text at that moment, before the speed tick overwrites it.
    connect(XController::Get(0), &XController::sigStatus, w, [&labelOnConnect, w](int code) {
        if (code == 2)
            labelOnConnect << w->getUi()->lblRecordInfo->text();
    });
    LogCapture mqttLog; // from the start of the recording, which starts the MQTT channel
    startRecording(w);
    // startRecording's failures only leave the helper, so the test stops here rather than running
    // on a broken state.
    if (QTest::currentTestFailed())
        return;
    const QString file = record->getFilePath() + QLatin1Char('/') + record->getFileName();
    // The name begins with centre name, project name and place text joined by "-".
    QVERIFY2(record->getFileName().startsWith(QStringLiteral("第一考点-期末考试-东楼(第1考场)-20261214-")),
             qPrintable(record->getFileName()));
    // Exactly one online notice per recording start; later starts raise the count.
    QCOMPARE(requestsTo(QStringLiteral("/rt/monitor/online/")).size(), 1);
    QVERIFY(record->getRestLogin());
    QTRY_VERIFY_WITH_TIMEOUT(record->getMqttThread()->isConnected(), 10000);
    // A command published before the subscription is in place would be lost.
    QTRY_VERIFY_WITH_TIMEOUT(mqttLog.anyContains(QStringLiteral("subscribe success")), 10000);

    // Remote start: authorisation, push to the allowed ingest host, acknowledged, pulled back.
    const QString pushDomain = QStringLiteral("127.0.0.1:%1").arg(Peers::nmsRtmpPort());
    // The remote start with cid 42 is expected to lead to exactly one authorisation request,
    // because the count is checked below.
    QVERIFY(publish("{\"cmd\":\"start\",\"domain\":\"" + pushDomain.toUtf8() + "\",\"cid\":\"42\"}"));
    QTRY_COMPARE_WITH_TIMEOUT(int(XController::Get(0)->getStatus()), int(XController::RTMP), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(labelOnConnect.contains(QStringLiteral("连接成功")), 10000);
    QVERIFY(!record->getRtmpActionOngoing());
    const QList<TestHttpRequest> auth = requestsTo(QStringLiteral("/v2/Video/Auth"));
    QCOMPARE(auth.size(), 1);
    const QUrlQuery form(QString::fromUtf8(auth.first().body));
    // Domain is compared fully decoded because the ":" of host:port arrives percent-encoded in the
    // form body.
    QCOMPARE(form.queryItemValue("Domain", QUrl::FullyDecoded), pushDomain);
    QCOMPARE(form.queryItemValue("AppName"), QStringLiteral("ivra"));
    // Stream name gA_11_0 combines room uid, schedule id and angle value from the fake replies.
    QCOMPARE(form.queryItemValue("StreamName"), QStringLiteral("gA_11_0"));
    QCOMPARE(QString::fromStdString(XController::Get(0)->outUrl),
             QStringLiteral("rtmp://%1/ivra/gA_11_0?auth_key=%2&cid=42").arg(pushDomain, QLatin1String(AuthKey)));
    QTRY_VERIFY_WITH_TIMEOUT(!requestsTo(QStringLiteral("/rt/monitor/stream")).isEmpty(), 5000);
    {
        const QUrlQuery ack = requestsTo(QStringLiteral("/rt/monitor/stream")).first().query;
        QCOMPARE(ack.queryItemValue("TestRoomId"), QStringLiteral("gA"));
        QCOMPARE(ack.queryItemValue("CamAngId"), QStringLiteral("0"));
        QCOMPARE(ack.queryItemValue("ControlId"), QStringLiteral("42"));
        QCOMPARE(ack.queryItemValue("Event"), QStringLiteral("cmd_start"));
        QCOMPARE(ack.queryItemValue("Executed"), QStringLiteral("true"));
        // The description reports the state before the command took effect (RECORD) and the
        // domain's first part.
        QCOMPARE(ack.queryItemValue("Description"), QStringLiteral("actionongoing-false_state-RECORD_domain-127"));
    }
    ReadOptions pull;
    // Pulling 20 video packets over HTTP-FLV and decoding at least 10 frames shows the push really
    // reaches the media server.
    pull.maxVideoPackets = 20;
    const MediaFacts live =
        readMedia(QStringLiteral("http://127.0.0.1:%1/ivra/gA_11_0.flv").arg(Peers::nmsHttpPort()), pull);
    QVERIFY2(live.opened, qPrintable(live.error));
    QVERIFY2(live.decodedVideoFrames >= 10, qPrintable(QString::number(live.decodedVideoFrames)));

    // The network report follows 5 s after the connect.
    QTRY_VERIFY_WITH_TIMEOUT(!requestsTo(QStringLiteral("/rt/monitor/netstat")).isEmpty(), 10000);
    {
        const QUrlQuery report = requestsTo(QStringLiteral("/rt/monitor/netstat")).first().query;
        QCOMPARE(report.queryItemValue("TestRoomId"), QStringLiteral("gA"));
        QVERIFY(QStringList({"good", "medium", "low"}).contains(report.queryItemValue("stat")));
    }

    // The broker restarts mid-recording: the channel reconnects and subscribes again, and the next
    // command arrives.
    {
        LogCapture log;
        // A fresh LogCapture scope makes sure the "subscribe success" seen is the one after the
        // restart, not the earlier one.
        QVERIFY(broker->restart());
        QTRY_VERIFY_WITH_TIMEOUT(log.anyContains(QStringLiteral("subscribe success")), 20000);
    }
    QVERIFY(record->getMqttThread()->isConnected());
    QVERIFY(publish("{\"cmd\":\"stop\",\"cid\":\"43\"}"));
    // After the stop the engine falls back from RTMP to RECORD, and the second acknowledgement
    // says cmd_stop.
    QTRY_COMPARE_WITH_TIMEOUT(int(XController::Get(0)->getStatus()), int(XController::RECORD), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(QStringLiteral("/rt/monitor/stream")).size(), 2, 5000);
    QCOMPARE(requestsTo(QStringLiteral("/rt/monitor/stream")).at(1).query.queryItemValue("Event"),
             QStringLiteral("cmd_stop"));
    QTRY_VERIFY_WITH_TIMEOUT(!record->getRtmpActionOngoing(), 5000);

    // A start without cid: acknowledged under the previous command's cid, the URL ends in "&".
    QVERIFY(publish("{\"cmd\":\"start\",\"domain\":\"" + pushDomain.toUtf8() + "\"}"));
    QTRY_COMPARE_WITH_TIMEOUT(int(XController::Get(0)->getStatus()), int(XController::RTMP), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(QStringLiteral("/rt/monitor/stream")).size(), 3, 5000);
    QCOMPARE(requestsTo(QStringLiteral("/rt/monitor/stream")).at(2).query.queryItemValue("ControlId"),
             QStringLiteral("43"));
    QCOMPARE(requestsTo(QStringLiteral("/rt/monitor/stream")).at(2).query.queryItemValue("Executed"),
             QStringLiteral("true"));
    QCOMPARE(QString::fromStdString(XController::Get(0)->outUrl),
             QStringLiteral("rtmp://%1/ivra/gA_11_0?auth_key=%2&").arg(pushDomain, QLatin1String(AuthKey)));
    QTRY_VERIFY_WITH_TIMEOUT(!record->getRtmpActionOngoing(), 10000);

    // The network drops the push (fatal error, twice): reported once, the push stopped.
    emit XController::Get(0)->sigStatus(4);
    QCOMPARE(w->getUi()->lblRecordInfo->text(), QStringLiteral("网络中断,停止推流"));
    emit XController::Get(0)->sigStatus(4);
    QCOMPARE(int(XController::Get(0)->getStatus()), int(XController::RECORD));
    {
        const QList<TestHttpRequest> reports = requestsTo(QStringLiteral("/rt/monitor/stream"));
        QCOMPARE(reports.size(), 4);
        QCOMPARE(reports.at(3).query.queryItemValue("Event"), QStringLiteral("error"));
        // "Excuted" is the key name the error reports use, unlike "Executed" in the command
        // acknowledgements.
        QCOMPARE(reports.at(3).query.queryItemValue("Excuted"), QStringLiteral("true"));
        QCOMPARE(reports.at(3).query.queryItemValue("Description"),
                 QStringLiteral("actionongoing-false_state-RTMP_Type-failwhenStream"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!record->getRtmpActionOngoing(), 5000);

    // A push host the configuration does not name is refused: no authorisation, no push.
    QVERIFY(publish("{\"cmd\":\"start\",\"domain\":\"ingest.elsewhere.invalid\",\"cid\":\"44\"}"));
    // The count rises from 4 to 6, two reports for cid 44. The loop then picks the error one.
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(QStringLiteral("/rt/monitor/stream")).size(), 6, 5000);
    QUrlQuery refused;
    for (const TestHttpRequest &r : requestsTo(QStringLiteral("/rt/monitor/stream"))) {
        if (r.query.queryItemValue("ControlId") == QLatin1String("44") && r.query.queryItemValue("Event") == "error")
            refused = r.query;
    }
    QCOMPARE(refused.queryItemValue("Event"), QStringLiteral("error"));
    QCOMPARE(refused.queryItemValue("Excuted"), QStringLiteral("false"));
    QVERIFY(refused.queryItemValue("Description").endsWith(QStringLiteral("_Type-failtostart")));
    // Still 2 authorisations: the refused host never reached the auth endpoint.
    QCOMPARE(requestsTo(QStringLiteral("/v2/Video/Auth")).size(), 2);
    QCOMPARE(int(XController::Get(0)->getStatus()), int(XController::RECORD));
    QVERIFY(!record->getRtmpActionOngoing());

    // A refused push authorisation: no push with a stale key, the failure reported.
    refuseAuth = true;
    QVERIFY(publish("{\"cmd\":\"start\",\"domain\":\"" + pushDomain.toUtf8() + "\",\"cid\":\"45\"}"));
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(QStringLiteral("/v2/Video/Auth")).size(), 3, 5000);
    // Searches each time it is polled, because the error report arrives asynchronously after the
    // third authorisation.
    auto failedFor45 = [this] {
        for (const TestHttpRequest &r : requestsTo(QStringLiteral("/rt/monitor/stream"))) {
            if (r.query.queryItemValue("ControlId") == QLatin1String("45") && r.query.queryItemValue("Event") == "error")
                return r.query.queryItemValue("Description").endsWith(QStringLiteral("_Type-failtostart"));
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(failedFor45(), 5000);
    QCOMPARE(int(XController::Get(0)->getStatus()), int(XController::RECORD));
    QVERIFY(!record->getRtmpActionOngoing());

    // A stop the operator does not confirm: the recording goes on.
    {
        // reject() answers the confirmation with a refusal; the checks below show the recording,
        // checked button and RECORD state all survive.
        AutoAnswer box;
        box.reject();
        rui->btnStartRecord->click();
        QCOMPARE(box.pending(), 0);
        QVERIFY(box.seenTexts().contains(QStringLiteral("请确认结束录制？\n结束录制后请至视频上传处上传视频")));
        QVERIFY(record->getIsStream());
        QVERIFY(rui->btnStartRecord->isChecked());
        QCOMPARE(int(XController::Get(0)->getStatus()), int(XController::RECORD));
    }

    // Stop: confirmed; the file is complete and its row waits with its facts.
    QTest::qWait(1000);
    stopRecording(w, true);
    // One offline notice for the one recording stopped so far.
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(QStringLiteral("/rt/monitor/offline/")).size(), 1, 5000);
    QCOMPARE(finished.size(), 1);
    const MediaFacts facts = readMedia(file, ReadOptions{false, 0, -1, 5000000});
    QVERIFY2(facts.opened, qPrintable(facts.error));
    QCOMPARE(facts.videoCodec, int(AV_CODEC_ID_H264));
    QCOMPARE(facts.audioCodec, int(AV_CODEC_ID_AAC));
    // 640 wide, the project's 640X480 setting, not the camera's 1280.
    QCOMPARE(facts.width, 640);
    const QJsonObject comment = QJsonDocument::fromJson(facts.comment.toUtf8()).object();
    QCOMPARE(comment.value("Resolution").toString(), QStringLiteral("640X480"));
    QCOMPARE(comment.value("VisualAngle").toArray(),
             (QJsonArray{QJsonObject{{"id", 0}, {"name", QStringLiteral("正视角")}}}));
    const VideoUpdateItem done = finished.first().second;
    QVERIFY(finished.first().first > 0);
    QCOMPARE(done.md5Sum, md5OfHead(file));
    QCOMPARE(done.fileSizeKB, int(QFileInfo(file).size() / 1024));
    // Example: with durationSec 6.4 the rounded value is int(6.9) = 6, so a handed-over duration
    // of 5 to 7 passes.
    QVERIFY2(done.duration >= 5 && std::abs(done.duration - int(facts.durationSec + 0.5)) <= 1,
             qPrintable(QString("%1 / %2").arg(done.duration).arg(facts.durationSec)));
    // Exactly one row now waits for upload for TC-1.
    QCOMPARE(waitingRows(), 1);
    {
        QSqlQuery row;
        // The row is found by the id finishRecord carried, and every stored fact must equal the
        // handed-over item.
        QCOMPARE(Sql::searchRecord(row, finished.first().first).type(), QSqlError::NoError);
        QVERIFY(row.next());
        QCOMPARE(row.value("filename").toString(), record->getFileName());
        QCOMPARE(row.value("testCenterGuid").toString(), QStringLiteral("TC-1"));
        QCOMPARE(row.value("testRoomGUID").toString(), QStringLiteral("gA"));
        QCOMPARE(row.value("resolution").toString(), QStringLiteral("640X480"));
        QCOMPARE(row.value("testSession").toString(), QStringLiteral("S-1"));
        QCOMPARE(row.value("projectBatch").toString(), QStringLiteral("PA-1"));
        QCOMPARE(row.value("md5sum").toString(), done.md5Sum);
        QCOMPARE(row.value("filesize").toInt(), done.fileSizeKB);
        QCOMPARE(row.value("duration").toInt(), done.duration);
    }

    // Camera lost mid-recording and back: the recording is handed over, the preview returns.
    startRecording(w);
    if (QTest::currentTestFailed())
        return;
    QTest::qWait(1500);
    // Simulates the camera being lost while recording. The preview page flips to index 0 and the
    // engine goes IDLE at once, and the recording is still handed over as the second finished
    // item.
    emit XController::Get(0)->sigStatus(XController::CAPTURE + 1);
    QCOMPARE(rui->stackCamShow->currentIndex(), 0);
    QCOMPARE(int(XController::Get(0)->getStatus()), int(XController::IDLE));
    QTRY_VERIFY_WITH_TIMEOUT(!record->getIsStream(), 10000);
    QCOMPARE(finished.size(), 2);
    // The button stays disabled until the reopened camera delivers its first picture.
    QVERIFY(!rui->btnStartRecord->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(rui->stackCamShow->currentIndex(), 1, 15000);
    // The camera opens on its own thread; its first picture enables the record button.
    QTRY_VERIFY_WITH_TIMEOUT(rui->btnStartRecord->isEnabled(), 10000);
    QCOMPARE(int(XController::Get(0)->getStatus()), int(XController::PREVIEW));
    // Each handed-over recording adds one waiting row: two so far.
    QCOMPARE(waitingRows(), 2);

    // Low disk: the minute check stops the recording without asking, then tells why.
    startRecording(w);
    if (QTest::currentTestFailed())
        return;
    QTest::qWait(1500);
    // Reports 50 MiB free (52428800 bytes) for any path until reset below.
    MainApp::setFreeSpaceProvider([](const QString &) { return qint64(50) * 1024 * 1024; });
    AutoAnswer box;
    box.accept();
    // Called directly instead of waiting a real minute for the timer.
    w->onMinuteTick();
    QCOMPARE(box.pending(), 0);
    // A single answer was consumed, the message itself; no stop confirmation was asked first.
    QCOMPARE(box.answered(), 1); // no confirmation, only the message
    QVERIFY(box.seenTexts().contains(QStringLiteral("硬盘空间不足,自动终止录制；\n请更换存储路径，再次开始！")));
    QTRY_VERIFY_WITH_TIMEOUT(!record->getIsStream(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, 10000);
    // Three recordings have been started in this test, so three online notices.
    QCOMPARE(requestsTo(QStringLiteral("/rt/monitor/online/")).size(), 3);
    MainApp::setFreeSpaceProvider({});

    // The recording file cannot be written: the recording stops, is handed over, and the operator
    // is told.
    startRecording(w);
    if (QTest::currentTestFailed())
        return;
    QTest::qWait(1000);
    {
        AutoAnswer failure;
        failure.accept();
        // Simulates a recorder write failure; the message box must appear synchronously, before
        // the emit returns.
        emit XController::Get(0)->sigStatus(XController::RECORDER + 5);
        QCOMPARE(failure.pending(), 0);
        QVERIFY(failure.seenTexts().contains(QStringLiteral("录像文件写入失败，录制已停止，\n请检查存储路径！")));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!record->getIsStream(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 4, 10000);
    // After a write failure the engine returns to preview, not IDLE as after camera loss.
    QCOMPARE(int(XController::Get(0)->getStatus()), int(XController::PREVIEW));
}

void tst_RecordSession::autoStreamSession()
{
    // A project that streams automatically: the page asks for the push itself at the start and
    // every period (shortened here) while none runs, to the server-defined ingest host; MQTT
    // commands are ignored; the cloud state shows beside the local one.
    autoStream = true;
    MainApp *w = makeWindow(true);
    QVERIFY(w);
    VideoFrame *record = w->getUi()->frmRecord;
    Ui::VideoFrame *rui = record->getUi();
    chooseFirst(rui);
    QStringList remoteStyles;
    // Collects the cloud label's text and stylesheet at each code-2 status; each entry marks one
    // push that came up.
    connect(XController::Get(0), &XController::sigStatus, w, [&remoteStyles, rui](int code) {
        if (code == 2)
            remoteStyles << rui->remoteLabel->text() + QLatin1Char('|') + rui->remoteLabel->styleSheet();
    });
    LogCapture log; // from the start of the recording, which starts the MQTT channel
    startRecording(w);
    if (QTest::currentTestFailed())
        return;
    const QString pushHost = QStringLiteral("127.0.0.1:%1").arg(Peers::nmsRtmpPort());
    QTRY_COMPARE_WITH_TIMEOUT(int(XController::Get(0)->getStatus()), int(XController::RTMP), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(remoteStyles.size(), 1, 10000);
    // Grey "recording in the cloud" text while the push runs.
    QCOMPARE(remoteStyles.first(), QStringLiteral("云端录制中|color: #333333;"));
    QVERIFY(!rui->remoteLabel->isHidden());
    const QList<TestHttpRequest> auth = requestsTo(QStringLiteral("/v2/Video/Auth"));
    QCOMPARE(auth.size(), 1);
    const QUrlQuery form(QString::fromUtf8(auth.first().body));
    QCOMPARE(form.queryItemValue("Domain", QUrl::FullyDecoded), pushHost);
    QCOMPARE(form.queryItemValue("AppName"), QStringLiteral("live"));
    // Only the prefix is checked, because the cid appended here is not one the test supplied.
    QVERIFY(QString::fromStdString(XController::Get(0)->outUrl)
                .startsWith(QStringLiteral("rtmp://%1/live/gA_11_0?auth_key=%2&cid=").arg(pushHost, QLatin1String(AuthKey))));
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(QStringLiteral("/rt/monitor/stream")).size(), 1, 5000);
    {
        const QUrlQuery ack = requestsTo(QStringLiteral("/rt/monitor/stream")).first().query;
        QCOMPARE(ack.queryItemValue("Event"), QStringLiteral("cmd_start"));
        QCOMPARE(ack.queryItemValue("Executed"), QStringLiteral("true"));
        // The automatic start is acknowledged like a remote start command.
        QCOMPARE(ack.queryItemValue("Description"), QStringLiteral("actionongoing-false_state-RECORD_domain-127"));
    }

    // While the push runs, the page's own requests and MQTT commands are neither executed nor
    // acknowledged.
    // The command is waited for until it has reached the page (the channel hands it over on the GUI
    // thread, the page first), and is then seen to have been dropped there.
    QTRY_VERIFY_WITH_TIMEOUT(log.anyContains(QStringLiteral("subscribe success")), 10000);
    QStringList arrived;
    // Receivers run in connection order, and the page's connection was made first, so when arrived
    // grows the page has already handled the message.
    connect(record->getMqttThread(), &MqttThread::getMesg, this, [&arrived](QString mesg) { arrived << mesg; });
    QVERIFY(publish("{\"cmd\":\"stop\",\"cid\":\"7\"}"));
    QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), 1, 10000);
    QVERIFY(arrived.first().contains(QLatin1String("\"cid\":\"7\"")));
    QCOMPARE(int(XController::Get(0)->getStatus()), int(XController::RTMP));
    QVERIFY(!record->getRtmpActionOngoing());
    // Both queue and busy flag are empty: the dropped command was not even queued for
    // acknowledgement.
    QVERIFY(record->pendingAcks.isEmpty());
    QVERIFY(!record->ackBusy); // no acknowledgement under way either
    QCOMPARE(requestsTo(QStringLiteral("/rt/monitor/stream")).size(), 1);

    // The push fails: reported once, the cloud state turns red; the next period pushes again.
    emit XController::Get(0)->sigStatus(4);
    QCOMPARE(rui->remoteLabel->text(), QStringLiteral("云端录制异常"));
    QCOMPARE(rui->remoteLabel->styleSheet(), QStringLiteral("color: rgb(255, 0, 0);"));
    emit XController::Get(0)->sigStatus(4);
    QCOMPARE(requestsTo(QStringLiteral("/rt/monitor/stream")).size(), 2);
    QCOMPARE(requestsTo(QStringLiteral("/rt/monitor/stream")).at(1).query.queryItemValue("Event"),
             QStringLiteral("error"));
    // With the 1 s period the page pushes again on its own: a second code-2 entry and a second
    // authorisation.
    QTRY_COMPARE_WITH_TIMEOUT(remoteStyles.size(), 2, 10000);
    QCOMPARE(remoteStyles.last(), QStringLiteral("云端录制中|color: #333333;"));
    QCOMPARE(requestsTo(QStringLiteral("/v2/Video/Auth")).size(), 2);
    QCOMPARE(int(XController::Get(0)->getStatus()), int(XController::RTMP));

    QTest::qWait(500);
    stopRecording(w, true);
    // One recording, one hand-over, even though the push restarted in between.
    QCOMPARE(finished.size(), 1);
}

void tst_RecordSession::offlineRecording()
{
    MainApp *w = makeWindow(false);
    QVERIFY(w);
    VideoFrame *record = w->getUi()->frmRecord;
    Ui::VideoFrame *rui = record->getUi();
    // Index 0 is the signed-out form with free-text name, place and session.
    QCOMPARE(rui->stackLogin->currentIndex(), 0);
    // The seven built-in view angles are there to choose.
    QCOMPARE(rui->comboDirection->count(), 7);
    // No angle is preselected, so the operator must choose one.
    QCOMPARE(rui->comboDirection->currentIndex(), -1);
    // Index 1 is later expected as id 1 in the file's VisualAngle comment.
    rui->comboDirection->setCurrentIndex(1);
    rui->leOfflineName->setText(QStringLiteral("期末"));
    rui->leOfflinePlace->setText(QStringLiteral("A1"));
    rui->leOfflineSession->setText(QStringLiteral("1"));
    startRecording(w);
    if (QTest::currentTestFailed())
        return;
    QTest::qWait(2000);
    stopRecording(w, true);
    const QString file = record->getFilePath() + QLatin1Char('/') + record->getFileName();
    // The offline prefix is followed by the name, place and session typed above.
    QVERIFY2(record->getFileName().startsWith(QStringLiteral("未登录-期末-A1-1-")), qPrintable(record->getFileName()));
    const MediaFacts facts = readMedia(file, ReadOptions{false, 0, -1, 5000000});
    QVERIFY2(facts.opened, qPrintable(facts.error));
    QCOMPARE(facts.videoCodec, int(AV_CODEC_ID_H264));
    QVERIFY(facts.hasComment);
    const QJsonObject comment = QJsonDocument::fromJson(facts.comment.toUtf8()).object();
    QCOMPARE(comment.value("VisualAngle").toArray(),
             (QJsonArray{QJsonObject{{"id", 1}, {"name", QStringLiteral("左前视角")}}}));
    // File only: no catalogue, no live-monitor request, no MQTT.
    QVERIFY(finished.isEmpty());
    // No catalogue database file appears in the working folder when signed out.
    QVERIFY(!dir->exists(QStringLiteral("ivraupload.db")));
    QCOMPARE(srv->requestCount(), 0);
    // The MQTT thread never started.
    QVERIFY(!record->getMqttThread()->isRunning());
}

void tst_RecordSession::quitSignalStopsAndHandsOver()
{
    // The catalogue of this test's own folder, not the one an earlier test left open.
    if (QSqlDatabase::contains())
        QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false).close();
    MainApp *w = makeWindow(true);
    QVERIFY(w);
    // Closing then deletes the window, which is what lets the QPointer go null at the end.
    w->setAttribute(Qt::WA_DeleteOnClose); // as the sign-in window hands it over
    VideoFrame *record = w->getUi()->frmRecord;
    Ui::VideoFrame *rui = record->getUi();
    chooseFirst(rui);
    startRecording(w);
    if (QTest::currentTestFailed())
        return;
    const QString file = record->getFilePath() + QLatin1Char('/') + record->getFileName();
    // Waits long enough that the handed-over duration reaches the 2 s checked below.
    QTest::qWait(2500);

    // install() may return null, and QVERIFY then stops the test; the unique_ptr removes the
    // handlers when the test ends.
    std::unique_ptr<QuitSignals> quitSignals(QuitSignals::install());
    QVERIFY(quitSignals);
    OrderlyQuit orderly;
    int quits = 0;
    // Counts the final quit instead of letting it end the test process.
    orderly.quitApp = [&quits] { ++quits; };
    connect(quitSignals.get(), &QuitSignals::quitRequested, &orderly, &OrderlyQuit::begin);
    DialogWatch dialogs; // the stop asks nothing and shows nothing
    qApp->installEventFilter(&dialogs);
    // raise returns 0 when the signal was delivered; QuitSignals turns it into quitRequested,
    // which starts the orderly quit.
    QCOMPARE(::raise(SIGTERM), 0);
    // Up to 20 s for the recording to be finalised, handed over and the quit callback reached.
    QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 20000);
    qApp->removeEventFilter(&dialogs);
    QCOMPARE(dialogs.shown, 0);
    // Stopped as the low-disk stop does: the row has the file's facts and waits for upload.
    QCOMPARE(finished.size(), 1);
    const VideoUpdateItem done = finished.first().second;
    QVERIFY2(done.duration >= 2, qPrintable(QString::number(done.duration)));
    QCOMPARE(done.fileSizeKB, int(QFileInfo(file).size() / 1024));
    QCOMPARE(waitingRows(), 1);
    const MediaFacts facts = readMedia(file, ReadOptions{false, 0, -1, 5000000});
    QVERIFY2(facts.opened, qPrintable(facts.error));
    QVERIFY(facts.hasComment);
    // Then every window closes; the main window goes and takes the engine down with it.
    QTRY_VERIFY(!window);
    QCOMPARE(int(XController::Get(0)->getStatus()), int(XController::IDLE));
}

// QTEST_MAIN creates the application object and runs the private slots in declaration order, each
// between init and cleanup.
QTEST_MAIN(tst_RecordSession)
#include "tst_recordsession.moc"
