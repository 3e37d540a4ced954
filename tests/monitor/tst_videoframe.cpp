// The record page against a scripted exam-centre and live-monitor server: the choices, the check
// before a start with the live-monitor service's answers, the file name, the remote commands that
// cannot be executed, the engine's push status codes and the reports they cause. The engine stays
// idle here (no camera); whole recordings are in tst_recordsession.

#include "videoframe.h"
#include "ui_videoframe.h"

#include "XController.h"
#include "XVideoCapture.h"
#include "autoanswer.h"
#include "combobox.h"
#include "confirmmesg.h"
#include "comboboxproject.h"
#include "ivrarestclient.h"
#include "pipecamera.h"
#include "tempworkdir.h"
#include "testhttpserver.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkProxy>
#include <QPushButton>
#include <QStackedWidget>
#include <QTranslator>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <memory>

Q_DECLARE_METATYPE(TestHttpResponse)

// An input event as the window system brings it: queued, and handed to the widgets by the event
// loop (a loop that excludes user input keeps it back for a later one). QTest's mouse functions
// deliver at once instead, so they cannot show where a click that had to wait ends up. This is
// the declaration of QtGui's platform interface (qpa/qwindowsysteminterface.h, Qt 5.15), whose
// header the development packages do not install; QtGui exports the function.
QT_BEGIN_NAMESPACE
class QWindowSystemInterface
{
public:
    struct AsynchronousDelivery;
    template<typename Delivery>
    static bool handleMouseEvent(QWindow *window, const QPointF &local, const QPointF &global, Qt::MouseButtons state,
                                 Qt::MouseButton button, QEvent::Type type, Qt::KeyboardModifiers mods,
                                 Qt::MouseEventSource source);
};
QT_END_NAMESPACE

namespace {

// Queues a left click on the middle of `target` (in a shown window) as the window system would.
void queueClick(QWidget *target)
{
    using Platform = QWindowSystemInterface;
    QWidget *top = target->window();
    const QPoint middle = target->rect().center();
    const QPointF local = target->mapTo(top, middle);
    const QPointF global = target->mapToGlobal(middle);
    Platform::handleMouseEvent<Platform::AsynchronousDelivery>(top->windowHandle(), local, global, Qt::LeftButton,
                                                               Qt::LeftButton, QEvent::MouseButtonPress,
                                                               Qt::NoModifier, Qt::MouseEventNotSynthesized);
    Platform::handleMouseEvent<Platform::AsynchronousDelivery>(top->windowHandle(), local, global, Qt::NoButton,
                                                               Qt::LeftButton, QEvent::MouseButtonRelease,
                                                               Qt::NoModifier, Qt::MouseEventNotSynthesized);
}

// Calls `arrived` for every left press that reaches `target` (enabled or not), before the widget
// handles it. A press soon after another is a double click's.
class PressWatch : public QObject
{
public:
    PressWatch(QWidget *target, std::function<void()> arrived)
        : arrived(std::move(arrived))
    {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const bool press = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
        if (press && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            arrived();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> arrived;
};

// A camera source that works (QUORVEX_CAMERA).
const char *const LiveCamera =
    "videotestsrc is-live=true ! video/x-raw,width=160,height=120,framerate=25/1 ! videoconvert ! appsink";

QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

TestHttpResponse answer(const QByteArray &body, int status = 200)
{
    TestHttpResponse a;
    a.status = status;
    a.body = body;
    return a;
}

QJsonObject signInAnswer()
{
    const QJsonObject data{
        {"TestCenter", QJsonArray{QJsonObject{{"guid", "TC-1"}, {"testCenterName", "第一考点"}}}},
        {"ProjectBatches", QJsonArray{QJsonObject{{"guid", "PA-1"}, {"name", "期末考试"}},
                                      QJsonObject{{"guid", "PB-2"}, {"name", "补考"}}}},
        {"VisualAngles", QJsonArray{QJsonObject{{"value", "0"}, {"name", "正视角"}}}},
        {"Token", QJsonObject{{"tokenKey", "T"}, {"tokenSecret", "K"}}},
        {"Setting", QJsonObject{}}};
    return QJsonObject{{"Success", 1}, {"Data", data}};
}

QJsonObject roomAnswer(const QJsonArray &refs, bool autoStream = false)
{
    const QJsonObject data{
        {"Rooms", QJsonArray{QJsonObject{{"uid", "gA"}, {"n", "1"}, {"a", "东楼"}},
                             QJsonObject{{"uid", "gB"}, {"n", "2"}, {"a", "西楼"}}}},
        {"Schedules", QJsonArray{QJsonObject{{"uid", "S-1"}, {"n", "2026-12-14 08:00-10:00"}, {"id", "11"}, {"r", refs}}}},
        {"Project", QJsonObject{{"push", autoStream}}}};
    return QJsonObject{{"Success", 1}, {"Data", data}};
}

// One server for both APIs: "/v2/..." the exam-centre API, "/rt/..." the live-monitor service.
struct Server
{
    TestHttpServer http;
    QMutex mutex;
    QMap<QString, QList<TestHttpResponse>> queued; // answered in order, the last one repeats

    Server()
    {
        http.setHandler([this](const TestHttpRequest &r) {
            QMutexLocker lock(&mutex);
            QList<TestHttpResponse> &list = queued[r.path];
            if (list.isEmpty())
                return answer("true");
            return list.size() > 1 ? list.takeFirst() : list.first();
        });
    }
    void set(const QString &path, QList<TestHttpResponse> answers)
    {
        QMutexLocker lock(&mutex);
        queued[path] = answers;
    }
    QList<TestHttpRequest> requestsTo(const QString &path) const
    {
        QList<TestHttpRequest> out;
        for (const TestHttpRequest &r : http.requests()) {
            if (r.path == path)
                out << r;
        }
        return out;
    }
};

} // namespace

class tst_VideoFrame : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void offlineEdits_data();
    void offlineEdits();
    void visualAngleNames();
    void clockText_data();
    void clockText();
    void scheduleRooms_data();
    void scheduleRooms();
    void projectChoice();
    void secondProjectWhileRoomsAwaited();
    void onlineOutcomes_data();
    void onlineOutcomes();
    void runningUploads_data();
    void runningUploads();
    void uploadRowsReadAfterConfirmation();
    void startConfirmationShowsEveryLine_data();
    void startConfirmationShowsEveryLine();
    void cameraLostDuringCheck();
    void busyClientDoesNotHang();
    void lateAnswerKeepsRecording();
    void spaceBoundary_data();
    void spaceBoundary();
    void fileNames_data();
    void fileNames();
    void failedStart_data();
    void failedStart();
    void commandsNotExecuted_data();
    void commandsNotExecuted();
    void everyCommandAcknowledged();
    void netStat_data();
    void netStat();
    void pushStatus();
    void autoStreamCloudLabel();
    void allowedPushDomains_data();
    void allowedPushDomains();
    void cameraBackOnceHeldCallsReturn();
    void clickDuringTheStopIsNotReplayed_data();
    void clickDuringTheStopIsNotReplayed();

private:
    void signIn(bool autoStream = false, const QJsonArray &refs = QJsonArray{0, 1});
    void chooseAll();
    QString ackValue(const TestHttpRequest &r, const QString &name) const
    {
        return r.query.queryItemValue(name, QUrl::FullyDecoded);
    }

