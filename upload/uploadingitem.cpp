#include "uploadingitem.h"
#include "ui_uploadingitem.h"

#include "catalogueresult.h"
#include "questiongate.h"
#include "ossupload.h"
#include "recordcheck.h"
#include "rowstyle.h"
#include "settingframe.h"

#include <QDebug>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

int UploadingItem::uploadingCount = 0;

namespace {

UploadingItem::LimitSource &limitSource()
{
    static UploadingItem::LimitSource source;
    return source;
}

// The settings page's own default, used when the row is not inside a main window.
constexpr int DefaultMaximUpload = 2;

} // namespace

void UploadingItem::setMaximUploadSource(LimitSource source)
{
    limitSource() = std::move(source);
}

UploadingItem::UploadingItem(int id, QString fName, QString fPath, QString dName, int progress,
                             Sql::Status sts, QString ikey, QString itoken, QString apiurl,
                             QWidget *parent, QString dest)
    : QFrame(parent)
    , status(sts)
    , fileName(fName)
    , filePath(fPath)
    , destPath(dest)
    , destName(dName)
    , percent(progress)
    , sqlid(id)
    , reItem(fName, fPath, QString())
    , confRestUrl(apiurl)
    , key(ikey)
    , token(itoken)
{
    elapsedMs = [this] { return timerUpload.isValid() ? timerUpload.elapsed() : 0; };

    ui = new Ui_UploadingItem;
    ui->setupUi(this);
    baseStyle = styleSheet();
    setAlternateBackcolor(false);
    ui->lblName->setText(fileName);
    ui->lblName->setToolTip(fileName);

    reItem.calFileSize();
    ui->lblFileSize->setText(reItem.getIsAvailable() ? reItem.getQsSize() : tr("文件不存在"));

    if (checkOssChange())
        status = Sql::IDLE;
    qDebug() << "status is " << status;

    if (status == Sql::ERR) {
        ui->lblError->setText(tr("上传失败"));
        ui->lblError->setStyleSheet(QStringLiteral("color:red;"));
        ui->lblError->show();
        ui->lblError->setEnabled(true);
    } else if (status == Sql::FINISH) {
        qDebug() << "maxim is " << ui->progressBar->maximum();
        ui->progressBar->setValue(ui->progressBar->maximum() - 1);
        ui->btnCtrl->setChecked(false);
        ui->lblError->hide();
        ui->lblError->setEnabled(false);
    } else {
        status = Sql::IDLE;
        ui->btnCtrl->setChecked(false);
        ui->lblError->hide();
        ui->lblError->setEnabled(false);
    }

    ossUpload = new OssUpload((filePath + QLatin1Char('/') + fileName).toStdString(),
                              (destPath + QLatin1Char('/') + destName).toStdString(), this);
    if (status != Sql::FINISH) {
        ossUpload->init();
        const qint64 size = reItem.getSize();
        ui->progressBar->setValue(OssUpload::percentOf(ossUpload->getCheckPointDoneSize(), size));
        connect(ossUpload, &OssUpload::progress, this, &UploadingItem::onRecProgress, Qt::QueuedConnection);
    }
    connect(ossUpload, &OssUpload::result, this, &UploadingItem::onRecResult, Qt::QueuedConnection);

    restRecord = new RtRESTRecord(this);
    restRecord->key = key;
    restRecord->token = token;
    connect(restRecord, &RtRESTRecord::result, this, &UploadingItem::handleRESTResult);
    restRecord->setUrl(confRestUrl);

    ui->btnRetry->hide();
    ui->btnRetry->setEnabled(false);
    connect(ui->btnRetry, &QPushButton::clicked, ui->btnCtrl, &QPushButton::click);
    // A quiet refusal is for the start the operator did not ask for: once that start has ended,
    // every later one is the operator's.
    connect(this, &UploadingItem::result, this, [this] { quietRefusal = false; });
    qDebug() << "UploadingItem::UploadingItem";
}

