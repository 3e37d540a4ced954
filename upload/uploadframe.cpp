#include "uploadframe.h"
#include "XRecordNote.h"
#include "ui_uploadframe.h"
#include "ui_uploadingitem.h"
#include "ui_waitingitem.h"
#include "ui_finishitem.h"

#include "account.h"
#include "basewindow.h"
#include "catalogueresult.h"
#include "errormesg.h"
#include "finishitem.h"
#include "globals.h"
#include "importframe.h"
#include "ivrarestclient.h"
#include "mainapp.h"
#include "ossupload.h"
#include "questiongate.h"
#include "recordcheck.h"
#include "rowclickguard.h"
#include "settingframe.h"
#include "uploadingitem.h"
#include "waitingitem.h"

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMovie>
#include <QMutexLocker>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QTimer>
#include <QUuid>

bool UploadFrame::firstFinishUploadPagFlag = true;

namespace {

// How often a message about damaged rows found at sign-in looks whether the main window is shown.
constexpr int DamagedNoticeRetryMs = 200;

// Finished rows older than this many days are purged at the first opening of the finished page.
constexpr qint64 PurgeAfterDays = 90;

template <typename Row>
Row *rowOf(QObject *button)
{
    return button ? qobject_cast<Row *>(button->parent()) : nullptr;
}

} // namespace

UploadFrame::UploadFrame(QWidget *parent)
    : QFrame(parent)
    , ui(new Ui::UploadFrame)
{
    videoItem.scheduleSessionKey = QStringLiteral("none");
    ui->setupUi(this);
    ui->lblImportReading->hide();
    ui->btnWaitUpload->setChecked(true);
    currentPage = WAITUPLOAD;
    ui->stackedWidget->setCurrentIndex(WAITUPLOAD);

    const struct {
        QWidget *contents;
        QVBoxLayout *layout;
    } lists[] = {{ui->scrollAreaWidgetContents_waiting, ui->waitingVLayout},
                 {ui->scrollAreaWidgetContents_uploading, ui->uploadingVLayout},
                 {ui->scrollAreaWidgetContents_finish, ui->finishVLayout}};
    for (const auto &l : lists) {
        l.contents->setLayout(l.layout);
        l.layout->setSizeConstraint(QLayout::SetFixedSize);
        l.layout->setContentsMargins(0, 0, 0, 0);
        l.layout->setSpacing(0);
    }
    ui->frmNodata->hide();
    waitingClicks = new RowClickGuard(this);
    uploadingClicks = new RowClickGuard(this);
    finishedClicks = new RowClickGuard(this);

    uploadGif = new QMovie(QStringLiteral(":/resource/upload.gif"), QByteArray(), this);
    ui->lblUpload->setMovie(uploadGif);
    uploadGif->jumpToFrame(0);

    judgeWaiting = [](const QString &url, const RecordCheck::Known &known) { return RecordCheck::judge(url, known); };
}

UploadFrame::~UploadFrame()
{
    qDebug() << "~UploadFrame()";
    // Every transfer stops (each row waits for its thread) before the storage calls below.
    const QList<UploadingItem *> rows = listUploadingItems;
    listUploadingItems.clear();
    qDeleteAll(rows);
    delete ui;
    OssUpload::global_deinit();
    OssUpload::oss_info_deinit();
}

void UploadFrame::init(QString id)
{
    const bool catalogueOpen = loadDb();
    OssUpload::oss_info_init();
    OssUpload::get_oss_info(getOssUrl());

    // Without the catalogue there is nothing to list (one message, not one per list); the rest of
    // the page is set up all the same.
    if (catalogueOpen) {
        recoverInterruptedRecordings(id);
        importSQLWaitList(id);
        // The finished list is loaded before the uploading rows start: a row whose object is already
        // stored posts its record at once and may be finished (and listed) before the loading ends.
        importSQLFinishList(id);
        // Rows restarted here were not started by the operator: a damaged file is marked in its
        // row, and the operator is told once, with the main window (never a box per row in front
        // of the sign-in).
        restartingRows = true;
        importSQLUploadList(id);
        restartingRows = false;
    }
    updateTabTextItemCount();

    OssUpload::global_init();

    if (languageMode != 0)
        ui->frmNodata->setStyleSheet(
            QStringLiteral("background-color:#FFFFFF;image: url(:/resource/Nodata_en.png);"));

    if (ivraRestClinet)
        connect(ivraRestClinet, &IvraRESTClient::getAllprojectBatchResult, this,
                &UploadFrame::onGetAllProjectBatch, Qt::UniqueConnection);
}

// ---- catalogue ---------------------------------------------------------------------------------

bool UploadFrame::loadDb()
{
    if (!QSqlDatabase::drivers().contains(QStringLiteral("QSQLITE"))) {
        ErrorMesg box(200);
        box.setContentText(tr("无法加载记录文件,需要安装SQLite"));
        box.exec();
    }
    return catalogueSucceeded(this, Sql::initDb());
}

void UploadFrame::showError(const QSqlError &err)
{
    showCatalogueError(err);
}

int UploadFrame::createItemIntoSQL(VideoCreateItem item)
{
    QSqlQuery q;
    if (!catalogueSucceeded(this, Sql::createRecord(q, item)))
        return -1;
    const int id = q.lastInsertId().toInt();
    qDebug() << "new item id is " << id;
    return id;
}

