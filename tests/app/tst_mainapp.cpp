// The main window: start-up wiring offline and signed in, navigation, storage display, the speed
// line and the stop of a recording when the save volume runs full.

#include "XController.h"
#include "XFilter.h"
#include "XVideoCapture.h"
#include "account.h"
#include "autoanswer.h"
#include "clocksetter.h"
#include "globals.h"
#include "ivrarestclient.h"
#include "loginwindow.h"
#include "mainapp.h"
#include "ui_videoframe.h"
#include "videoframe.h"
#include "netconnectiontest.h"
#include "orderlyquit.h"
#include "resource_init.h"
#include "pushbutton.h"
#include "settingframe.h"
#include "tempworkdir.h"
#include "testhttpserver.h"
#include "ui_mainapp.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QMutex>
#include <QPointer>
#include <QSettings>
#include <QTcpServer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <QToolTip>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

class SilentEcho : public NetConnectionTest
{
protected:
    void run() override { emit result(true, QString()); }
};

const QByteArray SignedIn =
    "{\"Success\":1,\"Data\":{\"TestCenter\":[{\"guid\":\"G1\",\"testCenterName\":\"第一考点\"}],"
    "\"ProjectBatches\":[],\"VisualAngles\":[],\"Token\":{\"tokenKey\":\"T\",\"tokenSecret\":\"K\"},\"Setting\":{}}}";

// Test cameras (QUORVEX_CAMERA pipelines): one that delivers at once, one whose pictures each come
// 1.5 s late, and one whose first picture does not come for 20 s (its streaming thread sleeps in the
// library, so a read of it, and its release, do not return before that).
const char *const CameraNow =
    "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=10/1 ! videoconvert ! appsink";
const char *const CameraLate = "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=10/1 ! "
                               "identity sleep-time=1500000 ! videoconvert ! appsink";
const char *const CameraNever = "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=10/1 ! "
                                "identity sleep-time=20000000 ! videoconvert ! appsink";

// A sign-in answer with one project whose recording size (320X240) differs from the centre's
// (640X480), so that choosing it re-opens the preview.
QByteArray projectSignIn()
{
    const QJsonObject centre{{"fps", 10}, {"quality", 0.1}, {"display", "640X480"}};
    const QJsonObject small{{"fps", 10}, {"quality", 0.1}, {"display", "320X240"}};
    const QJsonObject data{
        {"TestCenter", QJsonArray{QJsonObject{{"guid", "G1"}, {"testCenterName", "第一考点"}}}},
        {"ProjectBatches", QJsonArray{QJsonObject{{"guid", "PA-1"}, {"name", "期末考试"},
                                                  {"setting", QJsonObject{{"stream", small}, {"record", small}}}}}},
        {"VisualAngles", QJsonArray{QJsonObject{{"value", "0"}, {"name", "正视角"}}}},
        {"Token", QJsonObject{{"tokenKey", "T"}, {"tokenSecret", "K"}}},
        {"Setting", QJsonObject{{"stream", centre}, {"record", centre}}}};
    return QJsonDocument(QJsonObject{{"Success", 1}, {"Data", data}}).toJson(QJsonDocument::Compact);
}

const QByteArray ProjectRooms =
    "{\"Success\":1,\"Data\":{\"Rooms\":[{\"uid\":\"gA\",\"n\":\"1\",\"a\":\"东楼\"}],"
    "\"Schedules\":[{\"uid\":\"S-1\",\"n\":\"上午\",\"id\":\"11\",\"r\":[0]}],\"Project\":{}}}";

int engineNow()
{
    return int(XController::Get(0)->getStatus());
}

// What a test does while the program waits for an answer of the test server: the server's handler
// (on its own thread) posts the action to the test's thread as the request arrives, so it runs
// inside the program's wait for that answer, before anything the answer brings (posted later).
class OnRequest
{
public:
    // Once, at the next request whose path ends with `pathEnd`; on `context`'s thread, unless
    // `context` is gone by then.
    void arm(const QString &pathEnd, QObject *context, std::function<void()> action)
    {
        QMutexLocker lock(&mutex);
        end = pathEnd;
        receiver = context;
        pending = std::move(action);
    }
    void disarm() { arm(QString(), nullptr, {}); }
    // From the server's handler.
    void arrived(const TestHttpRequest &r)
    {
        QMutexLocker lock(&mutex);
        if (!pending || !r.path.endsWith(end))
            return;
        QMetaObject::invokeMethod(receiver, std::move(pending), Qt::QueuedConnection);
        pending = nullptr;
    }

private:
    QMutex mutex;
    QString end;
    QObject *receiver = nullptr;
    std::function<void()> pending;
};

} // namespace

class tst_MainApp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void initOffline();
    void initSignedIn_data();
    void initSignedIn();
    void customLogoAndEnglishNavigation();
    void navigation_data();
    void navigation();
    void headerClicksReachTheirButtons();
    void storageDisplay();
    void speedLine();
    void lowDiskStop_data();
    void lowDiskStop();
    void accountButtonOffline();
    void closeDuringOwnWaits_data();
    void closeDuringOwnWaits();
    void recordButtonWaitsForPicture();
    void quitSignalDuringStartCheck();
    // Last: a camera that never delivers leaves a call stuck in the library for a while.
    void closeWhileCameraOpens_data();
    void closeWhileCameraOpens();