UploadingItem::~UploadingItem()
{
    // The transfer ends before the row goes; its result(2) would reach nobody, so a slot this row
    // holds is given back here.
    ossUpload->stop();
    releaseSlot();
    delete ossUpload;
    ossUpload = nullptr;
    delete ui;
}

void UploadingItem::setAlternateBackcolor(bool odd)
{
    applyRowShade(this, baseStyle, odd);
}

bool UploadingItem::checkOssChange()
{
    const QString chosen = OssUpload::Oss_Path;
    if (chosen.isEmpty()) {
        // No storage profile was chosen (no profile matches the server group's storage address):
        // nothing to compare with, so the row's checkpoint, base URL and status stay as they are.
        qWarning() << "no storage profile chosen; the stored base URL of row" << sqlid << "is kept";
        return false;
    }
    QString stored;
    if (!getSqlOssUrl(sqlid, stored))
        return false;
    if (stored == chosen)
        return false;
    modifyOssUrl(sqlid, chosen);
    qDebug() << "OssUrl:" << stored;
    qDebug() << "OSS_PATH:" << chosen;
    const QString ucp = filePath + QLatin1Char('/') + fileName + QLatin1String(".ucp");
    qDebug() << ucp;
    if (QFile::exists(ucp))
        qDebug() << (QFile::remove(ucp) ? "ucp remove sucess" : "ucp remove fail");
    else
        qDebug() << "ucp no exist";
    modifyUploadStatus(sqlid, Sql::IDLE);
    return true;
}

int UploadingItem::maximUpload() const
{
    if (limitSource())
        return limitSource()();
    QWidget *top = window();
    auto *settings = top ? top->findChild<SettingFrame *>(QStringLiteral("frmSetting")) : nullptr;
    if (!settings) {
        qWarning() << "settings page not found; at most" << DefaultMaximUpload << "uploads at once";
        return DefaultMaximUpload;
    }
    return settings->getMaximUpload();
}

void UploadingItem::takeSlot()
{
    if (holdsSlot)
        return;
    holdsSlot = true;
    ++uploadingCount;
}

void UploadingItem::releaseSlot()
{
    if (!holdsSlot)
        return;
    holdsSlot = false;
    --uploadingCount;
}

void UploadingItem::showDamaged()
{
    damaged = true;
    releaseSlot();
    state = IDLE;
    ui->lblSpeed->hide();
    ui->lblError->setText(tr("文件已损坏"));
    ui->lblError->setStyleSheet(QStringLiteral("color:red;"));
    ui->lblError->setToolTip(tr("文件已损坏，无法上传！"));
    ui->lblError->setEnabled(true);
    ui->lblError->show();
    ui->btnCtrl->setChecked(false);
    ui->btnCtrl->setToolTip(tr("开始上传"));
    ui->btnCtrl->setEnabled(true);
    if (quietRefusal) {
        emit damagedQuietly();
    } else {
        // Mostly the end of a check off the window's thread: not over an unanswered question.
        QuestionGate::tellWhenFree(this, 200, tr("文件已损坏，无法上传！"));
    }
    emit result(0);
}

void UploadingItem::startUpload()
{
    if (judging != NotJudging)
        return; // the file is being judged: the start (or, once sent, the record post) follows
    if (damaged) {
        // Known damaged: refused again, and said again, without reading the file.
        showDamaged();
        return;
    }
    ui->btnCtrl->setEnabled(false);
    if (!holdsSlot && uploadingCount >= maximUpload()) {
        ui->lblError->hide();
        ui->lblSpeed->setText(tr("排队等待"));
        ui->lblSpeed->show();
        ui->progressBar->show();
        state = PENDINGUPLOADING;
        ui->btnCtrl->setEnabled(true);
        return;
    }
    takeSlot();
    qDebug() << "uploading count increase " << uploadingCount << " status is  " << status;
    ui->lblError->hide();
    ui->lblSpeed->show();
    ui->progressBar->show();
    state = UPLOAD;
    // Neither the transfer nor the record post of a file that is no longer the recording
    // catalogued (a missing file still fails in the transfer, as before), nor of one whose
    // fragments do not hold the length its header states. Walking the fragments of a long
    // recording takes a while: on a thread of its own, holding the slot meanwhile.
    RecordCheck::Known known;
    QString url;
    if (!RecordCheck::knownOfRow(sqlid, &known, &url)) {
        startJudged(false);
        return;
    }
    judging = BeforeStart;
    RecordCheck::afterOffThread<RecordCheck::Verdict>(
        this, [url, known] { return RecordCheck::judge(url, known, RecordCheck::Depth::Contents); },
        [this](const RecordCheck::Verdict &verdict) { onContentsJudged(verdict); });
    ui->btnCtrl->setEnabled(true);
}