bool UploadFrame::checkSQLUniq(QString fileName, QString path)
{
    QSqlQuery q;
    if (!catalogueSucceeded(this, Sql::searchRecord(q, fileName, path)))
        return false;
    if (q.next()) {
        ErrorMesg box(200);
        box.setContentText(tr("文件已存在, 请勿重复添加！"));
        box.exec();
        return false;
    }
    return true;
}

bool UploadFrame::updateSQLOnRecordDone(int id, VideoUpdateItem item)
{
    QSqlQuery q;
    return catalogueSucceeded(this, Sql::updateOnStop(q, id, item));
}

bool UploadFrame::modifySQL(int id, int catvalue, QString finishTime)
{
    QSqlQuery q;
    return catalogueSucceeded(this, Sql::modifyRecord(q, id, catvalue, finishTime));
}

bool UploadFrame::delSQL(int id)
{
    QSqlQuery q;
    return catalogueSucceeded(this, Sql::delRecord(q, id));
}

bool UploadFrame::getSQLItem(int id, QString &fieName, QString &path, qint64 &fileSize, int &status,
                             QString &dPath, QString &dName, QString &finishDate)
{
    QSqlQuery q;
    if (!catalogueSucceeded(this, Sql::searchRecord(q, id))) {
        qDebug() << "getSQLItem error";
        return false;
    }
    if (!q.next())
        return false;
    fieName = q.value(0).toString();
    path = q.value(1).toString();
    finishDate = q.value(2).toString();
    dPath = q.value(3).toString();
    dName = q.value(4).toString();
    status = q.value(5).toInt();
    fileSize = q.value(9).toLongLong();
    return true;
}

// ---- loading ---------------------------------------------------------------------------------

namespace {

void logRow(const QSqlQuery &q)
{
    const QSqlRecord rec = q.record();
    for (int i = 0; i < rec.count(); ++i)
        qDebug() << rec.fieldName(i) << q.value(i);
}

// An interrupted recording's file, finished as its stop would have (see XRecordFile.h). One that
// the start already finished states its length in its header and is taken as it is; finishing
// walks every fragment (thousands for a recording of hours): not for the window's thread. The
// program's end stops it at its next step.
XRecordFile::Finish finishInterrupted(const QString &url)
{
    const std::string path = QFile::encodeName(url).toStdString();
    const XRecordFile::Header head = XRecordFile::ReadHeader(path);
    XRecordFile::Finish result;
    if (head.finished()) {
        result.ok = true;
        result.durationUs = head.durationUs;
        return result;
    }
    return XRecordNote::FinishFile(path, RecordCheck::readStop());
}

} // namespace

// What the recovery of an interrupted recording made of its file.
struct UploadFrame::Recovered
{
    bool stopped = false; // the program's end stopped it: the row stays in progress
    VideoUpdateItem update;
};

void UploadFrame::recoverInterruptedRecordings(QString id)
{
    // A recording whose program was killed (crash, power loss) never got its end facts and stays
    // in catalog NONE, which no list shows and the import refuses as already catalogued. No
    // recording runs while the page opens, so every such row of this centre is completed from its
    // file as it is now and listed as waiting.
    QSqlQuery q;
    if (!catalogueSucceeded(this, Sql::searchCatalog(q, Sql::NONE, id)))
        return;
    struct Orphan {
        int id;
        QString fileName, path;
        qint64 startTime;
    };
    QList<Orphan> orphans;
    while (q.next())
        orphans.append({q.value(0).toInt(), q.value(1).toString(), q.value(2).toString(), 0});
    q.finish();
    for (Orphan &o : orphans) {
        QSqlQuery row;
        if (Sql::searchRecord(row, o.id).type() == QSqlError::NoError && row.next())
            o.startTime = row.value(QStringLiteral("videoStartTime")).toLongLong();
    }

    // The file is first finished as a stopped recording would have been: an unfinished last
    // fragment (which makes the whole file unreadable) is cut off and the header gets its length.
    // The facts are then those of the file as it is, the bytes an upload sends: its size, the MD5
    // of its first 2 MiB, and the playing time libavformat reads. All of it reads the file, on a
    // thread of its own while the window goes on; the row is listed when it is done.
    for (const Orphan &o : orphans) {
        const QString url = RecordItem(o.fileName, o.path, QString()).url;
        if (XRecordNote::BeingWritten(QFile::encodeName(url).toStdString())) {
            // Stopped, but its muxer still writes it: it stays in progress until a later start.
            qWarning() << "recording" << o.fileName << "of catalogue row" << o.id << "is still being written";
            continue;
        }
        RecordCheck::afterOffThread<Recovered>(
            this,
            [o] {
                RecordItem item(o.fileName, o.path, QString());
                Recovered done;
                // The last write of the killed recording, before the finishing rewrites the header.
                const QDateTime lastWrite = QFileInfo(item.url).lastModified();
                const XRecordFile::Finish finished = finishInterrupted(item.url);
                if (finished.stopped || RecordCheck::readsStopped()) {
                    done.stopped = true;
                    return done;
                }
                if (finished.ok)
                    qInfo() << "interrupted recording" << o.fileName << "finished:" << finished.cutBytes
                            << "bytes of an unfinished fragment cut off";
                else
                    qWarning() << "interrupted recording" << o.fileName << "left as it is:" << finished.error.c_str();
                const qint64 size = item.calFileSize();
                VideoUpdateItem &update = done.update;
                if (size < 0)
                    return done;
                update.fileSizeKB = int(size / 1024);
                // A recording in fragments that cannot be finished holds no complete fragment, or is
                // damaged inside: what a reader makes of its remains is no recording.
                update.duration = finished.ok ? item.calFileDuration() : -1;
                if (RecordCheck::readsStopped()) {
                    done.stopped = true;
                    return done;
                }
                if (update.duration <= 0)
                    update.duration = -1;
                // The recording's own times: it ended its playing time after it started (the file's
                // last write when the start is not known or nothing plays).
                update.endTime = o.startTime > 0 && update.duration > 0 ? int(o.startTime + update.duration)
                                                                        : int(lastWrite.toSecsSinceEpoch());
                if (update.duration > 0) {
                    QString path = item.url;
                    CheckFuncArgs args;
                    args.url = &path;
                    args.md5Sum = &update.md5Sum;
                    calMd5sum(&args);
                } else {
                    // Nothing in it can be played: kept as evidence and listed as damaged, never sent
                    // as a recording (duration -1 marks it, as for a recording stopped unreadable).
                    qWarning() << "recording" << o.fileName << "of catalogue row" << o.id
                               << "cannot be read: listed as damaged";
                }
                return done;
            },
            [this, o](const Recovered &done) { onRecovered(o.id, o.fileName, o.path, done); });
    }
}