    std::unique_ptr<TempWorkDir> dir;
    std::unique_ptr<PipeCamera> silentCamera; // a camera that never gives a picture (failedStart)
    int openBoundMs = 0; // the camera's, put back after each test
    std::unique_ptr<Server> srv;
    std::unique_ptr<QWidget> main;
    std::unique_ptr<IvraRESTClient> client;
    VideoFrame *page = nullptr;
    QPushButton *accountButton = nullptr;
    QLabel *statusLabel = nullptr;
    QList<VideoCreateItem> created;
};

void tst_VideoFrame::initTestCase()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    qRegisterMetaType<VideoUpdateItem>();
}

void tst_VideoFrame::init()
{
    dir.reset(new TempWorkDir);
    QVERIFY(dir->mkdir(QStringLiteral("video")));
    srv.reset(new Server);
    QVERIFY(srv->http.start());
    QVERIFY(dir->write(QStringLiteral("IvraServer.ini"),
                       "[General]\nSessionRestAddr=" + srv->http.baseUrl().toUtf8() + "/rt/\n"));
    VideoFrame::setFreeSpaceProvider([](const QString &) { return qint64(1) << 40; });
    created.clear();
    VideoFrame::UploadLink link;
    link.createItem = [this](const VideoCreateItem &item) {
        created << item;
        return created.size();
    };
    VideoFrame::setUploadLink(link);

    // The page's surroundings as in the main window: page stack, account button, status label.
    main.reset(new QWidget);
    auto *stack = new QStackedWidget(main.get());
    accountButton = new QPushButton(QStringLiteral("第一考点"), main.get());
    accountButton->setObjectName(QStringLiteral("btnLogin"));
    statusLabel = new QLabel(main.get());
    statusLabel->setObjectName(QStringLiteral("lblRecordInfo"));
    page = new VideoFrame;
    stack->addWidget(page);
    page->setFilePath(dir->filePath(QStringLiteral("video")));
    client.reset(new IvraRESTClient);
    page->setIvraRestClient(client.get());

    // The engine previews without a camera (and without sound): the page sees its picture, while a
    // recording cannot be made (no stream to write).
    openBoundMs = XVideoCapture::Get(0)->openBoundMs;
    XController *ctl = XController::Get(0);
    ctl->setEnableVideo(false);
    ctl->setEnableAudio(false);
    QVERIFY(ctl->StartPreview());
    QCOMPARE(int(ctl->getStatus()), int(XController::PREVIEW));
}

void tst_VideoFrame::cleanup()
{
    main.reset();
    XController::Get(0)->Close();
    silentCamera.reset(); // after the stop: the open given up on sees the pipe's end and ends
    XVideoCapture::Get(0)->openBoundMs = openBoundMs;
    XController::Get(0)->setEnableVideo(true);
    XController::Get(0)->setEnableAudio(true);
    qunsetenv("QUORVEX_CAMERA");
    client.reset();
    VideoFrame::setFreeSpaceProvider({});
    VideoFrame::setUploadLink({});
    srv.reset();
    dir.reset();
}

void tst_VideoFrame::signIn(bool autoStream, const QJsonArray &refs)
{
    srv->set(QStringLiteral("/v2/TestCenter/Login"), {answer(json(signInAnswer()))});
    srv->set(QStringLiteral("/v2/TestCenter/GetTestRoom2"), {answer(json(roomAnswer(refs, autoStream)))});
    client->setUrl(srv->http.baseUrl() + QStringLiteral("/v2/"));
    QVERIFY(client->postLogin(QStringLiteral("tenant"), QStringLiteral("C1"), QStringLiteral("pw")));
    QCOMPARE(client->getLoginResult(), 1);
    page->setIsLogin(true);
    Ui::VideoFrame *ui = page->getUi();
    ui->comboProjectName->clear();
    for (const auto &p : client->getProjectBatch()) {
        const bool blocked = ui->comboProjectName->blockSignals(true);
        ui->comboProjectName->addItem(p.second);
        ui->comboProjectName->blockSignals(blocked);
    }
    ui->comboProjectName->setCurrentIndex(-1);
    ui->comboDirection->clear();
    ui->comboDirection->addItem(QStringLiteral("正视角"));
    ui->comboDirection->setCurrentIndex(-1);
}

void tst_VideoFrame::chooseAll()
{
    Ui::VideoFrame *ui = page->getUi();
    page->setCamIndex(0);
    ui->comboProjectName->setCurrentIndex(0);
    QCOMPARE(ui->comboTestSession->count(), 1);
    ui->comboTestSession->setCurrentIndex(0);
    QVERIFY(ui->comboTestPlace->count() > 0);
    ui->comboTestPlace->setCurrentIndex(0);
    ui->comboDirection->setCurrentIndex(0);
}

void tst_VideoFrame::offlineEdits_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::newRow("letters, digits, CJK, marks") << "Ab9东楼-_（）" << "Ab9东楼-_（）";
    QTest::newRow("space stops") << "A B" << "AB";
    QTest::newRow("slash stops") << "A/B" << "AB";
    QTest::newRow("ascii parentheses") << "A(B)" << "AB";
    QTest::newRow("length cap 20") << QString(25, QLatin1Char('a')) << QString(20, QLatin1Char('a'));
}

void tst_VideoFrame::offlineEdits()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QLineEdit *edit = page->getUi()->leOfflineName;
    edit->clear();
    for (const QChar c : typed) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(edit, &press);
    }
    QCOMPARE(edit->text(), kept);
    QCOMPARE(page->getUi()->leOfflinePlace->maxLength(), 10);
    QCOMPARE(page->getUi()->leOfflineSession->maxLength(), 10);
}

void tst_VideoFrame::visualAngleNames()
{
    const QStringList names{"Front", "Front-left", "Front-right", "Rear", "Left-rear", "Right-rear", "Central"};
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(VideoFrame::getVisualAngleName(i), names.at(i));
    QCOMPARE(VideoFrame::getVisualAngleName(7), QStringLiteral("other"));
    QCOMPARE(VideoFrame::getVisualAngleName(-1), QStringLiteral("other"));
}