private:
    MainApp *makeWindow(const QString &tenant, const QByteArray &signInAnswer = QByteArray());
    // The scripted server for a signed-in window with projectSignIn(): the online answer after
    // `onlineDelayMs` with `onlineAnswer`.
    void startProjectServer(int onlineDelayMs, const QByteArray &onlineAnswer);
    // The real engine (and its camera, a QUORVEX_CAMERA pipeline) instead of the scripted state.
    void useRealEngine(const char *camera);
    // Runs `action` inside the program's wait for the answer to the next request whose path ends
    // with `pathEnd` (through the servers' handlers of this test, which report to `onRequest`).
    void whenRequested(const QString &pathEnd, std::function<void()> action);

    std::unique_ptr<TempWorkDir> dir;
    std::unique_ptr<TestHttpServer> srv;
    QPointer<MainApp> window;
    int engineState = BaseWindow::PREVIEW;
    int stopStreamCalls = 0;
    int stopRecordingCalls = 0;
    bool recording = false;
    FakeClockSetter clock;
    std::shared_ptr<OnRequest> onRequest = std::make_shared<OnRequest>();
    // Receives the actions of onRequest; deleted after each test with any action still posted.
    std::unique_ptr<QObject> requestActions;
};

void tst_MainApp::initTestCase()
{
    initQuorvexResources();
    setClockSetter(&clock); // a sign-in window opened here never touches the machine's clock
}

void tst_MainApp::cleanupTestCase()
{
    setClockSetter(nullptr);
}

void tst_MainApp::init()
{
    dir.reset(new TempWorkDir);
    QVERIFY(dir->mkdir(QStringLiteral("video")));
    engineState = BaseWindow::PREVIEW;
    stopStreamCalls = stopRecordingCalls = 0;
    recording = false;
    requestActions.reset(new QObject);
    BaseWindow::setEngineStatusProvider([this] { return engineState; });
    // The test functions run where the application's own event loop would: a local event loop they
    // start is a nested wait.
    BaseWindow::setMainLoopLevel(0);
    MainApp::setFreeSpaceProvider({});
    languageMode = 0;
}

void tst_MainApp::cleanup()
{
    QList<QPointer<QWidget>> windows;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<MainApp *>(w) || qobject_cast<LoginWindow *>(w))
            windows.append(w);
    }
    for (const QPointer<QWidget> &w : windows)
        delete w.data();
    BaseWindow::setEngineStatusProvider({});
    MainApp::setFreeSpaceProvider({});
    LoginWindow::setProbeFactories({}, {});
    BaseWindow::setMainLoopLevel(1);
    XController::Get(0)->Close();
    XController::Get(0)->setEnableVideo(true);
    XController::Get(0)->setEnableAudio(true);
    qunsetenv("QUORVEX_CAMERA");
    languageMode = 0;
    onRequest->disarm();
    requestActions.reset();
    srv.reset();
    dir.reset();
}

MainApp *tst_MainApp::makeWindow(const QString &tenant, const QByteArray &signInAnswer)
{
    auto *main = new MainApp(nullptr);
    auto *account = new Account(main);
    account->setServerColor(QStringLiteral("color:green;"));
    account->setTenantName(tenant);
    if (!signInAnswer.isEmpty()) {
        if (!srv) { // a test may have started its own server
            srv.reset(new TestHttpServer);
            srv->setHandler([signInAnswer](const TestHttpRequest &) {
                TestHttpResponse r;
                r.body = signInAnswer;
                return r;
            });
            if (!srv->start())
                return nullptr;
        }
        account->setUrl(srv->baseUrl() + QStringLiteral("/v2/"));
        account->setCenterCode(QStringLiteral("C1"));
        account->setPassword(QStringLiteral("1"));
        account->verify();
    }
    main->setUserAcount(account);
    MainApp::RecordControl control;
    control.isRecording = [this] { return recording; };
    control.stopRecording = [this] {
        ++stopRecordingCalls;
        if (engineState != BaseWindow::CHANGING) { // a page busy starting or stopping does not react
            engineState = BaseWindow::PREVIEW;
            recording = false;
        }
    };
    control.stopStream = [this] {
        ++stopStreamCalls;
        engineState = BaseWindow::PREVIEW;
    };
    main->setRecordControl(control);
    main->init();
    main->show();
    window = main;
    return main;
}

void tst_MainApp::startProjectServer(int onlineDelayMs, const QByteArray &onlineAnswer)
{
    srv.reset(new TestHttpServer);
    const QByteArray signIn = projectSignIn();
    srv->setHandler([signIn, onlineDelayMs, onlineAnswer, hook = onRequest](const TestHttpRequest &r) {
        hook->arrived(r);
        TestHttpResponse a;
        a.body = "true";
        if (r.path.endsWith(QLatin1String("/Login"))) {
            a.body = signIn;
        } else if (r.path.endsWith(QLatin1String("/GetTestRoom2"))) {
            a.body = ProjectRooms;
        } else if (r.path.endsWith(QLatin1String("/monitor/online/"))) {
            a.body = onlineAnswer;
            a.delayMs = onlineDelayMs;
        }
        return a;
    });
    QVERIFY(srv->start());
    QVERIFY(dir->write(QStringLiteral("IvraServer.ini"), "[General]\nSessionRestAddr=" + srv->baseUrl().toUtf8() + "/rt/\n"));
    QVERIFY(dir->write(QStringLiteral("IvraMonitor.ini"),
                       "[General]\nSavePath=" + dir->filePath(QStringLiteral("video")).toUtf8() + "\n"));
    MainApp::setFreeSpaceProvider([](const QString &) { return qint64(1) << 40; });
}