void UploadFrame::onRecovered(int id, const QString &fileName, const QString &path, const Recovered &done)
{
    // Given up at the program's end: the next start finishes it.
    if (done.stopped || RecordCheck::readsStopped())
        return;
    qWarning() << "recording" << fileName << "of catalogue row" << id << "was interrupted; listed as waiting";
    if (!updateSQLOnRecordDone(id, done.update))
        return;
    addWaitList(id, fileName, path);
    updateTabTextItemCount();
    updateListAlternateBackColor();
}

void UploadFrame::importSQLWaitList(QString id)
{
    QSqlQuery q;
    if (!catalogueSucceeded(this, Sql::searchCatalog(q, Sql::WAITCAT, id)))
        return;
    while (q.next()) {
        logRow(q);
        addWaitList(q.value(0).toInt(), q.value(1).toString(), q.value(2).toString());
    }
    updateListAlternateBackColor();
}

void UploadFrame::importSQLUploadList(QString id)
{
    QSqlQuery q;
    if (!catalogueSucceeded(this, Sql::searchCatalog(q, Sql::UPCAT, id)))
        return;
    struct Row {
        int id;
        QString fileName, path;
        int progress;
        Sql::Status status;
        QString destPath, destName;
    };
    // Read every row first: starting a row may post its record, which waits in an event loop.
    QList<Row> rows;
    while (q.next()) {
        logRow(q);
        rows.append({q.value(0).toInt(), q.value(1).toString(), q.value(2).toString(), q.value(3).toInt(),
                     Sql::Status(q.value(4).toInt()), q.value(6).toString(), q.value(7).toString()});
    }
    q.finish();
    for (const Row &r : rows)
        addUploadList(r.id, r.fileName, r.path, r.progress, r.status, r.destPath, r.destName);
}

void UploadFrame::importSQLFinishList(QString id)
{
    QSqlQuery q;
    if (!catalogueSucceeded(this, Sql::searchCatalog(q, Sql::DONECAT, id)))
        return;
    while (q.next()) {
        logRow(q);
        addFinishList(q.value(0).toInt(), q.value(1).toString(), q.value(2).toString(), q.value(5).toString(),
                      q.value(8).toLongLong());
    }
}

// ---- rows ------------------------------------------------------------------------------------

void UploadFrame::addWaitList(int id, QString fileName, QString path, int seconds)
{
    QMutexLocker lock(&mutexWait);
    // The row reads its file's facts and judges it on a thread of its own (an outside file can
    // keep libavformat busy for seconds, at every sign-in).
    RecordCheck::Known known;
    QString url;
    const bool catalogued = RecordCheck::knownOfRow(id, &known, &url);
    auto *item = new WaitingItem(id, fileName, path, this, catalogued ? &known : nullptr, seconds);
    ui->waitingVLayout->addWidget(item);
    listWaitingItems.append(item);
    item->setAlternateBackcolor(listWaitingItems.size() % 2 == 0);
    connect(item->ui->btnUpload, &QPushButton::clicked, this, &UploadFrame::onWaitUploadClicked);
    connect(item->ui->btnDel, &QPushButton::clicked, this, &UploadFrame::onWaitDelClicked);
    waitingClicks->watch({item->ui->btnUpload, item->ui->btnPlay, item->ui->btnDel});
}

void UploadFrame::addUploadList(int id, QString fileName, QString path, int progress, Sql::Status status,
                                QString destPath, QString destName)
{
    // The row is built before the mutex is taken: its constructor may show a catalogue error in a
    // modal box, whose event loop can deliver another row's result, and removing that row takes
    // the same mutex. Nothing that can run an event loop happens while it is held.
    const QString key = ivraRestClinet ? ivraRestClinet->key : QString();
    const QString token = ivraRestClinet ? ivraRestClinet->token : QString();
    auto *item = new UploadingItem(id, fileName, path, destName, progress, status, key, token, getAPIUrl(), this,
                                   destPath);
    {
        QMutexLocker lock(&mutexUpload);
        ui->uploadingVLayout->addWidget(item);
        // Results are handled from the event loop, never inside the row's own call chain (a row
        // posting its record waits in a local event loop, where other rows' results arrive).
        QPointer<UploadingItem> guard(item);
        connect(item, &UploadingItem::result, this,
                [this, guard](int res) {
                    if (guard)
                        handleUploadResult(guard, res);
                },
                Qt::QueuedConnection);
        listUploadingItems.append(item);
        item->setAlternateBackcolor(listUploadingItems.size() % 2 == 0);
        if (restartingRows) {
            item->setQuietRefusal(true);
            connect(item, &UploadingItem::damagedQuietly, this, &UploadFrame::tellDamagedAtStart);
        }
        item->ui->lblSpeed->hide();
        connect(item->ui->btnCancel, &QPushButton::clicked, this, &UploadFrame::onUploadCancelCicked);
        uploadingClicks->watch({item->ui->btnCtrl, item->ui->btnCancel, item->ui->btnRetry});
    }
    item->ui->btnCtrl->click();
}

