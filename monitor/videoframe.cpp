/*
 * Drives the page that records an exam with the camera: it fills the choices from the exam-centre
 * client (or takes offline text fields), checks them, the free space and the operator's
 * confirmation, tells the live-monitor client the room is online, starts the engine's recording,
 * and on stop hands the finished file's facts to the catalogue. Engine status codes arrive in
 * ctlSigHandler, push commands in getMqttMesg, and timers in timerEvent. Flags such as isStream,
 * stopping, checking and rtmpActionOngoing are shared by these paths and decide what each may do.
 * A start runs Stream, checkExamInfo, startStream; a stop runs stopStream, finishStop,
 * onFinishCalMd5.
 */
#include "videoframe.h"
#include "ui_videoframe.h"

#include "XController.h"
#include "XVideoCapture.h"
#include "XRecordNote.h"
#include "XFilter.h"
#include "combobox.h"
#include "comboboxproject.h"
#include "confirmmesg.h"
#include "errormesg.h"
#include "questiongate.h"
#include "hostmac.h"
#include "inifile.h"
#include "httprequestworker.h"
#include "ivrarestclient.h"
#include "globals.h"
#include "mqttthread.h"
#include "netconnectiontest.h"
#include "secretmask.h"
#include "settingframe.h"
#include "valuecheck.h"
#include "workerthread.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMutexLocker>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegExp>
#include <QRegExpValidator>
#include <QScopedValueRollback>
#include <QStorageInfo>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>
#include <QVariantMap>

#include <cstring>

namespace {

// Process-wide state of the record page.
bool saveFlag = true;
// Catalogue row id of the running recording, -1 when no row was created; uuid() hands it out by
// reference and startStream sets rowCreated from it being at least 0.
int recordUuid = -1;
// Toggled each second while recording, so the red mask shows on one tick and hides on the next.
bool redFlag = true;
// Looked up again at every check in the grandparent widget; when found, its text leads the
// logged-in file name.
QPushButton *btnLogin = nullptr;
// Only gates a one-time debug line when rooms are first requested.
bool firstflag = true;
// Period of the timer that repeats the local push request during an auto-stream recording.
int autoStreamPeriodMs = 10000;

// Text area of the start confirmation: below the 35-pixel title bar, above the buttons (whose top is
// 50 pixels above the bottom edge).
constexpr int StartTextLeft = 20;
// With the buttons' top 50 pixels above the bottom edge, a bottom margin of 58 leaves 8 pixels
// between the text and the buttons.
constexpr int StartTextTop = 45;
constexpr int StartTextBottom = 58;

// Built on first use and empty until setFreeSpaceProvider gives one; empty means getAvailableSpace
// asks the file system itself.
VideoFrame::FreeSpaceProvider &freeSpaceProvider()
{
    static VideoFrame::FreeSpaceProvider provider;
    return provider;
}

// Control characters never reach a file name (a NUL would cut the path the engine opens).
QString withoutControlChars(QString text)
{
    // The class spans U+0000 to U+001F and U+007F; every such character is removed, printable ones
    // are kept.
    text.remove(QRegExp(QStringLiteral("[\\x0000-\\x001f\\x007f]")));
    return text;
}

// A command's control id enters the acknowledgement and the push URL as it is.
bool isSafeCid(const QString &cid)
{
    // exactMatch demands the whole id be 1 to 64 letters, digits, underscores, dots or hyphens; an
    // empty id fails, so callers test emptiness first.
    static const QRegExp re(QStringLiteral("[A-Za-z0-9_.-]{1,64}"));
    return re.exactMatch(cid);
}

} // namespace

// Worked: 3661499 ms gives e = 3661999, hours 1, minutes 61 - 60 = 1, seconds 3661 - 3660 = 1, so
// "01:01:01"; 3661500 ms already shows "01:01:02". Hours above 99 simply take more digits.
QString VideoFrame::clockText(qint64 elapsedMs)
{
    // Hours, minutes and seconds, rounded to the nearest second.
    const qint64 e = elapsedMs + 500;
    return QString::asprintf("%02d:%02d:%02d", int(e / 3600000), int(e / 60000 - 60 * (e / 3600000)),
                             int(e / 1000 - 60 * (e / 60000)));
}

