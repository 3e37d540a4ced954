/*
 * Runs the dialog that imports a chosen recording. The operator picks a project, a session, a room
 * and an angle from lists the REST client fetches. accept checks the free space and the choices,
 * then importVideo refuses a recording still in progress or one already catalogued. Checks then
 * run off the window's thread and hand their results back: confirming the file leads to building
 * the catalogue name, preparing the file leads to the rename, and the MD5 runs last before the
 * dialog closes. The flags importing and renamed, together with chosenFile, convertFileName and
 * suggestedAngle, carry state between these steps and decide what reject allows.
 */
#include "importframe.h"
#include "ui_importframe.h"

#include "XController.h"
#include "XRecordNote.h"
#include "account.h"
#include "basewindow.h"
#include "combobox.h"
#include "errormesg.h"
#include "ivrarestclient.h"
#include "msgbox_common.h"
#include "openwriters.h"
#include "uploadframe.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStorageInfo>

namespace {

// A function-local static, so it exists on first use. It stays empty until setFileChooser is
// called, and chooseFile falls back to the dialog while it is empty.
ImportFrame::FileChooser &fileChooser()
{
    static ImportFrame::FileChooser chooser;
    return chooser;
}

// Empty until setSpaceProbe is called. freeBytes then asks QStorageInfo instead.
ImportFrame::SpaceProbe &spaceProbe()
{
    static ImportFrame::SpaceProbe probe;
    return probe;
}

// Returns the probe's answer when a probe is set. Otherwise it returns the bytes available on the
// volume holding path.
qint64 freeBytes(const QString &path)
{
    if (spaceProbe())
        return spaceProbe()(path);
    return QStorageInfo(path).bytesAvailable();
}

// Longest file name the file systems take, in bytes.
constexpr int MaxNameBytes = 255;

} // namespace

// The hook is shared by every ImportFrame. Passing an empty chooser brings back the dialog.
void ImportFrame::setFileChooser(FileChooser chooser)
{
    fileChooser() = std::move(chooser);
}

void ImportFrame::setSpaceProbe(SpaceProbe probe)
{
    spaceProbe() = std::move(probe);
}