void UploadFrame::addFinishList(int id, QString fileName, QString filePath, QString finishTime, qint64 fileSize)
{
    {
        QMutexLocker lock(&mutexFinish);
        auto *item = new FinishItem(id, fileName, filePath, finishTime, fileSize, this);
        ui->finishVLayout->insertWidget(0, item);
        listFinishItems.insert(0, item);
        connect(item->ui->btnDel, &QPushButton::clicked, this, &UploadFrame::onFinishDelCicked);
        finishedClicks->watch({item->ui->btnDel});
        // Newest on top: every row below moves down under the pointer.
        if (listFinishItems.size() > 1)
            finishedClicks->rowsMoved();
    }
    updateTabTextItemCount();
    updateListAlternateBackColor();
}

// Takes a row out of its list and layout; the row is deleted once its pending events are done.
template <typename Item>
void UploadFrame::removeRow(QList<Item *> &list, QMutex &mutex, QLayout *layout, RowClickGuard *clicks, Item *item,
                            std::initializer_list<QObject *> buttons)
{
    QMutexLocker lock(&mutex);
    const int i = list.indexOf(item);
    if (i < 0)
        return;
    qDebug() << "i is" << i << "req mem is" << item;
    layout->removeWidget(item);
    item->hide();
    clicks->rowsMoved();
    repaint();
    for (QObject *button : buttons)
        disconnect(button, nullptr, this, nullptr);
    qDebug() << "to del item";
    item->deleteLater();
    qDebug() << "to remove item";
    list.removeAt(i);
    updateTabTextItemCount();
    updateListAlternateBackColor();
}

void UploadFrame::removeWaitlist(WaitingItem *waitItem)
{
    removeRow(listWaitingItems, mutexWait, ui->waitingVLayout, waitingClicks, waitItem,
              {waitItem->ui->btnUpload, waitItem->ui->btnDel});
}

void UploadFrame::removeUploadList(UploadingItem *uploadItem)
{
    removeRow(listUploadingItems, mutexUpload, ui->uploadingVLayout, uploadingClicks, uploadItem,
              {uploadItem->ui->btnCancel});
}

void UploadFrame::removeFinishList(FinishItem *finishItem)
{
    removeRow(listFinishItems, mutexFinish, ui->finishVLayout, finishedClicks, finishItem, {finishItem->ui->btnDel});
}

// ---- display ---------------------------------------------------------------------------------

void UploadFrame::onChangePage()
{
    qDebug() << "UploadFrame::changePage()";
    ui->btnWaitUpload->setChecked(false);
    ui->btnUploading->setChecked(false);
    ui->btnFinishUpload->setChecked(false);
    const QString name = sender() ? sender()->objectName() : QString();
    if (name == QLatin1String("btnUploading")) {
        ui->btnUploading->setChecked(true);
        ui->stackedWidget->setCurrentIndex(UPLOADING);
        currentPage = UPLOADING;
    } else if (name == QLatin1String("btnFinishUpload")) {
        ui->btnFinishUpload->setChecked(true);
        ui->stackedWidget->setCurrentIndex(FINISHUPLOAD);
        currentPage = FINISHUPLOAD;
        if (firstFinishUploadPagFlag)
            purgeOldFinished();
    } else if (name == QLatin1String("btnWaitUpload")) {
        ui->btnWaitUpload->setChecked(true);
        ui->stackedWidget->setCurrentIndex(WAITUPLOAD);
        currentPage = WAITUPLOAD;
    }
    updateTabTextItemCount();
}

void UploadFrame::updateTabTextItemCount()
{
    ui->btnWaitUpload->setText(tr("等待上传(") + QString::number(listWaitingItems.size()) + QLatin1Char(')'));
    ui->btnUploading->setText(tr("正在上传(") + QString::number(listUploadingItems.size()) + QLatin1Char(')'));
    ui->btnFinishUpload->setText(tr("上传完成(") + QString::number(listFinishItems.size()) + QLatin1Char(')'));

    bool empty = true;
    switch (ui->stackedWidget->currentIndex()) {
    case WAITUPLOAD: empty = listWaitingItems.isEmpty(); break;
    case UPLOADING: empty = listUploadingItems.isEmpty(); break;
    case FINISHUPLOAD: empty = listFinishItems.isEmpty(); break;
    }
    ui->frmNodata->setVisible(empty);
    ui->lblUpload->raise();

    QWidget *top = window();
    qDebug() << top << (top ? top->objectName() : QString());
    if (top && top->objectName() == QLatin1String("MainApp")) {
        if (auto *red = top->findChild<QPushButton *>(QStringLiteral("btnRed")))
            red->setVisible(listWaitingItems.size() + listUploadingItems.size() != 0);
    }
}

