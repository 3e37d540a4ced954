/*
 * Settings page for the storage folder and upload limit, the camera choice, size, rotation, frame
 * rate and quality, the password page and the version, all kept in an INI file. loadConfig reads
 * the file, checks each value against a range or against the page's lists, and fills the page. It
 * runs at construction and on every page change, so unsaved edits are then replaced by the stored
 * values. The save buttons copy the page into fields, write the file, and restore the old fields
 * if the write fails. The recording, camera and stream getters use server values when signed in
 * and fit the size to what the chosen camera supports.
 */
#include "settingframe.h"
#include "ui_settingframe.h"

#include "cameracatalog.h"
#include "combocamlist.h"
#include "errormesg.h"
#include "globals.h"
#include "ivrarestclient.h"
#include "restdefaults.h"
#include "serverconfig.h"

#include <QDebug>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include "inifile.h"

namespace {

// Every load and every save opens this file afresh.
const char *const ConfigFile = "IvraMonitor.ini";

// Recording sizes the page offers, in this order.
struct OfferedResolution {
    int width;
    int height;
    const char *text;
};
const OfferedResolution Offered[] = {
    {640, 480, QT_TRANSLATE_NOOP("SettingFrame", "普清(640X480)")},
    {720, 576, QT_TRANSLATE_NOOP("SettingFrame", "标清(720X576)")},
    {1280, 720, QT_TRANSLATE_NOOP("SettingFrame", "高清(1280X720)")},
    {1920, 1080, QT_TRANSLATE_NOOP("SettingFrame", "全高清(1920X1080)")},
};

// Largest picture side accepted from the configuration.
constexpr int MaxSide = 8192;
// Frame rates and quality factors accepted from the configuration.
constexpr int MaxFps = 60;
// Stored values are accepted only within these ranges: quality in (0, 1], frame rate 1 to MaxFps,
// each side 1 to MaxSide.
constexpr double MaxQuality = 1.0;

// One picker is shared by every SettingFrame, because it is a function-local static. While it is
// empty, the real folder dialog is used.
SettingFrame::DirectoryPicker &directoryPicker()
{
    static SettingFrame::DirectoryPicker picker;
    return picker;
}

// One opener is shared by every SettingFrame. While it is empty, the desktop opens the address.
SettingFrame::UrlOpener &urlOpener()
{
    static SettingFrame::UrlOpener opener;
    return opener;
}

// "1280X720" into width and height; false (nothing changed) unless it is two positive numbers.
bool parseSize(const QString &text, int *width, int *height)
{
    // Splits only on an upper-case X, so "1280x720" fails, while " 1280 X 720 " parses because
    // each part is trimmed. Outputs are written only on success.
    const QStringList parts = text.split(QLatin1Char('X'), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return false;
    bool okW = false;
    bool okH = false;
    const int w = parts.at(0).trimmed().toInt(&okW, 10);
    const int h = parts.at(1).trimmed().toInt(&okH, 10);
    if (!okW || !okH || w <= 0 || h <= 0 || w > MaxSide || h > MaxSide)
        return false;
    *width = w;
    *height = h;
    return true;
}

// A password page the desktop may be asked to open: an http or https address with a host.
QUrl passwordPage(const IvraRESTClient *client)
{
    if (!client || client->pwurl.isEmpty())
        return QUrl();
    const QUrl url(client->pwurl, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty())
        return QUrl();
    return url;
}

} // namespace

// Returns the text after the last "(" up to the next ")": "x(1280X720)" gives "1280X720". With no
// "(", the text up to the first ")" comes back, so "15" gives "15". A null string gives a null
// string.
QString getQuataContent(QString content)
{
    if (content.isNull())
        return QString();
    const QStringList open = content.split(QLatin1Char('('));
    const QString last = open.last();
    return last.split(QLatin1Char(')')).first();
}

void SettingFrame::setDirectoryPicker(DirectoryPicker picker)
{
    // Applies to every SettingFrame, because the picker is one shared static.
    directoryPicker() = std::move(picker);
}

void SettingFrame::setUrlOpener(UrlOpener opener)
{
    urlOpener() = std::move(opener);
}

SettingFrame::SettingFrame(QWidget *parent)
    : QFrame(parent)
    , ui(new Ui::SettingFrame)
{
    // The widgets must exist before loadConfig, which reads their lists and fills them.
    ui->setupUi(this);
    ui->stackedWidget->setCurrentIndex(SETFILEPATH);
    loadConfig();
    moveMask(ui->btnFilePathSet);
    ui->stackedWidget->setCurrentIndex(SETFILEPATH);
    // The click runs its slot, which shows the general camera tab and unchecks the offline one.
    ui->btnCamGeneral->click();
    setTestIcon(ui->gvTestItem1, TOBE);
    setTestIcon(ui->gvTestItem2, TOBE);
    setTestIcon(ui->gvTestItem3, TOBE);
    ui->lblRevision->setText(revision);
    ui->btnTestItem3->setEnabled(true);
    ui->btnAboutMe->hide();
    ui->lblFailedUrl->hide();
    ui->lblFailedUrl_2->hide();
}

SettingFrame::~SettingFrame()
{
    delete ui;
}

void SettingFrame::loadConfig()
{
    IniSettings s(QString::fromLatin1(ConfigFile));

    // 1. Save folder; only the built-in one is created.
    const QString stored = s.value(QStringLiteral("SavePath")).toString();
    // When nothing is stored, ./video/ under the working directory is used and created if missing.
    // A stored path is taken as it is, and is neither created nor checked here.
    if (stored.isEmpty()) {
        savePath = QDir(QStringLiteral("./video/"));
        if (!savePath.exists() && !QDir().mkpath(savePath.absolutePath())) {
            qWarning() << "cannot create the save folder" << savePath.absolutePath();
            QMessageBox::warning(nullptr, QString(), tr("路径创建错误！"));
        }
    } else {
        savePath = QDir(stored);
    }

    // 2. Upload limit 1 to 5. A missing or broken value keeps the limit in force (2 until one was
    // read), which is what the list then shows: 0 would hold back every upload.
    bool ok = false;
    // Accepted only within 1 to the number of upload list items. "abc", 0 or an out-of-range
    // number leaves maximUpload as it was.
    const int upload = s.value(QStringLiteral("MaximUploadThread")).toString().trimmed().toInt(&ok, 10);
    if (ok && upload >= 1 && upload <= ui->comboMaximUpload->count())
        maximUpload = upload;

    // 3, 4. Camera and recording size.
    camDesc = s.value(QStringLiteral("camDesc")).toString();
    camSetRes = s.value(QStringLiteral("camRes")).toString();
    // A failed parse leaves camWidth and camHeight at their earlier values. The warning appears
    // only when something was actually stored.
    if (!parseSize(camSetRes, &camWidth, &camHeight) && !camSetRes.isEmpty())
        qWarning() << "camRes" << camSetRes << "is not a size; kept" << camWidth << camHeight;
    qDebug() << "updateHeightWidth " << camWidth << camHeight;

    // 5. Rotation, version, quality and frame rate.
    const int direction = s.value(QStringLiteral("camDirection")).toString().trimmed().toInt(&ok, 10);
    // The rotation is kept only if it is a valid index into comboDirection. Otherwise camDirection
    // keeps its value.
    if (ok && direction >= 0 && direction < ui->comboDirection->count())
        camDirection = direction;
    latestVersion = s.value(QStringLiteral("latestVersion")).toString();
    bool okQuality = false;
    quality = s.value(QStringLiteral("quality")).toString().trimmed().toDouble(&okQuality);
    bool okFps = false;
    fps = s.value(QStringLiteral("fps")).toString().trimmed().toInt(&okFps, 10);

    // 6. Frame-rate list: "流畅(15)", or the first item holding the stored number.
    ui->comboOfflineFps->setCurrentIndex(1);
    // Item 1 is the default. The first item whose text contains the number wins, so fps 15 picks
    // the item holding "(15)".
    for (int i = 0; i < ui->comboOfflineFps->count(); ++i) {
        if (ui->comboOfflineFps->itemText(i).contains(QString::number(fps))) {
            ui->comboOfflineFps->setCurrentIndex(i);
            break;
        }
    }
    // A frame rate that is missing or outside 1 to MaxFps is taken from the selected item instead.
    // For example, "x(15)" gives 15.
    if (!okFps || fps <= 0 || fps > MaxFps)
        fps = getQuataContent(ui->comboOfflineFps->currentText()).toInt();

    // 7. Quality list: "中品质(0.05)", or the first item holding the stored number.
    ui->comboOfflineQuality->setCurrentIndex(1);
    // Two significant digits are used for the match: 0.05 gives "0.05" and 0.123 gives "0.12".
    const QString qualityText = QString::number(quality, 'g', 2);
    for (int i = 0; i < ui->comboOfflineQuality->count(); ++i) {
        if (ui->comboOfflineQuality->itemText(i).contains(qualityText)) {
            ui->comboOfflineQuality->setCurrentIndex(i);
            break;
        }
    }
    // !(quality > 0.0) also rejects NaN, which a plain quality <= 0.0 test would let through.
    if (!okQuality || !(quality > 0.0) || quality > MaxQuality)
        quality = getQuataContent(ui->comboOfflineQuality->currentText()).toDouble();

    // 8. Cameras.
    ui->comboCamera->updateCamList();
    // Runs only when a camera exists. searchCamIndex picks the stored camera or the first one.
    // onCameraListUpdate then fills the size list for it, and only after that can
    // updateHeightWidth read the chosen size.
    if (ui->comboCamera->count() > 0) {
        camIndex = searchCamIndex();
        ui->comboCamera->setCurrentIndex(camIndex);
        onCameraListUpdate();
        ui->comboDirection->setCurrentIndex(camDirection);
        updateHeightWidth();
    }

    // 9, 10. Storage page.
    ui->leditSavePath->setText(QDir::toNativeSeparators(savePath.absolutePath()));
    // The upload limit is 1-based and the list index is 0-based, so limit 3 selects index 2.
    ui->comboMaximUpload->setCurrentIndex(maximUpload - 1);

    // 11. Version page.
    if (!latestVersion.isEmpty()) {
        ui->lblLatestVersion->setText(tr("当前最新版本:") + latestVersion);
        ui->btnUpgrade->setEnabled(true);
    } else {
        ui->lblLatestVersion->setText(tr("当前没有跟新需要安装"));
        ui->btnUpgrade->setEnabled(false);
    }

    // 12. Stream-test prefix.
    if (s.contains(QStringLiteral("RTMPAddr")))
        confRTMPAddr = s.value(QStringLiteral("RTMPAddr")).toString();
    else
        confRTMPAddr = QStringLiteral("rtmp://") + ServerConfig::ingestHost() + QStringLiteral("/ivra/");
}

QString SettingFrame::getSavePathQstring()
{
    // Returns forward slashes on every platform, as written to the config.
    return QDir::fromNativeSeparators(savePath.absolutePath());
}

void SettingFrame::moveMask(QWidget *button)
{
    const QRect r = button->geometry();
    // Places a 10-pixel strip directly to the right of the button and raises it above its
    // siblings.
    ui->frmMask->setGeometry(r.x() + r.width(), r.y(), 10, r.height());
    ui->frmMask->raise();
}

void SettingFrame::showPage(ModeType page, QWidget *button)
{
    moveMask(button);
    ui->stackedWidget->setCurrentIndex(page);
    // The cast expects a QPushButton, and every caller in this file passes one.
    static_cast<QPushButton *>(button)->setChecked(true);
}

// A login result of 0 or more counts as having reached the server. Without a client the answer is
// false.
bool SettingFrame::loginReachedServer() const
{
    return ivrarestclient && ivrarestclient->getLoginResult() >= 0;
}

// Signed in needs a login result of 1 or more. Without a client the answer is false.
bool SettingFrame::signedIn() const
{
    return ivrarestclient && ivrarestclient->getLoginResult() >= 1;
}

void SettingFrame::onChangePage()
{
    QPushButton *const menu[] = {ui->btnFilePathSet, ui->btnCameraSet, ui->btnDiagnose, ui->btnChangePassword,
                                 ui->btnAboutMe};
    // Every entry is unchecked, and showPage then checks the chosen one. loadConfig runs before
    // the page switch, which throws away unsaved edits.
    for (QPushButton *b : menu)
        b->setChecked(false);
    loadConfig();
    // The page is chosen by the sender's object name. A direct call has no sender and only reloads
    // and unchecks.
    QObject *from = sender();
    const QString name = from ? from->objectName() : QString();
    qDebug() << "get Setting button changed from " << name;
    if (name == QLatin1String("btnFilePathSet")) {
        showPage(SETFILEPATH, ui->btnFilePathSet);
    } else if (name == QLatin1String("btnCameraSet")) {
        showPage(SETCAMERA, ui->btnCameraSet);
    } else if (name == QLatin1String("btnAboutMe")) {
        showPage(ABOUTME, ui->btnAboutMe);
    } else if (name == QLatin1String("btnDiagnose")) {
        // Without a server reached, the three test buttons are disabled. This branch does not
        // enable them again.
        if (!loginReachedServer()) {
            ui->btnTestItem1->setEnabled(false);
            ui->btnTestItem2->setEnabled(false);
            ui->btnTestItem3->setEnabled(false);
        }
        showPage(DIAGNET, ui->btnDiagnose);
    } else if (name == QLatin1String("btnChangePassword")) {
        preparePasswordButton();
        showPage(CHANGEPASSWORD, ui->btnChangePassword);
    }
}

void SettingFrame::on_btnChangeDir_clicked()
{
    const DirectoryPicker &picker = directoryPicker();
    // Uses the injected picker if one is set, otherwise a folder-only dialog. An empty result,
    // such as a cancelled dialog, leaves the field as it was.
    const QString dir = picker ? picker()
                               : QFileDialog::getExistingDirectory(nullptr, QString(), QString(),
                                                                   QFileDialog::ShowDirsOnly);
    if (!dir.isEmpty())
        ui->leditSavePath->setText(QDir::toNativeSeparators(dir));
}

void SettingFrame::on_btnSaveFileConfig_clicked()
{
    // The text as it stands: a folder's name may begin or end with a blank.
    const QString chosen = QDir::fromNativeSeparators(ui->leditSavePath->text());
    const QFileInfo folder(chosen);
    // The folder must already exist and be writable. Nothing is created here, unlike the default
    // folder in loadConfig.
    if (chosen.isEmpty() || !folder.isDir() || !folder.isWritable()) {
        // Nothing is stored: a later recording would fail in that folder.
        qWarning() << "save folder" << chosen << "is missing or not writable";
        QMessageBox::warning(nullptr, QString(), tr("路径创建错误！"));
        return;
    }
    // The old values are kept so the fields can be put back and still match the file after a
    // failed write.
    const QDir oldPath = savePath;
    const int oldUpload = maximUpload;
    savePath = QDir(folder.absoluteFilePath());
    bool ok = false;
    // The upload limit comes from the list text. Text that is not a positive number leaves it
    // unchanged.
    const int upload = ui->comboMaximUpload->currentText().toInt(&ok, 10);
    if (ok && upload >= 1)
        maximUpload = upload;
    const bool saved = saveFileConfig();
    if (saved) {
        // Listeners hear of the new storage only after a successful write.
        emit sigUpdateStorage();
    } else {
        savePath = oldPath;
        maximUpload = oldUpload;
    }
    showSaved(saved);
}

bool SettingFrame::saveFileConfig()
{
    IniSettings s(QString::fromLatin1(ConfigFile));
    s.setValue(QStringLiteral("SavePath"), getSavePathQstring());
    s.setValue(QStringLiteral("MaximUploadThread"), maximUpload);
    s.sync();
    // The status after sync shows whether the write failed. The caller then restores its fields.
    if (s.status() != QSettings::NoError) {
        qWarning() << ConfigFile << "could not be written";
        return false;
    }
    return true;
}

void SettingFrame::on_btnSaveCameraConfig_clicked()
{
    // The old size is taken before updateHeightWidth changes camWidth and camHeight.
    const int oldWidth = camWidth;
    const int oldHeight = camHeight;
    // If the size list is empty or holds no valid size, nothing is changed, saved or shown.
    if (!updateHeightWidth())
        return;
    qDebug() << "cam setting" << camWidth << camHeight;
    const QString oldDesc = camDesc;
    const int oldIndex = camIndex;
    const QString oldRes = camSetRes;
    const int oldDirection = camDirection;
    const int oldFps = fps;
    const double oldQuality = quality;

    camDesc = ui->comboCamera->currentText();
    camIndex = ui->comboCamera->currentIndex();
    // The size is stored as text such as "1280X720". loadConfig parses it and matches it against
    // the size list items.
    camSetRes = getQuataContent(ui->comboResolution->currentText());
    camDirection = ui->comboDirection->currentIndex();
    fps = getQuataContent(ui->comboOfflineFps->currentText()).toInt();
    qDebug() << "fps is " << fps;
    quality = getQuataContent(ui->comboOfflineQuality->currentText()).toDouble();
    qDebug() << "quality is " << quality;
    const bool saved = saveCamConfig();
    // Every field is restored so the object matches what is still in the file.
    if (!saved) {
        camWidth = oldWidth;
        camHeight = oldHeight;
        camDesc = oldDesc;
        camIndex = oldIndex;
        camSetRes = oldRes;
        camDirection = oldDirection;
        fps = oldFps;
        quality = oldQuality;
    }
    showSaved(saved);
}

bool SettingFrame::saveCamConfig()
{
    IniSettings s(QString::fromLatin1(ConfigFile));
    s.setValue(QStringLiteral("camDesc"), camDesc);
    s.setValue(QStringLiteral("camRes"), camSetRes);
    s.setValue(QStringLiteral("camDirection"), camDirection);
    s.setValue(QStringLiteral("fps"), fps);
    s.setValue(QStringLiteral("quality"), quality);
    s.sync();
    // Reports a failed write so that on_btnSaveCameraConfig_clicked can restore its fields.
    if (s.status() != QSettings::NoError) {
        qWarning() << ConfigFile << "could not be written";
        return false;
    }
    return true;
}

void SettingFrame::showSaved(bool ok)
{
    ErrorMesg box(200);
    box.setContentText(ok ? tr("设置已保存！") : tr("设置保存失败！"));
    box.lblTitle->setText(tr("设置提示"));
    box.exec();
}

void SettingFrame::preparePasswordButton()
{
    // The button looks active only when passwordPage gives a usable address. Otherwise it gets the
    // grey style and its click does nothing.
    if (ivrarestclient && !ivrarestclient->pwurl.isEmpty() && passwordPage(ivrarestclient).isValid()) {
        ui->btnToChangePwPage->setText(tr("点击访问修改密码页面"));
        ui->btnToChangePwPage->setStyleSheet(QStringLiteral("background-color:#6772E5; border:none;color:#FFFFFF;"));
    } else {
        ui->btnToChangePwPage->setText(tr("无法设置密码"));
        ui->btnToChangePwPage->setStyleSheet(QStringLiteral("background-color:#444444; border:none;color:#FFFFFF;"));
    }
}

void SettingFrame::on_btnToChangePwPage_clicked()
{
    // The address is checked again on every click, whatever the button looks like, and an unusable
    // address opens nothing.
    const QUrl url = passwordPage(ivrarestclient);
    if (!url.isValid()) {
        if (ivrarestclient && !ivrarestclient->pwurl.isEmpty())
            qWarning() << "the password page is not an http or https address; not opened";
        return;
    }
    const UrlOpener &opener = urlOpener();
    // Uses the injected opener if one is set, otherwise the desktop's handler for the address.
    if (opener)
        opener(url);
    else
        QDesktopServices::openUrl(url);
}

void SettingFrame::on_btnUpgrade_clicked()
{
}

void SettingFrame::on_comboMaximUpload_currentIndexChanged(int)
{
}

// Camera and encoder choice.

int SettingFrame::getCamDirection()
{
    return camDirection;
}

int SettingFrame::getCamIndex() const
{
    qDebug() << "getCameIndex" << camIndex;
    return camIndex;
}

int SettingFrame::getCamCount()
{
    qDebug() << "get availableCameras getCamCount";
    // Asks the catalog on every call, so the count follows cameras as they are plugged in or
    // removed.
    return ComboCamList::availableNonVirtualCamera().size();
}

// Picks the first camera whose description equals camDesc, otherwise camera 0 and its description,
// so a later save stores the camera now shown. Returns -1 only when there is no camera, and leaves
// camDesc unchanged in that case.
int SettingFrame::searchCamIndex()
{
    camIndex = -1;
    qDebug() << "get availableCameras";
    const QList<CameraCatalog::Entry> cameras = ComboCamList::availableNonVirtualCamera();
    qDebug() << "cameras.count = " << cameras.size();
    if (cameras.isEmpty())
        return -1;
    for (int i = 0; i < cameras.size(); ++i) {
        if (cameras.at(i).description == camDesc) {
            camIndex = i;
            break;
        }
    }
    if (camIndex < 0) {
        camIndex = 0;
        camDesc = cameras.first().description;
    }
    ui->comboCamera->setCurrentIndex(camIndex);
    return camIndex;
}

void SettingFrame::onCameraListUpdate()
{
    qDebug() << "cameraListUpdate";
    qDebug() << "get availableCameras onCameraListUpdate";
    const QList<CameraCatalog::Entry> cameras = ComboCamList::availableNonVirtualCamera();
    const int index = ui->comboCamera->currentIndex();
    // The entry selected in the list must still be at the same catalog index with the same
    // description.
    if (index < 0 || index >= cameras.size()
        || cameras.at(index).description != ui->comboCamera->itemText(index)) {
        // The list no longer matches the machine (a camera went away): the sizes stay as they are.
        qWarning() << "cameraListUpdate: camera" << index << "is not present";
        return;
    }
    const CameraCatalog::Entry camera = cameras.at(index);
    // Signals stay blocked while the size list is cleared and refilled, so no one reacts to the
    // passing entries.
    const bool wasBlocked = ui->comboResolution->blockSignals(true);
    ui->comboResolution->clear();
    for (const OfferedResolution &r : Offered) {
        if (CameraCatalog::supports(camera, QSize(r.width, r.height)))
            ui->comboResolution->addItem(tr(r.text));
    }
    ui->comboResolution->setCurrentIndex(0);
    for (int i = 0; i < ui->comboResolution->count(); ++i) {
        // Picks the first item that contains camSetRes. An empty camSetRes matches item 0, and a
        // size the camera lacks leaves the default index 0.
        if (ui->comboResolution->itemText(i).contains(camSetRes)) {
            ui->comboResolution->setCurrentIndex(i);
            break;
        }
    }
    ui->comboResolution->blockSignals(wasBlocked);
    qDebug() << "cameraListUpdate end ..." << ui->comboResolution->count() << "sizes";
}

void SettingFrame::onCameraResUpdate()
{
    qDebug() << "cameraResUpdate";
}

void SettingFrame::on_btnCamGeneral_clicked()
{
    ui->stackedWidget_CamSetting->setCurrentIndex(GENERAL);
    ui->btnCamOffline->setChecked(false);
}

void SettingFrame::on_btnCamOffline_clicked()
{
    ui->stackedWidget_CamSetting->setCurrentIndex(OFFLINE);
    ui->btnCamGeneral->setChecked(false);
}

bool SettingFrame::updateHeightWidth()
{
    // Gives an empty text when the size list has no entries.
    const QString size = getQuataContent(ui->comboResolution->currentText());
    if (size.isEmpty())
        return false;
    qDebug() << "updateHeightWidth  string == " << size;
    if (!parseSize(size, &camWidth, &camHeight)) {
        qWarning() << "updateHeightWidth: " << size << "is not a size";
        return false;
    }
    qDebug() << "updateHeightWidth " << camWidth << camHeight;
    return true;
}

// Returns the requested size if the chosen camera supports it. For a 1920-wide request it tries
// 1280x720 next, and otherwise returns 640x480. With no camera, or none selected, the answer is
// also 640x480. For example, 1920x1080 on a camera that supports 720p gives 1280x720.
QSize SettingFrame::searchResolution(int width, int height)
{
    qDebug() << "get availableCameras searchResolution";
    const QList<CameraCatalog::Entry> cameras = ComboCamList::availableNonVirtualCamera();
    if (cameras.isEmpty()) {
        qDebug() << "no camera available";
        return QSize(640, 480);
    }
    const int index = ui->comboCamera->currentIndex();
    if (index < 0 || index >= cameras.size()) {
        qDebug() << "no camera Selected";
        return QSize(640, 480);
    }
    const CameraCatalog::Entry &camera = cameras.at(index);
    if (CameraCatalog::supports(camera, QSize(width, height)))
        return QSize(width, height);
    if (width == 1920 && CameraCatalog::supports(camera, QSize(1280, 720)))
        return QSize(1280, 720);
    return QSize(640, 480);
}

// When signed in, returns the server's recording setting with a fitted size. Otherwise returns the
// locally configured frame rate, quality and size, which are not fitted.
EncSetting SettingFrame::getRecordSetting()
{
    if (!signedIn())
        return EncSetting{fps, quality, camWidth, camHeight};
    EncSetting record = ivrarestclient->getRecordEncSetting();
    qDebug() << "required recoding setting " << record.height << record.width;
    const QSize fitted = searchResolution(record.width, record.height);
    record.width = fitted.width();
    record.height = fitted.height();
    qDebug() << "best match recording setting " << record.fps << record.quality << record.height << record.width;
    return record;
}

EncSetting SettingFrame::getCamSetting()
{
    if (!signedIn())
        return EncSetting{fps, quality, camWidth, camHeight};
    const EncSetting record = ivrarestclient->getRecordEncSetting();
    const EncSetting stream = ivrarestclient->getStreamEncSetting();
    qDebug() << "requied record height" << record.height << " Vs stream height" << stream.height;
    // Takes the taller of the record and stream settings, and the record setting on a tie. Record
    // 720 against stream 1080 chooses the stream setting.
    EncSetting chosen = record.height < stream.height ? stream : record;
    qDebug() << "the bigger height is " << chosen.height;
    const QSize fitted = searchResolution(chosen.width, chosen.height);
    chosen.width = fitted.width();
    chosen.height = fitted.height();
    qDebug() << "best matched CamSetting " << chosen.fps << chosen.quality << chosen.height << chosen.width;
    return chosen;
}

EncSetting SettingFrame::getStreamSetting()
{
    // Does not need sign-in. Without a client, or with values that fail isUsableEncSetting, the
    // defaults are used, and the size is fitted in every case.
    EncSetting stream = ivrarestclient ? ivrarestclient->getStreamEncSetting() : RestDefaults::EncoderSetting;
    if (!isUsableEncSetting(stream))
        stream = RestDefaults::EncoderSetting;
    qDebug() << "req stream height" << stream.height;
    const QSize fitted = searchResolution(stream.width, stream.height);
    stream.width = fitted.width();
    stream.height = fitted.height();
    qDebug() << "best match getStreamSetting " << stream.fps << stream.quality << stream.height << stream.width;
    return stream;
}
