#pragma once

#include "recorditem.h"
#include "rtrestclient.h"
#include "sql.h"

#include <QFrame>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QElapsedTimer>

#include <functional>

class ComboBox;
class HttpRequestInput;
class HttpRequestWorker;
class IvraRESTClient;
class MqttThread;
class QAbstractButton;
class QLabel;
class QPushButton;
class QTimerEvent;
class SettingFrame;
class WorkerThread;

namespace Ui {
class VideoFrame;
}

// "true" or "false", as the live-monitor reports spell a flag.
QString fromBool(bool value);

// The record page: the choice of exam project, schedule, room and view angle (or the offline
// facts), the preview, the recording with its checks, the live-monitor reports, the catalogue
// hand-over through the upload page, and the live push that remote commands start and stop.
class VideoFrame : public QFrame
{
    Q_OBJECT
public:
    // Free bytes of the volume holding a folder; the default asks the file system.
    using FreeSpaceProvider = std::function<qint64(const QString &path)>;
    static void setFreeSpaceProvider(FreeSpaceProvider provider);

    // Longest waits of the page: for the live-monitor client to finish its previous request, for
    // the echo probe of a failed start, and for the engine to return to preview at a stop.
    static constexpr int ClientIdleWaitMs = 6000;
    static constexpr int PingWaitMs = 10000;
    static constexpr int PreviewWaitMs = 10000;
    // The two pauses at the end of a stop: the inputs come back after the first, the record button
    // after the second.
    static constexpr int StopPauseMs = 1000;
    // Acknowledgements of remote commands waiting to be sent (one is sent at a time, in order); a
    // full queue drops its oldest entry with a log line.
    static constexpr int MaxQueuedAcks = 64;
    // While the exam-centre client is busy with another request, the rooms of the project shown
    // are asked for again after this pause.
    static constexpr int RoomsRetryMs = 500;

    // "IvraServer.ini" key: further hosts (comma separated) a remote command may name as push
    // domain, besides the configured or server-defined push domain.
    static constexpr const char *PushDomainsKey = "AllowedPushDomains";

    // What the page needs from the upload page (installed by the main window): the catalogue row
    // of a new recording (its id, -1 on failure), the control buttons of the uploading rows that
    // are running (checked; a click pauses or resumes the row), and the storage base URL.
    struct UploadLink {
        std::function<int(const VideoCreateItem &)> createItem;
        std::function<QList<QAbstractButton *>()> runningUploads;
        std::function<QString()> ossBaseUrl;
    };
    static void setUploadLink(UploadLink link);

    explicit VideoFrame(QWidget *parent = nullptr);
    ~VideoFrame() override;

    void setCamIndex(int index) { camIndex = index; }
    int getCamIndex() const { return camIndex; }
    void setRecordHeight(int height) { reordHeight = height; }
    int getRecordHeight() const { return reordHeight; }
    void setRecordWidth(int width) { recordWidth = width; }
    int getRecordWidth() const { return recordWidth; }
    void setCamDirection(int direction) { camDirection = direction; }
    int getCamDirection() const { return camDirection; }
    double getCamQuality() const { return camQuality; }
    int getCamFps() const { return camFps; }
    void setFilePath(const QString &path) { filePath = path; }
    QString getFilePath() const { return filePath; }
    void setSfm(SettingFrame *frame) { sfm = frame; }
    void setIvraRestClient(IvraRESTClient *client) { ivraRestClient = client; }
    RtRESTClient *getRestClient() const { return restClient; }
    MqttThread *getMqttThread() const { return mqt; }
    bool getIsStream() const { return isStream; }
    Ui::VideoFrame *getUi() const { return ui; }
    void setIsLogin(bool login);
    bool getIsLogin() const { return isLogin; }
    bool getRestLogin() const { return restLogin; }
    QString getFileName() const { return fileName; }
    QString getOutUrl() const { return outUrl; }
    QString getPullUrl() const { return pullUrl; }
    int getRecordId() const { return uuid(); }
    bool getRtmpActionOngoing() const { return rtmpActionOngoing; }
    // The page is inside its check before a start: from the record click until the recording has
    // started or the check has ended.
    bool isChecking() const { return checking; }
    // One of the page's own waits (a blocking server request, the stop) is on the stack, so the
    // page and what owns it must not be deleted now.
    bool isWaiting() const;
    // Period of the push request of projects that stream automatically (10 s); tests shorten it.
    static void setAutoStreamPeriodMs(int ms);

    // The program is ending: no recording starts from now on, and a check before a start that is
    // under way ends without one (the live-monitor service is told offline again if it was told
    // online).
    void refuseStarts() { startsRefused = true; }

    static int getCamStatus(int index);
    bool startPreview();
    static void stopPreview();
    bool cameraAvailable() const;
    static QString getVisualAngleName(int index);
    // The recording clock's text for the time recorded so far.
    static QString clockText(qint64 elapsedMs);
    qint64 getAvailableSpace();
    void stopStream();
    void loadConfig();
    void localRequestPushStream();

signals:
    void finishRecord(int id, VideoUpdateItem item);
    void setRESTstate(RtRESTClient::State state);
    void finishPing();

public slots:
    void ctlSigHandler(int status);
    void Stream();
    void getMqttMesg(QString mesg, bool isMqtt = true);
    void handleRESTResult(int res);
    void on_comboProjectName_currentIndexChanged(int num);
    void onGetRoomResult(int res);
    void on_btnStartStream_clicked();
    void on_btnAutoRTMP_clicked();
    void onFinishCalMd5();
    void onGetPingResult(bool res);
    void on_comboTestSession_currentIndexChanged(int num);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    friend class tst_VideoFrame;
    friend class tst_RecordSession;