void tst_MainApp::whenRequested(const QString &pathEnd, std::function<void()> action)
{
    onRequest->arm(pathEnd, requestActions.get(), std::move(action));
}

void tst_MainApp::useRealEngine(const char *camera)
{
    qputenv("QUORVEX_CAMERA", camera);
    XController::Get(0)->setEnableAudio(false);
    BaseWindow::setEngineStatusProvider([] { return engineNow(); });
}

void tst_MainApp::initOffline()
{
    MainApp *w = makeWindow(QString());
    Ui::MainApp *ui = w->getUi();
    QCOMPARE(w->size(), QSize(1021, 700));
    QCOMPARE(ui->btnLogin->text(), QStringLiteral("登录"));
    QVERIFY(ui->btnLogin->isEnabled());
    QVERIFY(ui->lblRecordInfo->isHidden());
    QCOMPARE(ui->lblRevInfo->text(), QStringLiteral("版本号:") + revision);
    QCOMPARE(ui->lblRevInfo->styleSheet(), QStringLiteral("color:green;"));
    QCOMPARE(ui->stackedWidget->currentIndex(), int(MainApp::RECORD));
    QVERIFY(ui->btnRecord->isChecked());
    QVERIFY(!ui->btnUpload->isChecked());
    QVERIFY(!ui->btnSetting->isChecked());
    // Other pages find these by name.
    QVERIFY(w->findChild<QWidget *>(QStringLiteral("frmRecord")));
    QVERIFY(w->findChild<QWidget *>(QStringLiteral("frmUpload")));
    QVERIFY(w->findChild<SettingFrame *>(QStringLiteral("frmSetting")));
    QVERIFY(w->findChild<QLabel *>(QStringLiteral("lblRecordInfo")));
    QCOMPARE(ui->stackedWidget->widget(MainApp::UPLOAD)->objectName(), QStringLiteral("frmUpload"));
    QCOMPARE(ui->stackedWidget->widget(MainApp::SETTING), ui->frmSetting);
    QCOMPARE(ui->frmTitle->layout(), static_cast<QLayout *>(w->title_layout));
    // The title-bar buttons are shown whole inside the title strip.
    for (QWidget *b : {static_cast<QWidget *>(w->btnMinWin), static_cast<QWidget *>(w->btnCloseWin)}) {
        const QRect shown = QRect(b->mapTo(ui->frame, QPoint(0, 0)), b->size());
        QVERIFY2(ui->frmTitle->geometry().contains(shown), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())));
        QCOMPARE(ui->frame->childAt(shown.center()), static_cast<QWidget *>(b));
    }
    // The header's tool tips are pale yellow.
    for (QLabel *label : {static_cast<QLabel *>(ui->txtBrowserSaveInfo), ui->txtBrowserSpaceInfo}) {
        QToolTip::showText(label->mapToGlobal(QPoint(5, 5)), QStringLiteral("tip"), label);
        QWidget *tip = nullptr;
        for (QWidget *t : QApplication::topLevelWidgets()) {
            if (t->inherits("QTipLabel") && t->isVisible())
                tip = t;
        }
        QVERIFY(tip);
        const QImage image = tip->grab().toImage();
        QCOMPARE(QColor(image.pixel(3, image.height() / 2)), QColor(0xff, 0xfb, 0xca));
        QToolTip::hideText();
    }
    QVERIFY(!MainApp::custom_flag);
    // Only the upload page shows and hides the red dot; offline it is never loaded.
    QVERIFY(!ui->btnRed->isHidden());
    // Offline: the record page shows the offline facts, and the seven built-in view angles.
    Ui::VideoFrame *rui = w->getUi()->frmRecord->getUi();
    QCOMPARE(rui->stackLogin->currentIndex(), 0);
    QCOMPARE(rui->comboDirection->count(), 7);
    QCOMPARE(rui->comboDirection->itemText(0), QStringLiteral("正前视角"));
    QCOMPARE(rui->comboDirection->itemText(6), QStringLiteral("中心视角"));
    QCOMPARE(rui->comboDirection->currentIndex(), -1);

    // The speed and animation timer and the storage timer, both coarse (the event loop makes a
    // coarse timer of 20 s or more a very coarse one), on the window itself.
    QList<int> intervals;
    for (const QAbstractEventDispatcher::TimerInfo &t : QAbstractEventDispatcher::instance()->registeredTimers(w)) {
        intervals.append(t.interval);
        QVERIFY(t.timerType != Qt::PreciseTimer);
    }
    std::sort(intervals.begin(), intervals.end());
    QCOMPARE(intervals, (QList<int>{1000, 60000}));
}

void tst_MainApp::initSignedIn_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("name");
    QTest::newRow("centre named") << SignedIn << "第一考点";
    QTest::newRow("no centre") << QByteArray("{\"Success\":1,\"Data\":{\"TestCenter\":[],\"Token\":{}}}") << "";
}

void tst_MainApp::initSignedIn()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, name);
    MainApp *w = makeWindow(QStringLiteral("ab12"), answer);
    QVERIFY(w);
    QCOMPARE(w->getUserAcount()->getIvraClient()->getLoginResult(), 1);
    Ui::MainApp *ui = w->getUi();
    QCOMPARE(ui->btnLogin->text(), name);
    QCOMPARE(ui->btnLogin->toolTip(), name);
    QVERIFY(!ui->btnLogin->isEnabled());
    QVERIFY(!ui->lblRecordInfo->isHidden());
}