void tst_VideoFrame::clockText_data()
{
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<QString>("text");
    QTest::newRow("start") << qint64(0) << "00:00:00";
    QTest::newRow("just under half a second") << qint64(499) << "00:00:00";
    QTest::newRow("half a second rounds up") << qint64(500) << "00:00:01";
    QTest::newRow("last second of the hour") << qint64(3599499) << "00:59:59";
    QTest::newRow("one hour") << qint64(3599500) << "01:00:00";
    QTest::newRow("ten hours and a minute") << qint64(36060000) << "10:01:00";
}

void tst_VideoFrame::clockText()
{
    QFETCH(qint64, elapsed);
    QFETCH(QString, text);
    QCOMPARE(VideoFrame::clockText(elapsed), text);
}

void tst_VideoFrame::scheduleRooms_data()
{
    QTest::addColumn<QJsonArray>("refs");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("guids");
    QTest::addColumn<int>("index");
    QTest::newRow("both, reversed") << QJsonArray{1, 0} << QStringList{"西楼(第2考场)", "东楼(第1考场)"}
                                    << QStringList{"gB", "gA"} << -1;
    QTest::newRow("index past the rooms") << QJsonArray{0, 3} << QStringList{"东楼(第1考场)"} << QStringList{"gA"} << 0;
    QTest::newRow("no rooms") << QJsonArray{} << QStringList{} << QStringList{} << -1;
    QTest::newRow("not a number") << QJsonArray{"x"} << QStringList{} << QStringList{} << -1;
}

void tst_VideoFrame::scheduleRooms()
{
    QFETCH(QJsonArray, refs);
    QFETCH(QStringList, items);
    QFETCH(QStringList, guids);
    QFETCH(int, index);
    signIn(false, refs);
    Ui::VideoFrame *ui = page->getUi();
    ui->comboProjectName->setCurrentIndex(0);
    ui->comboTestSession->setCurrentIndex(0);
    QCOMPARE(ui->comboTestPlace->list, items);
    QCOMPARE(page->roomGuid, guids);
    QCOMPARE(ui->comboTestPlace->currentIndex(), index);
}

void tst_VideoFrame::projectChoice()
{
    Ui::VideoFrame *ui = page->getUi();
    // Offline (no sign-in answer): a project choice sends nothing.
    ui->comboProjectName->setCurrentIndex(1);
    QCOMPARE(srv->http.requestCount(), 0);

    signIn();
    page->setCamIndex(0);
    ui->btnStartRecord->setEnabled(false);
    ui->comboProjectName->setCurrentIndex(0);
    QCOMPARE(srv->requestsTo(QStringLiteral("/v2/TestCenter/GetTestRoom2")).size(), 1);
    QCOMPARE(ui->comboTestSession->list, QStringList{"2026-12-14 08:00-10:00"});
    QCOMPARE(ui->comboTestSession->currentIndex(), -1);
    QVERIFY(ui->btnStartRecord->isEnabled());

    // A refused rooms request: the server's text in a message, both choices empty, no start.
    srv->set(QStringLiteral("/v2/TestCenter/GetTestRoom2"),
             {answer(json(QJsonObject{{"Success", 0}, {"Infomation", QJsonObject{{"text", "<b>项目已结束</b>"}}}}))});
    AutoAnswer box;
    box.accept();
    ui->comboProjectName->setCurrentIndex(1);
    QVERIFY(box.waitUntilDone(5000));
    QVERIFY(box.seenTexts().contains(QStringLiteral("<b>项目已结束</b>")));
    QCOMPARE(ui->comboTestSession->count(), 0);
    QCOMPARE(ui->comboTestPlace->count(), 0);
    QVERIFY(!ui->btnStartRecord->isEnabled());
}

void tst_VideoFrame::secondProjectWhileRoomsAwaited()
{
    // The first project's rooms take a while; the operator chooses the second project meanwhile.
    // The lists then hold the second project's schedules, never the first one's.
    signIn();
    srv->http.setHandler([](const TestHttpRequest &r) {
        if (r.path != QLatin1String("/v2/TestCenter/GetTestRoom2"))
            return answer("true");
        const bool first = r.query.queryItemValue("ProjectBatchGUID") == QLatin1String("PA-1");
        QJsonObject data = roomAnswer(QJsonArray{first ? 0 : 1}).value("Data").toObject();
        data["Schedules"] = QJsonArray{QJsonObject{{"uid", first ? "S-A" : "S-B"},
                                                   {"n", first ? "A 08:00" : "B 14:00"}, {"id", "1"},
                                                   {"r", QJsonArray{first ? 0 : 1}}}};
        TestHttpResponse a = answer(json(QJsonObject{{"Success", 1}, {"Data", data}}));
        a.delayMs = first ? 1000 : 0;
        return a;
    });
    Ui::VideoFrame *ui = page->getUi();
    page->setCamIndex(0);
    QTimer::singleShot(300, ui->comboProjectName, [ui] { ui->comboProjectName->setCurrentIndex(1); });
    ui->comboProjectName->setCurrentIndex(0);
    QCOMPARE(ui->comboProjectName->currentIndex(), 1);
    const QList<TestHttpRequest> asked = srv->requestsTo(QStringLiteral("/v2/TestCenter/GetTestRoom2"));
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked.last().query.queryItemValue("ProjectBatchGUID"), QStringLiteral("PB-2"));
    QCOMPARE(ui->comboTestSession->list, QStringList{"B 14:00"});
    QVERIFY(ui->btnStartRecord->isEnabled());
    ui->comboTestSession->setCurrentIndex(0);
    QCOMPARE(page->roomGuid, QStringList{"gB"});
    QVERIFY(!page->isWaiting());
}

void tst_VideoFrame::onlineOutcomes_data()
{
    QTest::addColumn<QList<TestHttpResponse>>("answers");
    QTest::addColumn<QList<bool>>("results");
    QTest::addColumn<QStringList>("messageEnds"); // per start: end of the message, empty for none
    QTest::newRow("accepted") << QList<TestHttpResponse>{answer("true")} << QList<bool>{true} << QStringList{""};
    QTest::newRow("already recording") << QList<TestHttpResponse>{answer("false")} << QList<bool>{false}
                                       << QStringList{"视频无法开始录制\n您所选的信息正在录制中，请重新选择\n\n\n"};
    QTest::newRow("true with a line feed is refused")
        << QList<TestHttpResponse>{answer("true\n")} << QList<bool>{false}
        << QStringList{"视频无法开始录制\n您所选的信息正在录制中，请重新选择\n\n\n"};
    QTest::newRow("server error once, twice, once more")
        << QList<TestHttpResponse>{answer("", 500), answer("", 500), answer("", 500)} << QList<bool>{false, true, false}
        << QStringList{"请稍后重试\n", "进入离线录制模式\n", "请稍后重试\n"};
}

