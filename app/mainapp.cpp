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
#include "uploadframe.h"
#include "uploadingitem.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QFileInfo>
#include <QTimerEvent>

#include <cstdio>

std::atomic<bool> &MainApp::custom_flag = XInfoFilter::custom_flag;

namespace {

MainApp::FreeSpaceProvider &freeSpaceProvider()
{
    static MainApp::FreeSpaceProvider provider;
    return provider;
}

QString gibText(qint64 bytes)
{
    const double gib = 1024.0 * 1024.0 * 1024.0;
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
    isLogin = userAcount && !userAcount->getTenantName().isEmpty();

    // The form's pages "frmRecord", "frmUpload" and "frmSetting" are empty placeholders until the
    // record page (VideoFrame), the upload page (UploadFrame) and the settings page (SettingFrame)
    // take their places.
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

    connect(ui->btnRed, &QPushButton::clicked, ui->btnUpload, &QPushButton::clicked);
    ui->btnRed->hide(); // the upload page shows it while recordings wait or upload

    connect(ui->frmSetting, &SettingFrame::sigUpdateStorage, this, &MainApp::onUpdateStorageInfo);
    ui->frmSetting->setIvrarestclient(userAcount ? userAcount->getIvraClient() : nullptr);
    ui->frmUpload->setIvraRestClinet(userAcount ? userAcount->getIvraClient() : nullptr);
    // Pointers handed out: SettingFrame::setRtrestclient (VideoFrame::getRestClient),
    // VideoFrame::setIvraRestClient and VideoFrame::setSfm: wait for the record page.
    // The record page's recording state (VideoFrame::getIsStream), its record button btnStartRecord
    // (the low-disk stop) and VideoFrame::stopStream (leaving the page), installed with
    // setRecordControl: wait for the record page. Until then no recording is seen.

    onUpdateStorageInfo();

    checkOnly(RECORD);
    ui->stackedWidget->setCurrentIndex(RECORD);
    // XController::Get(0) sigStatus -> VideoFrame::ctlSigHandler: waits for the record page.
    checkOnly(RECORD);
    ui->stackedWidget->setCurrentIndex(RECORD);

    // The overlay reads the flag from the camera thread, so it is settled before the preview starts.
    custom_flag = QFile::exists(QStringLiteral("custom.ini"));
    startPreview();

    ui->frmTitle->setLayout(title_layout);

    updateLoginInfo();
    updateByLogin();

    // VideoFrame::finishRecord -> UploadFrame::onFinishRecord: waits for the record and upload pages.

    timer1sid = startTimer(1000, Qt::CoarseTimer);
    timer1mid = startTimer(60000, Qt::CoarseTimer);

    connect(XFmtEnc::Get(1), &XFmtEnc::sendSize, this, &MainApp::onNetSizeGet);

    // Signed in: the upload page opens the catalogue and loads the first test centre's recordings
    // (an answer that named no centre gives an empty identifier, and so empty lists).
    if (isLogin) {
        const auto centres = userAcount->getIvraClient()->getTestCenter();
        ui->frmUpload->init(centres.isEmpty() ? QString() : centres.first().first);
    }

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
    // VideoFrame::setIsLogin(isLogin): waits for the record page.
}

void MainApp::updateByLogin()
{
    // comboProjectName refilled from IvraRESTClient::getProjectBatch (signals blocked per item, then
    // index -1); comboDirection refilled from getVisualAngle (server names in language mode 0,
    // VideoFrame::getVisualAngleName otherwise, -1 for a value that is not a number), then index -1:
    // waits for the record page.
}

void MainApp::startPreview()
{
    // SettingFrame::getCamIndex; when negative the record page's stackCamShow shows index 0 and
    // btnStartRecord is disabled. Otherwise VideoFrame::setCamIndex, setCamDirection, setFilePath
    // (SettingFrame::getSavePathQstring), the recording height and width (SettingFrame::getRecordSetting),
    // stackCamShow index 1, btnStartRecord enabled and unchecked, then VideoFrame::startPreview, whose
    // failure shows index 0 again, disables btnStartRecord and stops the preview (VideoFrame::stopPreview)
    // so that the engine does not stay in CHANGING: waits for the record and settings pages.
}

void MainApp::checkOnly(PageType page)
{
    ui->btnRecord->setChecked(page == RECORD);
    ui->btnUpload->setChecked(page == UPLOAD);
    ui->btnSetting->setChecked(page == SETTING);
}

bool MainApp::isRecording() const
{
    return recordControl.isRecording && recordControl.isRecording();
}

bool MainApp::changeFromRecord()
{
    if (!ui->btnRecord->isChecked())
        return true;
    const int state = engineStatus();
    if (state <= PREVIEW)
        return true;
    qDebug() << "ui->frmRecord->getCamStatus() " << state;
    ConfirmMesg box(0);
    box.setContentText(tr("视频正在录制中，请确认是否要退出录制？"));
    const int ret = box.exec();
    std::printf("return is %d\n", ret);
    std::fflush(stdout);
    if (ret != 1)
        return false;
    if (recordControl.stopStream)
        recordControl.stopStream();
    return true;
}

void MainApp::onChangePage()
{
    const QString name = sender() ? sender()->objectName() : QString();
    if (name == QLatin1String("btnRecord")) {
        if (ui->stackedWidget->currentIndex() != RECORD) {
            ui->stackedWidget->setCurrentIndex(RECORD);
            // A preview left CHANGING by a failed start is stopped first (VideoFrame::stopPreview), so
            // that the camera's filters are not added twice: waits for the record page.
            if (engineStatus() < PREVIEW)
                startPreview();
            // Restart of the preview (VideoFrame::stopPreview, startPreview) when the settings page's
            // camera, direction, recording height or width, frame rate or quality (beyond 0.01)
            // differs from the record page's, then VideoFrame::setFilePath: wait for both pages.
        }
        checkOnly(RECORD);
    } else if (name == QLatin1String("btnUpload")) {
        if (!isLogin) {
            ErrorMesg box(200);
            box.setContentText(tr("请登录后上传文件！"));
            box.exec();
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
        datasize += speed.left(speed.size() - 4).toInt() * 1000; // "<n>KB/S"; 0 when not a number
        if (row->state == UploadingItem::UPLOAD)
            uploading = true;
    }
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
    if (available >= LowDiskBytes)
        return;
    qWarning() << "only" << available << "bytes free on the save volume: the recording is stopped";
    if (recordControl.stopRecording)
        recordControl.stopRecording();
    if (isRecording()) {
        // The record page was busy (starting or stopping) and did not stop; the next check tries again.
        qWarning() << "the recording could not be stopped yet";
        return;
    }
    ErrorMesg box(200);
    box.setContentText(tr("硬盘空间不足,自动终止录制；\n请更换存储路径，再次开始！"));
    box.exec();
}

void MainApp::on_btnLogin_clicked()
{
    // While a recording runs the operator cannot leave for the sign-in window.
    if (isRecording())
        return;
    qDebug() << "button clicked";
    auto *login = new LoginWindow(nullptr);
    login->setAttribute(Qt::WA_DeleteOnClose);
    login->setWindowTitle(tr("Quorvex"));
    login->show();
    setCloseApproved(true);
    close();
}

void MainApp::onImported()
{
    // comboProjectName, comboTestPlace, comboTestSession and comboDirection: index -1,
    // ComboBox::synGeometry and ComboBox::setPlaceHolderVisible: waits for the record page.
}