void tst_MainApp::customLogoAndEnglishNavigation()
{
    QVERIFY(dir->write(QStringLiteral("custom.ini"), QByteArray()));
    languageMode = 1;
    MainApp *w = makeWindow(QString());
    QVERIFY(MainApp::custom_flag);
    QVERIFY(XInfoFilter::custom_flag); // what the picture overlay reads
    QVERIFY(w->getUi()->btnRecord->styleSheet().contains(QLatin1String("unselrecord_en.png")));
    QVERIFY(w->getUi()->btnUpload->styleSheet().contains(QLatin1String("upload_en.png")));
    QVERIFY(w->getUi()->btnSetting->styleSheet().contains(QLatin1String("setting_en.png")));
    QStringList angles;
    for (int i = 0; i < w->getUi()->frmRecord->getUi()->comboDirection->count(); ++i)
        angles << w->getUi()->frmRecord->getUi()->comboDirection->itemText(i);
    QCOMPARE(angles, (QStringList{"Front", "Front-left", "Front-right", "Rear", "Left-rear", "Right-rear", "Central"}));
    delete w;
    QVERIFY(QFile::remove(QStringLiteral("custom.ini")));
    languageMode = 0;
    w = makeWindow(QString());
    QVERIFY(!MainApp::custom_flag);
    QVERIFY(!XInfoFilter::custom_flag);
    QVERIFY(!w->getUi()->btnRecord->styleSheet().contains(QLatin1String("_en.png")));
}

void tst_MainApp::navigation_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("startPage");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("confirm"); // -1: no box expected, 0 cancel, 1 confirm
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("stopStreams");
    QTest::addColumn<QString>("message");

    const int preview = BaseWindow::PREVIEW, rec = BaseWindow::RECORD, rtmp = BaseWindow::RTMP;
    const QString leave = QStringLiteral("视频正在录制中，请确认是否要退出录制？");
    QTest::newRow("offline upload refused") << false << preview << 0 << "btnUpload" << -1 << 0 << 0 << "请登录后上传文件！";
    QTest::newRow("upload while previewing") << true << preview << 0 << "btnUpload" << -1 << 1 << 0 << QString();
    QTest::newRow("red dot opens upload") << true << preview << 0 << "btnRed" << -1 << 1 << 0 << QString();
    QTest::newRow("settings offline") << false << preview << 0 << "btnSetting" << -1 << 2 << 0 << QString();
    QTest::newRow("leave recording: cancel") << true << rec << 0 << "btnSetting" << 0 << 0 << 0 << leave;
    QTest::newRow("leave recording: confirm") << true << rec << 0 << "btnSetting" << 1 << 2 << 1 << leave;
    QTest::newRow("leave push to upload: cancel") << true << rtmp << 0 << "btnUpload" << 0 << 0 << 0 << leave;
    QTest::newRow("leave push to upload: confirm") << true << rtmp << 0 << "btnUpload" << 1 << 1 << 1 << leave;
    QTest::newRow("back to record") << true << rec << 2 << "btnRecord" << -1 << 0 << 0 << QString();
    QTest::newRow("record again") << true << preview << 0 << "btnRecord" << -1 << 0 << 0 << QString();
    QTest::newRow("settings to upload while recording") << true << rec << 2 << "btnUpload" << -1 << 1 << 0 << QString();
}

void tst_MainApp::navigation()
{
    QFETCH(bool, signedIn);
    QFETCH(int, state);
    QFETCH(int, startPage);
    QFETCH(QString, button);
    QFETCH(int, confirm);
    QFETCH(int, page);
    QFETCH(int, stopStreams);
    QFETCH(QString, message);

    MainApp *w = signedIn ? makeWindow(QStringLiteral("ab12"), SignedIn) : makeWindow(QString());
    QVERIFY(w);
    Ui::MainApp *ui = w->getUi();
    QPushButton *const buttons[] = {ui->btnRecord, ui->btnUpload, ui->btnSetting};
    if (startPage != 0)
        QTest::mouseClick(buttons[startPage], Qt::LeftButton);
    QCOMPARE(ui->stackedWidget->currentIndex(), startPage);
    engineState = state;

    AutoAnswer answer;
    if (confirm == 1 || (confirm == -1 && !message.isEmpty()))
        answer.accept();
    else if (confirm == 0)
        answer.reject();
    QTest::mouseClick(w->findChild<QPushButton *>(button), Qt::LeftButton);

    QCOMPARE(answer.pending(), 0);
    if (message.isEmpty())
        QCOMPARE(answer.answered(), 0);
    else
        QVERIFY2(answer.seenTexts().contains(message), qPrintable(answer.seenTexts().join(QLatin1Char('|'))));
    QCOMPARE(ui->stackedWidget->currentIndex(), page);
    QCOMPARE(stopStreamCalls, stopStreams);
    int checked = 0;
    for (int i = 0; i < 3; ++i) {
        checked += buttons[i]->isChecked();
        QCOMPARE(buttons[i]->isChecked(), i == page);
    }
    QCOMPARE(checked, 1);
}

