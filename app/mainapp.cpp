/*
 * Sets up the main window in init(), which must run after setUserAcount() and any
 * setRecordControl(): init fills only the record-control functions still left empty, and reads the
 * account for the sign-in state, the clients and the server colour. After that, a 1 s timer
 * refreshes the speed line and the upload animation, and a 1 min timer refreshes the storage line
 * and stops a recording when the save volume runs low. Page changes go through onChangePage(),
 * which consults changeFromRecord() before it leaves the record page. The free-space provider is a
 * process-wide static that this window shares with VideoFrame.
 */
#include "mainapp.h"
#include "ui_mainapp.h"
#include "ui_uploadingitem.h"

#include "XFilter.h"
#include "XRtmp.h"
#include "account.h"
#include "confirmmesg.h"
#include "errormesg.h"
#include "globals.h"
#include "ivrarestclient.h"
#include "loginwindow.h"
#include "settingframe.h"
#include "ossupload.h"
#include "pushbutton.h"
#include "ui_videoframe.h"
#include "uploadframe.h"
#include "uploadingitem.h"
#include "videoframe.h"
#include "XController.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QPointer>
#include <QFileInfo>
#include <QTimerEvent>

#include <cstdio>

// A reference to the overlay's own atomic, so the value written in init() is read directly by the
// camera thread.
std::atomic<bool> &MainApp::custom_flag = XInfoFilter::custom_flag;

namespace {

MainApp::FreeSpaceProvider &freeSpaceProvider()
{
    // Empty until setFreeSpaceProvider() sets it; while it is empty, freeBytes() asks
    // QStorageInfo.
    static MainApp::FreeSpaceProvider provider;
    return provider;
}

QString gibText(qint64 bytes)
{
    const double gib = 1024.0 * 1024.0 * 1024.0;
    // A negative count, such as -1 for a folder that cannot be examined, shows as "0.00";
    // 1610612736 bytes gives "1.50".
    return QString::number(qMax<qint64>(bytes, 0) / gib, 'f', 2);
}

QString navigationStyle(const char *unselected, const char *selected)
{
    return QStringLiteral("QPushButton { border: none; background: transparent; image: url(:/resource/%1.png); }\n"
                          "QPushButton:checked { image: url(:/resource/%2.png); }")
        .arg(QLatin1String(unselected), QLatin1String(selected));
}

const char *const AccountButtonStyle =
    "QPushButton { background: transparent; color: white; font-size: 24px; font-weight: bold;"
    " border: none; text-align: left; }";

} // namespace

void MainApp::setFreeSpaceProvider(FreeSpaceProvider provider)
{
    // The record page measures the same volume for its own checks.
    VideoFrame::setFreeSpaceProvider(provider);
    // Moved only after VideoFrame has received its copy, because the move leaves the provider
    // empty.
    freeSpaceProvider() = std::move(provider);
}

MainApp::MainApp(QWidget *parent)
    : BaseWindow(parent)
    , ui(new Ui::MainApp)
{
}

MainApp::~MainApp()
{
    qDebug() << "~MainApp()";
    delete ui;
}