void tst_VideoFrame::onlineOutcomes()
{
    QFETCH(QList<TestHttpResponse>, answers);
    QFETCH(QList<bool>, results);
    QFETCH(QStringList, messageEnds);
    signIn();
    chooseAll();
    srv->set(QStringLiteral("/rt/monitor/online/"), answers);
    for (int i = 0; i < results.size(); ++i) {
        AutoAnswer box;
        box.accept(); // the confirmation
        if (!messageEnds.at(i).isEmpty())
            box.accept();
        const bool result = page->checkExamInfo();
        QCOMPARE(result, results.at(i));
        QCOMPARE(box.pending(), 0);
        const QStringList texts = box.seenTexts();
        QVERIFY(texts.join(QLatin1Char('|')).contains(QStringLiteral("项目名称：期末考试")));
        if (!messageEnds.at(i).isEmpty())
            QVERIFY2(texts.last().endsWith(messageEnds.at(i)), qPrintable(texts.last()));
        QCOMPARE(page->getRestLogin(), results.at(i) && messageEnds.at(i).isEmpty());
        if (i == 1 && results.at(i))
            page->restLoginNum = 1; // what Stream() does after a start
    }
    const QList<TestHttpRequest> online = srv->requestsTo(QStringLiteral("/rt/monitor/online/"));
    QCOMPARE(online.size(), results.size());
    const QUrlQuery q = online.first().query;
    QCOMPARE(q.queryItemValue("ProjectBatchId"), QStringLiteral("PA-1"));
    QCOMPARE(q.queryItemValue("TestCenterId"), QStringLiteral("TC-1"));
    QCOMPARE(q.queryItemValue("TestRoomId"), QStringLiteral("gA"));
    QCOMPARE(q.queryItemValue("CamAngId"), QStringLiteral("0"));
    QCOMPARE(q.queryItemValue("TestScheduleId"), QStringLiteral("S-1"));
}

void tst_VideoFrame::runningUploads_data()
{
    QTest::addColumn<QByteArray>("online");
    QTest::addColumn<bool>("started");
    QTest::newRow("accepted: uploads stay paused") << QByteArray("true") << true;
    QTest::newRow("refused: uploads run on") << QByteArray("false") << false;
}

void tst_VideoFrame::runningUploads()
{
    // A start pauses the running uploads (a click on the row's control button); when the start is
    // refused, the rows it paused run on.
    QFETCH(QByteArray, online);
    QFETCH(bool, started);
    QPushButton running, paused;
    running.setCheckable(true);
    running.setChecked(true);
    paused.setCheckable(true);
    int clicks = 0;
    connect(&running, &QPushButton::clicked, this, [&clicks] { ++clicks; });
    VideoFrame::UploadLink link;
    link.createItem = [](const VideoCreateItem &) { return 1; };
    link.runningUploads = [&] { return QList<QAbstractButton *>{&running, &paused}; };
    VideoFrame::setUploadLink(link);
    signIn();
    chooseAll();
    srv->set(QStringLiteral("/rt/monitor/online/"), {answer(online)});
    AutoAnswer box;
    box.accept();
    if (!started)
        box.accept();
    QCOMPARE(page->checkExamInfo(), started);
    QVERIFY(box.seenTexts().join(QLatin1Char('|')).contains(QStringLiteral("当前有正在上传的视频")));
    QCOMPARE(running.isChecked(), !started);
    QCOMPARE(clicks, started ? 1 : 2);
    QVERIFY(!paused.isChecked());
}

void tst_VideoFrame::uploadRowsReadAfterConfirmation()
{
    // While the start confirmation is open, one upload ends (its row is deleted) and another
    // starts: the start pauses the uploads running when it is accepted.
    QList<QPointer<QPushButton>> rows;
    auto addRow = [&rows] {
        auto *b = new QPushButton;
        b->setCheckable(true);
        b->setChecked(true);
        rows << b;
        return b;
    };
    addRow();
    VideoFrame::UploadLink link;
    link.createItem = [](const VideoCreateItem &) { return 1; };
    link.runningUploads = [&rows] {
        QList<QAbstractButton *> running;
        for (const QPointer<QPushButton> &b : rows)
            if (b && b->isChecked())
                running << b.data();
        return running;
    };
    VideoFrame::setUploadLink(link);
    signIn();
    chooseAll();
    QPushButton *started = nullptr;
    AutoAnswer box;
    box.next([&](QWidget *dialog) {
        delete rows.first().data();
        started = addRow();
        static_cast<QDialog *>(dialog)->accept();
    });
    QVERIFY(page->checkExamInfo());
    QCOMPARE(box.pending(), 0);
    QVERIFY(box.seenTexts().join(QLatin1Char('|')).contains(QStringLiteral("当前有正在上传的视频")));
    QVERIFY(started);
    QVERIFY(!started->isChecked()); // paused
    delete started;
}

void tst_VideoFrame::startConfirmationShowsEveryLine_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<bool>("uploading");
    QTest::newRow("Chinese") << false << false;
    QTest::newRow("Chinese, uploads running") << false << true;
    QTest::newRow("English") << true << false;
    QTest::newRow("English, uploads running") << true << true;
}

void tst_VideoFrame::startConfirmationShowsEveryLine()
{
    // The start confirmation's text label takes the box's room, so that all of its lines show.
    QFETCH(bool, english);
    QFETCH(bool, uploading);
    QTranslator translator;
    if (english) {
        QVERIFY(translator.load(qEnvironmentVariable("QUORVEX_BINARY_DIR") + QStringLiteral("/translate_en.qm")));
        QCoreApplication::installTranslator(&translator);
    }
    QPushButton row;
    row.setCheckable(true);
    row.setChecked(true);
    VideoFrame::UploadLink link;
    link.runningUploads = [&] { return uploading ? QList<QAbstractButton *>{&row} : QList<QAbstractButton *>{}; };
    VideoFrame::setUploadLink(link);
    signIn();
    chooseAll();
    bool fits = false;
    QString shown;
    AutoAnswer box;
    box.next([&](QWidget *dialog) {
        auto *confirm = qobject_cast<ConfirmMesg *>(dialog);
        if (confirm) {
            QLabel *text = confirm->lblTipInfo;
            shown = text->text();
            fits = text->heightForWidth(text->width()) <= text->height()
                && text->geometry().bottom() < confirm->btnConfirm->geometry().top()
                && text->geometry().top() >= 35 && text->geometry().right() < confirm->width();
        }
        static_cast<QDialog *>(dialog)->reject();
    });
    page->getUi()->btnStartRecord->setChecked(true);
    page->Stream();
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(box.pending(), 0);
    QCOMPARE(shown.contains(english ? QStringLiteral("Videos are being uploaded") : QStringLiteral("当前有正在上传的视频")),
             uploading);
    QVERIFY2(fits, qPrintable(shown));
}