// Every pixel of the header's buttons takes its clicks (the red dot over the upload button is its own
// button): the title strip's minimise and close buttons and the navigation buttons below it never
// cover one another. A click on the top row of the settings button opens the settings page.
void tst_MainApp::headerClicksReachTheirButtons()
{
    MainApp *w = makeWindow(QString());
    Ui::MainApp *ui = w->getUi();
    QWidget *const header = ui->frame;
    QList<QWidget *> buttons{ui->btnRecord, ui->btnUpload, ui->btnSetting, w->btnMinWin, w->btnCloseWin};
    for (QWidget *button : buttons) {
        const QRect area(button->mapTo(header, QPoint(0, 0)), button->size());
        QVERIFY(!area.isEmpty());
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                QWidget *expected = ui->btnRed->isVisible() && ui->btnRed->geometry().contains(x, y) ? ui->btnRed : button;
                QWidget *hit = header->childAt(x, y);
                if (hit != expected)
                    QFAIL(qPrintable(QStringLiteral("%1,%2 of %3 goes to %4").arg(x).arg(y).arg(button->objectName(),
                                                                                       hit ? hit->metaObject()->className()
                                                                                           : QStringLiteral("nothing"))));
            }
        }
    }
    const QRect setting = ui->btnSetting->geometry();
    const QPoint topRow(setting.right() - 10, setting.top());
    QWidget *hit = header->childAt(topRow);
    QCOMPARE(hit, static_cast<QWidget *>(ui->btnSetting));
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(header, topRow));
    QCOMPARE(ui->stackedWidget->currentIndex(), int(MainApp::SETTING));
}

void tst_MainApp::storageDisplay()
{
    QVERIFY(dir->write(QStringLiteral("IvraMonitor.ini"), "[General]\nSavePath=" + dir->filePath(QStringLiteral("video")).toUtf8() + "\n"));
    MainApp::setFreeSpaceProvider([](const QString &) { return qint64(13421772800); }); // 12.5 GiB
    MainApp *w = makeWindow(QString());
    Ui::MainApp *ui = w->getUi();
    const QString save = QStringLiteral("  视频储存路径：") + QDir::toNativeSeparators(dir->filePath(QStringLiteral("video")));
    QCOMPARE(ui->txtBrowserSaveInfo->text(), save);
    QCOMPARE(ui->txtBrowserSaveInfo->toolTip(), save);
    const QString space = ui->txtBrowserSpaceInfo->text();
    QVERIFY2(space.startsWith(QStringLiteral("  容量：12.50GB / ")), qPrintable(space));
    QVERIFY(space.endsWith(QLatin1String("GB")));
    QCOMPARE(ui->txtBrowserSpaceInfo->toolTip(), space);

    // A save folder that cannot be examined, or that is gone, says so instead of showing no space.
    const QString unusable = QStringLiteral("  容量：存储路径不可用");
    MainApp::setFreeSpaceProvider([](const QString &) { return qint64(-1); });
    w->onUpdateStorageInfo();
    QCOMPARE(ui->txtBrowserSpaceInfo->text(), unusable);
    MainApp::setFreeSpaceProvider({});
    w->onUpdateStorageInfo();
    QVERIFY2(ui->txtBrowserSpaceInfo->text().endsWith(QLatin1String("GB")), qPrintable(ui->txtBrowserSpaceInfo->text()));
    QVERIFY(QDir(dir->filePath(QStringLiteral("video"))).removeRecursively());
    w->onUpdateStorageInfo();
    QCOMPARE(ui->txtBrowserSpaceInfo->text(), unusable);
    QCOMPARE(ui->txtBrowserSaveInfo->text(), save);
}

void tst_MainApp::speedLine()
{
    MainApp *w = makeWindow(QStringLiteral("ab12"), SignedIn);
    QCOMPARE(w->getUi()->lblRecordInfo->text(), QStringLiteral("当前网速250kb"));
    w->onNetSizeGet(50000);
    w->onNetSizeGet(1999);
    w->onSecondTick();
    QCOMPARE(w->getUi()->lblRecordInfo->text(), QStringLiteral("当前网速：51KB/S"));
    w->onSecondTick();
    QCOMPARE(w->getUi()->lblRecordInfo->text(), QStringLiteral("当前网速：0KB/S"));
}

void tst_MainApp::lowDiskStop_data()
{
    QTest::addColumn<bool>("isRecording");
    QTest::addColumn<qint64>("free");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("stops");
    QTest::addColumn<bool>("message");
    QTest::newRow("exactly 100 MiB") << true << qint64(104857600) << int(BaseWindow::RECORD) << 0 << false;
    QTest::newRow("one byte less") << true << qint64(104857599) << int(BaseWindow::RECORD) << 1 << true;
    QTest::newRow("save folder unreadable") << true << qint64(-1) << int(BaseWindow::RTMP) << 1 << true;
    QTest::newRow("not recording") << false << qint64(0) << int(BaseWindow::PREVIEW) << 0 << false;
    QTest::newRow("page busy: asked to stop, told") << true << qint64(10) << int(BaseWindow::CHANGING) << 1 << true;
}

void tst_MainApp::lowDiskStop()
{
    QFETCH(bool, isRecording);
    QFETCH(qint64, free);
    QFETCH(int, state);
    QFETCH(int, stops);
    QFETCH(bool, message);
    MainApp::setFreeSpaceProvider([free](const QString &) { return free; });
    MainApp *w = makeWindow(QStringLiteral("ab12"), SignedIn);
    recording = isRecording;
    engineState = state;

    AutoAnswer answer;
    if (message)
        answer.accept();
    w->onMinuteTick();
    QCOMPARE(stopRecordingCalls, stops);
    QCOMPARE(answer.pending(), 0);
    QCOMPARE(answer.seenTexts().contains(QStringLiteral("硬盘空间不足,自动终止录制；\n请更换存储路径，再次开始！")), message);
    if (!message)
        QCOMPARE(answer.answered(), 0);
}