void MainApp::init()
{
    // Offline there is no account or no tenant name, so isLogin is false.
    isLogin = userAcount && !userAcount->getTenantName().isEmpty();

    // The form creates the record page "frmRecord" (VideoFrame) and the settings page "frmSetting"
    // (SettingFrame); "frmUpload" is a placeholder until the upload page (UploadFrame) takes its place.
    ui->setupUi(this);

    netSpeedLabel = ui->lblRecordInfo;
    netSpeedLabel->setMinimumSize(netSpeedLabel->sizeHint());
    netSpeedLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    netSpeedLabel->setText(tr("当前网速250kb"));

    revLabel = ui->lblRevInfo;
    revLabel->setMinimumSize(revLabel->sizeHint());
    revLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    revLabel->setText(tr("版本号:") + revision);
    revLabel->setStyleSheet(userAcount ? userAcount->getServerColor() : QString());

    // Signal to signal: a click on the red button emits the upload button's clicked(), so every
    // receiver of that signal runs as well.
    connect(ui->btnRed, &QPushButton::clicked, ui->btnUpload, &QPushButton::clicked);

    connect(ui->frmSetting, &SettingFrame::sigUpdateStorage, this, &MainApp::onUpdateStorageInfo);
    ui->frmSetting->setIvrarestclient(userAcount ? userAcount->getIvraClient() : nullptr);
    ui->frmUpload->setIvraRestClinet(userAcount ? userAcount->getIvraClient() : nullptr);
    VideoFrame *record = ui->frmRecord;
    ui->frmSetting->setRtrestclient(record->getRestClient());
    record->setIvraRestClient(userAcount ? userAcount->getIvraClient() : nullptr);
    record->setSfm(settingFrame());
    // The record page's state and stops: a recording runs while its record button is checked;
    // the low-disk stop clicks that button; leaving the page stops push and recording.
    if (!recordControl.isRecording)
        recordControl.isRecording = [record] { return record->getUi()->btnStartRecord->isChecked(); };
    if (!recordControl.stopRecording)
        recordControl.stopRecording = [record] { record->getUi()->btnStartRecord->click(); };
    if (!recordControl.stopStream)
        recordControl.stopStream = [record] { record->stopStream(); };
    if (!recordControl.isChecking)
        recordControl.isChecking = [record] { return record->isChecking(); };
    if (!recordControl.isWaiting)
        recordControl.isWaiting = [record] { return record->isWaiting(); };
    {
        // What the record page needs from the upload page: the catalogue row of a new recording,
        // the running uploads it pauses at a start, and the storage base URL.
        QPointer<UploadFrame> upload = ui->frmUpload;
        VideoFrame::UploadLink link;
        // The guarded pointer turns null if the upload page is destroyed; the shared link then
        // gives -1 and an empty list instead of touching a deleted page.
        link.createItem = [upload](const VideoCreateItem &item) { return upload ? upload->createItemIntoSQL(item) : -1; };
        link.runningUploads = [upload] {
            QList<QAbstractButton *> running;
            if (upload) {
                for (UploadingItem *row : upload->getListUploadingItems()) {
                    if (row && row->ui && row->ui->btnCtrl->isChecked())
                        running << row->ui->btnCtrl;
                }
            }
            return running;
        };
        link.ossBaseUrl = [] { return OssUpload::Oss_Path; };
        VideoFrame::setUploadLink(link);
    }

    onUpdateStorageInfo();

    checkOnly(RECORD);
    ui->stackedWidget->setCurrentIndex(RECORD);
    // Engine status reaches the record page's handler; its status 100 enables the record button
    // that startPreview() leaves disabled.
    connect(XController::Get(0), &XController::sigStatus, record, &VideoFrame::ctlSigHandler);
    checkOnly(RECORD);
    ui->stackedWidget->setCurrentIndex(RECORD);

    startPreview();

    // title_layout and the two title buttons come from the window base and must exist before this
    // point.
    ui->frmTitle->setLayout(title_layout);
    // The title strip ends where the navigation buttons begin: its buttons are as high as the strip
    // (their pictures centred), so no button covers another.
    btnMinWin->setFixedHeight(ui->frmTitle->height());
    btnCloseWin->setFixedHeight(ui->frmTitle->height());

    updateLoginInfo();
    updateByLogin();

    // The upload page stores the facts of a finished recording in its catalogue row.
    connect(record, &VideoFrame::finishRecord, ui->frmUpload, &UploadFrame::onFinishRecord);

    // The ids are kept so that timerEvent() can tell the two timers apart.
    timer1sid = startTimer(1000, Qt::CoarseTimer);
    timer1mid = startTimer(60000, Qt::CoarseTimer);

    connect(XFmtEnc::Get(1), &XFmtEnc::sendSize, this, &MainApp::onNetSizeGet);

    // Signed in: the upload page opens the catalogue and loads the first test centre's recordings
    // (an answer that named no centre gives an empty identifier, and so empty lists).
    if (isLogin) {
        const auto centres = userAcount->getIvraClient()->getTestCenter();
        // The first element of each centre pair is its identifier.
        ui->frmUpload->init(centres.isEmpty() ? QString() : centres.first().first);
    }

    // A relative path, so the file is looked for in the working directory, and only once per
    // init().
    custom_flag = QFile::exists(QStringLiteral("custom.ini"));
    qDebug() << "custom_flag ========= " << (custom_flag ? "true" : "false");

    if (languageMode != 0)
        showEnglishNavigation();

    ui->frmSetting->setAccount(userAcount);
    connect(ui->frmUpload, &UploadFrame::sigImported, this, &MainApp::onImported);
}