void tst_VideoFrame::cameraLostDuringCheck()
{
    // The camera fails while the confirmation is open; the start is then refused for the camera,
    // without asking the live-monitor service. The record button stays disabled until the preview
    // is back.
    signIn();
    chooseAll();
    srv->set(QStringLiteral("/rt/monitor/online/"), {answer("false")});
    AutoAnswer box;
    box.next([this](QWidget *dialog) {
        page->ctlSigHandler(XController::CAPTURE + 1);
        static_cast<QDialog *>(dialog)->accept();
    });
    box.accept(); // the camera's message
    page->getUi()->btnStartRecord->setChecked(true);
    page->Stream();
    QCOMPARE(box.pending(), 0);
    QCOMPARE(box.seenTexts().last(), QStringLiteral("摄像头不可用，录制未开始，\n请检查摄像头！"));
    QCOMPARE(srv->requestsTo(QStringLiteral("/rt/monitor/online/")).size(), 0);
    QVERIFY(!page->getIsStream());
    QCOMPARE(page->getUi()->stackCamShow->currentIndex(), 0);
    QVERIFY(page->timerReConnect > 0);
    QVERIFY(!page->getUi()->btnStartRecord->isEnabled());
    QVERIFY(!page->getUi()->btnStartRecord->isChecked());
}

void tst_VideoFrame::busyClientDoesNotHang()
{
    // The previous recording's offline request is still under way (its answer takes 4.5 s) when the
    // next start asks to go online: the page waits for it, then goes online, and is accepted.
    signIn();
    chooseAll();
    {
        AutoAnswer box;
        box.accept();
        QVERIFY(page->checkExamInfo());
    }
    TestHttpResponse slow = answer("true");
    slow.delayMs = 4500;
    srv->set(QStringLiteral("/rt/monitor/offline/"), {slow});
    emit page->setRESTstate(RtRESTClient::OFFLINE);
    page->restLogin = false;
    QCOMPARE(page->getRestClient()->getEvent(), RtRESTClient::SENDSTOP);
    AutoAnswer box;
    box.accept();
    QVERIFY(page->checkExamInfo());
    QCOMPARE(box.pending(), 0);
    QVERIFY(page->getRestLogin());
    QCOMPARE(srv->requestsTo(QStringLiteral("/rt/monitor/offline/")).size(), 1);
    QCOMPARE(srv->requestsTo(QStringLiteral("/rt/monitor/online/")).size(), 2);
}

void tst_VideoFrame::lateAnswerKeepsRecording()
{
    // An answer that does not answer the online request (a failed offline or heartbeat request)
    // neither decides a start nor marks the running recording as not to be catalogued.
    page->roomOnline = 0;
    VideoFrame::saveFlagRef() = true;
    page->handleRESTResult(2);
    QVERIFY(VideoFrame::saveFlagRef());
    page->handleRESTResult(1);
    QVERIFY(VideoFrame::saveFlagRef());
    QCOMPARE(page->roomOnline, 0);
    page->handleRESTResult(3);
    QCOMPARE(page->roomOnline, 0);
    QVERIFY(VideoFrame::saveFlagRef());
}

void tst_VideoFrame::spaceBoundary_data()
{
    QTest::addColumn<qint64>("lessBy");
    QTest::addColumn<bool>("enough");
    QTest::newRow("exactly eight hours") << qint64(0) << true;
    QTest::newRow("one byte less") << qint64(1) << false;
}

void tst_VideoFrame::spaceBoundary()
{
    QFETCH(qint64, lessBy);
    QFETCH(bool, enough);
    // 1920x1080 at 0.08 needs more than 2^31 bytes: the product is taken in 64 bits.
    XController::Get(0)->camSetting = EncSetting{25, 0.08, 1920, 1080};
    const qint64 required = qint64(XController::calBitRate(XController::Get(0)->camSetting)) * 3600;
    QVERIFY(required > (qint64(1) << 31));
    VideoFrame::setFreeSpaceProvider([=](const QString &) { return required - lessBy; });
    page->setIsLogin(false);
    page->getUi()->comboDirection->clear();
    page->getUi()->comboDirection->addItem(QStringLiteral("正视角"));
    page->getUi()->comboDirection->setCurrentIndex(0);
    AutoAnswer box;
    box.reject();
    QVERIFY(!page->checkExamInfo());
    QCOMPARE(box.pending(), 0);
    const QString text = box.seenTexts().join(QLatin1Char('|'));
    QCOMPARE(text.contains(QStringLiteral("硬盘剩余空间小于8小时录制所需大小，\n请更换存储路径！")), !enough);
    QCOMPARE(text.contains(QStringLiteral("视角：正视角")), enough);
    // Offline with empty edits: the warnings show, the check itself goes on.
    QVERIFY(!page->getUi()->lblOfflineNameWarning->isHidden());
}

void tst_VideoFrame::fileNames_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("expected"); // before the time stamp
    QTest::newRow("offline, empty edits") << false << "" << "" << "未登录----";
    QTest::newRow("offline edits") << false << "期末" << "A1" << "未登录-期末-A1--";
    QTest::newRow("signed in") << true << "" << "" << "第一考点-期末考试-东楼(第1考场)-20261214-";
}

void tst_VideoFrame::fileNames()
{
    QFETCH(bool, online);
    QFETCH(QString, name);
    QFETCH(QString, place);
    QFETCH(QString, expected);
    if (online) {
        signIn();
        chooseAll();
    }
    page->getUi()->leOfflineName->setText(name);
    page->getUi()->leOfflinePlace->setText(place);
    page->setIsLogin(online);
    page->buildFileName(accountButton);
    const QString fileName = page->getFileName();
    QVERIFY2(fileName.startsWith(expected), qPrintable(fileName));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{14}\\.mp4$")).match(fileName.mid(expected.size())).hasMatch());
}