void UploadFrame::updateListAlternateBackColor()
{
    for (int i = 0; i < listWaitingItems.size(); ++i)
        listWaitingItems.at(i)->setAlternateBackcolor(i % 2 == 1);
    for (int i = 0; i < listUploadingItems.size(); ++i)
        listUploadingItems.at(i)->setAlternateBackcolor(i % 2 == 1);
    for (int i = 0; i < listFinishItems.size(); ++i)
        listFinishItems.at(i)->setAlternateBackcolor(i % 2 == 1);
}

void UploadFrame::playUploadGif(bool enable)
{
    if (enable) {
        if (uploadGif->state() != QMovie::Running)
            uploadGif->start();
    } else {
        uploadGif->stop();
        uploadGif->jumpToFrame(0);
    }
}

// ---- a recording ends -----------------------------------------------------------------------

void UploadFrame::onFinishRecord(int uuid, VideoUpdateItem item)
{
    if (!updateSQLOnRecordDone(uuid, item))
        return;
    QString fileName, path, dPath, dName, finishDate;
    qint64 size = 0;
    int status = 0;
    if (!getSQLItem(uuid, fileName, path, size, status, dPath, dName, finishDate))
        return;
    // The playing time was just read from the file (by the record page at the stop, by the
    // import): the row shows it without reading it again.
    addWaitList(uuid, fileName, path, item.duration);
    updateTabTextItemCount();
    updateListAlternateBackColor();
}

void UploadFrame::tellDamagedAtStart()
{
    if (damagedToldAtStart)
        return;
    damagedToldAtStart = true;
    QTimer::singleShot(0, this, &UploadFrame::showDamagedAtStart);
}

void UploadFrame::showDamagedAtStart()
{
    // With the main window: while it is not shown yet, the message waits for it.
    if (!window()->isVisible()) {
        QTimer::singleShot(DamagedNoticeRetryMs, this, &UploadFrame::showDamagedAtStart);
        return;
    }
    QuestionGate::tellWhenFree(this, 200, tr("文件已损坏，无法上传！"));
}

// ---- operator actions ------------------------------------------------------------------------

void UploadFrame::onWaitUploadClicked()
{
    qDebug() << "to handle wait upload clicked";
    auto *row = rowOf<WaitingItem>(sender());
    if (!row || !listWaitingItems.contains(row))
        return;
    // A row whose file is being judged is on its way: a second click starts nothing.
    if (row->isBeingChecked())
        return;
    const QString full = row->ui->lblPath->text() + QLatin1Char('/') + row->ui->lblName->text();
    if (!QFile::exists(full)) {
        ErrorMesg box(200);
        box.setContentText(tr("当前路径无法找到视频"));
        box.exec();
        row->ui->cbSelect->setChecked(false);
        return;
    }
    if (row->isDamaged()) {
        refuseDamagedWaiting(row);
        return;
    }
    // Judged again: the file may have changed since the row was listed. The file is read on a
    // thread of its own; the row's buttons wait for the verdict, the rest of the window goes on.
    RecordCheck::Known known;
    QString url;
    if (!RecordCheck::knownOfRow(row->getSqlid(), &known, &url)) {
        moveToUploading(row);
        return;
    }
    row->setBeingChecked(true);
    const auto judge = judgeWaiting;
    RecordCheck::afterOffThread<RecordCheck::Verdict>(
        row, [judge, url, known] { return judge(url, known); },
        [this, row](const RecordCheck::Verdict &verdict) { onWaitJudged(row, verdict); });
}

void UploadFrame::onWaitJudged(WaitingItem *row, RecordCheck::Verdict verdict)
{
    row->setBeingChecked(false);
    // The program is ending: a read given up is no verdict, and nothing more is shown.
    if (RecordCheck::givenUp(verdict) || BaseWindow::programEnding(this))
        return;
    if (!listWaitingItems.contains(row))
        return;
    if (verdict == RecordCheck::Verdict::Damaged) {
        refuseDamagedWaiting(row);
        return;
    }
    moveToUploading(row);
}

void UploadFrame::refuseDamagedWaiting(WaitingItem *row)
{
    row->markDamaged();
    row->ui->cbSelect->setChecked(false);
    row->ui->btnUpload->setChecked(false);
    // Also the end of a check off the window's thread: not over an unanswered question.
    QuestionGate::tellWhenFree(this, 200, tr("文件已损坏，无法上传！"));
}