void tst_MainApp::accountButtonOffline()
{
    // The new sign-in window checks loopback only.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    QVERIFY(dir->write(QStringLiteral("IvraServer.ini"), "[General]\nAPIServer0=http://127.0.0.1:1/v2/\nLiveIngestHost=127.0.0.1\nLiveIngestPort="
                                                            + QByteArray::number(port) + "\n"));
    LoginWindow::setProbeFactories([] { return new SilentEcho; }, {});

    MainApp *w = makeWindow(QString());
    w->setAttribute(Qt::WA_DeleteOnClose);

    recording = true;
    QTest::mouseClick(w->getUi()->btnLogin, Qt::LeftButton);
    QVERIFY(w->isVisible());

    recording = false;
    QTest::mouseClick(w->getUi()->btnLogin, Qt::LeftButton);
    QTRY_VERIFY(window.isNull());
    LoginWindow *login = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *l = qobject_cast<LoginWindow *>(top))
            login = l;
    QVERIFY(login);
    QVERIFY(login->isVisible());
    QCOMPARE(login->windowTitle(), QStringLiteral("Quorvex"));
    QVERIFY(login->testAttribute(Qt::WA_DeleteOnClose));
}

void tst_MainApp::closeDuringOwnWaits_data()
{
    QTest::addColumn<bool>("inCheck");
    QTest::newRow("check before a start") << true;
    QTest::newRow("rooms of a project") << false;
}

void tst_MainApp::closeDuringOwnWaits()
{
    // The record page waits for the server (the online answer of its check before a start, or the
    // rooms of a project) while the operator closes the window. During the check the window is
    // refused as during a recording, by every way of closing, and the page buttons keep the page;
    // during the rooms request a confirmed close follows once the answer is in.
    QFETCH(bool, inCheck);
    const QByteArray signIn =
        "{\"Success\":1,\"Data\":{\"TestCenter\":[{\"guid\":\"G1\",\"testCenterName\":\"第一考点\"}],"
        "\"ProjectBatches\":[{\"guid\":\"PA-1\",\"name\":\"期末考试\"}],\"VisualAngles\":[{\"value\":\"0\",\"name\":\"正视角\"}],"
        "\"Token\":{\"tokenKey\":\"T\",\"tokenSecret\":\"K\"},\"Setting\":{}}}";
    const QByteArray rooms =
        "{\"Success\":1,\"Data\":{\"Rooms\":[{\"uid\":\"gA\",\"n\":\"1\",\"a\":\"东楼\"}],"
        "\"Schedules\":[{\"uid\":\"S-1\",\"n\":\"上午\",\"id\":\"11\",\"r\":[0]}],\"Project\":{}}}";
    srv.reset(new TestHttpServer);
    const int roomsDelay = inCheck ? 0 : 1000;
    srv->setHandler([signIn, rooms, roomsDelay, hook = onRequest](const TestHttpRequest &r) {
        hook->arrived(r);
        TestHttpResponse a;
        a.body = "true";
        if (r.path.endsWith(QLatin1String("/Login"))) {
            a.body = signIn;
        } else if (r.path.endsWith(QLatin1String("/GetTestRoom2"))) {
            a.body = rooms;
            a.delayMs = roomsDelay;
        } else if (r.path.endsWith(QLatin1String("/monitor/online/"))) {
            a.delayMs = 1500;
        }
        return a;
    });
    QVERIFY(srv->start());
    QVERIFY(dir->write(QStringLiteral("IvraServer.ini"), "[General]\nSessionRestAddr=" + srv->baseUrl().toUtf8() + "/rt/\n"));
    MainApp::setFreeSpaceProvider([](const QString &) { return qint64(1) << 40; });
    MainApp *w = makeWindow(QStringLiteral("ab12"), signIn);
    QVERIFY(w);
    w->setAttribute(Qt::WA_DeleteOnClose);
    Ui::MainApp *ui = w->getUi();
    VideoFrame *record = ui->frmRecord;
    Ui::VideoFrame *rui = record->getUi();
    const QString refused = QStringLiteral("视频正在录制中，请先停止录制，再退出系统！");

    if (!inCheck) {
        AutoAnswer box;
        box.accept();
        whenRequested(QStringLiteral("/GetTestRoom2"), [w] { w->closeBtnClicked(); });
        rui->comboProjectName->setCurrentIndex(0);
        QCOMPARE(box.pending(), 0);
        QVERIFY(box.seenTexts().contains(QStringLiteral("请确认退出程序？")));
        QVERIFY(window);
        QVERIFY(w->closePending());
        QCOMPARE(rui->comboTestSession->list, QStringList{"上午"});
        QTRY_VERIFY(window.isNull());
        return;
    }

    rui->comboProjectName->setCurrentIndex(0);
    rui->comboTestSession->setCurrentIndex(0);
    rui->comboTestPlace->setCurrentIndex(0);
    rui->comboDirection->setCurrentIndex(0);
    // A preview without a camera: the check reaches the live-monitor service.
    XController::Get(0)->setEnableVideo(false);
    XController::Get(0)->setEnableAudio(false);
    QVERIFY(XController::Get(0)->StartPreview());
    record->setCamIndex(0);
    rui->btnStartRecord->setEnabled(true);
    AutoAnswer box;
    box.accept(); // the start confirmation
    for (int i = 0; i < 3; ++i)
        box.accept(); // three refusals to close
    box.accept(); // no camera here: the recording cannot start
    bool leftPage = true;
    whenRequested(QStringLiteral("/monitor/online/"), [&] {
        QVERIFY(record->isChecking());
        w->closeBtnClicked();
        QTest::keyClick(w, Qt::Key_Escape);
        w->close();
        QTest::mouseClick(ui->btnSetting, Qt::LeftButton);
        leftPage = ui->stackedWidget->currentIndex() != MainApp::RECORD || ui->btnSetting->isChecked();
    });
    rui->btnStartRecord->click();
    QCOMPARE(box.pending(), 0);
    QVERIFY(window);
    QVERIFY(w->isVisible());
    QCOMPARE(box.seenTexts().count(refused), 3);
    QVERIFY(!box.seenTexts().contains(QStringLiteral("请确认退出程序？")));
    QVERIFY(!leftPage);
    QCOMPARE(ui->stackedWidget->currentIndex(), int(MainApp::RECORD));
    QVERIFY(ui->btnRecord->isChecked());
    QVERIFY(!record->isChecking());
}