void MainApp::showEnglishNavigation()
{
    ui->btnRecord->setStyleSheet(navigationStyle("unselrecord_en", "record_en"));
    ui->btnUpload->setStyleSheet(navigationStyle("unselupload_en", "upload_en"));
    ui->btnSetting->setStyleSheet(navigationStyle("unselsetting_en", "setting_en"));
}

// Signed in, the button only shows the name and is disabled; offline it stays clickable for
// signing in, and the speed line is hidden.
void MainApp::updateLoginInfo()
{
    if (isLogin) {
        const QString name = userAcount->getName();
        ui->btnLogin->setEnabled(false);
        ui->btnLogin->setText(name);
        ui->btnLogin->setToolTip(name);
        ui->btnLogin->setStyleSheet(QLatin1String(AccountButtonStyle)
                                    + QLatin1String(" QPushButton:hover { color: white; }"));
    } else {
        ui->btnLogin->setEnabled(true);
        ui->btnLogin->setText(tr("登录"));
        ui->btnLogin->setStyleSheet(QLatin1String(AccountButtonStyle)
                                    + QLatin1String(" QPushButton:hover { color: #DDDDDD; }"));
        netSpeedLabel->hide();
    }
    ui->frmRecord->setIsLogin(isLogin);
}

void MainApp::updateByLogin()
{
    Ui::VideoFrame *rui = ui->frmRecord->getUi();
    IvraRESTClient *client = userAcount ? userAcount->getIvraClient() : nullptr;
    rui->comboProjectName->clear();
    if (client) {
        for (const auto &project : client->getProjectBatch()) {
            // Signals are blocked only while an item is added and then restored to their earlier
            // state, so filling the list triggers no handler.
            const bool blocked = rui->comboProjectName->blockSignals(true);
            rui->comboProjectName->addItem(project.second);
            rui->comboProjectName->blockSignals(blocked);
        }
    }
    // Index -1 leaves no project selected, so the operator must pick one.
    rui->comboProjectName->setCurrentIndex(-1);

    // Offline the client still names its seven built-in angles.
    rui->comboDirection->clear();
    if (client) {
        for (const auto &angle : client->getVisualAngle()) {
            if (languageMode == 0) {
                rui->comboDirection->addItem(angle.second);
            } else {
                bool ok = false;
                // In English mode the angle's numeric id selects the page's own name; an id that
                // is not a number passes -1.
                const int value = angle.first.toInt(&ok);
                rui->comboDirection->addItem(VideoFrame::getVisualAngleName(ok ? value : -1));
            }
        }
    }
    rui->comboDirection->setCurrentIndex(-1);
}

SettingFrame *MainApp::settingFrame() const
{
    return ui->frmSetting;
}

void MainApp::startPreview()
{
    VideoFrame *record = ui->frmRecord;
    Ui::VideoFrame *rui = record->getUi();
    SettingFrame *settings = settingFrame();
    const int camIndex = settings ? settings->getCamIndex() : -1;
    // Without a settings page or a chosen camera, the placeholder page is shown and recording
    // stays disabled.
    if (camIndex < 0) {
        rui->stackCamShow->setCurrentIndex(0);
        rui->btnStartRecord->setEnabled(false);
        return;
    }
    record->setCamIndex(camIndex);
    record->setCamDirection(settings->getCamDirection());
    record->setFilePath(settings->getSavePathQstring());
    const EncSetting setting = settings->getRecordSetting();
    record->setRecordHeight(setting.height);
    record->setRecordWidth(setting.width);
    rui->stackCamShow->setCurrentIndex(1);
    // Enabled by the camera's first picture (the record page's status 100).
    rui->btnStartRecord->setEnabled(false);
    rui->btnStartRecord->setChecked(false);
    if (!record->startPreview()) {
        rui->stackCamShow->setCurrentIndex(0);
        rui->btnStartRecord->setEnabled(false);
        // A failed start leaves the engine idle; stopping it also clears a half-started camera.
        VideoFrame::stopPreview();
    }
}

void MainApp::checkOnly(PageType page)
{
    // Exactly one navigation button ends up checked.
    ui->btnRecord->setChecked(page == RECORD);
    ui->btnUpload->setChecked(page == UPLOAD);
    ui->btnSetting->setChecked(page == SETTING);
}

bool MainApp::isRecording() const
{
    // An empty function counts as not recording.
    return recordControl.isRecording && recordControl.isRecording();
}