void UploadFrame::moveToUploading(WaitingItem *row)
{
    const int id = row->getSqlid();
    QString fileName, path, dPath, dName, finishDate;
    qint64 size = 0;
    int status = 0;
    // The row moves only when the catalogue has been read and written.
    if (!getSQLItem(id, fileName, path, size, status, dPath, dName, finishDate) || !modifySQL(id, Sql::UPCAT, QString())) {
        row->ui->cbSelect->setChecked(false);
        row->ui->btnUpload->setChecked(false);
        return;
    }

    if (!moveTabGif && !moveTimer) {
        moveTabGif = new QLabel(this);
        moveTabGif->setPixmap(QPixmap(QStringLiteral(":/resource/doc.jpg"))
                                  .scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        moveTabGif->setGeometry(50, 20, 20, 20);
        moveTabGif->raise();
        moveTabGif->show();
        moveTimer = new QTimer(moveTabGif);
        connect(moveTimer, &QTimer::timeout, this, &UploadFrame::moveToTab);
        moveTimer->start(10);
    }

    removeWaitlist(row);
    addUploadList(id, fileName, path, 0, Sql::Status(status), dPath, dName);
    updateTabTextItemCount();
    qDebug() << "create move label";
}

void UploadFrame::moveToTab()
{
    if (!moveTabGif || !moveTimer)
        return;
    auto step = [](int d) { return d > 5 ? 5 : (d < -5 ? -5 : 0); };
    const int dx = step(ui->btnUploading->x() - moveTabGif->x());
    const int dy = step(ui->btnUploading->y() - moveTabGif->y());
    if (dx == 0 && dy == 0) {
        qDebug() << "same pos";
        moveTimer->stop();
        moveTabGif->deleteLater();
        moveTabGif = nullptr;
        moveTimer = nullptr;
        return;
    }
    moveTabGif->move(moveTabGif->x() + dx, moveTabGif->y() + dy);
    update();
}

void UploadFrame::onUploadResult(int result)
{
    handleUploadResult(qobject_cast<UploadingItem *>(sender()), result);
}

void UploadFrame::handleUploadResult(UploadingItem *item, int result)
{
    if (item && listUploadingItems.contains(item)) {
        if (result == 1) {
            qDebug() << "to handle success";
            const QString finishTime = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            const int id = item->getSqlid();
            QString fileName, path, dPath, dName, finishDate;
            qint64 size = 0;
            int status = 0;
            if (getSQLItem(id, fileName, path, size, status, dPath, dName, finishDate)
                && modifySQL(id, Sql::DONECAT, finishTime)) {
                removeUploadList(item);
                addFinishList(id, fileName, path, finishTime, size);
            } else {
                // The catalogue still says uploading: the row stays and shows why it did not move.
                item->ui->lblError->setText(tr("上传失败"));
                item->ui->lblError->setStyleSheet(QStringLiteral("color:red;"));
                item->ui->lblError->setEnabled(true);
                item->ui->lblError->show();
                item->ui->lblSpeed->hide();
                item->ui->btnCtrl->setChecked(false);
                item->ui->btnCtrl->setEnabled(true);
                item->ui->btnRetry->setEnabled(true);
                item->ui->btnRetry->show();
            }
        } else if (result == 0) {
            qDebug() << "to handle failed";
            // A damaged file is refused for good: no retry is offered, the row says why.
            const bool damaged = item->isDamaged();
            item->ui->lblError->setText(damaged ? tr("文件已损坏") : tr("上传失败"));
            item->ui->lblError->setStyleSheet(QStringLiteral("color:red;"));
            item->ui->lblError->setEnabled(true);
            item->ui->lblError->show();
            item->ui->lblSpeed->hide();
            item->ui->progressBar->hide();
            item->ui->btnCtrl->setChecked(false);
            // A failure that crossed a pause must not leave the button (and so the retry) dead.
            item->ui->btnCtrl->setEnabled(true);
            item->ui->btnRetry->setEnabled(!damaged);
            item->ui->btnRetry->setVisible(!damaged);
        } else if (result == 2) {
            qDebug() << "to handle pause";
            item->ui->btnCtrl->setChecked(false);
            item->ui->btnCtrl->setEnabled(true);
            item->ui->lblSpeed->hide();
        }
    }
    startQueuedUploads();
}

void UploadFrame::startQueuedUploads()
{
    // A snapshot: starting a row can post its record and wait in an event loop, where other
    // results arrive and change the list.
    QList<QPointer<UploadingItem>> rows;
    for (UploadingItem *row : qAsConst(listUploadingItems))
        rows.append(row);
    for (int i = 0; i < rows.size(); ++i) {
        UploadingItem *row = rows.at(i);
        if (!row || !listUploadingItems.contains(row))
            continue;
        qDebug() << "listUploadingItems " << i << " state is " << row->state;
        if (row->state == UploadingItem::PENDINGUPLOADING)
            row->startUpload();
    }
}

void UploadFrame::onUploadCancelCicked()
{
    qDebug() << "to handle uploading Cancel clicked";
    auto *row = rowOf<UploadingItem>(sender());
    if (!row || !listUploadingItems.contains(row))
        return;
    if (row->ui->btnCtrl->isChecked()) {
        ErrorMesg box(200);
        box.setContentText(tr("请先停止上传，再删除上传任务！"));
        box.exec();
        row->ui->cbSelect->setChecked(false);
        return;
    }
    const int id = row->getSqlid();
    QString fileName, path, dPath, dName, finishDate;
    qint64 size = 0;
    int status = 0;
    if (!getSQLItem(id, fileName, path, size, status, dPath, dName, finishDate) || !modifySQL(id, Sql::WAITCAT, QString())) {
        row->ui->cbSelect->setChecked(false);
        return;
    }
    removeUploadList(row);
    addWaitList(id, fileName, path);
    updateTabTextItemCount();
    updateListAlternateBackColor();
}

void UploadFrame::onWaitDelClicked()
{
    qDebug() << "to handle wait Cancel clicked";
    auto *row = rowOf<WaitingItem>(sender());
    if (!row || !listWaitingItems.contains(row) || row->isBeingChecked())
        return;
    if (!delSQL(row->getSqlid())) {
        row->ui->cbSelect->setChecked(false);
        return;
    }
    ui->waitingVLayout->removeWidget(row);
    row->hide();
    waitingClicks->rowsMoved();
    row->deleteLater();
    listWaitingItems.removeAll(row);
    updateTabTextItemCount();
    updateListAlternateBackColor();
}

void UploadFrame::onFinishDelCicked()
{
    qDebug() << "to handle Finish Del clicked";
    auto *row = rowOf<FinishItem>(sender());
    if (!row || !listFinishItems.contains(row))
        return;
    if (!delSQL(row->getSqlid()))
        return;
    removeFinishList(row);
}

void UploadFrame::purgeOldFinished()
{
    qDebug() << "to delete old finish list";
    const QDate today = QDate::currentDate();
    bool deleted = false;
    QSet<FinishItem *> kept; // rows whose deletion failed are not tried again in this purge
    for (bool again = true; again;) {
        again = false;
        const QList<FinishItem *> rows = listFinishItems;
        for (FinishItem *row : rows) {
            if (kept.contains(row))
                continue;
            const QString day = row->ui->lblFinishTime->text().section(QLatin1Char(' '), 0, 0);
            const QStringList ymd = day.split(QLatin1Char('-'));
            bool okY = false, okM = false, okD = false;
            const QDate date = ymd.size() == 3 ? QDate(ymd.at(0).toInt(&okY), ymd.at(1).toInt(&okM), ymd.at(2).toInt(&okD))
                                               : QDate();
            qDebug() << date;
            if (!okY || !okM || !okD || !date.isValid() || date.daysTo(today) <= PurgeAfterDays)
                continue;
            row->ui->btnDel->click();
            if (listFinishItems.contains(row)) {
                kept.insert(row);
            } else {
                deleted = true;
            }
            again = true;
            break;
        }
    }
    if (deleted) {
        ErrorMesg box(200);
        box.setContentText(tr("已删除90日前记录"));
        box.exec();
    }
    firstFinishUploadPagFlag = false;
    updateTabTextItemCount();
}

// ---- bulk actions ----------------------------------------------------------------------------

void UploadFrame::on_cbWaitSelectAll_clicked()
{
    const bool on = ui->cbWaitSelectAll->isChecked();
    for (WaitingItem *row : qAsConst(listWaitingItems))
        row->ui->cbSelect->setChecked(on);
}

void UploadFrame::on_cbUploadSelectAll_clicked()
{
    const bool on = ui->cbUploadSelectAll->isChecked();
    for (UploadingItem *row : qAsConst(listUploadingItems))
        row->ui->cbSelect->setChecked(on);
}

namespace {

// Clicks `button(row)` of the first row in `list` that `qualifies`, from the top, again and again
// until no row qualifies. Every handler either moves the row or clears what made it qualify (a
// waiting row's upload starts the check of its file, and a row being checked qualifies no more).
template <typename Row, typename Pred, typename Button>
void clickEachQualifying(const QList<Row *> &list, Pred qualifies, Button button)
{
    for (;;) {
        Row *found = nullptr;
        for (Row *row : list) {
            if (qualifies(row)) {
                found = row;
                break;
            }
        }
        if (!found)
            return;
        QPointer<Row> guard(found);
        button(found)->click();
        if (guard && list.contains(found) && qualifies(found)) // the click changed nothing
            return;
    }
}

} // namespace

// A row whose file is being judged before its upload is on its way: the bulk actions pass it by.
void UploadFrame::on_btnWaitUploadAll_clicked()
{
    // Every selected row's check starts now; each row moves when its own check has ended.
    clickEachQualifying(
        listWaitingItems, [](WaitingItem *r) { return r->ui->cbSelect->isChecked() && !r->isBeingChecked(); },
        [](WaitingItem *r) { return r->ui->btnUpload; });
    ui->cbWaitSelectAll->setChecked(false);
}

void UploadFrame::on_btnWaitDelAll_clicked()
{
    clickEachQualifying(
        listWaitingItems, [](WaitingItem *r) { return r->ui->cbSelect->isChecked() && !r->isBeingChecked(); },
        [](WaitingItem *r) { return r->ui->btnDel; });
    ui->cbWaitSelectAll->setChecked(false);
}

void UploadFrame::on_btnUploadingPauseAll_clicked()
{
    clickEachQualifying(
        listUploadingItems,
        [](UploadingItem *r) { return r->ui->cbSelect->isChecked() && r->ui->btnCtrl->isChecked(); },
        [](UploadingItem *r) { return r->ui->btnCtrl; });
    ui->cbUploadSelectAll->setChecked(false);
}

void UploadFrame::on_btnUploadingCancelAll_clicked()
{
    clickEachQualifying(
        listUploadingItems, [](UploadingItem *r) { return r->ui->cbSelect->isChecked(); },
        [](UploadingItem *r) { return r->ui->btnCancel; });
    ui->cbUploadSelectAll->setChecked(false);
}

void UploadFrame::on_btnFinishClearAll_clicked()
{
    clickEachQualifying(
        listFinishItems, [](FinishItem *) { return true; }, [](FinishItem *r) { return r->ui->btnDel; });
}

// ---- import (built with the import dialog) ---------------------------------------------------

void UploadFrame::on_btnVideoImport_clicked()
{
    auto *settings = window()->findChild<SettingFrame *>(QStringLiteral("frmSetting"));
    // One import at a time: a click while one is under way (its button disabled) starts nothing.
    if (!settings || importStage != ImportStage::None)
        return;
    const QString savePath = settings->getSavePathQstring();
    qDebug() << "path is" << savePath;
    const QString chosen = ImportFrame::chooseFile(QDir(savePath).absolutePath());
    if (chosen.isEmpty())
        return;
    const QFileInfo info(chosen);
    const QString url = info.absoluteFilePath();
    if (XRecordNote::BeingWritten(QFile::encodeName(url).toStdString())) {
        ErrorMesg box(300);
        box.setContentText(tr("文件正在使用中，无法导入上传，\n请关闭视频 %1 后重试。").arg(url));
        box.exec();
        return;
    }
    // Choosing only reads the file; the page says so while it reads (libavformat can take seconds
    // over a crafted file, walking an 8 h recording's fragments half a second), and goes on once
    // the read is done. The import button stays disabled until the import has ended; the rest of
    // the window answers.
    importStage = ImportStage::Reading;
    ui->btnVideoImport->setEnabled(false);
    ui->lblImportReading->show();
    RecordCheck::afterOffThread<RecordCheck::Candidate>(
        this, [url] { return RecordCheck::inspectCandidate(url); },
        [this, url](const RecordCheck::Candidate &file) {
            ui->lblImportReading->hide();
            // What follows opens windows (a refusal, the dialog): not over an unanswered question.
            QuestionGate::whenFree(this, [this, url, file] { onImportRead(url, file); });
        });
}

void UploadFrame::onImportRead(const QString &url, const RecordCheck::Candidate &file)
{
    // A read given up because the program ends, or any answer while it ends: nothing more.
    if (RecordCheck::givenUp(file) || BaseWindow::programEnding(this)) {
        endImport();
        return;
    }
    if (file.verdict != RecordCheck::Candidate::Usable) {
        ErrorMesg box(200);
        box.setContentText(ImportFrame::refusalText(file.verdict));
        box.exec();
        endImport();
        return;
    }
    const QFileInfo info(url);
    importFile = file;
    videoItem.fileName = info.fileName();
    videoItem.filePath = info.absolutePath();
    videoItem.ossBaseUrl = OssUpload::Oss_Path;
    videoItem.resolution = file.resolution;
    qDebug() << "resolution is " << videoItem.resolution;
    videoItem.startTime = file.startTime;
    qDebug() << "starttime is when get" << videoItem.startTime;
    // The file's own angle when its facts name one; otherwise the previous import's stays.
    if (!file.visualAngle.isEmpty())
        videoItem.visualAngleID = file.visualAngle.first().first;
    videoItem.ossName = QString::number(QDateTime::currentSecsSinceEpoch()) + QLatin1Char('_')
        + QUuid::createUuid().toString().remove(QLatin1Char('{')).remove(QLatin1Char('}')) + QLatin1Char('.')
        + info.suffix();
    // The answer comes inside this wait and goes on with the dialog. A request refused (another
    // one in flight) or left without an answer ends the import here.
    importStage = ImportStage::AskingProjects;
    if (ivraRestClinet)
        ivraRestClinet->getAllProjectBatch();
    if (importStage == ImportStage::AskingProjects)
        endImport();
}

void UploadFrame::onGetAllProjectBatch(int res)
{
    emit sigImported();
    // Only the import that asked goes on from the answer: a dialog for no chosen file never opens.
    const bool asked = importStage == ImportStage::AskingProjects;
    // The answer came while the program is ending: no dialog of this import any more.
    if (BaseWindow::programEnding(this)) {
        if (asked)
            endImport();
        return;
    }
    if (res == 0 && asked) {
        importStage = ImportStage::Answered;
        QuestionGate::whenFree(this, [this] { runImportDialog(); });
        return;
    }
    if (asked)
        endImport();
    if (res == 1)
        QuestionGate::tellWhenFree(this, 200, ivraRestClinet ? ivraRestClinet->getErrorCode() : QString());
}

void UploadFrame::runImportDialog()
{
    if (importStage != ImportStage::Answered)
        return;
    if (BaseWindow::programEnding(this)) {
        endImport();
        return;
    }
    auto *main = qobject_cast<MainApp *>(window());
    // The dialog works on copies of its own: the working record as this import filled it, and the
    // file as read at the choice.
    auto *dialog = new ImportFrame(videoItem, this);
    dialog->setUserAcount(main ? main->getUserAcount() : nullptr);
    dialog->setCandidate(importFile);
    dialog->updateList();
    const bool accepted = dialog->exec() == QDialog::Accepted;
    // What the import set (its choices, the name it gave the file) stays for the next one.
    const VideoCreateItem item = *dialog->videoItem;
    videoItem = item;
    if (accepted && checkSQLUniq(item.fileName, item.filePath)) {
        const int id = createItemIntoSQL(item);
        if (id >= 0) {
            // The facts of the file as the import left it (finished when it had to be), read after
            // the operator's yes; so are the start time, resolution and angle in the record.
            const RecordCheck::Candidate &file = dialog->candidate();
            VideoUpdateItem update;
            update.fileSizeKB = int(file.size / 1024);
            update.duration = file.duration;
            update.endTime = int(update.duration + item.startTime);
            update.md5Sum = dialog->md5Sum;
            onFinishRecord(id, update);
        }
    }
    // Every dialog goes once it has ended.
    dialog->deleteLater();
    endImport();
}

void UploadFrame::endImport()
{
    importStage = ImportStage::None;
    ui->lblImportReading->hide();
    ui->btnVideoImport->setEnabled(true);
}

// ---- addresses -------------------------------------------------------------------------------

QString UploadFrame::getAPIUrl() const
{
    auto *main = qobject_cast<MainApp *>(window());
    Account *account = main ? main->getUserAcount() : nullptr;
    return account ? account->getUrl() : QString();
}

QString UploadFrame::getOssUrl() const
{
    auto *main = qobject_cast<MainApp *>(window());
    Account *account = main ? main->getUserAcount() : nullptr;
    return account ? account->getOssAddr() : QString();
}