void UploadingItem::onContentsJudged(RecordCheck::Verdict verdict)
{
    judging = NotJudging;
    if (RecordCheck::givenUp(verdict)) {
        // The program is ending: no verdict, nothing started and nothing shown.
        releaseSlot();
        state = IDLE;
        return;
    }
    if (verdict == RecordCheck::Verdict::Damaged) {
        releaseSlot();
        showDamaged();
        return;
    }
    if (!ui->btnCtrl->isChecked()) {
        // Paused while the file was judged: as a paused transfer ends.
        releaseSlot();
        state = IDLE;
        ui->btnCtrl->setEnabled(true);
        emit result(2);
        return;
    }
    startJudged(true);
}

void UploadingItem::startJudged(bool contentsJudged)
{
    if (status == Sql::FINISH) {
        ui->btnCtrl->setEnabled(true);
        // Stored already: only the record is posted, after the check that was just made.
        stored(contentsJudged);
        return;
    }
    qDebug() << "======ossUpload start====";
    uploaded_bytes = last_uploaded_bytes = 0;
    ossUpload->start();
    timerUpload.restart();
    ui->btnCtrl->setEnabled(true);
}

void UploadingItem::on_btnCtrl_clicked()
{
    ui->btnRetry->setEnabled(false);
    ui->btnRetry->hide();
    if (ui->btnCtrl->isChecked()) {
        ui->btnCtrl->setToolTip(tr("暂停上传"));
        startUpload();
        qDebug() << "finish UploadingItem::on_btnCtrl_clicked() start";
        return;
    }
    qDebug() << "UploadingItem::btnCloseHandler()";
    quietRefusal = false; // paused by the operator: the next start is the operator's
    if (ossUpload->isRunning()) {
        ui->btnCtrl->setEnabled(false);
        qDebug() << "upload button disabled";
        ossUpload->stop();
    } else if (judging == BeforeStart) {
        ui->btnCtrl->setEnabled(false); // the pause is reported once the file has been judged
    }
    state = IDLE;
    ui->btnCtrl->setToolTip(tr("开始上传"));
    ui->lblSpeed->hide();
    qDebug() << "finish UploadingItem::on_btnCtrl_clicked() stop";
}

void UploadingItem::onRecProgress(int ipercent, qlonglong cosummed_bytes)
{
    ui->progressBar->setValue(ipercent);
    uploaded_bytes = cosummed_bytes;
    if (last_uploaded_bytes == 0)
        last_uploaded_bytes = cosummed_bytes;
}

void UploadingItem::updateSpeed()
{
    if (state == PENDINGUPLOADING)
        return;
    qint64 speed = 0;
    if (last_uploaded_bytes != 0) {
        const qint64 elapsed = elapsedMs();
        speed = elapsed >= 1 ? (uploaded_bytes - last_uploaded_bytes) / elapsed : 0;
    }
    last_uploaded_bytes = uploaded_bytes;
    ui->lblSpeed->setText(QString::number(speed) + QLatin1String("KB/S"));
    timerUpload.restart();
}

void UploadingItem::onRecResult(int res)
{
    if (res != 1) {
        releaseSlot();
        state = IDLE;
        qDebug() << "uploading count decres " << uploadingCount;
        qDebug() << "upload failed";
        emit result(res);
        return;
    }
    stored(false);
}