// Lowercase text form used in the monitor queries and in the logs.
QString fromBool(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

void VideoFrame::setFreeSpaceProvider(FreeSpaceProvider provider)
{
    freeSpaceProvider() = std::move(provider);
}

// One upload link for the whole program, held in a function-local static; each of its callbacks
// may be empty and every use here checks before calling.
VideoFrame::UploadLink &VideoFrame::uploadLink()
{
    static UploadLink link;
    return link;
}

void VideoFrame::setUploadLink(UploadLink link)
{
    uploadLink() = std::move(link);
}

// A reference, so assigning through uuid() changes the shared row id.
int &VideoFrame::uuid()
{
    return recordUuid;
}

bool &VideoFrame::saveFlagRef()
{
    return saveFlag;
}

void VideoFrame::setAutoStreamPeriodMs(int ms)
{
    // Zero or a negative period falls back to 10000 ms, e.g. setAutoStreamPeriodMs(0) gives 10000.
    autoStreamPeriodMs = ms > 0 ? ms : 10000;
}

bool VideoFrame::isWaiting() const
{
    // The live-monitor client's online and heartbeat requests block inside the page's client; its
    // offline request runs on a thread and ends early when the client goes.
    const RtRESTClient::Event event = restClient ? restClient->getEvent() : RtRESTClient::NONE;
    // True while waitDepth is above zero, while a stop runs, or while the client handles any event
    // other than a stop request.
    return waitDepth > 0 || stopping || (event != RtRESTClient::NONE && event != RtRESTClient::SENDSTOP);
}

VideoFrame::VideoFrame(QWidget *parent)
    : QFrame(parent)
    , ui(new Ui::VideoFrame)
{
    // The generated widgets must exist before the placeholders, hidden labels and combo list below
    // refer to them.
    ui->setupUi(this);
    videoItem.scheduleSessionKey = QStringLiteral("none");
    // The fingerprint worker gets only md5Args, so it reads the path from md5Url and writes the
    // sum into md5Sum; both members must live until the thread ends, which the destructor ensures
    // by waiting for it.
    md5Args.url = &md5Url;
    md5Args.md5Sum = &md5Sum;

    ui->comboTestPlace->setPlaceHolderText(tr("请选择考场"));
    ui->comboTestPlace->synGeometry();
    ui->comboProjectName->setPlaceHolderText(tr("请选择考试名称"));
    ui->comboProjectName->synGeometry();
    ui->comboDirection->setPlaceHolderText(tr("请选择视角"));
    ui->comboDirection->synGeometry();
    ui->comboTestSession->setPlaceHolderText(tr("请选择考试场次"));
    ui->comboTestSession->synGeometry();

    ui->qwRecordIndicator->hide();
    ui->widRedMask->hide();
    ui->lblRecrodTime->hide();
    // The four combos a logged-in check requires; an offline check tests only the direction combo.
    comboboxVector = {ui->comboProjectName, ui->comboTestPlace, ui->comboTestSession, ui->comboDirection};
    ui->lblOfflineNameWarning->hide();
    ui->lblOfflinePlaceWarning->hide();
    ui->lblOfflineSessionWarning->hide();

    enableParaSet();
    // Configuration is read before the REST client is created; the client gets the REST address
    // right after its creation.
    loadConfig();

    // The three offline fields go into the file name, so their input is limited to this character
    // set; buildFileName still strips path characters afterwards.
    auto *validator = new QRegExpValidator(QRegExp(QStringLiteral("[a-zA-Z0-9一-龥-_（）]+$")), this);
    ui->leOfflineName->setValidator(validator);
    ui->leOfflinePlace->setValidator(validator);
    ui->leOfflineSession->setValidator(validator);

    // Any language mode other than 0 swaps the no-camera page's background image.
    if (languageMode != 0)
        ui->page_no_data->setStyleSheet(
            QStringLiteral("background:transparent url(:/resource/nocamera_en.png) no-repeat  scroll 0 0;"));

    restClient = new RtRESTClient(this);
    // handleRESTResult records the client's answers; setRESTstate is how this page asks the client
    // to change state.
    connect(restClient, &RtRESTClient::result, this, &VideoFrame::handleRESTResult);
    connect(this, &VideoFrame::setRESTstate, restClient, &RtRESTClient::handleSetState);

    // The MAC without colons identifies the device to the live-monitor client and, at each start,
    // to the MQTT thread.
    localMAC = gethostMac().remove(QLatin1Char(':'));
    restClient->setDeviceID(localMAC);
    restClient->setUrl(confRestUrl);
    qDebug() << "localMACf is" << localMAC;

    mqt = new MqttThread(this);
    // Commands from the MQTT thread go through getMqttMesg with its default source flag; the local
    // auto-stream requests take the same path with false.
    connect(mqt, &MqttThread::getMesg, this, [this](QString mesg) { getMqttMesg(mesg); });

    ui->btnStartStream->hide();
    ui->btnStartStream->setEnabled(false);
    ui->btnAutoRTMP->hide();
    ui->btnAutoRTMP->setEnabled(false);
    ui->remoteLabel->hide();
    ui->lbVideoChanging->hide();

    // Sends the network-quality reports of updateNetStat.
    worker = new HttpRequestWorker(this);
}

VideoFrame::~VideoFrame()
{
    qDebug() << "~VideoFrame()";
    // md5Thread is non-null only between finishStop starting the fingerprint and onFinishCalMd5
    // releasing it.
    if (md5Thread) {
        // A stop is completing: its fingerprint is taken and the row handed over before the page goes.
        md5Thread->wait();
        // Disconnected before deletion so the thread's finished notification cannot also run
        // onFinishCalMd5; the row is handed over right here instead.
        disconnect(md5Thread, nullptr, this, nullptr);
        delete md5Thread;
        md5Thread = nullptr;
        if (rowCreated) {
            item.md5Sum = md5Sum;
            emit finishRecord(uuid(), item);
        }
        if (restLogin)
            emit setRESTstate(RtRESTClient::OFFLINE);
    }
    // Acknowledgements still queued are deleted unsent.
    qDeleteAll(pendingAcks);
    pendingAcks.clear();
    delete recordItem;
    delete ui;
    // The engine is closed last, after the page's own state is gone.
    XController::Get(0)->Close();
}

void VideoFrame::loadConfig()
{
    // Two files: the server file gives the REST address and the allowed push domains, the monitor
    // file the push and pull addresses with built-in fallbacks.
    IniSettings server(QStringLiteral("IvraServer.ini"));
    confRestUrl = server.value(QStringLiteral("SessionRestAddr")).toString();
    confPushDomains.clear();
    // An unquoted list with commas reads as a list of texts.
    const QVariant domains = server.value(QLatin1String(PushDomainsKey));
    // Example: an unquoted value "a, b ,c" arrives as a list; a single word arrives as text and is
    // split on commas; both end as trimmed, non-empty entries.
    const QStringList domainList = domains.type() == QVariant::StringList
        ? domains.toStringList() : domains.toString().split(QLatin1Char(','));
    for (const QString &d : domainList) {
        if (!d.trimmed().isEmpty())
            confPushDomains << d.trimmed();
    }

    IniSettings monitor(QStringLiteral("IvraMonitor.ini"));
    auto read = [&monitor](const char *key, const QString &fallback) {
        const QVariant v = monitor.value(QLatin1String(key));
        // Only an absent key takes the fallback; a key present but empty stays empty.
        return v.isNull() ? fallback : v.toString();
    };
    confRTMPAddr = read("RTMPAddr", QStringLiteral("rtmp://live.quorvex.invalid/ivra/"));
    confRTMPParam = read("RTMPParam", QStringLiteral("?vhost=monitor.quorvex.invalid"));
    confRTMPPullAddr = read("RTMPPullAddr", QStringLiteral("https://monitor.quorvex.invalid/ivra/"));
    confRTMPPullFormat = read("RTMPPullFormat", QString());
    const QVariant gop = monitor.value(QStringLiteral("GOPInSecond"));
    // An absent GOPInSecond gives 0.0, which is handed to the engine as it is at each start.
    confGopInSecond = gop.isNull() ? 0.0 : gop.toDouble();
    if (restClient)
        restClient->setUrl(confRestUrl);
}

void VideoFrame::setIsLogin(bool login)
{
    isLogin = login;
    // Page 1 of the stack holds the logged-in choices, page 0 the offline fields.
    ui->stackLogin->setCurrentIndex(login ? 1 : 0);
}

int VideoFrame::getCamStatus(int index)
{
    // Only camera 0 exists here; any other index reads as idle.
    if (index != 0)
        return XController::IDLE;
    return XController::Get(0)->getStatus();
}

void VideoFrame::enableParaSet()
{
    ui->comboDirection->setEnabled(true);
    ui->comboProjectName->setEnabled(true);
    ui->comboTestPlace->setEnabled(true);
    ui->comboTestSession->setEnabled(true);
    ui->leOfflineName->setEnabled(true);
    ui->leOfflinePlace->setEnabled(true);
    ui->leOfflineSession->setEnabled(true);
    // Caps of 20, 10 and 10 characters keep the offline parts of the file name short.
    ui->leOfflineName->setMaxLength(20);
    ui->leOfflinePlace->setMaxLength(10);
    ui->leOfflineSession->setMaxLength(10);
}

void VideoFrame::disableParaSet()
{
    ui->comboDirection->setEnabled(false);
    ui->comboProjectName->setEnabled(false);
    ui->comboTestPlace->setEnabled(false);
    ui->comboTestSession->setEnabled(false);
    ui->leOfflineName->setEnabled(false);
    ui->leOfflinePlace->setEnabled(false);
    ui->leOfflineSession->setEnabled(false);
}

QString VideoFrame::getVisualAngleName(int index)
{
    // The direction combo's index maps to the angle's name; indices 7 and up, and negatives, give
    // "other".
    switch (index) {
    case 0: return QStringLiteral("Front");
    case 1: return QStringLiteral("Front-left");
    case 2: return QStringLiteral("Front-right");
    case 3: return QStringLiteral("Rear");
    case 4: return QStringLiteral("Left-rear");
    case 5: return QStringLiteral("Right-rear");
    case 6: return QStringLiteral("Central");
    default: return QStringLiteral("other");
    }
}

qint64 VideoFrame::getAvailableSpace()
{
    // The save path comes from the setting page found by object name in this window, else from
    // sfm, else from filePath.
    SettingFrame *settings = nullptr;
    if (QWidget *top = window())
        settings = top->findChild<SettingFrame *>(QStringLiteral("frmSetting"));
    if (!settings)
        settings = sfm;
    const QString path = settings ? settings->getSavePathQstring() : filePath;
    // A provider, when set, answers for the path instead of the file system.
    if (freeSpaceProvider())
        return freeSpaceProvider()(path);
    QStorageInfo info(path);
    // -1 for an invalid path makes any positive requirement in checkExamInfo exceed it, so no
    // start passes the space check.
    return info.isValid() ? info.bytesAvailable() : -1;
}

void VideoFrame::showError(const QString &text, int height, const QString &title)
{
    // Answers (rooms, the live-monitor service) and the engine's status come here too: not over
    // an unanswered question.
    QuestionGate::tellWhenFree(this, height, text, title, Qt::PlainText);
}

// Timer ids here are positive or -1; the id is always left at -1, so the "< 0" tests elsewhere
// read it as no timer.
void VideoFrame::killTimerId(int &id)
{
    if (id > 0)
        killTimer(id);
    id = -1;
}

// ---------------------------------------------------------------------------------------------
// Choices

void VideoFrame::on_comboProjectName_currentIndexChanged(int num)
{
    // Nothing happens without a client or unless its login result is 1.
    if (num < 0 || !ivraRestClient)
        return;
    if (ivraRestClient->getLoginResult() != 1)
        return;
    if (firstflag) {
        qDebug() << "connect getRoomResult onGetRoomResult";
        firstflag = false;
    }
    // One connection per client (a new main window brings a new client).
    connect(ivraRestClient, &IvraRESTClient::getRoomResult, this, &VideoFrame::onGetRoomResult,
            Qt::UniqueConnection);
    const auto centers = ivraRestClient->getTestCenter();
    const auto projects = ivraRestClient->getProjectBatch();
    // An index past the project list returns before any request, leaving the record button as it
    // was.
    if (num >= projects.size())
        return;
    qDebug() << "to getRooms " << (centers.isEmpty() ? QPair<QString, QString>() : centers.first())
             << projects.at(num);
    // Disabled until onGetRoomResult accepts an answer for this very project.
    ui->btnStartRecord->setEnabled(false);
    // Blocks in a local event loop; when it returns, the operator may have chosen another project.
    requestRooms();
    // Another project chosen while the rooms were awaited has switched to its own settings.
    if (ui->comboProjectName->currentIndex() != num)
        return;
    // Applied only for the project still shown; the returned flag reports a changed size, and a
    // settings difference restarts the preview as well.
    const bool sizeChanged = ivraRestClient->setProjectSettings(num);
    if (sizeChanged || settingsDiffer()) {
        qDebug() << "get diff video setting restart video";
        restartPreview();
    }
}

QString VideoFrame::shownProjectGuid() const
{
    if (!ivraRestClient)
        return QString();
    const int num = ui->comboProjectName->currentIndex();
    const auto projects = ivraRestClient->getProjectBatch();
    return num >= 0 && num < projects.size() ? projects.at(num).first : QString();
}

void VideoFrame::clearRoomLists()
{
    ui->comboTestPlace->clear();
    ui->comboTestSession->clear();
    roomGuid.clear();
    ui->comboTestPlace->setIndex(-1);
    ui->comboTestSession->setIndex(-1);
}

// Asks for the rooms and schedules of the project shown. The request blocks in a local event loop,
// where the operator can choose another project: that choice only notes that the rooms are wanted
// again, the answer under way is dropped (it belongs to the earlier project) and the request is
// repeated for the project then shown. A client busy with another request is asked again shortly.
void VideoFrame::requestRooms()
{
    // A call made while an earlier one waits (the operator chose again) only asks the waiting loop
    // to go round once more.
    if (roomsAwaited) {
        roomsWanted = true;
        return;
    }
    // This request supersedes a pending retry.
    killTimerId(timerRoomsRetry);
    do {
        roomsWanted = false;
        // An empty guid (no project chosen, or the index out of range) ends the loop without a
        // request.
        const QString project = shownProjectGuid();
        if (project.isEmpty())
            return;
        const auto centers = ivraRestClient->getTestCenter();
        const QString center = centers.isEmpty() ? QString() : centers.first().first;
        roomsAskedFor = project;
        // Set before the blocking call so onGetRoomResult, running inside it, knows the answer is
        // this page's own.
        roomsAwaited = true;
        bool sent = false;
        {
            WaitScope wait(this);
            sent = ivraRestClient->getTestRoom(center, project);
        }
        // Cleared whatever the outcome, so answers arriving later count as foreign.
        roomsAwaited = false;
        if (!sent) {
            // Another request is in flight: the previous project's rooms must not stay listed.
            qWarning() << "rooms request not sent: the exam-centre client is busy; asked again shortly";
            roomsAskedFor.clear();
            clearRoomLists();
            // Retried after RoomsRetryMs through timerEvent, which postpones again while a dialog
            // is open or a recording runs.
            timerRoomsRetry = startTimer(RoomsRetryMs, Qt::CoarseTimer);
            return;
        }
    } while (roomsWanted);
}

bool VideoFrame::settingsDiffer() const
{
    // No settings page, or a running recording, never asks for a restart.
    if (!sfm || isStream)
        return false;
    const EncSetting s = sfm->getRecordSetting();
    // Quality counts as changed only beyond 0.01, e.g. 0.70 against 0.705 keeps the preview.
    return s.width != recordWidth || s.height != reordHeight || s.fps != camFps
        || qAbs(s.quality - camQuality) > 0.01;
}

void VideoFrame::restartPreview()
{
    // From here to the first picture of the new preview there is nothing to record.
    ui->btnStartRecord->setEnabled(false);
    ui->lbVideoChanging->show();
    // repaint draws the changing notice at once, before the stop below holds up the event loop.
    repaint();
    stopPreview();
    if (startPreview()) {
        ui->stackCamShow->setCurrentIndex(1);
    } else {
        ui->stackCamShow->setCurrentIndex(0);
        // A failed start is stopped again so the engine is left idle and the no-camera page shows.
        stopPreview();
    }
    ui->lbVideoChanging->hide();
}

void VideoFrame::onGetRoomResult(int res)
{
    qDebug() << "onGetRoomResult(int res)";
    if (isStream || checking)
        return; // the running recording's facts were taken from the answer it started with
    // True only when the answer arrives while requestRooms is waiting for it.
    const bool own = roomsAwaited;
    // Lists are cleared before the answer is judged, so a dropped answer never leaves the previous
    // project's rooms shown.
    clearRoomLists();
    if (!own || roomsWanted || roomsAskedFor != shownProjectGuid()) {
        // An answer for another project (an earlier choice, or a request of another page): the
        // client's rooms no longer belong to the project shown, which is asked for again.
        qDebug() << "rooms answer dropped: it does not answer the project shown";
        ui->btnStartRecord->setEnabled(false);
        // A foreign answer has overwritten the client's rooms; with a project shown and no retry
        // pending, a zero-delay timer asks again on the next timer pass.
        if (!own && !shownProjectGuid().isEmpty() && timerRoomsRetry < 0)
            timerRoomsRetry = startTimer(0, Qt::CoarseTimer);
        return;
    }
    // 0 means rooms and sessions came back: only sessions are listed, places follow the session
    // choice. 1 shows the client's error text; other values do nothing more.
    if (res == 0) {
        for (const auto &session : ivraRestClient->getTestSession())
            ui->comboTestSession->addItem(session.second);
        // No entry is preselected, so the operator must choose each.
        ui->comboTestPlace->setIndex(-1);
        ui->comboTestSession->setIndex(-1);
        // Only with the camera's picture there: a preview still opening enables it with its first
        // picture.
        ui->btnStartRecord->setEnabled(recordButtonAllowed());
    } else if (res == 1) {
        showError(ivraRestClient->getErrorCode(), 200);
        ui->comboTestPlace->setIndex(-1);
        ui->comboTestSession->setIndex(-1);
    }
}

void VideoFrame::on_comboTestSession_currentIndexChanged(int num)
{
    if (!ivraRestClient)
        return;
    // Each room row holds its guid at 0, its number at 1 and its address at 2; rows shorter than 3
    // are refused below.
    const QList<QStringList> rooms = ivraRestClient->getTestRooms();
    ui->comboTestPlace->clear();
    qDebug() << "rooms" << rooms;
    const auto sessions = ivraRestClient->getTestSessionRoomList();
    // Tested before the negative case, so a session index past the list is logged and leaves the
    // place list cleared.
    if (num >= sessions.size()) {
        qDebug() << "bad getTestSessionRoomList and roomIndexAll " << sessions.size() << num;
        return;
    }
    if (num < 0) {
        qDebug() << "ignore combTestSession <0  " << num;
        return;
    }
    // roomGuid is rebuilt in step with the place combo, so the place index chosen later picks its
    // guid in fillVideoItem.
    roomGuid.clear();
    bool all = true;
    // Worked: a session whose list is "2", "0" lists room 2 then room 0, and roomGuid becomes
    // their two guids in that order.
    for (const QVariant &v : sessions.at(num).second) {
        bool ok = false;
        const int index = v.toString().toInt(&ok);
        // The first bad index stops the listing; entries already added stay, but the selection is
        // not reset.
        if (!ok || index < 0 || index >= rooms.size() || rooms.at(index).size() < 3) {
            qDebug() << "bad testRooms length and index " << rooms.size() << v;
            all = false;
            break;
        }
        const QStringList &room = rooms.at(index);
        qDebug() << "roomAddress == " << room.at(2);
        ui->comboTestPlace->addItem(room.at(2) + QLatin1Char('(') + tr("第") + room.at(1) + tr("考场")
                                    + QLatin1Char(')'));
        roomGuid << room.at(0);
    }
    if (all)
        ui->comboTestPlace->setIndex(-1);
}

bool VideoFrame::startPreview()
{
    qDebug() << "startPreview";
    XController *ctl = XController::Get(0);
    // A negative camIndex keeps the engine's own camera index.
    if (camIndex >= 0)
        ctl->camIndex = camIndex;
    // The values read here are what settingsDiffer later compares against and what the resolution
    // texts state.
    if (sfm) {
        const EncSetting record = sfm->getRecordSetting();
        camQuality = record.quality;
        recordWidth = record.width;
        reordHeight = record.height;
        camFps = record.fps;
        ctl->camSetting = sfm->getCamSetting();
        ctl->streamSetting = sfm->getStreamSetting();
    } else {
        // Without a settings page the last known members rebuild the camera setting, and streaming
        // uses the same one.
        ctl->camSetting = EncSetting{camFps, camQuality, recordWidth, reordHeight};
        ctl->streamSetting = ctl->camSetting;
    }
    // Rotation and the resolution overlay are set before the preview opens, so its first picture
    // already carries them.
    if (XFilter *rotate = XFilter::Get(XFilter::ROTATE))
        rotate->Set("d", camDirection);
    const QString resolution = QString::number(recordWidth) + QLatin1Char('X') + QString::number(reordHeight);
    if (XFilter *info = XFilter::Get(XFilter::INFO)) {
        info->Set(XFilter::RESOLUTION, resolution);
        qDebug() << "resolution text" << info->TextParams()[XFilter::RESOLUTION];
    }
    // The camera opens on its own thread: its first picture (100) or its failure (101) reaches
    // ctlSigHandler, so a camera that does not answer never holds up the window.
    return ctl->BeginPreview();
}

// True only while the engine previews: not while the camera is lost (a reconnect is pending), nor
// while an open is under way (the engine leaves CHANGING with the open's first picture or its
// failure), nor without a preview at all. The record button stays disabled until the picture is
// there.
bool VideoFrame::cameraAvailable() const
{
    // Both must hold: no reconnect pending and the engine in PREVIEW.
    return timerReConnect < 0 && XController::Get(0)->getStatus() == XController::PREVIEW;
}

bool VideoFrame::recordButtonAllowed() const
{
    // Every condition must hold; e.g. during a stop (stopping true) the button stays off even with
    // a picture.
    return !isStream && !stopping && !checking && !startsRefused && camIndex >= 0 && cameraAvailable();
}

QString VideoFrame::cameraNotReadyText()
{
    // CHANGING means an open is under way, so the operator is told to wait for the picture rather
    // than to check the camera.
    if (XController::Get(0)->getStatus() == XController::CHANGING)
        return tr("摄像头正在打开，录制未开始，\n请在画面出现后再开始录制！");
    return tr("摄像头不可用，录制未开始，\n请检查摄像头！");
}

void VideoFrame::stopPreview()
{
    XController::Get(0)->StopPreview();
}

void VideoFrame::reopenCamera()
{
    // A negative index, or one beyond the settings page's camera count, is not reopened; the
    // reconnect timer keeps firing.
    if (camIndex < 0 || (sfm && camIndex >= sfm->getCamCount()))
        return;
    // Not idle means a preview runs or an open is already under way, so the reconnect timer is
    // stopped instead of opening twice.
    if (XController::Get(0)->getStatus() != XController::IDLE) {
        killTimerId(timerReConnect);
        qDebug() << "already not idle killTimer(timerReConnect);";
        return;
    }
    if (startPreview()) {
        // The open's outcome comes as 100 (record button enabled) or 101 (timer again).
        killTimerId(timerReConnect);
        qDebug() << "killTimer(timerReConnect);";
        ui->stackCamShow->setCurrentIndex(1);
    } else {
        // A failed open returns the engine to idle while the reconnect timer stays, so its next
        // tick tries again.
        stopPreview();
        qDebug() << "stopPreview();";
    }
}

// ---------------------------------------------------------------------------------------------
// Recording

void VideoFrame::Stream()
{
    qDebug() << "-----------in Stream()";
    // The button's checked state after the click tells which was asked: checked is a start,
    // unchecked a stop.
    if (ui->btnStartRecord->isChecked()) {
        if (isStream) {
            // A click that arrives while a recording runs (the button was unchecked by a refusal).
            ui->btnStartRecord->setChecked(true);
            return;
        }
        if (startsRefused) {
            qWarning() << "no recording starts: the program is ending";
            ui->btnStartRecord->setChecked(false);
            return;
        }
        // Keeps recordButtonAllowed false and incoming room answers out for the whole check, and
        // restores the flag on any return.
        QScopedValueRollback<bool> inCheck(checking, true);
        if (checkExamInfo()) {
            qDebug() << "--------send start stream";
            disableParaSet();
            startStream();
            // Reset after each start, which allows one refused server error before the offline
            // fallback in checkExamInfo.
            restLoginNum = 1;
        } else {
            ui->btnStartRecord->setChecked(false);
        }
        return;
    }
    qDebug() << "--------send stop stream";
    // A stop needs a running recording and no stop already under way.
    if (!isStream || stopping)
        return;
    // At or below 104857600 bytes (100 MiB) free, the recording stops at once without the
    // confirmation.
    if (getAvailableSpace() <= 104857600) {
        stopStream();
        return;
    }
    // Every operator stop is confirmed (whatever the live-monitor service answered meanwhile).
    ConfirmMesg box(187);
    box.setContentText(tr("请确认结束录制？\n结束录制后请至视频上传处上传视频"));
    // Only result 1 stops; any other answer checks the button again so it still shows the running
    // recording.
    if (box.exec() == 1)
        stopStream();
    else
        ui->btnStartRecord->setChecked(true);
}

void VideoFrame::buildFileName(QPushButton *account)
{
    // Without a login button the name is built from the offline fields even when logged in.
    const bool online = isLogin && account;
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    if (online) {
        // The session token is the session text up to its first space, with '-', ' ', ':' and '/'
        // removed; e.g. "A-B C" gives "AB".
        QString token = ui->comboTestSession->currentText();
        const int space = token.indexOf(QLatin1Char(' '));
        if (space >= 0)
            token = token.left(space);
        token.remove(QRegExp(QStringLiteral("[- :/]")));
        fileName = account->text() + QLatin1Char('-') + ui->comboProjectName->currentText() + QLatin1Char('-')
            + ui->comboTestPlace->currentText() + QLatin1Char('-') + token + QLatin1Char('-') + now
            + QStringLiteral(".mp4");
        // Colons, question marks, asterisks, spaces, slashes, angle brackets and quotes are
        // removed from the whole name, then backslashes, then control characters; the offline name
        // also loses '|'.
        fileName.remove(QRegExp(QStringLiteral("[:?* /<>\"]")));
        fileName.replace(QLatin1Char('\\'), QString());
        fileName = withoutControlChars(fileName);
        qDebug() << "set login file name is " << fileName;
    } else {
        fileName = tr("未登录-") + ui->leOfflineName->text() + QLatin1Char('-') + ui->leOfflinePlace->text()
            + QLatin1Char('-') + ui->leOfflineSession->text() + QLatin1Char('-') + now + QStringLiteral(".mp4");
        fileName.remove(QRegExp(QStringLiteral("[:?* /<>|\"]")));
        fileName.replace(QLatin1Char('\\'), QString());
        fileName = withoutControlChars(fileName);
        qDebug() << fileName;
        qDebug() << "set unlogin name" << fileName;
    }
}

void VideoFrame::fillVideoItem()
{
    // Every list lookup below is range-checked and gives an empty string out of range, so an
    // unchosen combo never reads past a list.
    videoItem.fileName = fileName;
    videoItem.filePath = filePath;
    videoItem.ossBaseUrl = uploadLink().ossBaseUrl ? uploadLink().ossBaseUrl() : QString();
    videoItem.resolution = QString::number(recordWidth) + QLatin1Char('X') + QString::number(reordHeight);
    videoItem.startTime = QDateTime::currentSecsSinceEpoch();
    const auto centers = ivraRestClient->getTestCenter();
    videoItem.testCenterGUid = centers.isEmpty() ? QString() : centers.first().first;
    const int room = ui->comboTestPlace->currentIndex();
    videoItem.testRoomGuid = room >= 0 && room < roomGuid.size() ? roomGuid.at(room) : QString();
    // The angle id is the direction combo's index as text, e.g. "0" for the first entry.
    videoItem.visualAngleID = QString::number(ui->comboDirection->currentIndex());
    videoItem.ossPath = QStringLiteral("Ivra/test/") + videoItem.testCenterGUid + QLatin1Char('/') + videoItem.testRoomGuid;
    // The storage name is start seconds, angle id and a random number below RAND_MAX joined by
    // underscores, with ".mp4".
    videoItem.ossName = QString::number(videoItem.startTime) + QLatin1Char('_') + videoItem.visualAngleID
        + QLatin1Char('_') + QString::number(QRandomGenerator::global()->bounded(RAND_MAX)) + QStringLiteral(".mp4");
    const int session = ui->comboTestSession->currentIndex();
    const auto sessions = ivraRestClient->getTestSession();
    const auto keys = ivraRestClient->getTestSessionKey();
    videoItem.testSession = session >= 0 && session < sessions.size() ? sessions.at(session).first : QString();
    const int project = ui->comboProjectName->currentIndex();
    const auto projects = ivraRestClient->getProjectBatch();
    videoItem.projectBatch = project >= 0 && project < projects.size() ? projects.at(project).first : QString();
    // The session key is the second field of the same-index entry in the key list.
    videoItem.scheduleSessionKey = session >= 0 && session < keys.size() ? keys.at(session).second : QString();
}

bool VideoFrame::checkExamInfo()
{
    bool result = true;
    QScopedValueRollback<bool> inCheck(checking, true);
    // Disabled for the check so a second click cannot begin another one.
    ui->btnStartRecord->setEnabled(false);
    // Restores what the check changed: on refusal it resumes paused uploads; in every case it
    // forgets them and enables the button only with a camera picture.
    auto done = [this](bool r) {
        if (!r)
            resumePausedUploads();
        pausedUploads.clear();
        // A camera lost during the check keeps the button disabled until the preview is back.
        ui->btnStartRecord->setEnabled(cameraAvailable());
        return r;
    };

    QList<ComboBox *> tested;
    if (!isLogin) {
        // Offline, each empty text field shows its warning and only the direction combo enters
        // choiceMissing.
        ui->lblOfflineNameWarning->setVisible(ui->leOfflineName->text().isEmpty());
        ui->lblOfflinePlaceWarning->setVisible(ui->leOfflinePlace->text().isEmpty());
        ui->lblOfflineSessionWarning->setVisible(ui->leOfflineSession->text().isEmpty());
        tested << ui->comboDirection;
    } else {
        tested = comboboxVector;
    }
    bool choiceMissing = false;
    for (ComboBox *combo : tested) {
        const bool empty = combo->currentText().isEmpty();
        combo->setTipVisible(empty);
        if (empty)
            choiceMissing = true;
    }

    // required is calBitRate of the camera setting times 3600, compared directly with the free
    // bytes.
    const qint64 required = qint64(XController::calBitRate(XController::Get(0)->camSetting)) * 3600;
    const qint64 available = getAvailableSpace();
    qDebug() << "available space is req" << required << " avail: " << available;
    // Space is checked before the choices, so its message shows even when a choice is left empty.
    if (required > available) {
        showError(tr("硬盘剩余空间小于8小时录制所需大小，\n请更换存储路径！"), 200);
        return done(false);
    }
    if (choiceMissing)
        return done(false);

    // Read once for the wording and the box height; the uploads are read again before pausing
    // them.
    const bool uploadsRunning = uploadLink().runningUploads && !uploadLink().runningUploads().isEmpty();

    btnLogin = nullptr;
    // The login button sits in this page's grandparent; buildFileName uses it to pick the name's
    // form.
    if (QWidget *main = parentWidget() ? parentWidget()->parentWidget() : nullptr)
        btnLogin = main->findChild<QPushButton *>(QStringLiteral("btnLogin"));
    buildFileName(btnLogin);

    QString text;
    if (isLogin) {
        if (uploadsRunning)
            text += tr("当前有正在上传的视频，开始录制时将暂停视频上传。\n您可以在录制完成后继续进行上传操作。\n\n");
        text += tr("项目名称：") + ui->comboProjectName->currentText() + QStringLiteral("\n\n");
        text += tr("考场：") + ui->comboTestPlace->currentText() + QStringLiteral("\n\n");
        text += tr("场次：") + ui->comboTestSession->currentText() + QStringLiteral("\n\n");
        text += tr("视角：") + ui->comboDirection->currentText() + QStringLiteral("\n\n");
    } else {
        text += tr("项目名称：") + ui->leOfflineName->text() + QStringLiteral("\n\n");
        text += tr("考场：") + ui->leOfflinePlace->text() + QStringLiteral("\n\n");
        text += tr("场次：") + ui->leOfflineSession->text() + QStringLiteral("\n\n");
        text += tr("视角：") + ui->comboDirection->currentText() + QStringLiteral("\n\n");
    }
    {
        // 400 pixels fits the upload note above the four lines, 300 the four lines alone.
        ConfirmMesg box(uploadsRunning && isLogin ? 400 : 300);
        box.lblTitle->setText(tr("开始录制"));
        box.lblTipInfo->setTextFormat(Qt::PlainText);
        // The text label fills the box between the title bar and the buttons, so that every line
        // (the upload note and the four choices) shows.
        box.lblTipInfo->setGeometry(StartTextLeft, StartTextTop, box.width() - 2 * StartTextLeft,
                                    box.height() - StartTextTop - StartTextBottom);
        box.setContentText(text);
        // Any result other than 1 cancels.
        if (box.exec() != 1)
            return done(false);
    }
    // A quit signal during the dialog refuses the start.
    if (startsRefused)
        return done(false);
    if (XController::Get(0)->getStatus() != XController::PREVIEW) {
        // The camera failed or re-opened while the operator read the confirmation: nothing to
        // record yet, and the live-monitor service is not told otherwise.
        qWarning() << "no preview: the recording cannot start";
        showError(cameraNotReadyText(), 200, tr("开始录制"));
        return done(false);
    }
    // Offline there is no service to tell and no upload paused; the start is accepted.
    if (!isLogin)
        return done(true);
    if (!ivraRestClient) {
        qWarning() << "no exam-centre client: the recording cannot be reported";
        return done(false);
    }

    // The rows are read again: an upload may have ended (and its row gone) or started while the
    // confirmation was open.
    const QList<QAbstractButton *> running =
        uploadLink().runningUploads ? uploadLink().runningUploads() : QList<QAbstractButton *>();
    for (QAbstractButton *b : running) {
        // Only checked buttons (running uploads) are clicked to pause; the QPointer list lets a
        // later resume skip buttons deleted meanwhile.
        if (b && b->isChecked()) {
            pausedUploads << b;
            b->click();
        }
    }

    fillVideoItem();
    // -1 marks no answer; handleRESTResult sets 0, 1 or 2 only for an answer to the online
    // request.
    roomOnline = -1;
    restClient->setProjectBatchId(videoItem.projectBatch);
    restClient->setTestCenterId(videoItem.testCenterGUid);
    restClient->setTestRoomId(videoItem.testRoomGuid);
    restClient->setCamAngleId(videoItem.visualAngleID);
    restClient->setTestScheduled(videoItem.testSession);
    restClient->setResolution(videoItem.resolution);
    // The pull address is the configured prefix, room guid, session and angle id joined by
    // underscores, then the configured suffix.
    pullUrl = confRTMPPullAddr + videoItem.testRoomGuid + QLatin1Char('_') + videoItem.testSession + QLatin1Char('_')
        + videoItem.visualAngleID + confRTMPPullFormat;
    restClient->setRtmpUrl(pullUrl);

    // Online is requested only from an idle offline client, and not once the quit refusal is set.
    if (waitForRestClientIdle() && !startsRefused) {
        WaitScope wait(this);
        emit setRESTstate(RtRESTClient::ONLINE);
    }
    if (startsRefused) {
        // A quit signal arrived while the start waited for the service: no recording, and the
        // service hears that nothing records.
        qWarning() << "start cancelled: the program is ending";
        // Only an accepted online request needs a matching offline.
        if (roomOnline == 0)
            emit setRESTstate(RtRESTClient::OFFLINE);
        restLogin = false;
        return done(false);
    }
    if (roomOnline < 0) {
        // No answer came back inside the emission (request not sent or the client was busy).
        qWarning() << "no answer to the online request: counted as a server error";
        roomOnline = 2;
    }

    // 0: the service accepted; restLogin makes later stops and aborts send OFFLINE.
    if (roomOnline == 0) {
        restLogin = true;
        result = true;
    } else if (roomOnline == 1) {
        // 1: the service refused the chosen combination; the operator must choose again.
        showError(tr("视频无法开始录制\n您所选的信息正在录制中，请重新选择\n\n\n"), 200, tr("开始录制"));
        restLogin = false;
        result = false;
    } else {
        // The ping only picks the message wording: an answered ping blames the server's response,
        // a silent one the connection.
        pingRestHost();
        QString message = pingRes ? tr("服务器响应错误\n") : tr("服务器连接错误\n");
        // Worked: with restLoginNum 1 the first server error decrements it to 0 and refuses; the
        // next finds 0, leaves -1 and records offline; a third finds -1 and refuses again until a
        // start sets 1.
        const int before = restLoginNum--;
        if (before != 0) {
            message += tr("请稍后重试\n");
            result = false;
        } else {
            message += tr("进入离线录制模式\n");
            result = true;
        }
        restLogin = false;
        showError(message, 200, tr("开始录制"));
    }
    return done(result);
}

bool VideoFrame::waitForRestClientIdle()
{
    // The previous recording's offline request may still be under way (it runs on its own thread);
    // the online request is sent only from an idle, offline client.
    WaitScope wait(this);
    QElapsedTimer t;
    t.start();
    // An idle client still online from an earlier recording is first asked to go offline.
    if (restClient->getNowState() == RtRESTClient::ONLINE && restClient->getEvent() == RtRESTClient::NONE)
        emit setRESTstate(RtRESTClient::OFFLINE);
    // Polls every 50 ms in a nested event loop so the client's thread and answers can progress,
    // for at most ClientIdleWaitMs.
    while ((restClient->getEvent() != RtRESTClient::NONE || restClient->getNowState() != RtRESTClient::OFFLINE)
           && t.elapsed() < ClientIdleWaitMs) {
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const bool idle = restClient->getEvent() == RtRESTClient::NONE && restClient->getNowState() == RtRESTClient::OFFLINE;
    if (!idle)
        qWarning() << "live-monitor client still busy: the online request is not sent";
    return idle;
}

void VideoFrame::pingRestHost()
{
    // The probe runs on its own thread, tries the REST host twice and deletes itself after
    // finishing.
    auto *probe = new NetConnectionTest;
    probe->addrs << QUrl(confRestUrl).host();
    probe->times = 2;
    connect(probe, &NetConnectionTest::result, this, [this](bool res, QString) { onGetPingResult(res); });
    connect(probe, &QThread::finished, probe, &QObject::deleteLater);
    QEventLoop loop;
    // False until a result comes, so a timeout counts as a connection error.
    pingRes = false;
    bool answered = false;
    connect(this, &VideoFrame::finishPing, &loop, [&] {
        answered = true;
        loop.quit();
    });
    // The loop ends on the probe's result or after PingWaitMs, whichever comes first.
    QTimer::singleShot(PingWaitMs, &loop, &QEventLoop::quit);
    probe->start();
    WaitScope wait(this);
    loop.exec();
    // Disconnected so a late result cannot reach the local loop once it is gone.
    disconnect(this, &VideoFrame::finishPing, &loop, nullptr);
    if (!answered)
        qWarning() << "echo probe gave no result in time";
}

void VideoFrame::onGetPingResult(bool res)
{
    qDebug() << "ping test result is " << fromBool(res);
    pingRes = res;
    // finishPing ends the wait in pingRestHost.
    emit finishPing();
}

void VideoFrame::resumePausedUploads()
{
    // Clicked again only if still there and paused, so an upload restarted meanwhile is not paused
    // again.
    for (const QPointer<QAbstractButton> &b : pausedUploads) {
        if (b && !b->isChecked())
            b->click();
    }
}

void VideoFrame::handleRESTResult(int res)
{
    // The answers 0, 1 and 2 decide a start only when they answer the online request; a late
    // offline or heartbeat answer must neither start nor spoil a recording.
    const bool startAnswer = restClient->getEvent() == RtRESTClient::SENDSTART;
    switch (res) {
    case 0:
        if (startAnswer)
            roomOnline = 0;
        break;
    case 1:
        if (startAnswer) {
            roomOnline = 1;
            // A refused or failed start also clears the shared save flag.
            saveFlag = false;
        }
        qDebug() << "您所选的信息正在录制中，请重新选择";
        break;
    case 2:
        if (startAnswer) {
            roomOnline = 2;
            saveFlag = false;
        }
        qDebug() << "RTREST错误,请检查网络状态";
        break;
    // 3 is a heartbeat failure and only logged; any code outside 0 to 3 shows an error box.
    case 3:
        qDebug() << "RTREST HEART beat send failed";
        break;
    default:
        showError(tr("未知错误.."), 200);
        break;
    }
}

QByteArray VideoFrame::buildComment() const
{
    // The comment carries the angle id and name, the resolution as WxH and the start seconds, as
    // indented JSON handed to the engine with the recording.
    QJsonObject angle;
    angle.insert(QStringLiteral("id"), ui->comboDirection->currentIndex());
    angle.insert(QStringLiteral("name"), ui->comboDirection->currentText());
    QJsonObject comment;
    comment.insert(QStringLiteral("Resolution"),
                   QString::number(recordWidth) + QLatin1Char('X') + QString::number(reordHeight));
    comment.insert(QStringLiteral("StartTime"), double(QDateTime::currentSecsSinceEpoch()));
    comment.insert(QStringLiteral("VisualAngle"), QJsonArray{angle});
    return QJsonDocument(comment).toJson(QJsonDocument::Indented);
}

bool VideoFrame::startEngineRecording(const std::string &comment)
{
    XController *ctl = XController::Get(0);
    // Recording starts only from a running preview.
    if (ctl->getStatus() != XController::PREVIEW) {
        qWarning() << "the engine is not previewing: no recording";
        return false;
    }
    // The full path is filePath, '/', fileName, in UTF-8.
    ctl->setSFilename((filePath + QLatin1Char('/') + fileName).toUtf8().toStdString());
    ctl->set_gopinsecond = confGopInSecond;
    if (!ctl->StartRecord(comment)) {
        qWarning().noquote() << "StartRecord failed:" << ctl->err;
        return false;
    }
    if (!ctl->StartProcess()) {
        qWarning() << "StartProcess failed";
        // A failed process step undoes the record start so the engine is not left half started.
        ctl->StopRecord();
        return false;
    }
    return true;
}

void VideoFrame::abortStart(const QString &why, const QString &message)
{
    // Undoes startStream's changes: tells the service offline if it was told online, clears the
    // start-time overlay, resumes paused uploads, unlocks the choices and unchecks the button,
    // then shows why.
    qWarning().noquote() << "recording not started:" << why;
    if (restLogin) {
        emit setRESTstate(RtRESTClient::OFFLINE);
        restLogin = false;
    }
    if (XFilter *info = XFilter::Get(XFilter::INFO))
        info->Set(XFilter::STARYTIMES, QString());
    resumePausedUploads();
    pausedUploads.clear();
    enableParaSet();
    ui->btnStartRecord->setText(tr("开始录制"));
    ui->btnStartRecord->setChecked(false);
    // Enabled only with a camera picture.
    ui->btnStartRecord->setEnabled(cameraAvailable());
    showError(message, 200, tr("开始录制"));
}

void VideoFrame::startStream()
{
    qDebug() << "startStream";
    // A second call during a recording only re-enables the button.
    if (isStream) {
        ui->btnStartRecord->setEnabled(true);
        return;
    }
    ui->btnStartRecord->setText(tr("停止录制"));
    ui->btnStartRecord->setEnabled(false);
    ui->comboDirection->setEnabled(false);
    // repaint shows the new button state before the engine calls below hold up the event loop.
    repaint();
    ui->comboProjectName->setEnabled(false);
    ui->comboTestPlace->setEnabled(false);
    ui->comboTestSession->setEnabled(false);
    // Flags of the previous recording are reset before this one may set them.
    rtmpActionOngoing = false;
    rowCreated = false;
    mqttStarted = false;

    XFilter *info = XFilter::Get(XFilter::INFO);
    if (isLogin) {
        const QDateTime now = QDateTime::currentDateTime();
        const auto centers = ivraRestClient ? ivraRestClient->getTestCenter() : IvraRESTClient::PairList();
        if (info) {
            // The overlay texts are set before the engine starts recording.
            info->Set(XFilter::TESTCENTER, tr("考点名称：") + (centers.isEmpty() ? QString() : centers.first().second));
            info->Set(XFilter::PROJECTNAME, tr("项目名称：") + ui->comboProjectName->currentText());
            info->Set(XFilter::TESTPLACE, tr("考场：") + ui->comboTestPlace->currentText());
            info->Set(XFilter::TESTSESSION, tr("场次：") + ui->comboTestSession->currentText());
            info->Set(XFilter::ANLE, tr("视角：") + ui->comboDirection->currentText());
            info->Set(XFilter::STARTTIME, tr("开始录制时间：") + now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
            info->Set(XFilter::STARYTIMES, QString::number(now.toSecsSinceEpoch()));
            info->Set(XFilter::RESOLUTION, videoItem.resolution);
        }
        // Default push address: configured prefix, room guid, session, angle id, configured
        // parameter; startPush later replaces it with an authorised one.
        outUrl = confRTMPAddr + videoItem.testRoomGuid + QLatin1Char('_') + videoItem.testSession + QLatin1Char('_')
            + videoItem.visualAngleID + confRTMPParam;
    }

    // Tested again, since the camera can fail between the check and here.
    if (XController::Get(0)->getStatus() != XController::PREVIEW) {
        // The camera failed or re-opened during the check: this is no fault of the storage.
        abortStart(QStringLiteral("the engine is not previewing"), cameraNotReadyText());
        return;
    }
    const QByteArray comment = buildComment();
    qDebug().noquote() << "comment" << comment;
    if (!startEngineRecording(comment.toStdString())) {
        abortStart(XController::Get(0)->err, tr("无法创建录像文件，录制未开始，\n请检查存储路径和摄像头！"));
        return;
    }

    // From here the recording counts as running: the clock starts at 00:00:00 and the 1-second
    // timer updates it and the blink.
    isStream = true;
    ui->lblRecrodTime->setText(QStringLiteral("00:00:00"));
    ui->lblRecrodTime->show();
    redFlag = true;
    passTime.start();
    if (timerFlashRedflagID < 0)
        timerFlashRedflagID = startTimer(1000, Qt::CoarseTimer);
    ui->qwRecordIndicator->show();

    if (isLogin) {
        // A catalogue row is created only when logged in and the callback is set; -1 means no row
        // and no fingerprint at stop.
        uuid() = uploadLink().createItem ? uploadLink().createItem(videoItem) : -1;
        rowCreated = uuid() >= 0;
        saveFlag = true;
        // MQTT listens only when the service accepted the online request.
        if (restLogin) {
            const QByteArray mac = localMAC.toUtf8();
            // strncpy copies at most size - 1 bytes and the last byte is set to NUL, so a long id
            // is cut, never left unterminated.
            std::strncpy(mqt->deviceId, mac.constData(), sizeof(mqt->deviceId) - 1);
            mqt->deviceId[sizeof(mqt->deviceId) - 1] = '\0';
            // A true result from init is logged and the thread is started regardless.
            if (mqt->init())
                qWarning() << "MQTT channel could not start connecting";
            mqt->start();
            mqttStarted = true;
        }
        XController::Get(0)->outUrl = outUrl.toUtf8().toStdString();
        // Auto-stream repeats a local push request every autoStreamPeriodMs and sends the first
        // one right away.
        if (ivraRestClient && ivraRestClient->getAutoStream()) {
            if (timerCycleStartStramID < 0)
                timerCycleStartStramID = startTimer(autoStreamPeriodMs, Qt::CoarseTimer);
            localRequestPushStream();
        }
        ui->localLabel->show();
        ui->remoteLabel->hide();
    }
    ui->btnStartRecord->setEnabled(true);
}

void VideoFrame::stopStream()
{
    qDebug() << "stopStream";
    // Stops only a running recording, and only once.
    if (!isStream || stopping)
        return;
    // stopping blocks a second stop, the record button and new push starts until the last pause of
    // onFinishCalMd5.
    stopping = true;
    ui->btnStartRecord->setEnabled(false);
    ui->btnStartRecord->setText(tr("请等待完成"));
    ui->qwRecordIndicator->hide();
    repaint();
    // No more automatic push requests once stopping.
    killTimerId(timerCycleStartStramID);

    XController *ctl = XController::Get(0);
    // An active push is stopped before the recording itself.
    if (ctl->getStatus() == XController::RTMP)
        ctl->StopRTMP();
    ctl->StopRecord();
    if (engineBackFromRecording()) {
        finishStop();
        return;
    }
    // The engine is still on its way back: the rest of the stop follows its report of preview or
    // idle, or the bound. No local event loop waits here, so the page stays live meanwhile (the
    // record button disabled, the choices still locked by the recording, the close guard held by
    // `stopping`): a click made now is handled now, by what it was aimed at, instead of being held
    // back and replayed on whatever is under the pointer once the stop has ended.
    qDebug() << "wait in videostream stop stream";
    // Whichever comes first, a status change back to preview or idle or the PreviewWaitMs timer,
    // runs endPreviewWait, which ends the other; the timerPreviewWait test keeps a late queued
    // signal from running it twice.
    previewWaitLink = connect(ctl, &XController::statusChanged, this, [this] {
        if (timerPreviewWait >= 0 && engineBackFromRecording())
            endPreviewWait();
    }, Qt::QueuedConnection);
    timerPreviewWait = startTimer(PreviewWaitMs, Qt::CoarseTimer);
}

bool VideoFrame::engineBackFromRecording()
{
    const XController::Status status = XController::Get(0)->getStatus();
    return status == XController::PREVIEW || status == XController::IDLE;
}

void VideoFrame::endPreviewWait()
{
    // Both are ended, so finishStop runs once.
    disconnect(previewWaitLink);
    killTimerId(timerPreviewWait);
    // The stop completes even when the engine has not come back, with a warning.
    if (!engineBackFromRecording())
        qWarning() << "the engine did not return to preview in time";
    finishStop();
}

void VideoFrame::finishStop()
{
    // Network reports stop with the recording.
    killTimerId(timerUpdateNetStat);
    if (mqttStarted) {
        mqt->stop();
        mqttStarted = false;
    }

    // Offline recordings and recordings without a row skip the fingerprint and finish at once.
    if (!isLogin || !rowCreated) {
        onFinishCalMd5();
        return;
    }
    qDebug() << "trigger add new waitlist";
    // A record item left from an earlier stop is released before the new one.
    delete recordItem;
    recordItem = new RecordItem(fileName, filePath, QString());
    if (XRecordNote::BeingWritten(QFile::encodeName(recordItem->url).toStdString())) {
        // The muxer still writes the file in the background: its size, length and fingerprint are
        // not final yet. The catalogue row stays in progress; the next start takes its facts from
        // the finished file.
        qWarning() << "recording" << fileName << "is still being written: its facts are taken at the next start";
        rowCreated = false;
        onFinishCalMd5();
        return;
    }
    item.endTime = int(QDateTime::currentSecsSinceEpoch());
    const qint64 size = recordItem->calFileSize();
    // Sizes are whole kilobytes rounded down: 1536 bytes give 1; a size of 0 or a negative error
    // value gives 0.
    item.fileSizeKB = size > 0 ? int(size / 1024) : 0;
    item.duration = recordItem->calFileDuration();
    md5Url = recordItem->url;
    md5Sum.clear();
    // The fingerprint runs on a worker thread; its finished signal brings onFinishCalMd5 back on
    // this page's thread.
    md5Thread = new WorkerThread;
    md5Thread->func = calMd5sum;
    md5Thread->parg = &md5Args;
    connect(md5Thread, &QThread::finished, this, &VideoFrame::onFinishCalMd5);
    md5Thread->start(QThread::InheritPriority);
}

void VideoFrame::onFinishCalMd5()
{
    // The row is handed over once; clearing rowCreated keeps the destructor from sending it again.
    if (isLogin && rowCreated) {
        item.md5Sum = md5Sum;
        emit finishRecord(uuid(), item);
        rowCreated = false;
    }
    if (md5Thread) {
        qDebug() << "to delete sender's proc";
        // deleteLater, since this may run from the thread's own finished signal.
        md5Thread->deleteLater();
        md5Thread = nullptr;
    }
    // The service hears offline only if it was told online.
    if (restLogin) {
        emit setRESTstate(RtRESTClient::OFFLINE);
        restLogin = false;
    }
    delete recordItem;
    recordItem = nullptr;

    // The stop's two pauses (the inputs come back after the first, the record button after the
    // second) pass on the event loop, not in a sleep: the window stays live, and a click made
    // meanwhile reaches the controls still disabled instead of waiting for the end of the sleep to
    // be replayed on whatever has been enabled by then.
    QTimer::singleShot(StopPauseMs, this, [this] {
        // After the first pause the current mode's choices unlock.
        if (isLogin) {
            ui->comboProjectName->setEnabled(true);
            ui->comboTestPlace->setEnabled(true);
            ui->comboTestSession->setEnabled(true);
        } else {
            ui->leOfflineName->setEnabled(true);
            ui->leOfflinePlace->setEnabled(true);
            ui->leOfflineSession->setEnabled(true);
        }
        ui->widRedMask->hide();
        ui->lblRecrodTime->hide();
        ui->comboDirection->setEnabled(true);
        // isStream turns false only after the first pause, so recordButtonAllowed stays false
        // until here.
        isStream = false;
        killTimerId(timerFlashRedflagID);
        if (XFilter *info = XFilter::Get(XFilter::INFO))
            info->Set(XFilter::STARYTIMES, QString());
        rtmpActionOngoing = false;
        QTimer::singleShot(StopPauseMs, this, [this] {
            ui->btnStartRecord->setText(tr("开始录制"));
            ui->btnStartRecord->setChecked(false);
            // After a camera failure the button stays disabled until the reconnect brings the
            // preview back.
            ui->btnStartRecord->setEnabled(XController::Get(0)->getStatus() == XController::PREVIEW);
            // The stop ends only after the second pause; until then stopping refuses new starts
            // and stops.
            stopping = false;
        });
    });
}

// ---------------------------------------------------------------------------------------------
// Timers

void VideoFrame::timerEvent(QTimerEvent *event)
{
    // Each stored id is -1 while its timer is not running, so an unused slot never matches a real
    // timer id.
    const int id = event->timerId();
    if (id == timerFlashRedflagID) {
        // The clock shows the elapsed time rounded to seconds; the mask shows on one tick and
        // hides on the next.
        ui->lblRecrodTime->setText(clockText(passTime.elapsed()));
        ui->widRedMask->setVisible(redFlag);
        redFlag = !redFlag;
    } else if (id == timerReConnect) {
        qDebug() << "event->timerId() == timerReConnect";
        reopenCamera();
    } else if (id == timerPreviewWait) {
        endPreviewWait();
    } else if (id == timerRoomsRetry) {
        // The retry fires once: its timer is killed first and started anew only when postponed.
        killTimerId(timerRoomsRetry);
        // Not while a dialog is open (another page's dialog may be reading the client's last
        // rooms answer) nor while a recording runs or starts.
        if (isStream || checking || QApplication::activeModalWidget())
            timerRoomsRetry = startTimer(RoomsRetryMs, Qt::CoarseTimer);
        else
            requestRooms();
    } else if (id == timerUpdateNetStat) {
        updateNetStat();
    } else if (id == timerCycleStartStramID) {
        localRequestPushStream();
    } else if (id == debugTimerAutoRTMP) {
        // Debug toggle: each tick clicks the start-stream button, alternating push start and stop.
        ui->btnStartStream->click();
    }
}

// ---------------------------------------------------------------------------------------------
// Remote push commands and reports

HttpRequestInput *VideoFrame::monitorRequest(const QString &path) const
{
    // The caller passes the request on to a worker, which takes it.
    auto *input = new HttpRequestInput(confRestUrl + path, QStringLiteral("GET"), false, QString(), QString());
    input->add_var(QStringLiteral("TestRoomId"), videoItem.testRoomGuid);
    input->add_var(QStringLiteral("CamAngId"), videoItem.visualAngleID);
    return input;
}

void VideoFrame::sendAck(const QString &event, bool executed, bool ongoing, const QString &domain)
{
    HttpRequestInput *input = monitorRequest(QStringLiteral("monitor/stream"));
    input->add_var(QStringLiteral("ControlId"), streamCid);
    input->add_var(QStringLiteral("Event"), event);
    input->add_var(QStringLiteral("Executed"), fromBool(executed));
    // Only the first label of the domain enters the description; "a.b.c" gives "a".
    const QString label = domain.section(QLatin1Char('.'), 0, 0);
    input->add_var(QStringLiteral("Description"), QStringLiteral("actionongoing-") + fromBool(ongoing)
                                                      + QStringLiteral("_state-") + XController::Get(0)->getQStringStatus()
                                                      + QStringLiteral("_domain-") + label);
    // At MaxQueuedAcks waiting requests the oldest is deleted unsent.
    if (pendingAcks.size() >= MaxQueuedAcks) {
        qWarning() << "acknowledgement queue full (" << MaxQueuedAcks << "): the oldest waiting one is dropped";
        delete pendingAcks.dequeue();
    }
    pendingAcks.enqueue(input);
    sendNextAck();
}

// Acknowledgements go out one at a time on their own thread, in the order of the commands.
void VideoFrame::sendNextAck()
{
    // One request at a time: the finished handler clears ackBusy and sends the next, so acks leave
    // in command order.
    if (ackBusy || pendingAcks.isEmpty())
        return;
    // The worker is created once and reused.
    if (!ackWorker) {
        ackWorker = new HttpRequestWorker(this);
        connect(ackWorker, &HttpRequestWorker::on_execution_finished, this, [this] {
            ackBusy = false;
            sendNextAck();
        });
    }
    ackBusy = true;
    ackWorker->execute(pendingAcks.dequeue(), false);
}

void VideoFrame::sendErrorReport(bool executed, const QString &errorType)
{
    HttpRequestInput *input = monitorRequest(QStringLiteral("monitor/stream"));
    input->add_var(QStringLiteral("ControlId"), streamCid);
    input->add_var(QStringLiteral("Event"), QStringLiteral("error"));
    input->add_var(QStringLiteral("Excuted"), fromBool(executed));
    input->add_var(QStringLiteral("Description"), QStringLiteral("actionongoing-") + fromBool(rtmpActionOngoing)
                                                      + QStringLiteral("_state-") + XController::Get(0)->getQStringStatus()
                                                      + errorType);
    // Each report has its own worker, deleted once its request ends.
    auto *report = new HttpRequestWorker(this);
    connect(report, &HttpRequestWorker::on_execution_finished, report, &QObject::deleteLater);
    WaitScope wait(this);
    report->execute(input, true);
}

bool VideoFrame::pushDomainAllowed(const QString &domain) const
{
    // The domain must be a host name and then match the client's domain or one configured push
    // domain, ignoring case.
    if (!ValueCheck::isHost(domain))
        return false;
    if (ivraRestClient && domain.compare(ivraRestClient->getDomain(), Qt::CaseInsensitive) == 0)
        return true;
    for (const QString &allowed : confPushDomains) {
        if (domain.compare(allowed, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void VideoFrame::getMqttMesg(QString mesg, bool isMqtt)
{
    const bool autoStream = ivraRestClient && ivraRestClient->getAutoStream();
    // With auto-stream on, commands from MQTT are ignored; only the page's own requests (isMqtt
    // false) act.
    if (autoStream && isMqtt)
        return;

    // Serialises command handling; released before the push starts, since startPush waits for the
    // authorisation.
    QMutexLocker lock(&mMQHandler);
    qDebug() << "got mqtmsg" << mesg;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(mesg.toUtf8(), &error);
    QJsonObject obj;
    // Unparsable text leaves obj empty, so cmd is empty and the command is refused below.
    if (error.error != QJsonParseError::NoError || doc.isNull()) {
        qDebug() << "failed to pase jason" << error.errorString();
    } else {
        qDebug() << "got mqtmsg jason as " << doc;
        obj = doc.object();
    }
    const QVariantMap map = obj.toVariantMap();
    const QString cmd = map.value(QStringLiteral("cmd")).toString();
    const QString domain = map.value(QStringLiteral("domain")).toString();
    QString cid = map.value(QStringLiteral("cid")).toString();

    // Values that would enter the acknowledgement's query or the push URL are checked first.
    bool fieldsOk = true;
    // A bad control id is dropped and the command refused, though it is still acknowledged when
    // acks are sent.
    if (!cid.isEmpty() && !isSafeCid(cid)) {
        qWarning() << "command refused: control id holds characters it may not";
        cid.clear();
        fieldsOk = false;
    }
    // A non-empty domain that is not a host name becomes empty text, which the acknowledgement
    // carries.
    const QString safeDomain = domain.isEmpty() || ValueCheck::isHost(domain) ? domain : QString();
    if (safeDomain != domain) {
        qWarning() << "command refused: domain is not a host name";
        fieldsOk = false;
    }
    // The id is kept for later acks and error reports, and becomes a "cid=" query part for the
    // push URL.
    if (!cid.isEmpty()) {
        streamCid = cid;
        cid = QStringLiteral("cid=") + cid;
    }

    QString event = QStringLiteral("cmd_");
    // Execution needs a login, valid fields and no push action already under way.
    bool executed = isLogin && fieldsOk;
    if (rtmpActionOngoing) {
        qDebug() << "rtmpActionOngoing true ignore command";
        executed = false;
    }
    const XController::Status state = XController::Get(0)->getStatus();
    bool isStart = false;
    bool isStop = false;
    // A substring test: any cmd containing "start" is a start, tested before "stop".
    if (cmd.contains(QStringLiteral("start"))) {
        event += QStringLiteral("start");
        isStart = true;
        // A start needs a running recording not being stopped and the engine in RECORD, so not
        // already pushing.
        executed = executed && isStream && !stopping && state == XController::RECORD;
    } else if (cmd.contains(QStringLiteral("stop"))) {
        event += QStringLiteral("stop");
        isStop = true;
        // A stop needs the engine to be pushing.
        executed = executed && state == XController::RTMP;
    } else {
        executed = false;
    }
    const bool ongoing = rtmpActionOngoing;
    if (executed)
        rtmpActionOngoing = true;
    // Worked: with auto-stream and a push running (status RTMP), each periodic local start fails
    // the RECORD test, executed is false and autoStream true, so no ack is sent.
    if (executed || !autoStream)
        sendAck(event, executed, ongoing, safeDomain);
    qDebug() << "to unlock";
    lock.unlock();
    qDebug() << "finish unlock";

    if (executed && isStart) {
        startPush(safeDomain, cid);
    } else if (executed && isStop) {
        rtmpActionOngoing = true;
        qDebug() << "rtmpActionOngoing true";
        XController::Get(0)->StopRTMP();
        // After a stop the live-monitor client is set online again.
        emit setRESTstate(RtRESTClient::ONLINE);
    } else {
        qDebug() << "error states" << event << fromBool(executed) << safeDomain << cid;
    }
}

bool VideoFrame::startPush(const QString &domain, const QString &cid)
{
    rtmpActionOngoing = true;
    // An empty session key is replaced by "noId" in the stream name.
    const QString key = videoItem.scheduleSessionKey.isEmpty() ? QStringLiteral("noId") : videoItem.scheduleSessionKey;
    // Stream name: room guid, key and angle id joined by underscores.
    toPushStream = videoItem.testRoomGuid + QLatin1Char('_') + key + QLatin1Char('_') + videoItem.visualAngleID;
    toPushCid = cid;
    const bool autoStream = ivraRestClient && ivraRestClient->getAutoStream();
    QString appName;
    // With auto-stream or an API-defined domain the client's domain and application name are used;
    // otherwise the command's domain with application "ivra".
    if (ivraRestClient && (autoStream || ivraRestClient->getHasApiDefinedDomain())) {
        toPushDomain = ivraRestClient->getDomain();
        appName = ivraRestClient->getAppName();
    } else {
        toPushDomain = domain;
        appName = QStringLiteral("ivra");
    }
    qDebug() << "get auto stream as " << fromBool(autoStream);
    qDebug() << "use to push domain as " << toPushDomain;

    // fail clears the ongoing flag and, while a recording runs, reports a failed start.
    auto fail = [this](const QString &why) {
        qWarning().noquote() << "live push not started:" << why;
        rtmpActionOngoing = false;
        if (isStream)
            sendErrorReport(false, QStringLiteral("_Type-failtostart"));
        return false;
    };
    if (!ivraRestClient)
        return fail(QStringLiteral("no exam-centre client"));
    if (!pushDomainAllowed(toPushDomain))
        return fail(QStringLiteral("push domain not among the configured ones: ") + toPushDomain.left(80));
    if (!ValueCheck::isUrlWord(appName))
        return fail(QStringLiteral("application name refused"));
    // The authorisation is awaited inside a wait scope; the recording may end meanwhile.
    bool authorised = false;
    {
        WaitScope wait(this);
        authorised = ivraRestClient->getPushAuth(toPushDomain, appName, toPushStream);
    }
    if (!authorised || ivraRestClient->getAuthRes() != 0)
        return fail(QStringLiteral("push authorisation refused or failed"));
    // The recording may have ended while the authorisation was awaited.
    if (!isStream || stopping || XController::Get(0)->getStatus() != XController::RECORD) {
        qWarning() << "live push abandoned: the recording is no longer running";
        rtmpActionOngoing = false;
        return false;
    }
    const QString authKey = ivraRestClient->getAuthKeyString();
    outUrl = QStringLiteral("rtmp://") + toPushDomain + QLatin1Char('/') + appName + QLatin1Char('/') + toPushStream
        + QStringLiteral("?auth_key=") + authKey + QLatin1Char('&') + toPushCid;
    qDebug().noquote() << "RTMP url is " << SecretMask::maskedText(outUrl);
    XController *ctl = XController::Get(0);
    ctl->outUrl = outUrl.toUtf8().toStdString();
    qDebug() << "rtmpActionOngoing true";
    if (!ctl->StartRTMP()) {
        // No push thread runs, so no status will clear the flag: clear it here.
        qWarning() << "StartRTMP failed";
        rtmpActionOngoing = false;
        return false;
    }
    return true;
}

void VideoFrame::localRequestPushStream()
{
    QJsonObject obj;
    obj.insert(QStringLiteral("cmd"), QStringLiteral("start"));
    // The control id is the current time in seconds, stored as a number.
    obj.insert(QStringLiteral("cid"), double(QDateTime::currentSecsSinceEpoch()));
    obj.insert(QStringLiteral("domain"), ivraRestClient ? ivraRestClient->getDomain() : QString());
    const QString text = QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Indented));
    qDebug() << "to request " << obj;
    // Passed as a non-MQTT message, so it takes the same checks and acknowledgement rules as a
    // remote start.
    getMqttMesg(text, false);
}

QLabel *VideoFrame::findStatusLabel()
{
    QWidget *main = parentWidget() ? parentWidget()->parentWidget() : nullptr;
    // Looked for in the grandparent first, then anywhere in the window; it may stay null, and
    // setLabel then does nothing.
    QLabel *label = main ? main->findChild<QLabel *>(QStringLiteral("lblRecordInfo")) : nullptr;
    if (!label && window() != this)
        label = window()->findChild<QLabel *>(QStringLiteral("lblRecordInfo"));
    return label;
}

void VideoFrame::ctlSigHandler(int status)
{
    // Found again at every status, so a rebuilt main window's label is used.
    netSpeedLabel = findStatusLabel();
    qDebug() << "get info ctlSigHandler" << status;
    QString errorType = QStringLiteral("_Type");
    XController *ctl = XController::Get(0);
    const bool autoStream = ivraRestClient && ivraRestClient->getAutoStream();
    auto setLabel = [this](const QString &text) {
        if (netSpeedLabel)
            netSpeedLabel->setText(text);
    };
    switch (status) {
    case 1:
        setLabel(tr("发送错误"));
        // Overruns counted here grade the next network report.
        ++countBufferOverrun;
        break;
    case 2:
        // A connected push matters only during a recording.
        if (!isStream)
            break;
        if (rtmpActionOngoing) {
            rtmpActionOngoing = false;
            qDebug() << "rtmpActionOngoing false";
        }
        setLabel(tr("连接成功"));
        if (autoStream) {
            ui->remoteLabel->setText(tr("云端录制中"));
            ui->remoteLabel->setStyleSheet(QStringLiteral("color: #333333;"));
            ui->remoteLabel->show();
        }
        // The 5-second network report starts once per push, with a fresh overrun count.
        if (timerUpdateNetStat == -1) {
            qDebug() << "create timerUpdateNetStat";
            timerUpdateNetStat = startTimer(5000, Qt::CoarseTimer);
            countBufferOverrun = 0;
        }
        break;
    case 3:
        if (rtmpActionOngoing) {
            rtmpActionOngoing = false;
            qDebug() << "rtmpActionOngoing false";
        }
        setLabel(tr("停止"));
        if (autoStream) {
            ui->remoteLabel->setText(tr("云端录制异常"));
            ui->remoteLabel->setStyleSheet(QStringLiteral("color: rgb(255,0,0);"));
            ui->remoteLabel->show();
        }
        if (timerUpdateNetStat >= 0) {
            qDebug() << "kill timerUpdateNetStat";
            killTimerId(timerUpdateNetStat);
        }
        break;
    case 4:
        // A repeated fatal error only stops the push; the first one also reports while recording.
        // The debug start button clears the mark.
        if (ctl->hasFatalError) {
            ctl->StopRTMP();
            break;
        }
        ctl->hasFatalError = true;
        if (ctl->getStatus() == XController::RTMP) {
            setLabel(tr("网络中断,停止推流"));
            if (autoStream) {
                ui->remoteLabel->setText(tr("云端录制异常"));
                ui->remoteLabel->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
                ui->remoteLabel->show();
            }
            errorType += QStringLiteral("-failwhenStream");
            if (isStream)
                sendErrorReport(true, errorType);
            ctl->StopRTMP();
        }
        break;
    case 5:
        errorType += QStringLiteral("-failtostart");
        if (isStream)
            sendErrorReport(false, errorType);
        // A failed start with the engine already pushing is stopped; otherwise only the report
        // goes out.
        if (rtmpActionOngoing && ctl->getStatus() == XController::RTMP) {
            qDebug() << "rtmpActionOngoing true";
            ctl->StopRTMP();
        }
        break;
    case XController::CAPTURE + 0:
        // The camera delivers its first picture: the preview runs and a recording can start,
        // unless one is already being started (the check keeps the button) or the project's
        // rooms are still awaited.
        if (!isStream && !stopping) {
            killTimerId(timerReConnect);
            ui->stackCamShow->setCurrentIndex(1);
            ui->btnStartRecord->setEnabled(recordButtonAllowed() && !roomsAwaited);
        }
        break;
    case XController::CAPTURE + 1:
        qDebug() << "XController::StatusGroup::CAPTURE + XVideoCapture::FAILED";
        // A camera failure ends a running recording and the preview; the 10-second reconnect timer
        // reopens it through reopenCamera.
        stopStream();
        stopPreview();
        ui->btnStartRecord->setEnabled(false);
        ui->stackCamShow->setCurrentIndex(0);
        // Only one reconnect timer runs.
        if (timerReConnect < 0)
            timerReConnect = startTimer(10000, Qt::CoarseTimer);
        qDebug() << "timerReConnect = startTimer(1000); " << timerReConnect;
        break;
    case XController::CAPTURE + XVideoCapture::RELEASED:
        // The camera refused to open while calls given up on still held it; one of them has
        // returned: the preview starts again as the reconnect starts it, whatever refused it (a
        // restart of the preview, the reconnect itself).
        qDebug() << "the camera may be opened again";
        reopenCamera();
        break;
    case XController::RECORDER + 4:
    case XController::RECORDER + 5:
        // The recording file could not be opened or written: the recording stops and the operator
        // is told, so that no one believes an exam is being recorded.
        if (isStream && !stopping) {
            qWarning() << "recording file failed, status" << status;
            // Only a running recording not already stopping is stopped, and the message shows
            // once.
            stopStream();
            showError(tr("录像文件写入失败，录制已停止，\n请检查存储路径！"), 200, tr("开始录制"));
        }
        break;
    default:
        break;
    }
}

void VideoFrame::updateNetStat()
{
    // The flag stays set while execute runs, so a tick handled meanwhile is skipped rather than
    // sending a second report.
    if (netReportBusy) {
        qDebug() << "network report still in flight: tick skipped";
        return;
    }
    // Per 5-second window: 0 overruns give good, 1 gives medium, 2 or more give low.
    const QString stat = countBufferOverrun == 0 ? QStringLiteral("good")
        : countBufferOverrun == 1               ? QStringLiteral("medium")
                                                : QStringLiteral("low");
    countBufferOverrun = 0;
    qDebug() << "countBufferOverrun= " << 0 << " Net status is " << stat;
    HttpRequestInput *input = monitorRequest(QStringLiteral("monitor/netstat"));
    input->add_var(QStringLiteral("stat"), stat);
    netReportBusy = true;
    WaitScope wait(this);
    worker->execute(input, true);
    netReportBusy = false;
}

void VideoFrame::on_btnStartStream_clicked()
{
    // Debug push toggle, ignored while a push action is under way.
    if (rtmpActionOngoing) {
        qDebug() << "rtmpActionOngoing true ignore command";
        return;
    }
    qDebug() << "got debug rtmp command";
    XController *ctl = XController::Get(0);
    if (ctl->getStatus() == XController::RECORD) {
        rtmpActionOngoing = true;
        qDebug() << "rtmpActionOngoing true";
        // Clears the fatal-error mark so ctlSigHandler treats the next fatal error as the first.
        ctl->hasFatalError = false;
        if (!ctl->StartRTMP())
            rtmpActionOngoing = false;
    } else if (ctl->getStatus() == XController::RTMP) {
        rtmpActionOngoing = true;
        qDebug() << "rtmpActionOngoing true";
        ctl->StopRTMP();
    }
}

void VideoFrame::on_btnAutoRTMP_clicked()
{
    if (ui->btnAutoRTMP->isChecked()) {
        // Debug: the checked button starts a 10-second timer that clicks the start-stream button;
        // unchecking stops it.
        if (debugTimerAutoRTMP < 0)
            debugTimerAutoRTMP = startTimer(10000, Qt::CoarseTimer);
    } else {
        killTimerId(debugTimerAutoRTMP);
    }
}