void tst_MainApp::recordButtonWaitsForPicture()
{
    // The record button is enabled only while the engine previews: from every start of the preview
    // to its first picture it stays disabled, whoever starts the preview, and a picture that comes
    // during the check before a start leaves it to the check.
    startProjectServer(1500, "false");
    useRealEngine(CameraLate);
    MainApp *w = makeWindow(QStringLiteral("ab12"), projectSignIn());
    QVERIFY(w);
    Ui::MainApp *ui = w->getUi();
    VideoFrame *record = ui->frmRecord;
    Ui::VideoFrame *rui = record->getUi();
    QPushButton *button = rui->btnStartRecord;

    // Every time the button turns enabled, the picture is there.
    QStringList enabledWithout;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (button->isEnabled() && !record->getIsStream() && engineNow() != XController::PREVIEW)
            enabledWithout << QString::number(engineNow());
    });
    watch.start(5);

    // After sign-in: the camera opens on its own thread.
    QCOMPARE(engineNow(), int(XController::CHANGING));
    QVERIFY(!button->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(engineNow(), int(XController::PREVIEW), 15000);
    QTRY_VERIFY(button->isEnabled());

    // A project with another recording size: its rooms load, then the preview re-opens.
    rui->comboProjectName->setCurrentIndex(0);
    QCOMPARE(rui->comboTestSession->list, QStringList{"上午"});
    QCOMPARE(engineNow(), int(XController::CHANGING));
    QVERIFY(!button->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(engineNow(), int(XController::PREVIEW), 15000);
    QTRY_VERIFY(button->isEnabled());

    // Back from the settings page with another camera direction: the preview re-opens.
    QTest::mouseClick(ui->btnSetting, Qt::LeftButton);
    QCOMPARE(ui->stackedWidget->currentIndex(), int(MainApp::SETTING));
    record->setCamDirection(record->getCamDirection() + 1);
    QTest::mouseClick(ui->btnRecord, Qt::LeftButton);
    QCOMPARE(engineNow(), int(XController::CHANGING));
    QVERIFY(!button->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(engineNow(), int(XController::PREVIEW), 15000);
    QTRY_VERIFY(button->isEnabled());

    // A picture that arrives during the check before a start (the online request waits 1.5 s):
    // the button stays as the check left it; the refusal of the service then ends the check.
    rui->comboTestSession->setCurrentIndex(0);
    rui->comboTestPlace->setCurrentIndex(0);
    rui->comboDirection->setCurrentIndex(0);
    AutoAnswer box;
    box.accept(); // the start confirmation
    box.accept(); // the room is already being recorded
    bool enabledInCheck = true;
    whenRequested(QStringLiteral("/monitor/online/"), [&] {
        QVERIFY(record->isChecking());
        emit XController::Get(0)->sigStatus(XController::CAPTURE + 0);
        enabledInCheck = button->isEnabled();
    });
    button->click();
    QCOMPARE(box.pending(), 0);
    QVERIFY(box.seenTexts().contains(QStringLiteral("视频无法开始录制\n您所选的信息正在录制中，请重新选择\n\n\n")));
    QVERIFY(!enabledInCheck);
    QVERIFY(!record->getIsStream());
    QVERIFY(button->isEnabled());

    // The camera fails: disabled until the reconnect's open has brought the picture back.
    emit XController::Get(0)->sigStatus(XController::CAPTURE + 1);
    QVERIFY(!button->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(engineNow(), int(XController::CHANGING), 20000);
    QVERIFY(!button->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(engineNow(), int(XController::PREVIEW), 15000);
    QTRY_VERIFY(button->isEnabled());

    watch.stop();
    QVERIFY2(enabledWithout.isEmpty(), qPrintable(enabledWithout.join(QLatin1Char(','))));
}

void tst_MainApp::quitSignalDuringStartCheck()
{
    // A quit signal while the start waits for the live-monitor service's answer: no recording
    // starts (no file, no catalogue row), the service hears offline after its online, and the
    // program ends.
    startProjectServer(1500, "true");
    useRealEngine(CameraNow);
    MainApp *w = makeWindow(QStringLiteral("ab12"), projectSignIn());
    QVERIFY(w);
    w->setAttribute(Qt::WA_DeleteOnClose);
    VideoFrame *record = w->getUi()->frmRecord;
    Ui::VideoFrame *rui = record->getUi();
    rui->comboProjectName->setCurrentIndex(0);
    rui->comboTestSession->setCurrentIndex(0);
    rui->comboTestPlace->setCurrentIndex(0);
    rui->comboDirection->setCurrentIndex(0);
    QTRY_COMPARE_WITH_TIMEOUT(engineNow(), int(XController::PREVIEW), 15000);
    QTRY_VERIFY(rui->btnStartRecord->isEnabled());

    QList<int> engineCodes;
    QObject codesWatch; // the connection ends with this test, before the list does
    connect(XController::Get(0), &XController::sigStatus, &codesWatch, [&engineCodes](int code) { engineCodes << code; });
    int rowsCreated = 0;
    connect(record, &VideoFrame::finishRecord, this, [&rowsCreated] { ++rowsCreated; });
    OrderlyQuit orderly;
    int quits = 0;
    orderly.quitApp = [&quits] { ++quits; };
    AutoAnswer box;
    box.accept(); // the start confirmation
    bool quitInCheck = false;
    whenRequested(QStringLiteral("/monitor/online/"), [&] {
        quitInCheck = record->isChecking();
        orderly.begin(SIGTERM);
    });
    rui->btnStartRecord->click();
    QVERIFY(quitInCheck);
    QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 20000);
    QTRY_VERIFY(window.isNull());
    QCOMPARE(box.pending(), 0);
    QCOMPARE(box.answered(), 1); // nothing after the confirmation
    QVERIFY2(!engineCodes.contains(XController::RECORDER + 2), "the recording file was opened");
    QCOMPARE(rowsCreated, 0);
    QCOMPARE(QDir(dir->filePath(QStringLiteral("video"))).entryList(QDir::Files), QStringList());
    auto requests = [this](const char *path) {
        int n = 0;
        for (const TestHttpRequest &r : srv->requests())
            n += r.path == QLatin1String(path);
        return n;
    };
    QCOMPARE(requests("/rt/monitor/online/"), 1);
    QTRY_COMPARE(requests("/rt/monitor/offline/"), 1);
    QCOMPARE(engineNow(), int(XController::IDLE));
}

void tst_MainApp::closeWhileCameraOpens_data()
{
    QTest::addColumn<QByteArray>("camera");
    QTest::addColumn<QString>("how");
    QTest::newRow("no picture, title-bar button") << QByteArray(CameraNever) << QStringLiteral("button");
    QTest::newRow("late picture, title-bar button") << QByteArray(CameraLate) << QStringLiteral("button");
    QTest::newRow("late picture, window manager") << QByteArray(CameraLate) << QStringLiteral("wm");
    QTest::newRow("late picture, quit signal") << QByteArray(CameraLate) << QStringLiteral("signal");
    QTest::newRow("no picture, quit signal") << QByteArray(CameraNever) << QStringLiteral("signal");
}

void tst_MainApp::closeWhileCameraOpens()
{
    // The camera's opening is not a recording: a close asks the usual question and, confirmed,
    // the window goes and the engine is idle at once, although the camera's call still hangs in the
    // library (its open bound is lifted here, so only giving it up can end the wait; a call that
    // never returns ends only after 20 s, twice the bound given to the close).
    QFETCH(QByteArray, camera);
    QFETCH(QString, how);
    useRealEngine(camera.constData());
    const int openBound = XVideoCapture::Get(0)->openBoundMs;
    XVideoCapture::Get(0)->openBoundMs = 600000;
    // The camera refuses a new open while two calls given up on (an earlier row's) still hang:
    // the window is made again until its camera opens (a window whose page has started it again
    // by itself, once those calls returned, is kept).
    MainApp *w = nullptr;
    auto opening = [&] {
        if (w && engineNow() == XController::CHANGING)
            return true;
        delete window.data();
        w = makeWindow(QString());
        return engineNow() == XController::CHANGING;
    };
    QElapsedTimer waited;
    waited.start();
    while (!opening() && waited.elapsed() < 30000)
        QTest::qWait(200);
    QCOMPARE(engineNow(), int(XController::CHANGING));
    w->setAttribute(Qt::WA_DeleteOnClose);
    QVERIFY(!w->getUi()->frmRecord->getUi()->btnStartRecord->isEnabled());

    AutoAnswer box;
    box.accept();
    OrderlyQuit orderly;
    int quits = 0;
    orderly.quitApp = [&quits] { ++quits; };
    if (how == QLatin1String("button")) {
        w->closeBtnClicked();
    } else if (how == QLatin1String("wm")) {
        QCloseEvent event;
        QCoreApplication::sendEvent(w->windowHandle(), &event);
    } else {
        orderly.begin(SIGTERM);
        QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 10000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 10000);
    XVideoCapture::Get(0)->openBoundMs = openBound;
    if (how == QLatin1String("signal")) {
        QCOMPARE(box.answered(), 0); // a quit signal asks nothing
    } else {
        QCOMPARE(box.answered(), 1);
        QCOMPARE(box.seenClasses(), QStringList{QStringLiteral("ConfirmMesg")});
        QVERIFY(box.seenTexts().contains(QStringLiteral("请确认退出程序？")));
    }
    QCOMPARE(engineNow(), int(XController::IDLE));
    QVERIFY(!XVideoCapture::Get(0)->isRunning());
}

QTEST_MAIN(tst_MainApp)
#include "tst_mainapp.moc"