void tst_VideoFrame::failedStart_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("engine"); // the engine's state at the start
    QTest::addColumn<QString>("message");
    const QString noFile = QStringLiteral("无法创建录像文件，录制未开始，\n请检查存储路径和摄像头！");
    const QString opening = QStringLiteral("摄像头正在打开，录制未开始，\n请在画面出现后再开始录制！");
    const QString noCamera = QStringLiteral("摄像头不可用，录制未开始，\n请检查摄像头！");
    const int preview = XController::PREVIEW, changing = XController::CHANGING, idle = XController::IDLE;
    QTest::newRow("offline, no file") << false << preview << noFile;
    QTest::newRow("signed in, no file") << true << preview << noFile;
    QTest::newRow("offline, camera opening") << false << changing << opening;
    QTest::newRow("signed in, camera opening") << true << changing << opening;
    QTest::newRow("offline, no camera") << false << idle << noCamera;
    QTest::newRow("signed in, no camera") << true << idle << noCamera;
}

void tst_VideoFrame::failedStart()
{
    // The recording cannot start: its file cannot be written (no stream here), or the engine does
    // not preview (its camera still opening, or none). The operator is told which, no catalogue row
    // is made, and a room told online goes offline again; without a picture the service is not
    // asked at all. The record button is enabled again only with the picture there.
    QFETCH(bool, signedIn);
    QFETCH(int, engine);
    QFETCH(QString, message);
    XController::Get(0)->camSetting = EncSetting{15, 0.03, 640, 480};
    if (signedIn) {
        signIn();
        chooseAll();
    } else {
        page->setIsLogin(false);
        page->getUi()->comboDirection->clear();
        page->getUi()->comboDirection->addItem(QStringLiteral("正视角"));
        page->getUi()->comboDirection->setCurrentIndex(0);
    }
    XController *ctl = XController::Get(0);
    if (engine != XController::PREVIEW) {
        ctl->StopPreview();
        if (engine == XController::CHANGING) {
            // A camera that never gives a picture: its pipe has a writer that writes nothing. Its
            // open bound (after which it would count as failed) is beyond the test's reach, so the
            // engine stays CHANGING until the test stops it.
            silentCamera.reset(new PipeCamera(dir->filePath(QStringLiteral("cam"))));
            silentCamera->deliver(0);
            qputenv("QUORVEX_CAMERA", silentCamera->pipeline());
            XVideoCapture::Get(0)->openBoundMs = 600000;
            ctl->setEnableVideo(true);
            ctl->camIndex = 0;
            QVERIFY(ctl->BeginPreview());
            // The camera's open is under way: it has the pipe open.
            QTRY_VERIFY_WITH_TIMEOUT(silentCamera->readerOpened(), 10000);
        }
    }
    QCOMPARE(int(ctl->getStatus()), engine);
    AutoAnswer box;
    box.accept(); // confirmation
    box.accept(); // the failure
    page->getUi()->btnStartRecord->setChecked(true);
    page->Stream();
    QCOMPARE(box.pending(), 0);
    QCOMPARE(box.seenTexts().last(), message);
    QVERIFY(!page->getIsStream());
    QVERIFY(!page->getUi()->btnStartRecord->isChecked());
    QCOMPARE(page->getUi()->btnStartRecord->isEnabled(), engine == XController::PREVIEW);
    QCOMPARE(int(ctl->getStatus()), engine); // a camera still opening is opening still
    QVERIFY(page->getUi()->comboDirection->isEnabled());
    QVERIFY(created.isEmpty());
    if (signedIn) {
        const int online = engine == XController::PREVIEW ? 1 : 0;
        QCOMPARE(srv->requestsTo(QStringLiteral("/rt/monitor/online/")).size(), online);
        QTRY_COMPARE(srv->requestsTo(QStringLiteral("/rt/monitor/offline/")).size(), online);
        QVERIFY(!page->getRestLogin());
    }
}

void tst_VideoFrame::commandsNotExecuted_data()
{
    QTest::addColumn<bool>("autoStream");
    QTest::addColumn<QString>("payload");
    QTest::addColumn<bool>("acked");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("controlId");
    QTest::addColumn<QString>("descriptionEnd");
    QTest::newRow("start while previewing")
        << false << R"({"cmd":"start","domain":"live.example.invalid","cid":42})" << true << "cmd_start" << "42"
        << "_domain-live";
    QTest::newRow("start without cid") << false << R"({"cmd":"start","domain":"live.example.invalid"})" << true
                                       << "cmd_start" << "41" << "_domain-live";
    QTest::newRow("stop without push") << false << R"({"cmd":"stop","cid":"c-7"})" << true << "cmd_stop" << "c-7"
                                       << "_domain-";
    QTest::newRow("not json") << false << "start please" << true << "cmd_" << "41" << "_domain-";
    QTest::newRow("cid carrying a query") << false << R"({"cmd":"start","cid":"1&TestRoomId=x"})" << true
                                          << "cmd_start" << "41" << "_domain-";
    QTest::newRow("domain that is no host") << false << R"({"cmd":"start","domain":"a b/c","cid":5})" << true
                                             << "cmd_start" << "5" << "_domain-";
    QTest::newRow("auto-stream project ignores MQTT") << true << R"({"cmd":"start","cid":1})" << false << "" << ""
                                                      << "";
}

void tst_VideoFrame::commandsNotExecuted()
{
    QFETCH(bool, autoStream);
    QFETCH(QString, payload);
    QFETCH(bool, acked);
    QFETCH(QString, event);
    QFETCH(QString, controlId);
    QFETCH(QString, descriptionEnd);
    signIn(autoStream);
    chooseAll();
    page->videoItem.testRoomGuid = QStringLiteral("gA");
    page->videoItem.visualAngleID = QStringLiteral("0");
    page->streamCid = QStringLiteral("41"); // the previous command's; a command without cid repeats it
    srv->http.clearRequests();
    page->getMqttMesg(payload);
    if (!acked) {
        QTest::qWait(300);
        QCOMPARE(srv->requestsTo(QStringLiteral("/rt/monitor/stream")).size(), 0);
        return;
    }
    QTRY_COMPARE(srv->requestsTo(QStringLiteral("/rt/monitor/stream")).size(), 1);
    const TestHttpRequest r = srv->requestsTo(QStringLiteral("/rt/monitor/stream")).first();
    QCOMPARE(ackValue(r, "TestRoomId"), QStringLiteral("gA"));
    QCOMPARE(ackValue(r, "CamAngId"), QStringLiteral("0"));
    QCOMPARE(ackValue(r, "ControlId"), controlId);
    QCOMPARE(ackValue(r, "Event"), event);
    QCOMPARE(ackValue(r, "Executed"), QStringLiteral("false"));
    const QString description = ackValue(r, "Description");
    QVERIFY2(description.startsWith(QStringLiteral("actionongoing-false_state-")), qPrintable(description));
    QVERIFY2(description.endsWith(descriptionEnd), qPrintable(description));
    QCOMPARE(r.query.queryItems().size(), 6);
    QVERIFY(!page->getRtmpActionOngoing());
}