// True means the current page may be left. On any page other than record the answer is yes; during
// a start check it is no; with the engine at PREVIEW or below it is yes; otherwise the operator is
// asked, and a confirmed exit stops push and recording first.
bool MainApp::changeFromRecord()
{
    if (!ui->btnRecord->isChecked())
        return true;
    // A recording is about to start: the page stays, as during a recording (without the question).
    if (recordControl.isChecking && recordControl.isChecking())
        return false;
    const int state = engineStatus();
    if (state <= PREVIEW)
        return true;
    qDebug() << "ui->frmRecord->getCamStatus() " << state;
    ConfirmMesg box(0);
    box.setContentText(tr("视频正在录制中，请确认是否要退出录制？"));
    const int ret = box.exec();
    std::printf("return is %d\n", ret);
    std::fflush(stdout);
    // Any answer other than 1, including a dismissed box, keeps the record page and the recording.
    if (ret != 1)
        return false;
    if (recordControl.stopStream)
        recordControl.stopStream();
    return true;
}

void MainApp::onChangePage()
{
    // The page is chosen by the sender's object name; a call without a sender, or from any other
    // object, changes nothing.
    const QString name = sender() ? sender()->objectName() : QString();
    if (name == QLatin1String("btnRecord")) {
        if (ui->stackedWidget->currentIndex() != RECORD) {
            ui->stackedWidget->setCurrentIndex(RECORD);
            VideoFrame *record = ui->frmRecord;
            if (engineStatus() < PREVIEW) {
                // A preview left CHANGING is stopped first, so that the camera starts cleanly.
                VideoFrame::stopPreview();
                startPreview();
            }
            if (SettingFrame *settings = settingFrame()) {
                const EncSetting s = settings->getRecordSetting();
                // Any difference between the settings and the running preview restarts it; quality
                // is a floating value, so it is compared with a tolerance of 0.01.
                if (record->getRecordHeight() != s.height || record->getRecordWidth() != s.width
                    || record->getCamIndex() != settings->getCamIndex()
                    || record->getCamDirection() != settings->getCamDirection() || record->getCamFps() != s.fps
                    || qAbs(record->getCamQuality() - s.quality) > 0.01) {
                    VideoFrame::stopPreview();
                    startPreview();
                }
                record->setFilePath(settings->getSavePathQstring());
            }
        }
        checkOnly(RECORD);
    } else if (name == QLatin1String("btnUpload")) {
        if (!isLogin) {
            ErrorMesg box(200);
            box.setContentText(tr("请登录后上传文件！"));
            box.exec();
            // The click has already checked the button; it is unchecked so that the navigation
            // still shows the current page.
            ui->btnUpload->setChecked(false);
            return;
        }
        if (ui->stackedWidget->currentIndex() != UPLOAD) {
            if (!changeFromRecord()) {
                ui->btnUpload->setChecked(false);
                return;
            }
            ui->stackedWidget->setCurrentIndex(UPLOAD);
        }
        checkOnly(UPLOAD);
    } else if (name == QLatin1String("btnSetting")) {
        if (ui->stackedWidget->currentIndex() != SETTING) {
            if (!changeFromRecord()) {
                ui->btnSetting->setChecked(false);
                return;
            }
            // The settings are read again each time the page is entered, so changes made elsewhere
            // appear.
            ui->frmSetting->loadConfig();
            ui->stackedWidget->setCurrentIndex(SETTING);
        }
        checkOnly(SETTING);
    }
}

QString MainApp::savePath() const
{
    return ui->frmSetting->getSavePathQstring();
}

qint64 MainApp::freeBytes() const
{
    const FreeSpaceProvider &provider = freeSpaceProvider();
    // A set provider takes precedence over the last QStorageInfo refresh.
    return provider ? provider(savePath()) : storage.bytesAvailable();
}