// Returns an empty string when the dialog is cancelled or nothing is selected. The filter lists
// both letter cases of each suffix.
QString ImportFrame::chooseFile(const QString &startDir)
{
    if (fileChooser())
        return fileChooser()(startDir);
    QFileDialog dialog(nullptr, tr("选择导入文件"), startDir);
    dialog.setNameFilter(QStringLiteral("*.mp4 *.asf *.MP4 *.ASF"));
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

// Keeps the text before the first space, then strips the separators. For example, "A-1/2 x"
// becomes "A-1/2" and then "A12".
QString ImportFrame::sessionPart(const QString &session)
{
    QString part = session.section(QLatin1Char(' '), 0, 0);
    for (const char *c : {"-", " ", ":", "/"})
        part.remove(QLatin1String(c));
    return part;
}

// Joins centre, project, room, the session part and the local start time as
// centre-project-room-part-yyyyMMddhhmmss.suffix. It then drops forbidden characters, spaces
// included. An empty result means refusal.
QString ImportFrame::catalogueName(const QString &centre, const QString &project, const QString &room,
                                   const QString &session, qint64 startTime, const QString &suffix)
{
    QString name = centre + QLatin1Char('-') + project + QLatin1Char('-') + room + QLatin1Char('-') + sessionPart(session)
        + QDateTime::fromSecsSinceEpoch(startTime).toString(QStringLiteral("-yyyyMMddhhmmss")) + QLatin1Char('.')
        + suffix;
    QString clean;
    for (QChar c : name) {
        // Characters a file name must not hold, and control characters and "|", which names from
        // the server could carry into names and log lines.
        if (QStringLiteral(":?* /\"<>\\|").contains(c) || c.category() == QChar::Other_Control)
            continue;
        clean += c;
    }
    // The limit counts UTF-8 bytes, not characters, so each CJK character takes three of the 255.
    // A name left empty, or one starting with "." (hidden or relative), is refused as well.
    if (clean.isEmpty() || clean.startsWith(QLatin1Char('.')) || clean.toUtf8().size() > MaxNameBytes)
        return QString();
    return clean;
}

// videoItem points at the member record, which is built from vi. Every later write through
// videoItem lands in that member.
ImportFrame::ImportFrame(const VideoCreateItem &vi, QWidget *parent)
    : ConfirmMesg(384)
    , ui(new Ui_ImportFrame)
    , videoItem(&record)
    , record(vi)
{
    setParent(parent, windowFlags());
    ui->setupUi(this);
    lblTitle->setText(tr("视频导入"));
    btnConfirm->setText(tr("添加视频"));
    // A longer word than the box's own (in English) widens the button to the left.
    btnConfirm->ensurePolished();
    // Keeps the right edge and grows leftward with 16 px of padding. For example, x=300 and width
    // 80 give right=379; if 100 is needed, the new x is 280 and the width 100, so the right edge
    // stays 379.
    const QRect confirm = btnConfirm->geometry();
    const int needed = btnConfirm->fontMetrics().horizontalAdvance(btnConfirm->text()) + 16;
    if (needed > confirm.width())
        btnConfirm->setGeometry(confirm.right() + 1 - needed, confirm.y(), needed, confirm.height());
    lblTipInfo->hide();
    btnConfirm->raise();
    btnCancel->raise();
    ui->comboProjectName->setPlaceHolderText(tr("请选择考试名称"));
    ui->comboTestSession->setPlaceHolderText(tr("请选择考试场次"));
    ui->comboTestPlace->setPlaceHolderText(tr("请选择考场"));
    ui->comboDirection->setPlaceHolderText(tr("请选择视角"));
    comboboxVector = {ui->comboProjectName, ui->comboTestPlace, ui->comboTestSession, ui->comboDirection};
    for (ComboBox *c : comboboxVector) {
        c->setEditable(false);
        // Index -1 leaves nothing selected, so the placeholder shows and checkExamInfo flags the
        // combo as empty.
        c->setIndex(-1);
        c->synGeometry();
    }
    ui->lblWaitImport->hide();
    enableParaSet();
    // accept emits sigImport, so the import starts from here rather than from accept itself.
    connect(this, &ImportFrame::sigImport, this, &ImportFrame::importVideo);
    qDebug() << "ImportFrame";
    qDebug() << "start time is" << videoItem->startTime;
}

// Returns an empty text for Usable and Stopped, and a message for each other verdict.
QString ImportFrame::refusalText(RecordCheck::Candidate::Verdict verdict)
{
    switch (verdict) {
    case RecordCheck::Candidate::Usable:
        return QString();
    case RecordCheck::Candidate::Missing:
        return tr("文件不存在！");
    case RecordCheck::Candidate::Unreadable:
        return tr("文件无法读取！");
    case RecordCheck::Candidate::NotARecording:
        return tr("文件不是可播放的录像，无法导入！");
    case RecordCheck::Candidate::Damaged:
        return tr("文件已损坏，无法导入！");
    case RecordCheck::Candidate::Growing:
        return tr("文件仍在写入中，请等待复制完成后再导入！");
    case RecordCheck::Candidate::Stopped:
        return QString(); // the program is ending: nothing is said
    }
    return QString();
}

ImportFrame::~ImportFrame()
{
    // Nothing to wait for: the import's reads hand their results to this dialog only while it is
    // there, and the program's end stops them (RecordCheck::readStop).
    qDebug() << "~ImportFrame()";
    delete ui;
}

void ImportFrame::enableParaSet()
{
    for (ComboBox *c : comboboxVector)
        c->setEnabled(true);
}

void ImportFrame::disableParaSet()
{
    for (ComboBox *c : comboboxVector)
        c->setEnabled(false);
}

// Runs a modal ErrorMesg. The label is stretched only when the space above the button (box height
// minus the button offset, a 10 px margin and the label's top) is taller than the label already
// is.
void ImportFrame::showBox(int height, const QString &text, const QString &title)
{
    ErrorMesg box(height);
    if (!title.isEmpty())
        box.lblTitle->setText(title);
    // In a taller box the text may use the whole space above the button (names and paths come
    // from the server and the disk, as plain text).
    const QRect tip = box.lblTipInfo->geometry();
    const int available = box.height() - MsgBoxCommon::kButtonBottomOffset - 10 - tip.y();
    if (available > tip.height())
        box.lblTipInfo->setGeometry(tip.x(), tip.y(), box.width() - 2 * tip.x(), available);
    box.lblTipInfo->setTextFormat(Qt::PlainText);
    box.setContentText(text);
    box.exec();
}

// Refills the project and angle lists from the client. Blocking the project combo's signals keeps
// the clear from requesting rooms. UniqueConnection stops repeated calls from delivering each room
// result more than once.
void ImportFrame::updateList()
{
    IvraRESTClient *client = userAcount ? userAcount->getIvraClient() : nullptr;
    ui->comboProjectName->blockSignals(true);
    ui->comboProjectName->clear();
    if (client) {
        for (const auto &p : client->getAllprojectBatchList())
            ui->comboProjectName->addItem(p.second);
    }
    ui->comboProjectName->setIndex(-1);
    ui->comboProjectName->blockSignals(false);
    ui->comboDirection->clear();
    if (client) {
        for (const auto &a : client->getVisualAngle())
            ui->comboDirection->addItem(a.second);
    }
    ui->comboDirection->setIndex(-1);
    suggestedAngle = -1;
    if (!videoItem->visualAngleID.isEmpty()) {
        bool ok = false;
        // The characters after the first three are read as a decimal index. For example, "abc2"
        // gives 2, which is used only if the combo holds at least three angles. suggestedAngle
        // remembers this preselection for takeFacts.
        const int number = videoItem->visualAngleID.mid(3).toInt(&ok, 10);
        qDebug() << "videoItem.visualAngleID " << number << videoItem->visualAngleID;
        if (ok && number >= 0 && number < ui->comboDirection->count()) {
            ui->comboDirection->setIndex(number);
            suggestedAngle = number;
        }
    }
    for (ComboBox *c : comboboxVector)
        c->synGeometry();
    if (client) {
        connect(client, &IvraRESTClient::getRoomResult, this, &ImportFrame::onGetRoomResult, Qt::UniqueConnection);
        qDebug() << "get ProjectName changed,client is " << client;
    }
}

// Acts only when the client is logged in (result 1). It asks for the rooms of the first test
// centre for the chosen project's key. The answer comes back through getRoomResult to
// onGetRoomResult.
void ImportFrame::on_comboProjectName_currentIndexChanged(int num)
{
    IvraRESTClient *client = userAcount ? userAcount->getIvraClient() : nullptr;
    if (!client || num < 0 || client->getLoginResult() != 1)
        return;
    const auto projects = client->getAllprojectBatchList();
    const QString centre = client->getFirstTestCenterGuid();
    if (num >= projects.size() || centre.isEmpty())
        return;
    qDebug() << "to getRooms " << projects.at(num) << client->getTestCenter().value(0);
    client->getTestRoom(centre, projects.at(num).first);
}

// Result 0 fills the sessions and result 1 shows the client's error code. The session combo's
// signals stay blocked while it is cleared and filled, so no room list is built until the operator
// picks a session.
void ImportFrame::onGetRoomResult(int res)
{
    if (!isVisible()) // an old dialog no longer being shown takes no part
        return;
    auto *client = qobject_cast<IvraRESTClient *>(sender());
    ui->comboTestPlace->clear();
    ui->comboTestSession->blockSignals(true);
    ui->comboTestSession->clear();
    ui->comboTestPlace->setIndex(-1);
    ui->comboTestSession->setIndex(-1);
    if (res == 0 && client) {
        qDebug() << "rooms" << client->getTestRooms();
        for (const auto &s : client->getTestSession())
            ui->comboTestSession->addItem(s.second);
        ui->comboTestSession->setIndex(-1);
    } else if (res == 1 && client) {
        showBox(200, client->getErrorCode());
    }
    ui->comboTestSession->blockSignals(false);
    for (ComboBox *c : comboboxVector)
        c->synGeometry();
}

// Fills the room combo from the room indices listed for the session. roomGuid is kept parallel to
// the combo entries, in the same order, and checkExamInfo indexes it with the combo's index.
void ImportFrame::on_comboTestSession_currentIndexChanged(int num)
{
    qDebug() << "on_comboTestSession_currentIndexChanged" << num;
    IvraRESTClient *client = userAcount ? userAcount->getIvraClient() : nullptr;
    if (!client)
        return;
    const QList<QStringList> rooms = client->getTestRooms();
    ui->comboTestPlace->clear();
    const auto lists = client->getTestSessionRoomList();
    if (num >= lists.size()) {
        qDebug() << "bad getTestSessionRoomList and roomIndexAll " << lists.size() << num;
        return;
    }
    if (num < 0) {
        qDebug() << "ignore combTestSession <0  " << num;
        return;
    }
    roomGuid.clear();
    for (const QVariant &v : lists.at(num).second) {
        const int index = v.toInt();
        if (index < 0 || index >= rooms.size()) {
            qDebug() << "bad testRooms length and index " << rooms.size() << index;
            return;
        }
        const QStringList room = rooms.at(index); // identifier, number, address
        // For example, the room {"g", "3", "Hall A"} shows as "Hall A(第3考场)".
        const QString text = room.value(2) + QLatin1Char('(') + tr("第") + room.value(1) + tr("考场") + QLatin1Char(')');
        qDebug() << "roomAddress == " << text;
        ui->comboTestPlace->addItem(text);
        roomGuid << room.value(0);
    }
    ui->comboTestPlace->setIndex(-1);
    ui->comboTestPlace->synGeometry();
}

// Every empty combo shows its tip. The space check runs before the selection check, so a lack of
// space is reported even when choices are missing. The free space must be at least twice (size +
// 52428800).
bool ImportFrame::checkExamInfo()
{
    bool missing = false;
    for (ComboBox *c : comboboxVector) {
        const bool empty = c->currentText().isEmpty() || c->currentIndex() < 0;
        c->setTipVisible(empty);
        missing = missing || empty;
    }
    RecordItem file(videoItem->fileName, videoItem->filePath, QString());
    const qint64 size = file.calFileSize();
    const qint64 avail = freeBytes(videoItem->filePath);
    qDebug() << "available space is req" << size << " avail: " << avail;
    if (avail < 2 * (size + 52428800LL)) {
        showBox(200, tr("硬盘剩余空间小于导入所需大小，\n请清理导入文件所在磁盘空间！"));
        return false;
    }
    if (missing)
        return false;
    IvraRESTClient *client = userAcount ? userAcount->getIvraClient() : nullptr;
    const QString centre = client ? client->getFirstTestCenterGuid() : QString();
    const auto sessions = client ? client->getTestSession() : IvraRESTClient::PairList();
    const auto projects = client ? client->getAllprojectBatchList() : IvraRESTClient::PairList();
    const int s = ui->comboTestSession->currentIndex();
    const int p = ui->comboProjectName->currentIndex();
    const int r = ui->comboTestPlace->currentIndex();
    // Negative indices were already caught as missing, so only the upper bounds are checked here.
    if (centre.isEmpty() || s >= sessions.size() || p >= projects.size() || r >= roomGuid.size()) {
        showBox(200, tr("考试信息不完整，请重新选择！"));
        return false;
    }
    // The summary box's result is not read: closing it does not cancel the import.
    showBox(300,
            tr("项目名称：") + ui->comboProjectName->currentText() + QStringLiteral("\n\n") + tr("考场：")
                + ui->comboTestPlace->currentText() + QStringLiteral("\n\n") + tr("场次：")
                + ui->comboTestSession->currentText() + QStringLiteral("\n\n") + tr("视角：")
                + ui->comboDirection->currentText() + QStringLiteral("\n\n"),
            tr("导入设置"));
    videoItem->testSession = sessions.at(s).first;
    videoItem->projectBatch = projects.at(p).first;
    videoItem->testCenterGUid = centre;
    videoItem->testRoomGuid = roomGuid.at(r);
    videoItem->ossPath = QStringLiteral("Ivra/test/") + centre + QLatin1Char('/') + videoItem->testRoomGuid;
    // Stores the plain combo index as decimal text, without the three leading characters that
    // updateList skips.
    videoItem->visualAngleID = QString::number(ui->comboDirection->currentIndex());
    qDebug() << "testSession" << videoItem->testSession << "projectBatch" << videoItem->projectBatch << "testCenterGUid"
             << videoItem->testCenterGUid << "testRoomGuid" << videoItem->testRoomGuid << "ossPath" << videoItem->ossPath
             << "visualAngleID" << videoItem->visualAngleID;
    return true;
}

// The importing flag ignores a second confirm. repaint draws the disabled controls and the wait
// label before sigImport runs importVideo.
void ImportFrame::accept()
{
    qDebug() << "onbtnConfirmClicked";
    if (importing || !checkExamInfo())
        return;
    qDebug() << "--------send import video";
    importing = true;
    disableParaSet();
    ui->lblWaitImport->show();
    btnConfirm->setEnabled(false);
    btnCancel->setEnabled(false);
    repaint();
    emit sigImport();
}

void ImportFrame::reject()
{
    // Neither the close button nor Escape ends the dialog while the file is being imported. The
    // program's end does, until the file is renamed: the read under way is not waited for (it
    // takes the stop at the end of the event loop), and its result finds the import given up.
    if (importing && (renamed || !BaseWindow::programEnding(this)))
        return;
    // Clearing the flag lets a later reject pass, and it marks that no import is under way.
    importing = false;
    ConfirmMesg::reject();
}

// Returns to choosing after a refusal, with the dialog left open.
void ImportFrame::restoreChoosing()
{
    importing = false;
    enableParaSet();
    ui->lblWaitImport->hide();
    btnConfirm->setEnabled(true);
    btnCancel->setEnabled(true);
}

// After the rename, fileName holds the new name, so this returns the new path.
QString ImportFrame::chosenPath() const
{
    return videoItem->filePath + QLatin1Char('/') + videoItem->fileName;
}

namespace {

// The recording this program is writing now: never finished, renamed or imported under its writer.
bool recordedNow(const QString &path)
{
    // Checks the note of files being written first, then whether the controller is recording or
    // streaming to this same absolute path.
    if (XRecordNote::BeingWritten(QFile::encodeName(path).toStdString()))
        return true;
    const XController *xc = XController::Get(0);
    const XController::Status st = xc->getStatus();
    return (st == XController::RECORD || st == XController::RTMP)
        && QFileInfo(QString::fromStdString(xc->sFilename)).absoluteFilePath() == QFileInfo(path).absoluteFilePath();
}

} // namespace

void ImportFrame::importVideo()
{
    // Only now, confirmed, may the file change; whatever refuses it does so before anything is
    // changed: the recording being made, a file already catalogued, then (once its facts are read
    // again) a catalogue name already taken.
    const QString url = chosenPath();
    if (recordedNow(url)) {
        showBox(300, tr("文件正在使用中，无法导入上传，\n请关闭视频 %1 后重试。").arg(url));
        restoreChoosing();
        return;
    }
    // A file already in the catalogue under its present name keeps that name: its row would lose it.
    auto *page = qobject_cast<UploadFrame *>(parentWidget());
    if (page && !page->checkSQLUniq(videoItem->fileName, videoItem->filePath)) {
        restoreChoosing();
        return;
    }
    // A copy captured by value, so the off-thread check never touches chosenFile.
    const RecordCheck::Candidate seen = chosenFile;
    RecordCheck::afterOffThread<RecordCheck::Candidate>(
        this, [url, seen] { return RecordCheck::confirmCandidate(url, seen); },
        [this](const RecordCheck::Candidate &file) { onConfirmed(file); });
}

// Returns true when the read was given up or the program is ending. The dialog is then rejected
// even while importing, because reject itself would refuse.
bool ImportFrame::givenUp(const RecordCheck::Candidate &file)
{
    if (!RecordCheck::givenUp(file) && !BaseWindow::programEnding(this))
        return false;
    // Confirmed exit: no further dialog of this import, nothing more changed or catalogued.
    qDebug() << "import given up: the program is ending";
    importing = false;
    ConfirmMesg::reject();
    return true;
}

// A Growing file keeps the dialog open, and its stamp is stored so the next confirm can compare
// against it. Any other refusal shows its message and closes the dialog.
bool ImportFrame::importable(const RecordCheck::Candidate &file)
{
    if (file.verdict == RecordCheck::Candidate::Usable)
        return true;
    if (file.verdict == RecordCheck::Candidate::Growing) {
        // Compared with this look next time: once the copy has ended, the import can go on.
        chosenFile.stamp = file.stamp;
        showBox(200, refusalText(file.verdict));
        restoreChoosing();
        return false;
    }
    showBox(200, refusalText(file.verdict));
    importing = false;
    ConfirmMesg::reject();
    return false;
}

// Reads the first angle's key after three characters as a decimal index. It returns -1 when the
// list is empty, the key does not parse, or the index is outside the combo.
int ImportFrame::namedAngle(const QList<QPair<QString, QString>> &angles) const
{
    if (angles.isEmpty())
        return -1;
    bool ok = false;
    const int number = angles.first().first.mid(3).toInt(&ok, 10);
    return ok && number >= 0 && number < ui->comboDirection->count() ? number : -1;
}

void ImportFrame::takeFacts(const RecordCheck::Candidate &file)
{
    videoItem->startTime = file.startTime;
    videoItem->resolution = file.resolution;
    // The angle the file names was preselected. Left as it was, it follows the file being imported
    // (which need not be the one read at the choice: a file replaced meanwhile); an angle the
    // operator chose stays.
    const int named = namedAngle(file.visualAngle);
    // For example, if the suggestion is 1, the combo still shows 1 and the file names 2, the combo
    // moves to 2 and 2 becomes the suggestion. If the operator picked 0, the combo stays at 0.
    if (named >= 0 && ui->comboDirection->currentIndex() == suggestedAngle && named != suggestedAngle) {
        ui->comboDirection->setIndex(named);
        suggestedAngle = named;
    }
    videoItem->visualAngleID = QString::number(ui->comboDirection->currentIndex());
    qDebug() << "import facts: start time" << videoItem->startTime << "resolution" << videoItem->resolution
             << "visualAngleID" << videoItem->visualAngleID << "size" << file.size << "duration" << file.duration;
}

void ImportFrame::onConfirmed(const RecordCheck::Candidate &file)
{
    if (givenUp(file) || !importable(file))
        return;
    takeFacts(file);
    const QString oldPath = chosenPath();
    const QString suffix = QFileInfo(oldPath).suffix();
    qDebug() << "importVideo";
    qDebug() << "start time is " << videoItem->startTime * 1000;
    // The file's start time read by the confirming check goes into the name. An empty account name
    // leaves the centre part empty.
    const QString newName = catalogueName(userAcount ? userAcount->getName() : QString(),
                                          ui->comboProjectName->currentText(), ui->comboTestPlace->currentText(),
                                          ui->comboTestSession->currentText(), videoItem->startTime, suffix);
    if (newName.isEmpty()) {
        showBox(300, tr("无法生成导入文件名，请检查考试信息后重试。"));
        restoreChoosing();
        return;
    }
    convertFileName = newName;
    const QString newPath = videoItem->filePath + QLatin1Char('/') + newName;
    qDebug() << "convert file name is " << newName;
    qDebug() << "to convert file name " << newPath;
    // When the built name equals the present one, there is no target to collide with, so both
    // existence checks are skipped.
    if (QFileInfo(newPath).absoluteFilePath() != QFileInfo(oldPath).absoluteFilePath()) {
        if (QFileInfo::exists(newPath)) {
            showBox(300, tr("此项记录文件已存在,请重新选择！\n或移动存在的记录文件 \n %1").arg(newPath));
            restoreChoosing();
            return;
        }
        auto *page = qobject_cast<UploadFrame *>(parentWidget());
        if (page && !page->checkSQLUniq(newName, videoItem->filePath)) {
            restoreChoosing();
            return;
        }
    }
    // Finishing walks every fragment: off the window's thread.
    const RecordCheck::Candidate confirmed = file;
    RecordCheck::afterOffThread<RecordCheck::Candidate>(
        this, [oldPath, confirmed] { return RecordCheck::prepareCandidate(oldPath, confirmed); },
        [this](const RecordCheck::Candidate &prepared) { onPrepared(prepared); });
}

// Runs after preparation. Time has passed since onConfirmed, so the writer and the target path are
// checked again just before the rename.
void ImportFrame::onPrepared(const RecordCheck::Candidate &file)
{
    if (givenUp(file) || !importable(file))
        return;
    chosenFile = file;
    takeFacts(file);
    const QString oldPath = chosenPath();
    const QString newPath = videoItem->filePath + QLatin1Char('/') + convertFileName;
    if (QFileInfo(newPath).absoluteFilePath() == QFileInfo(oldPath).absoluteFilePath()) {
        videoItem->fileName = convertFileName;
        renamed = true;
        toCalMd5();
        return;
    }
    // Never renamed under a writer: looked at right before.
    if (OpenWriters::heldForWriting(QFile::encodeName(oldPath).toStdString())) {
        qWarning() << "file" << oldPath << "is still being written: a process has it open for writing";
        // As with a Growing verdict, the stamp is stored so the next confirm can compare against
        // it.
        chosenFile.stamp = RecordCheck::stampOf(oldPath);
        showBox(200, refusalText(RecordCheck::Candidate::Growing));
        restoreChoosing();
        return;
    }
    if (QFileInfo::exists(newPath)) {
        showBox(300, tr("此项记录文件已存在,请重新选择！\n或移动存在的记录文件 \n %1").arg(newPath));
        restoreChoosing();
        return;
    }
    qDebug() << "try to convert file " << oldPath << ">>" << convertFileName;
    // When the rename fails, the file keeps its old name and the dialog stays open to choose
    // again.
    if (!QFile::rename(oldPath, newPath)) {
        showBox(300, tr("文件正在使用中，无法导入上传，\n请关闭视频 %1 后重试。").arg(oldPath));
        restoreChoosing();
        return;
    }
    videoItem->fileName = convertFileName;
    // From here on, reject ignores the program's end, so the catalogue row still gets made for the
    // renamed file.
    renamed = true;
    toCalMd5();
}

// fileNameToHandle keeps the renamed path. calMd5sum writes through pointers to the lambda's own
// locals, which live for the whole call.
void ImportFrame::toCalMd5()
{
    fileNameToHandle = chosenPath();
    const QString url = fileNameToHandle;
    RecordCheck::afterOffThread<QString>(
        this,
        [url] {
            QString path = url;
            QString md5;
            CheckFuncArgs args;
            args.url = &path;
            args.md5Sum = &md5;
            calMd5sum(&args);
            return md5;
        },
        [this](const QString &md5) { onFinishCalMd5(md5); });
}

// Closes the dialog as accepted with md5Sum set.
void ImportFrame::onFinishCalMd5(const QString &md5)
{
    // Renamed by now: the row is made even when the program is ending, so that name and catalogue
    // agree.
    md5Sum = md5;
    importing = false;
    ConfirmMesg::accept();
}