void tst_VideoFrame::everyCommandAcknowledged()
{
    // Commands arrive faster than the service answers: each is acknowledged, in order.
    signIn();
    chooseAll();
    page->videoItem.testRoomGuid = QStringLiteral("gA");
    page->videoItem.visualAngleID = QStringLiteral("0");
    TestHttpResponse slow = answer("true");
    slow.delayMs = 50;
    srv->set(QStringLiteral("/rt/monitor/stream"), {slow});
    QStringList cids;
    for (int i = 1; i <= 12; ++i) {
        cids << QString::number(i);
        page->getMqttMesg(QStringLiteral(R"({"cmd":"stop","cid":"%1"})").arg(i));
    }
    QTRY_COMPARE_WITH_TIMEOUT(srv->requestsTo(QStringLiteral("/rt/monitor/stream")).size(), cids.size(), 10000);
    QStringList acked;
    for (const TestHttpRequest &r : srv->requestsTo(QStringLiteral("/rt/monitor/stream")))
        acked << ackValue(r, "ControlId");
    QCOMPARE(acked, cids);
}

void tst_VideoFrame::netStat_data()
{
    QTest::addColumn<int>("sendErrors");
    QTest::addColumn<QString>("stat");
    QTest::newRow("none") << 0 << "good";
    QTest::newRow("one") << 1 << "medium";
    QTest::newRow("three") << 3 << "low";
}

void tst_VideoFrame::netStat()
{
    QFETCH(int, sendErrors);
    QFETCH(QString, stat);
    page->isStream = true;
    page->videoItem.testRoomGuid = QStringLiteral("gA");
    page->videoItem.visualAngleID = QStringLiteral("2");
    page->ctlSigHandler(2);
    QCOMPARE(statusLabel->text(), QStringLiteral("连接成功"));
    QVERIFY(page->timerUpdateNetStat > 0);
    for (int i = 0; i < sendErrors; ++i)
        page->ctlSigHandler(1);
    if (sendErrors)
        QCOMPARE(statusLabel->text(), QStringLiteral("发送错误"));
    page->updateNetStat();
    const QList<TestHttpRequest> reports = srv->requestsTo(QStringLiteral("/rt/monitor/netstat"));
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().query.toString(QUrl::FullyDecoded),
             QStringLiteral("TestRoomId=gA&CamAngId=2&stat=") + stat);
    QCOMPARE(page->countBufferOverrun, 0);
    page->ctlSigHandler(3);
    QCOMPARE(statusLabel->text(), QStringLiteral("停止"));
    QCOMPARE(page->timerUpdateNetStat, -1);
    page->isStream = false;
}

void tst_VideoFrame::pushStatus()
{
    // A connect that arrives when no recording runs starts no report timer.
    page->ctlSigHandler(2);
    QCOMPARE(page->timerUpdateNetStat, -1);
    // A push that failed to start is reported once, as not executed.
    page->isStream = true;
    page->videoItem.testRoomGuid = QStringLiteral("gA");
    page->videoItem.visualAngleID = QStringLiteral("0");
    page->streamCid = QStringLiteral("42");
    page->ctlSigHandler(5);
    const QList<TestHttpRequest> reports = srv->requestsTo(QStringLiteral("/rt/monitor/stream"));
    QCOMPARE(reports.size(), 1);
    QCOMPARE(ackValue(reports.first(), "Event"), QStringLiteral("error"));
    QCOMPARE(ackValue(reports.first(), "Excuted"), QStringLiteral("false"));
    QCOMPARE(ackValue(reports.first(), "ControlId"), QStringLiteral("42"));
    QVERIFY(ackValue(reports.first(), "Description").endsWith(QStringLiteral("_Type-failtostart")));
    page->isStream = false;
}

void tst_VideoFrame::autoStreamCloudLabel()
{
    // In a project that streams automatically the page shows the cloud state beside its own.
    signIn(true);
    chooseAll();
    QLabel *remote = page->getUi()->remoteLabel;
    page->isStream = true;
    page->ctlSigHandler(2);
    QVERIFY(!remote->isHidden());
    QCOMPARE(remote->text(), QStringLiteral("云端录制中"));
    QCOMPARE(remote->styleSheet(), QStringLiteral("color: #333333;"));
    page->ctlSigHandler(3);
    QCOMPARE(remote->text(), QStringLiteral("云端录制异常"));
    QCOMPARE(remote->styleSheet(), QStringLiteral("color: rgb(255,0,0);"));
    page->isStream = false;
}

// "AllowedPushDomains" holds one host or a comma-separated list (which the INI reader gives as a list).
void tst_VideoFrame::allowedPushDomains_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("one host") << QByteArray("live.example.test") << "live.example.test" << true;
    QTest::newRow("list, first") << QByteArray("a.example.test, 127.0.0.1:1935") << "a.example.test" << true;
    QTest::newRow("list, second") << QByteArray("a.example.test, 127.0.0.1:1935") << "127.0.0.1:1935" << true;
    QTest::newRow("list, other port") << QByteArray("a.example.test,127.0.0.1:1935") << "127.0.0.1:1936" << false;
    QTest::newRow("quoted list") << QByteArray("\"a.example.test,b.example.test\"") << "b.example.test" << true;
    QTest::newRow("not listed") << QByteArray("a.example.test") << "evil.example.test" << false;
    QTest::newRow("not a host") << QByteArray("a.example.test/x") << "a.example.test/x" << false;
    QTest::newRow("none") << QByteArray() << "a.example.test" << false;
}

void tst_VideoFrame::allowedPushDomains()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, domain);
    QFETCH(bool, allowed);
    QVERIFY(dir->write(QStringLiteral("IvraServer.ini"), "[General]\nAllowedPushDomains=" + value + "\n"));
    page->loadConfig();
    QCOMPARE(page->pushDomainAllowed(domain), allowed);
}