void MainApp::onUpdateStorageInfo()
{
    const QString path = savePath();
    storage.setPath(path);
    storage.refresh();
    const qint64 available = freeBytes();
    qDebug() << storage.rootPath() << " byte available" << available;
    if (storage.isReadOnly())
        qDebug() << "isReadOnly:" << storage.isReadOnly();

    const QString saveText = tr("  视频储存路径：") + QDir::toNativeSeparators(path);
    ui->txtBrowserSaveInfo->setText(saveText);
    ui->txtBrowserSaveInfo->setToolTip(saveText);

    // A save folder that is gone or unreadable has no capacity to show; saying so tells the
    // operator to choose another folder before recording.
    const bool usable = available >= 0 && storage.isValid() && storage.isReady() && QFileInfo(path).isDir();
    // For example, 1073741824 of 2147483648 bytes free shows "1.00GB / 2.00GB"; a negative count,
    // an invalid or unready volume, or a path that is not a folder shows the unavailable text.
    const QString spaceText = usable ? tr("  容量：") + gibText(available) + QLatin1String("GB / ")
            + gibText(storage.bytesTotal()) + QLatin1String("GB")
                                     : tr("  容量：") + tr("存储路径不可用");
    ui->txtBrowserSpaceInfo->setText(spaceText);
    ui->txtBrowserSpaceInfo->setToolTip(spaceText);
}

void MainApp::onNetSizeGet(int size)
{
    datasize += size;
}

void MainApp::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == timer1sid)
        onSecondTick();
    else if (event->timerId() == timer1mid)
        onMinuteTick();
}

void MainApp::onSecondTick()
{
    bool uploading = false;
    const QList<UploadingItem *> rows = ui->frmUpload->getListUploadingItems();
    for (UploadingItem *row : rows) {
        row->updateSpeed();
        const QString speed = row->ui->lblSpeed->text();
        // For "250KB/S", the text without its last four characters is "250", so 250000 is added;
        // onNetSizeGet() adds encoder bytes between ticks in the same way.
        datasize += speed.left(speed.size() - 4).toInt() * 1000; // "<n>KB/S"; 0 when not a number
        if (row->state == UploadingItem::UPLOAD)
            uploading = true;
    }
    // The sum covers one second, so dividing by 1000 gives KB/S; it is reset right after, so each
    // tick starts from 0.
    netSpeedLabel->setText(tr("当前网速：") + QString::number(datasize / 1000) + QLatin1String("KB/S"));
    datasize = 0;
    ui->frmUpload->playUploadGif(uploading);
}

void MainApp::onMinuteTick()
{
    onUpdateStorageInfo();
    if (!isRecording())
        return;
    const qint64 available = freeBytes();
    // For example, 50 MiB free is below the 100 MiB limit, so the recording is stopped.
    if (available >= LowDiskBytes)
        return;
    qWarning() << "only" << available << "bytes free on the save volume: the recording is stopped";
    if (recordControl.stopRecording)
        recordControl.stopRecording();
    // The warning box is shown even then; the next minute tick checks again and repeats the stop.
    if (isRecording())
        qWarning() << "the recording could not be stopped yet; the next check tries again";
    ErrorMesg box(200);
    box.setContentText(tr("硬盘空间不足,自动终止录制；\n请更换存储路径，再次开始！"));
    box.exec();
}

void MainApp::on_btnLogin_clicked()
{
    // While a recording runs or starts, or a wait of the record page is under way, the operator
    // cannot leave for the sign-in window.
    if (ui->frmRecord->getIsStream() || isRecording() || closeBlock() != CloseFree || nestedWaits() > 0)
        return;
    qDebug() << "button clicked";
    // The sign-in window has no parent and deletes itself on close, so it lives on after this
    // window closes.
    auto *login = new LoginWindow(nullptr);
    login->setAttribute(Qt::WA_DeleteOnClose);
    login->setWindowTitle(tr("Quorvex"));
    login->show();
    // The close is approved before close() is called, so the window base's close guard lets it
    // through.
    setCloseApproved(true);
    close();
}

BaseWindow::CloseBlock MainApp::closeBlock() const
{
    // A start check wins over a running wait when both are reported.
    if (recordControl.isChecking && recordControl.isChecking())
        return CloseRecording;
    if (recordControl.isWaiting && recordControl.isWaiting())
        return CloseWaiting;
    return CloseFree;
}

void MainApp::onImported()
{
    Ui::VideoFrame *rui = ui->frmRecord->getUi();
    // The first element is cast so that the initializer list is deduced as a list of ComboBox
    // pointers.
    for (ComboBox *combo : {static_cast<ComboBox *>(rui->comboProjectName), rui->comboTestPlace, rui->comboTestSession,
                            rui->comboDirection}) {
        // Each field is emptied and its placeholder shown again.
        combo->setCurrentIndex(-1);
        combo->synGeometry();
        combo->setPlaceHolderVisible();
    }
}