void UploadingItem::stored(bool contentsJudged)
{
    releaseSlot();
    state = IDLE;
    qDebug() << "uploading count decres " << uploadingCount;
    qDebug() << "upload success";
    ui->progressBar->setValue(100);
    status = Sql::FINISH;
    modifyUploadStatus(sqlid, Sql::FINISH);
    if (recordAccepted) {
        emit result(1);
        return;
    }

    // The server is told of the recording only while the file is the one catalogued, judged as
    // deeply as before the transfer (the bytes may have changed while they were sent): on a
    // thread of its own, then posted. A check made just before needs no second walk.
    RecordCheck::Known known;
    QString url;
    if (contentsJudged || !RecordCheck::knownOfRow(sqlid, &known, &url)) {
        postRecord();
        return;
    }
    judging = BeforePost;
    RecordCheck::afterOffThread<RecordCheck::Verdict>(
        this, [url, known] { return RecordCheck::judge(url, known, RecordCheck::Depth::Contents); },
        [this](const RecordCheck::Verdict &verdict) {
            judging = NotJudging;
            if (RecordCheck::givenUp(verdict))
                return; // the program is ending: nothing posted, nothing shown
            if (verdict == RecordCheck::Verdict::Damaged)
                showDamaged();
            else
                postRecord();
        });
}

void UploadingItem::postRecord()
{
    RtRESTRecord::RecordInfo info;
    if (!getSQLItem(sqlid, info)) {
        // Without its catalogue row there is nothing true to tell the server: the record is not
        // posted, and the row reports a failure that a retry repeats (the status stays FINISH).
        qWarning() << "catalogue row" << sqlid << "unreadable: the video record is not posted";
        emit result(0);
        return;
    }
    if (!restRecord->postVideoRecord(info))
        qDebug() << "a video record post of row" << sqlid << "is already waiting for its answer";
}

void UploadingItem::handleRESTResult(int res)
{
    if (res == 0) {
        recordAccepted = true;
        emit result(1);
        return;
    }
    QuestionGate::tellWhenFree(this, 200, res == 1 ? tr("服务器发生错误，请重试或关闭程序后再试。") : tr("未知错误.."));
    emit result(0);
}

bool UploadingItem::getSQLItem(int id, RtRESTRecord::RecordInfo &info)
{
    QSqlQuery q;
    if (!catalogueSucceeded(this, Sql::searchRecord(q, id)))
        return false;
    if (!q.next())
        return false;
    auto text = [&q](int i) { return q.value(i).isNull() ? QString() : q.value(i).toString(); };
    auto number = [&q](int i) { return QString::number(q.value(i).toLongLong()); };
    info.projectBatchGUID = text(18);
    info.testCenterGUID = text(6);
    info.testRoomGUID = text(7);
    info.testSession = text(17);
    info.ossFileName = text(4);
    info.ossFilePath = text(3);
    info.ossBaseURL = text(8);
    info.fileSizeKB = number(9);
    info.resolution = text(10);
    info.duration = number(11);
    info.videoStartTime = text(12);
    info.videoEndTime = text(13);
    info.visualAngleID = text(14);
    info.md5Sum = text(16);
    // A record that does not say where the object lies is no record.
    return !info.ossFileName.isEmpty() && !info.ossFilePath.isEmpty();
}

bool UploadingItem::modifyUploadStatus(int id, Sql::Status sts)
{
    QSqlQuery q;
    return catalogueSucceeded(this, Sql::modifyUploadStatus(q, id, sts));
}

bool UploadingItem::getSqlOssUrl(int id, QString &url)
{
    QSqlQuery q;
    if (!catalogueSucceeded(this, Sql::searchRecord(q, id)))
        return false;
    if (!q.next())
        return false;
    url = q.value(8).toString();
    return true;
}

void UploadingItem::showError(const QSqlError &err)
{
    showCatalogueError(err);
}

bool UploadingItem::modifyOssUrl(int id, QString url)
{
    QSqlQuery q;
    return catalogueSucceeded(this, Sql::modifyOssUrl(q, id, url));
}