void tst_VideoFrame::cameraBackOnceHeldCallsReturn()
{
    // Two opens of a camera that hangs were given up on, and still hang: a start of the preview is
    // refused (the page shows that there is no camera), and no reconnect is pending. Once the calls
    // return, the preview starts again by itself, and its picture enables the record button.
    XController *ctl = XController::Get(0);
    ctl->StopPreview();
    silentCamera.reset(new PipeCamera(dir->filePath(QStringLiteral("cam")))); // no writer: an open never returns
    qputenv("QUORVEX_CAMERA", silentCamera->pipeline());
    XVideoCapture::Get(0)->openBoundMs = 800;
    ctl->setEnableVideo(true);
    ctl->camSetting = EncSetting{25, 0.1, PipeCamera::W, PipeCamera::H};
    QSignalSpy engine(ctl, &XController::sigStatus);
    for (int hung = 0; hung < 2; ++hung) {
        engine.clear();
        // (The camera thread of the open given up on before may still be on its way out.)
        bool opening = false;
        QTRY_VERIFY_WITH_TIMEOUT(opening || (ctl->camIndex = 0, opening = ctl->BeginPreview()), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(engine.contains(QVariantList{XController::CAPTURE + XVideoCapture::FAILED}), 30000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(XVideoCapture::Get(0)->isFinished(), 10000);

    // The page hears the engine from here on, as in the main window: what the hangs left is a start
    // of the preview that is refused (as a restart for new settings is), with no reconnect pending.
    connect(ctl, &XController::sigStatus, page, &VideoFrame::ctlSigHandler);
    page->setCamIndex(0);
    page->restartPreview();
    Ui::VideoFrame *ui = page->getUi();
    QCOMPARE(int(ctl->getStatus()), int(XController::IDLE));
    QCOMPARE(ui->stackCamShow->currentIndex(), 0);
    QVERIFY(!ui->btnStartRecord->isEnabled());
    QCOMPARE(page->timerReConnect, -1);

    // The pipe ends, so the hanging opens return; by then the camera is one that works (with time
    // enough to open on a loaded machine).
    XVideoCapture::Get(0)->openBoundMs = 30000;
    qputenv("QUORVEX_CAMERA", LiveCamera);
    silentCamera->finish();
    QTRY_COMPARE_WITH_TIMEOUT(int(ctl->getStatus()), int(XController::PREVIEW), 30000);
    QCOMPARE(ui->stackCamShow->currentIndex(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(ui->btnStartRecord->isEnabled(), 10000);
}

void tst_VideoFrame::clickDuringTheStopIsNotReplayed_data()
{
    QTest::addColumn<QString>("during");
    // The engine is slow to return to preview (its camera is still opening when the recording ends).
    QTest::newRow("the wait for the engine") << "engine";
    // The pauses at the end of every stop.
    QTest::newRow("the pauses at the end") << "pauses";
}

void tst_VideoFrame::clickDuringTheStopIsNotReplayed()
{
    // While the stop runs, the record button is disabled ("请等待完成"); once it has ended, the same
    // button starts a recording. A click the operator makes on it during the stop is not kept back
    // and delivered to the button once it has come back.
    QFETCH(QString, during);
    page->setIsLogin(false);
    page->setCamIndex(0);
    main->resize(1100, 600);
    main->findChild<QStackedWidget *>()->setGeometry(0, 0, 1100, 600);
    main->show();
    QVERIFY(QTest::qWaitForWindowExposed(main.get()));
    QPushButton *button = page->getUi()->btnStartRecord;
    // A click queued this way reaches the button (which it checks; nothing more happens here).
    button->setEnabled(true);
    button->setChecked(false);
    button->blockSignals(true);
    queueClick(button);
    QTRY_VERIFY(button->isChecked());
    button->blockSignals(false);
    QSignalSpy clicks(button, &QAbstractButton::clicked);

    XController *ctl = XController::Get(0);
    bool guarded = false; // the close guard held the window when the click came
    std::unique_ptr<PressWatch> pressWatch;
    bool pressArrived = false;
    bool pressWhileWaiting = false; // the press reached the button while the stop waited for the engine
    bool stopWentOn = false;        // the stop's wait for the engine has ended
    if (during == QLatin1String("engine")) {
        // A camera whose open returns only once the test writes pictures into its pipe.
        ctl->StopPreview();
        silentCamera.reset(new PipeCamera(dir->filePath(QStringLiteral("cam"))));
        qputenv("QUORVEX_CAMERA", silentCamera->pipeline());
        XVideoCapture::Get(0)->openBoundMs = 600000;
        ctl->setEnableVideo(true);
        ctl->camIndex = 0;
        ctl->camSetting = EncSetting{25, 0.1, PipeCamera::W, PipeCamera::H};
        QVERIFY(ctl->BeginPreview());
        QCOMPARE(int(ctl->getStatus()), int(XController::CHANGING));
        // The click comes while the stop waits for the engine, and only once it has reached the
        // button does the camera's picture end the wait: a wait that held the click back until
        // the engine was back would see it only after its bound, with the stop gone on.
        pressWatch.reset(new PressWatch(button, [&, ctl] {
            if (pressArrived)
                return;
            pressArrived = true;
            pressWhileWaiting = !stopWentOn && ctl->getStatus() == XController::CHANGING;
            QTimer::singleShot(0, page, [this] { silentCamera->deliver(250); });
        }));
        // The rest of the stop, once its wait for the engine has ended, reports the end (offline).
        page->restLogin = true;
        connect(page, &VideoFrame::setRESTstate, pressWatch.get(), [&stopWentOn](RtRESTClient::State state) {
            if (state == RtRESTClient::OFFLINE)
                stopWentOn = true;
        });
        QTimer::singleShot(0, page, [this, button, &guarded] {
            guarded = page->isWaiting();
            queueClick(button);
        });
    } else {
        // The click comes with the offline report, right before the pauses.
        page->restLogin = true;
        connect(page, &VideoFrame::setRESTstate, page, [this, button, &guarded](RtRESTClient::State state) {
            if (state != RtRESTClient::OFFLINE)
                return;
            guarded = page->isWaiting();
            queueClick(button);
        });
    }
    AutoAnswer box; // whatever a click that got through would open
    box.reject();
    box.reject();
    page->isStream = true; // a recording is being stopped
    button->setChecked(true);
    page->stopStream();
    QTRY_VERIFY_WITH_TIMEOUT(!page->stopping, 20000);
    QVERIFY(guarded);
    if (pressWatch) {
        QVERIFY(pressArrived);
        QVERIFY(pressWhileWaiting);
    }
    QCOMPARE(int(ctl->getStatus()), int(XController::PREVIEW));
    QVERIFY(!page->getIsStream());
    QVERIFY(button->isEnabled()); // the stop has ended: a click now would start a recording
    QCOMPARE(button->text(), QStringLiteral("开始录制"));
    // Whatever the window system still holds is delivered now.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(clicks.count(), 0);
    QVERIFY(!button->isChecked());
    QCOMPARE(box.answered(), 0);
}

QTEST_MAIN(tst_VideoFrame)
#include "tst_videoframe.moc"