    static int &uuid();
    static bool &saveFlagRef();
    static UploadLink &uploadLink();

    // Counts one of the page's own waits for as long as it is on the stack.
    struct WaitScope {
        explicit WaitScope(VideoFrame *frame) : page(frame) { ++page->waitDepth; }
        ~WaitScope() { --page->waitDepth; }
        WaitScope(const WaitScope &) = delete;
        WaitScope &operator=(const WaitScope &) = delete;
        VideoFrame *page;
    };

    void enableParaSet();
    void disableParaSet();
    bool checkExamInfo();
    void startStream();
    bool startEngineRecording(const std::string &comment);
    void abortStart(const QString &why, const QString &message);
    // Why a recording cannot start while the engine does not preview (camera opening or lost).
    static QString cameraNotReadyText();
    // The record button may start a recording: the camera's picture is there and nothing else
    // (a recording, its stop, a check before a start) is under way.
    bool recordButtonAllowed() const;
    // The stop in steps: stopStream ends the recording; once the engine is back in preview (or
    // idle), at once or on its report (endPreviewWait, also at the bound), finishStop hands the
    // recording over; onFinishCalMd5 then ends the stop after its two pauses.
    static bool engineBackFromRecording();
    void endPreviewWait();
    void finishStop();
    // Starts the preview again after the camera was lost or refused to open (the reconnect timer,
    // the engine's word that the camera may open again); nothing while the engine is not idle.
    void reopenCamera();
    QByteArray buildComment() const;
    void buildFileName(QPushButton *account);
    void fillVideoItem();
    bool waitForRestClientIdle();
    void pingRestHost();
    void resumePausedUploads();
    bool settingsDiffer() const;
    QString shownProjectGuid() const;
    void requestRooms();
    void clearRoomLists();
    void restartPreview();
    void updateNetStat();
    bool startPush(const QString &domain, const QString &cid);
    void sendAck(const QString &event, bool executed, bool ongoing, const QString &domain);
    void sendNextAck();
    void sendErrorReport(bool executed, const QString &errorType);
    HttpRequestInput *monitorRequest(const QString &path) const;
    bool pushDomainAllowed(const QString &domain) const;
    QLabel *findStatusLabel();
    void showError(const QString &text, int height, const QString &title = QString());
    void killTimerId(int &id);

    Ui::VideoFrame *ui = nullptr;
    int camIndex = -1;
    int reordHeight = 480;
    int camFps = 15;
    double camQuality = 0.03;
    int recordWidth = 640;
    int camDirection = 0;
    QString outUrl;
    QString pullUrl;
    QString filePath;
    QString fileName;
    QLabel *netSpeedLabel = nullptr;
    QList<ComboBox *> comboboxVector;
    QElapsedTimer passTime;
    bool isLogin = false;
    bool restLogin = false;
    int restLoginNum = 1;
    int timerFlashRedflagID = -1;
    int timerCycleStartStramID = -1;
    int timerReConnect = -1;
    int debugTimerAutoRTMP = -1;
    int timerUpdateNetStat = -1;
    int countBufferOverrun = 0;
    bool isStream = false;
    RtRESTClient *restClient = nullptr;
    QString confRestUrl;
    QString confRTMPAddr;
    QString confRTMPPullAddr;
    QString confRTMPParam;
    QString confRTMPPullFormat;
    double confGopInSecond = 0;
    QStringList confPushDomains;
    QString localMAC;
    bool rtmpActionOngoing = false;
    int roomOnline = -1;
    VideoCreateItem videoItem;
    QString streamCid;
    IvraRESTClient *ivraRestClient = nullptr;
    HttpRequestWorker *worker = nullptr;
    MqttThread *mqt = nullptr;
    QString md5Sum;
    VideoUpdateItem item;
    RecordItem *recordItem = nullptr;
    SettingFrame *sfm = nullptr;
    QMutex mMQHandler;
    QString toPushDomain;
    QString toPushStream;
    QString toPushCid;
    bool pingRes = true;
    QStringList roomGuid;

    // Book-keeping of the sound behaviour around the specified steps.
    bool stopping = false;          // stopStream .. the end of onFinishCalMd5's pauses
    bool rowCreated = false;        // this recording has a catalogue row to complete
    bool mqttStarted = false;       // the MQTT channel runs for this recording
    bool netReportBusy = false;     // a network report is in flight
    bool checking = false;          // record click .. recording started or check ended
    bool startsRefused = false;     // the program is ending: no recording starts
    int waitDepth = 0;              // own waits on the stack (WaitScope)
    HttpRequestWorker *ackWorker = nullptr; // sends the acknowledgements, one at a time
    bool ackBusy = false;
    QQueue<HttpRequestInput *> pendingAcks;
    QString roomsAskedFor;          // project GUID of the rooms request under way or answered last
    bool roomsAwaited = false;      // the page's own rooms request is under way
    bool roomsWanted = false;       // another project was chosen while the request was under way
    int timerRoomsRetry = -1;
    int timerPreviewWait = -1;      // a stop waits for the engine to return to preview (its bound)
    QMetaObject::Connection previewWaitLink; // ... and for the engine's report of its state
    WorkerThread *md5Thread = nullptr;
    QString md5Url;
    CheckFuncArgs md5Args;
    QList<QPointer<QAbstractButton>> pausedUploads; // rows this check paused
};
