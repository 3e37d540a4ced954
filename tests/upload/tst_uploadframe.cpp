// The upload page against a real SQLite catalogue: the three lists and the catalogue in step
// through every move, failed catalogue writes that leave the lists as they are, the 90-day purge,
// the order of the finished list, the queue under the upload limit, a recording cut off by a
// killed program that comes back as a waiting row (finished while the page goes on), and the
// check of a waiting row's file before its upload: a second click meanwhile, damage, the
// program's end; and pointer clicks on the rows: a burst acts on the row it began on, once, and a
// click right after the rows moved under the pointer is dropped.

#include "autoanswer.h"
#include "basewindow.h"
#include "confirmmesg.h"
#include "errormesg.h"
#include "childprocess.h"
#include "ossupload.h"
#include "finishitem.h"
#include "ivrarestclient.h"
#include "resource_init.h"
#include "testhttpserver.h"
#include "teststore.h"
#include "ui_finishitem.h"
#include "ui_uploadframe.h"
#include "ui_uploadingitem.h"
#include "ui_waitingitem.h"
#include "uploadframe.h"
#include "uploadingitem.h"
#include "uploadtestutil.h"
#include "waitingitem.h"
#include "XRecordNote.h"
#include "recordcheck.h"
#include "rowclickguard.h"

#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QMovie>
#include <QNetworkProxy>
#include <QPointer>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using namespace UploadTest;

namespace {

TestHttpResponse accepted(int delayMs = 0)
{
    TestHttpResponse a;
    a.body = "{\"Success\":1}";
    a.delayMs = delayMs;
    a.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
    return a;
}

QString daysAgo(int days)
{
    return QDateTime(QDate::currentDate().addDays(-days), QTime(12, 0)).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// The operator's mouse held still over one point of a shown window: presses and releases made
// through the window system's entry, stamped with the times given (milliseconds into the
// burst), so that Qt makes a press within the double-click interval of the one before a double
// click (the widgets get press, release, double-click, release) and finds the widget under the
// pointer at each. `now` (the page's clock of its lists) reads each event's time while it is
// handled, as if the program handled it when it was made.
class Mouse
{
public:
    Mouse(QWindow *window, QPoint at, qint64 *now)
        : window(window)
        , at(at)
        , now(now)
        , base(QTest::lastMouseTimestamp + 100000)
    {
    }
    ~Mouse() { QTest::lastMouseTimestamp = int(base + last + 100000); }

    void click(int ms)
    {
        send(QEvent::MouseButtonPress, ms);
        send(QEvent::MouseButtonRelease, ms + 50);
    }

private:
    void send(QEvent::Type type, int ms)
    {
        last = ms;
        *now = ms;
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        qt_handleMouseEvent(window, at, window->mapToGlobal(at), held, Qt::LeftButton, type, Qt::NoModifier,
                            base + ms);
        QCoreApplication::processEvents();
    }

    QWindow *window;
    QPoint at;
    qint64 *now;
    int base;
    int last = 0;
};

// The ids of a list's rows, top first.
template <typename Row>
QList<int> idsOf(const QList<Row *> &rows)
{
    QList<int> ids;
    for (Row *row : rows)
        ids << row->getSqlid();
    return ids;
}

} // namespace

class TestUploadFrame : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyCatalogue();
    void uploadAnimation();
    void recordingToWaitingAndDeleted();
    void waitingToUploading();
    void missingFileStaysWaiting();
    void uploadResults_data();
    void uploadResults();
    void cancel();
    void failedWriteKeepsRow_data();
    void failedWriteKeepsRow();
    void acceptedRecordNotPostedTwice();
    void bulkActions();
    void purgeOnce();
    void finishedNewestFirst();
    void damagedFileNeverSent_data();
    void damagedFileNeverSent();
    void interruptedRecordingListed_data();
    void interruptedRecordingListed();
    void recordingStillWrittenStaysInProgress();
    void queueUnderLimit();
    void restoredRowResumes();
    void nestedResultsDuringPosts();
    void resultsDuringRowError();
    void initAfterFailedCatalogue();
    void secondClickStartsNothing();
    void finishedRecordShownAtOnce_data();
    void finishedRecordShownAtOnce();
    void damagedRowToldEachClick_data();
    void damagedRowToldEachClick();
    void interruptedRecordingFinishedMeanwhile_data();
    void interruptedRecordingFinishedMeanwhile();
    void stoppedCheckShowsNothing_data();
    void stoppedCheckShowsNothing();
    void burstActsOnItsFirstRow_data();
    void burstActsOnItsFirstRow();
    void clickRightAfterRowsMoved_data();
    void clickRightAfterRowsMoved();
    void damagedMessageWaitsForExitQuestion_data();
    void damagedMessageWaitsForExitQuestion();

private:
    UploadFrame *makePage(const QString &centre = QStringLiteral("TC-1"));
    UploadingItem *uploadingRow(int i) { return page->listUploadingItems.at(i); }
    Ui::UploadFrame *pageUi() { return page->ui; }
    QString fileIn(const QString &name, const QByteArray &content = recording());
    // The row a recording of "a.mp4" gets as it starts (not yet in a list); its id.
    int recordingStarted();
    // A recording "a.mp4" and its waiting row, catalogued with its facts; the row's id.
    int waitingRecording();
    Row interruptedRow(const QString &name) const;
    // Starts `store` and makes it the storage profile of "IvraServer.ini".
    bool startStore(TestObjectStore &store);
    // A recording of 6 s in fragments as a killed program leaves it: its last fragment cut off.
    QByteArray killedRecording();
    // The page's window shown, its lists' clock reading `now`, the list `tab` on view.
    void showPage(QAbstractButton *tab);
    // Where `button` lies in the shown window (it must be what the pointer finds there).
    QPoint pointAt(QAbstractButton *button);

    std::unique_ptr<TempWorkDir> dir;
    std::unique_ptr<TestHttpServer> api;
    std::unique_ptr<Shell> shell;
    QPointer<UploadFrame> page;
    int limit = 0;
    qint64 now = 0; // the page's clock of its lists, when a test sets it
};

void TestUploadFrame::initTestCase()
{
    initQuorvexResources();
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    UploadingItem::setMaximUploadSource([this] { return limit; });
}

void TestUploadFrame::init()
{
    dir.reset(new TempWorkDir);
    QVERIFY(dir->isValid());
    api.reset(new TestHttpServer);
    api->setHandler([](const TestHttpRequest &) { return accepted(); });
    QVERIFY(api->start());
    QVERIFY(openCatalogue());
    limit = 0; // rows queue unless a test lets them run
    OssUpload::Oss_Path.clear(); // no storage profile chosen yet
    UploadFrame::firstFinishUploadPagFlag = true;
}

void TestUploadFrame::cleanup()
{
    RecordCheck::detail::resumeReads(); // after a test of the program's end
    shell.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(UploadingItem::uploadingCount, 0);
    api.reset();
    closeCatalogue();
    dir.reset();
}

UploadFrame *TestUploadFrame::makePage(const QString &centre)
{
    shell.reset(new Shell(api->baseUrl() + QStringLiteral("/v2/"), QStringLiteral("http://oss.quorvex.invalid")));
    page = new UploadFrame(shell->main);
    page->setObjectName(QStringLiteral("frmUpload"));
    page->init(centre);
    return page;
}

bool TestUploadFrame::startStore(TestObjectStore &store)
{
    store.setCredentials("KEYID", "SECRET");
    if (!store.start())
        return false;
    return dir->write(QStringLiteral("IvraServer.ini"),
                      "[General]\nOssEndPoint0=" + store.endpoint().toUtf8()
                          + "\nOssBucket0=bucket\nOssAccessKeyId=KEYID\nOssAccessKeySecret=SECRET\n");
}

int TestUploadFrame::waitingRecording()
{
    fileIn(QStringLiteral("a.mp4"));
    Row r;
    describe(r, recording());
    r.path = dir->path();
    r.fileName = QStringLiteral("a.mp4");
    return insertRow(r);
}

Row TestUploadFrame::interruptedRow(const QString &name) const
{
    // A catalogue row left "in progress" by a recording that never stopped: no facts yet.
    Row r;
    r.path = dir->path();
    r.fileName = name;
    r.catalog = Sql::NONE;
    r.sizeKB = 0;
    r.duration = 0;
    r.md5.clear();
    return r;
}

QByteArray TestUploadFrame::killedRecording()
{
    const QString whole = dir->filePath(QStringLiteral("whole.mp4"));
    const ChildResult made = runProgram(QStringLiteral("ffmpeg"),
                                        {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc=size=160x120:rate=25", "-t", "6", "-c:v", "libx264", "-preset",
                                         "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-movflags",
                                         "frag_keyframe+empty_moov", whole},
                                        dir->path(), {}, 60000);
    QFile f(whole);
    if (made.exitCode != 0 || !f.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray content = f.readAll();
    content.truncate(content.size() * 3 / 4);
    return content;
}

QString TestUploadFrame::fileIn(const QString &name, const QByteArray &content)
{
    const QString path = dir->filePath(name);
    writeFile(path, content);
    return path;
}

void TestUploadFrame::showPage(QAbstractButton *tab)
{
    // The test's time runs on from the page's own (all lists read one clock), well past any move
    // of its rows so far.
    const qint64 base = page->waitingClicks->clock() + 10 * QApplication::doubleClickInterval();
    for (RowClickGuard *clicks : {page->waitingClicks, page->uploadingClicks, page->finishedClicks})
        clicks->clock = [this, base] { return base + now; };
    shell->main->show();
    QVERIFY(QTest::qWaitForWindowExposed(shell->main));
    tab->click();
}

QPoint TestUploadFrame::pointAt(QAbstractButton *button)
{
    const QPoint at = button->mapTo(shell->main, button->rect().center());
    [&] { QTRY_COMPARE(shell->main->childAt(at), static_cast<QWidget *>(button)); }();
    return at;
}

int TestUploadFrame::recordingStarted()
{
    VideoCreateItem item;
    item.testCenterGUid = QStringLiteral("TC-1");
    item.fileName = QStringLiteral("a.mp4");
    item.filePath = dir->path();
    item.ossName = QStringLiteral("o.mp4");
    item.ossPath = QStringLiteral("Ivra/test/TC-1/R-1");
    item.startTime = 1765699200;
    return page->createItemIntoSQL(item);
}

void TestUploadFrame::emptyCatalogue()
{
    makePage();
    QCOMPARE(pageUi()->btnWaitUpload->text(), QStringLiteral("等待上传(0)"));
    QCOMPARE(pageUi()->btnUploading->text(), QStringLiteral("正在上传(0)"));
    QCOMPARE(pageUi()->btnFinishUpload->text(), QStringLiteral("上传完成(0)"));
    QVERIFY(!pageUi()->frmNodata->isHidden());
    QVERIFY(shell->red->isHidden());
}

void TestUploadFrame::uploadAnimation()
{
    makePage();
    QMovie *gif = pageUi()->lblUpload->movie();
    QVERIFY(gif);
    QVERIFY(gif->isValid());
    QVERIFY(gif->frameCount() > 1);
    QCOMPARE(gif->state(), QMovie::NotRunning);
    page->playUploadGif(true);
    QCOMPARE(gif->state(), QMovie::Running);
    QTRY_VERIFY(gif->currentFrameNumber() > 0);
    page->playUploadGif(true); // already running: goes on
    QCOMPARE(gif->state(), QMovie::Running);
    page->playUploadGif(false);
    QCOMPARE(gif->state(), QMovie::NotRunning);
    QCOMPARE(gif->currentFrameNumber(), 0);
}

void TestUploadFrame::recordingToWaitingAndDeleted()
{
    makePage();
    fileIn(QStringLiteral("a.mp4"));
    const int id = recordingStarted();
    QVERIFY(id > 0);
    QCOMPARE(column(id, QStringLiteral("catalog")).toInt(), int(Sql::NONE));
    QCOMPARE(page->listWaitingItems.size(), 0);

    VideoUpdateItem done;
    done.fileSizeKB = 1;
    done.duration = 61;
    done.endTime = 1765699261;
    done.md5Sum = QStringLiteral("00112233445566778899aabbccddeeff");
    page->onFinishRecord(id, done);
    QCOMPARE(column(id, QStringLiteral("catalog")).toInt(), int(Sql::WAITCAT));
    QCOMPARE(column(id, QStringLiteral("duration")).toInt(), 61);
    QCOMPARE(page->listWaitingItems.size(), 1);
    QCOMPARE(page->listWaitingItems.first()->getSqlid(), id);
    QCOMPARE(pageUi()->btnWaitUpload->text(), QStringLiteral("等待上传(1)"));
    QVERIFY(pageUi()->frmNodata->isHidden());
    QVERIFY(!shell->red->isHidden());

    page->listWaitingItems.first()->ui->btnDel->click();
    QVERIFY(!rowExists(id));
    QCOMPARE(page->listWaitingItems.size(), 0);
    QVERIFY(shell->red->isHidden());
    QVERIFY(QFile::exists(dir->filePath(QStringLiteral("a.mp4")))); // the video stays on disk
}

void TestUploadFrame::waitingToUploading()
{
    fileIn(QStringLiteral("a.mp4"));
    fileIn(QStringLiteral("b.mp4"));
    Row r;
    describe(r, recording());
    r.path = dir->path();
    r.doneDate = QStringLiteral("2026-01-01 00:00:00");
    r.fileName = QStringLiteral("a.mp4");
    const int a = insertRow(r);
    r.fileName = QStringLiteral("b.mp4");
    const int b = insertRow(r);
    makePage();
    QCOMPARE(page->listWaitingItems.size(), 2);

    // The file is judged on a thread of its own; the row moves once it has been found sound.
    page->listWaitingItems.first()->ui->btnUpload->click();
    QTRY_COMPARE(column(a, QStringLiteral("catalog")).toInt(), int(Sql::UPCAT));
    QCOMPARE(column(a, QStringLiteral("doneDate")).toString(), QString());
    QCOMPARE(page->listWaitingItems.size(), 1);
    QCOMPARE(page->listUploadingItems.size(), 1);
    QCOMPARE(uploadingRow(0)->getSqlid(), a);
    // Entering the list starts the row: with no free slot it queues.
    QCOMPARE(uploadingRow(0)->state, UploadingItem::PENDINGUPLOADING);
    QCOMPARE(uploadingRow(0)->ui->lblSpeed->text(), QStringLiteral("排队等待"));
    QCOMPARE(pageUi()->btnUploading->text(), QStringLiteral("正在上传(1)"));

    // A second row sent while the icon flies gets no icon of its own. (The flight is held here and
    // driven by hand below, so that it lasts while the second file is judged.)
    QPointer<QLabel> icon = page->moveTabGif;
    QVERIFY(icon);
    page->moveTimer->stop();
    page->listWaitingItems.first()->ui->btnUpload->click();
    QTRY_COMPARE(column(b, QStringLiteral("catalog")).toInt(), int(Sql::UPCAT));
    QCOMPARE(page->moveTabGif, icon.data());

    // The icon slides 5 pixels per axis and tick towards the uploading tab, then goes (from where
    // a flight starts: it may have flown a few ticks while the first file was judged).
    icon->move(50, 20);
    page->moveToTab();
    QCOMPARE(icon->pos(), QPoint(55, 15));
    for (int i = 0; i < 200 && page->moveTabGif; ++i)
        page->moveToTab();
    QVERIFY(!page->moveTabGif);
    QVERIFY(!page->moveTimer);
    QTRY_VERIFY(!icon);
}

void TestUploadFrame::missingFileStaysWaiting()
{
    Row r;
    r.path = dir->path();
    r.fileName = QStringLiteral("gone.mp4");
    const int id = insertRow(r);
    makePage();
    WaitingItem *row = page->listWaitingItems.first();
    QCOMPARE(row->ui->lblFileSize->text(), QStringLiteral("文件不存在"));
    QCOMPARE(row->ui->lblDuration->text(), QStringLiteral("NA"));
    row->ui->cbSelect->setChecked(true);
    AutoAnswer answer;
    answer.accept();
    pageUi()->btnWaitUploadAll->click(); // the bulk action ends although the row cannot go
    QCOMPARE(answer.pending(), 0);
    QVERIFY(answer.seenTexts().contains(QStringLiteral("当前路径无法找到视频")));
    QVERIFY(!row->ui->cbSelect->isChecked());
    QCOMPARE(page->listWaitingItems.size(), 1);
    QCOMPARE(column(id, QStringLiteral("catalog")).toInt(), int(Sql::WAITCAT));
    QVERIFY(page->listUploadingItems.isEmpty());
}

void TestUploadFrame::uploadResults_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("catalog");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<bool>("errorShown");

    QTest::newRow("stored and accepted") << 1 << int(Sql::DONECAT) << true << false;
    QTest::newRow("failed") << 0 << int(Sql::UPCAT) << false << true;
    QTest::newRow("paused") << 2 << int(Sql::UPCAT) << false << false;
}

void TestUploadFrame::uploadResults()
{
    QFETCH(int, result);
    QFETCH(int, catalog);
    QFETCH(bool, finished);
    QFETCH(bool, errorShown);

    Row r;
    r.path = dir->path();
    r.catalog = Sql::UPCAT;
    r.sizeKB = 1536;
    const int id = insertRow(r);
    makePage();
    QCOMPARE(page->listUploadingItems.size(), 1);
    UploadingItem *row = uploadingRow(0);
    QVERIFY(row->ui->btnCtrl->isChecked()); // started at once (queued: no slot)

    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    row->state = UploadingItem::IDLE; // as after a transfer: the row reports its result
    emit row->result(result);
    QCoreApplication::processEvents(); // results are handled from the event loop

    QCOMPARE(column(id, QStringLiteral("catalog")).toInt(), catalog);
    QCOMPARE(page->listFinishItems.size(), finished ? 1 : 0);
    QCOMPARE(page->listUploadingItems.size(), finished ? 0 : 1);
    if (finished) {
        const QDateTime done = QDateTime::fromString(column(id, QStringLiteral("doneDate")).toString(),
                                                     QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        QVERIFY(done.isValid());
        QVERIFY(done >= before && done <= QDateTime::currentDateTime());
        FinishItem *f = page->listFinishItems.first();
        QCOMPARE(f->ui->lblFileSize->text(), QStringLiteral("1.50MB"));
        QCOMPARE(f->ui->lblFinishTime->text(), column(id, QStringLiteral("doneDate")).toString());
        QVERIFY(shell->red->isHidden());
        return;
    }
    QCOMPARE(row->ui->lblError->isHidden(), !errorShown);
    QCOMPARE(row->ui->btnRetry->isHidden(), !errorShown);
    QVERIFY(!row->ui->btnCtrl->isChecked());
    QVERIFY(row->ui->btnCtrl->isEnabled());
    if (errorShown) {
        QCOMPARE(row->ui->lblError->text(), QStringLiteral("上传失败"));
        QVERIFY(row->ui->btnRetry->isEnabled());
        // Retrying starts the row again.
        row->ui->btnRetry->click();
        QVERIFY(row->ui->btnCtrl->isChecked());
        QCOMPARE(row->state, UploadingItem::PENDINGUPLOADING);
    }
}

void TestUploadFrame::cancel()
{
    Row r;
    r.path = dir->path();
    r.catalog = Sql::UPCAT;
    r.doneDate = QStringLiteral("x");
    const int id = insertRow(r);
    makePage();
    UploadingItem *row = uploadingRow(0);
    row->ui->cbSelect->setChecked(true);

    AutoAnswer answer;
    answer.accept();
    row->ui->btnCancel->click(); // started: refused
    QVERIFY(answer.seenTexts().contains(QStringLiteral("请先停止上传，再删除上传任务！")));
    QVERIFY(!row->ui->cbSelect->isChecked());
    QCOMPARE(page->listUploadingItems.size(), 1);
    QCOMPARE(column(id, QStringLiteral("catalog")).toInt(), int(Sql::UPCAT));

    row->ui->btnCtrl->click(); // pause
    QCOMPARE(row->state, UploadingItem::IDLE);
    row->ui->btnCancel->click();
    QCOMPARE(column(id, QStringLiteral("catalog")).toInt(), int(Sql::WAITCAT));
    QCOMPARE(column(id, QStringLiteral("doneDate")).toString(), QString());
    QVERIFY(page->listUploadingItems.isEmpty());
    QCOMPARE(page->listWaitingItems.size(), 1);
    QCOMPARE(page->listWaitingItems.first()->getSqlid(), id);
}

void TestUploadFrame::failedWriteKeepsRow_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("waiting to uploading") << "upload";
    QTest::newRow("waiting deleted") << "waitDel";
    QTest::newRow("uploading cancelled") << "cancel";
    QTest::newRow("uploading stored") << "stored";
    QTest::newRow("finished deleted") << "finishDel";
    QTest::newRow("finished cleared") << "clearAll";
}

void TestUploadFrame::failedWriteKeepsRow()
{
    QFETCH(QString, action);
    fileIn(QStringLiteral("rec.mp4"));
    Row r;
    describe(r, recording());
    r.path = dir->path();
    r.catalog = Sql::WAITCAT;
    const int waiting = insertRow(r);
    r.catalog = Sql::UPCAT;
    const int uploading = insertRow(r);
    r.catalog = Sql::DONECAT;
    r.doneDate = daysAgo(1);
    const int finished = insertRow(r);
    makePage();
    uploadingRow(0)->ui->btnCtrl->click(); // paused, so that it may be cancelled
    QVERIFY(failWrites());

    AutoAnswer answer;
    answer.accept();
    if (action == "upload")
        page->listWaitingItems.first()->ui->btnUpload->click();
    else if (action == "waitDel")
        page->listWaitingItems.first()->ui->btnDel->click();
    else if (action == "cancel")
        uploadingRow(0)->ui->btnCancel->click();
    else if (action == "stored") {
        emit uploadingRow(0)->result(1);
        QCoreApplication::processEvents();
    } else if (action == "finishDel")
        page->listFinishItems.first()->ui->btnDel->click();
    else
        pageUi()->btnFinishClearAll->click(); // ends although the row cannot go
    QTRY_COMPARE(answer.pending(), 0); // an upload judges the file first
    // The box shows the driver's text of the failed statement.
    QSqlQuery probe;
    QVERIFY(!probe.exec(QStringLiteral("update upload set catalog=catalog")));
    QVERIFY(!probe.lastError().driverText().isEmpty());
    QVERIFY2(answer.seenTexts().contains(QStringLiteral("Database Error: ") + probe.lastError().driverText()),
             qPrintable(answer.seenTexts().join('|')));

    QCOMPARE(page->listWaitingItems.size(), 1);
    QCOMPARE(page->listUploadingItems.size(), 1);
    QCOMPARE(page->listFinishItems.size(), 1);
    QCOMPARE(column(waiting, QStringLiteral("catalog")).toInt(), int(Sql::WAITCAT));
    QCOMPARE(column(uploading, QStringLiteral("catalog")).toInt(), int(Sql::UPCAT));
    QCOMPARE(column(finished, QStringLiteral("catalog")).toInt(), int(Sql::DONECAT));
}

void TestUploadFrame::acceptedRecordNotPostedTwice()
{
    // The record was accepted but the move to the finished list could not be written: the retry
    // moves the row without posting the record a second time.
    Row r;
    r.path = dir->path();
    r.catalog = Sql::UPCAT;
    r.status = int(Sql::FINISH);
    const int id = insertRow(r);
    limit = 1;
    QVERIFY(failWrites());
    AutoAnswer answer;
    answer.accept(); // status write
    answer.accept(); // move to the finished list
    makePage();
    QTRY_VERIFY(!uploadingRow(0)->ui->btnRetry->isHidden());
    QCOMPARE(answer.pending(), 0);
    QCOMPARE(api->requestCount(), 1);
    QCOMPARE(column(id, QStringLiteral("catalog")).toInt(), int(Sql::UPCAT));

    QSqlQuery q;
    QVERIFY(q.exec(QStringLiteral("drop trigger failu")));
    uploadingRow(0)->ui->btnRetry->click();
    QTRY_COMPARE(page->listFinishItems.size(), 1);
    QVERIFY(page->listUploadingItems.isEmpty());
    QCOMPARE(api->requestCount(), 1);
    QCOMPARE(column(id, QStringLiteral("catalog")).toInt(), int(Sql::DONECAT));
}

void TestUploadFrame::bulkActions()
{
    Row r;
    describe(r, recording());
    r.path = dir->path();
    for (int i = 0; i < 3; ++i) {
        r.fileName = QStringLiteral("w%1.mp4").arg(i);
        fileIn(r.fileName);
        insertRow(r);
    }
    makePage();
    pageUi()->cbWaitSelectAll->click();
    for (WaitingItem *w : page->listWaitingItems)
        QVERIFY(w->ui->cbSelect->isChecked());
    page->listWaitingItems.at(1)->ui->cbSelect->setChecked(false);
    pageUi()->btnWaitUploadAll->click();
    QVERIFY(!pageUi()->cbWaitSelectAll->isChecked());
    // Both checks run at once; each row moves when its own has ended.
    QVERIFY(page->listWaitingItems.at(0)->isBeingChecked());
    QVERIFY(!page->listWaitingItems.at(1)->isBeingChecked());
    QVERIFY(page->listWaitingItems.at(2)->isBeingChecked());
    QTRY_COMPARE(page->listUploadingItems.size(), 2);
    QCOMPARE(page->listWaitingItems.size(), 1);
    QCOMPARE(page->listWaitingItems.first()->ui->lblName->text(), QStringLiteral("w1.mp4"));

    // Pause every selected running row, then send them all back.
    pageUi()->cbUploadSelectAll->click();
    pageUi()->btnUploadingPauseAll->click();
    for (UploadingItem *u : page->listUploadingItems)
        QVERIFY(!u->ui->btnCtrl->isChecked());
    pageUi()->cbUploadSelectAll->click();
    pageUi()->btnUploadingCancelAll->click();
    QVERIFY(page->listUploadingItems.isEmpty());
    QCOMPARE(page->listWaitingItems.size(), 3);

    pageUi()->cbWaitSelectAll->click();
    pageUi()->btnWaitDelAll->click();
    QVERIFY(page->listWaitingItems.isEmpty());
    QSqlQuery q(QStringLiteral("select count(*) from upload"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 0);
}

void TestUploadFrame::purgeOnce()
{
    Row r;
    r.path = dir->path();
    r.catalog = Sql::DONECAT;
    r.doneDate = daysAgo(91);
    const int old = insertRow(r);
    r.doneDate = daysAgo(90);
    const int kept = insertRow(r);
    r.doneDate = QStringLiteral("not a date");
    const int odd = insertRow(r);
    r.doneDate = daysAgo(200);
    const int older = insertRow(r);
    makePage();
    QCOMPARE(page->listFinishItems.size(), 4);

    AutoAnswer answer;
    answer.accept();
    pageUi()->btnFinishUpload->click();
    QCOMPARE(answer.pending(), 0);
    QCOMPARE(answer.seenTexts().count(QStringLiteral("已删除90日前记录")), 1);
    QVERIFY(!rowExists(old));
    QVERIFY(!rowExists(older));
    QVERIFY(rowExists(kept));
    QVERIFY(rowExists(odd));
    QCOMPARE(page->listFinishItems.size(), 2);
    QCOMPARE(pageUi()->btnFinishUpload->text(), QStringLiteral("上传完成(2)"));
    QCOMPARE(pageUi()->stackedWidget->currentIndex(), int(UploadFrame::FINISHUPLOAD));

    // Later openings in this program run purge nothing, also on a new page after a new sign-in.
    r.doneDate = daysAgo(100);
    const int later = insertRow(r);
    pageUi()->btnWaitUpload->click();
    pageUi()->btnFinishUpload->click();
    makePage();
    pageUi()->btnFinishUpload->click();
    QVERIFY(rowExists(later));
    QCOMPARE(answer.answered(), 1);
}

void TestUploadFrame::finishedNewestFirst()
{
    Row r;
    r.path = dir->path();
    r.catalog = Sql::DONECAT;
    for (const int days : {3, 1, 2}) {
        r.doneDate = daysAgo(days);
        r.fileName = QStringLiteral("d%1.mp4").arg(days);
        insertRow(r);
    }
    r.catalog = Sql::UPCAT;
    r.doneDate = QVariant();
    r.fileName = QStringLiteral("new.mp4");
    insertRow(r);
    makePage();
    QStringList names;
    for (FinishItem *f : page->listFinishItems)
        names << f->ui->lblName->text();
    QCOMPARE(names, (QStringList{"d1.mp4", "d2.mp4", "d3.mp4"}));
    QCOMPARE(pageUi()->finishVLayout->indexOf(page->listFinishItems.first()), 0);

    emit uploadingRow(0)->result(1);
    QCoreApplication::processEvents();
    QCOMPARE(page->listFinishItems.first()->ui->lblName->text(), QStringLiteral("new.mp4"));
    QCOMPARE(pageUi()->finishVLayout->indexOf(page->listFinishItems.first()), 0);
}

void TestUploadFrame::damagedFileNeverSent_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("catalog");
    QTest::addColumn<int>("status");
    const int waiting = Sql::WAITCAT, uploading = Sql::UPCAT;
    const int send = Sql::IDLE, stored = Sql::FINISH;
    for (const char *damage : {"cut to 100 bytes", "zeroed", "size changed", "fingerprint changed",
                               "catalogued as lasting 0 s", "not a recording", "cut after listing"}) {
        QTest::newRow(qPrintable(QStringLiteral("waiting, %1").arg(damage))) << damage << waiting << send;
        if (QLatin1String(damage) == QLatin1String("cut after listing"))
            continue;
        QTest::newRow(qPrintable(QStringLiteral("uploading, %1").arg(damage))) << damage << uploading << send;
        QTest::newRow(qPrintable(QStringLiteral("stored, record not posted, %1").arg(damage)))
            << damage << uploading << stored;
    }
}

// A file that is no longer the recording its row describes is shown damaged and refused: nothing
// reaches the store or the exam-centre API, and the row keeps its list.
void TestUploadFrame::damagedFileNeverSent()
{
    QFETCH(QString, damage);
    QFETCH(int, catalog);
    QFETCH(int, status);
    TestObjectStore store;
    QVERIFY(startStore(store));
    limit = 2;
    // The row's storage is the profile the page chooses, so that a stored row only posts.
    OssUpload::oss_info_deinit();
    OssUpload::oss_info_init();
    OssUpload::get_oss_info(store.endpoint());

    const QByteArray good = recording(300000, 'g');
    QVERIFY(good.size() == 300000);
    Row r;
    describe(r, good);
    r.ossBaseUrl = OssUpload::Oss_Path;
    r.path = dir->path();
    r.catalog = catalog;
    r.status = status;
    QByteArray content = good;
    if (damage == "cut to 100 bytes")
        content.truncate(100);
    else if (damage == "zeroed")
        content.fill('\0');
    else if (damage == "size changed")
        content = recording(310000, 'g'); // still plays, but is not the file catalogued
    else if (damage == "fingerprint changed")
        content = recording(300000, 'h');
    else if (damage == "catalogued as lasting 0 s")
        r.duration = 0;
    else if (damage == "not a recording")
        content = QByteArray(300000, 'x');
    fileIn(r.fileName, content);
    if (damage == "cut after listing")
        fileIn(r.fileName, good);
    const int id = insertRow(r);
    // Rows restarted at sign-in: a second one, damaged the same way, is told with the first.
    const bool restarted = catalog != Sql::WAITCAT;
    if (restarted) {
        Row second = r;
        second.fileName = QStringLiteral("second.mp4");
        fileIn(second.fileName, content);
        QVERIFY(insertRow(second) >= 0);
    }

    AutoAnswer answer;
    for (int i = 0; i < 4; ++i)
        answer.accept();
    shell.reset(new Shell(api->baseUrl() + QStringLiteral("/v2/"), store.endpoint()));
    page = new UploadFrame(shell->main);
    page->init(QStringLiteral("TC-1"));
    if (catalog == Sql::WAITCAT) {
        QCOMPARE(page->listWaitingItems.size(), 1);
        WaitingItem *row = page->listWaitingItems.first();
        QTRY_VERIFY(!row->isReading());
        if (damage == "cut after listing") {
            QVERIFY(!row->isDamaged());
            QCOMPARE(row->ui->lblDuration->text(), QStringLiteral("00:00:03"));
            fileIn(r.fileName, good.left(100));
        } else {
            QVERIFY(row->isDamaged());
            QCOMPARE(row->ui->lblDuration->text(), QStringLiteral("文件已损坏"));
        }
        row->ui->cbSelect->setChecked(true);
        pageUi()->btnWaitUploadAll->click();
        QTRY_VERIFY(row->isDamaged());
        QCOMPARE(row->ui->lblDuration->text(), QStringLiteral("文件已损坏"));
        QVERIFY(!row->ui->cbSelect->isChecked());
        QCOMPARE(page->listWaitingItems.size(), 1);
        QVERIFY(page->listUploadingItems.isEmpty());
    } else {
        // Listed again at sign-in and started at once: refused at the start, marked in the row,
        // and no box stands in front of the sign-in: one message comes with the main window.
        QCOMPARE(page->listUploadingItems.size(), 2);
        UploadingItem *row = uploadingRow(0);
        QTRY_COMPARE(row->ui->lblError->text(), QStringLiteral("文件已损坏"));
        QTRY_COMPARE(uploadingRow(1)->ui->lblError->text(), QStringLiteral("文件已损坏"));
        QCoreApplication::processEvents();
        QVERIFY2(answer.seenTexts().isEmpty(), qPrintable(answer.seenTexts().join('|')));
        shell->main->show();
        QTRY_VERIFY(answer.seenTexts().contains(QStringLiteral("文件已损坏，无法上传！")));
        QVERIFY(row->isDamaged());
        QVERIFY(!row->ui->lblError->isHidden());
        QVERIFY(row->ui->btnRetry->isHidden());
        QVERIFY(!row->ui->btnCtrl->isChecked());
        QCOMPARE(row->state, UploadingItem::IDLE);
        QCOMPARE(UploadingItem::uploadingCount, 0);
        QVERIFY(page->listFinishItems.isEmpty());
    }
    QVERIFY2(answer.seenTexts().contains(QStringLiteral("文件已损坏，无法上传！")), qPrintable(answer.seenTexts().join('|')));
    QCOMPARE(answer.pending(), 3); // one refusal, nothing else asked
    QCOMPARE(answer.seenTexts().count(QStringLiteral("文件已损坏，无法上传！")), 1);
    QCOMPARE(column(id, QStringLiteral("catalog")).toInt(), catalog);
    QCOMPARE(store.count(TestStoreRequest::Part), 0);
    QCOMPARE(store.count(TestStoreRequest::Initiate), 0);
    QCOMPARE(api->requestCount(), 0);
}

void TestUploadFrame::interruptedRecordingListed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("damaged");
    QTest::newRow("fragments, the last one cut off") << "fragments" << false;
    QTest::newRow("fragments, cut inside a fragment's header") << "fragment header" << false;
    QTest::newRow("one index at the end, never written") << "no index" << true;
    QTest::newRow("nothing written") << "empty" << true;
    QTest::newRow("fragments, 100 bytes written") << "100 bytes" << true;
    QTest::newRow("fragments, the only one cut off") << "only fragment" << true;
}

void TestUploadFrame::interruptedRecordingListed()
{
    // A recording cut off by a killed program, as it is left on disk.
    QFETCH(QString, kind);
    QFETCH(bool, damaged);
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty() && kind != QLatin1String("empty"))
        QSKIP("ffmpeg is not installed");
    const QString file = dir->filePath(QStringLiteral("cut.mp4"));
    QByteArray content;
    if (kind != QLatin1String("empty")) {
        QStringList args{"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25",
                         "-t", "6", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p"};
        const bool fragments = kind != QLatin1String("no index");
        if (fragments)
            args << "-movflags" << "frag_keyframe+empty_moov";
        QProcess p;
        p.start(ffmpeg, args << dir->filePath(QStringLiteral("whole.mp4")));
        QVERIFY(p.waitForFinished(30000) && p.exitCode() == 0);
        QFile whole(dir->filePath(QStringLiteral("whole.mp4")));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        content = whole.readAll();
        // Fragments: cut in the middle of the fifth second's data, or 20 bytes into the fifth
        // fragment's header (which libavformat refuses whole). One index: the part before it.
        const int moov = content.lastIndexOf("moov") - 4;
        int fifthMoof = -1;
        for (int i = 0; i < 5; ++i)
            fifthMoof = content.indexOf("moof", fifthMoof + 1);
        if (kind == QLatin1String("fragments"))
            content.truncate(content.size() * 3 / 4);
        else if (kind == QLatin1String("fragment header"))
            content.truncate(fifthMoof - 4 + 20);
        else if (kind == QLatin1String("100 bytes"))
            content.truncate(100);
        else if (kind == QLatin1String("only fragment"))
            content.truncate(content.indexOf("moof") + (content.indexOf("moof", content.indexOf("moof") + 1) - content.indexOf("moof")) / 2);
        else
            content.truncate(moov);
    }
    writeFile(file, content);
    Row r = interruptedRow(QStringLiteral("cut.mp4"));
    const int cut = insertRow(r);
    r.centre = QStringLiteral("TC-OTHER");
    const int other = insertRow(r);
    makePage();
    // Finished on a thread of its own: listed once that has ended.
    QTRY_COMPARE_WITH_TIMEOUT(page->listWaitingItems.size(), 1, 20000);

    // Its facts come from the file as it is left (an unfinished last fragment cut off): the bytes
    // an upload would send.
    QFile left(file);
    QVERIFY(left.open(QIODevice::ReadOnly));
    const QByteArray kept = left.readAll();
    if (damaged) {
        QCOMPARE(kept, content); // a file that cannot be finished is left alone
    } else {
        // Only the header's length fields change; the fragments kept are those written.
        const int firstMoof = content.indexOf("moof") - 4;
        QVERIFY(kept.size() < content.size());
        QCOMPARE(kept.mid(firstMoof), content.mid(firstMoof, kept.size() - firstMoof));
    }
    QCOMPARE(column(cut, QStringLiteral("catalog")).toInt(), int(Sql::WAITCAT));
    QCOMPARE(column(cut, QStringLiteral("filesize")).toInt(), int(kept.size() / 1024));
    QCOMPARE(page->listWaitingItems.size(), 1);
    WaitingItem *row = page->listWaitingItems.first();
    QCOMPARE(row->getSqlid(), cut);
    QTRY_VERIFY(!row->isReading());
    QCOMPARE(column(other, QStringLiteral("catalog")).toInt(), int(Sql::NONE));
    if (!damaged) {
        const int duration = column(cut, QStringLiteral("duration")).toInt();
        QVERIFY2(duration >= 3 && duration <= 5, qPrintable(QString::number(duration)));
        QCOMPARE(column(cut, QStringLiteral("md5sum")).toString(),
                 QString::fromLatin1(QCryptographicHash::hash(kept.left(2097152), QCryptographicHash::Md5).toHex()));
        // Its own times: it ends its playing time after its start, whenever the program came back.
        QCOMPARE(column(cut, QStringLiteral("videoEndtime")).toLongLong(), r.start + duration);
        QCOMPARE(row->ui->lblDuration->text(), WaitingItem::durationText(duration));
        QVERIFY(!row->isDamaged());
        return;
    }
    // Unreadable: listed as damaged, and never sent as a recording.
    QCOMPARE(column(cut, QStringLiteral("duration")).toInt(), -1);
    QVERIFY(column(cut, QStringLiteral("md5sum")).toString().isEmpty());
    QCOMPARE(row->ui->lblDuration->text(), QStringLiteral("文件已损坏"));
    row->ui->cbSelect->setChecked(true);
    AutoAnswer answer;
    answer.accept();
    pageUi()->btnWaitUploadAll->click();
    QCOMPARE(answer.pending(), 0);
    QVERIFY(answer.seenTexts().contains(QStringLiteral("文件已损坏，无法上传！")));
    QVERIFY(!row->ui->cbSelect->isChecked());
    QCOMPARE(page->listWaitingItems.size(), 1);
    QVERIFY(page->listUploadingItems.isEmpty());
    QCOMPARE(column(cut, QStringLiteral("catalog")).toInt(), int(Sql::WAITCAT));
    QCOMPARE(api->requestCount(), 0);
}

void TestUploadFrame::recordingStillWrittenStaysInProgress()
{
    // A stopped recording whose muxer still writes it in the background (a slow disk): neither
    // finished nor judged now, its row waits for a later start.
    const QByteArray content = recording(300000, 'g');
    const QString file = fileIn(QStringLiteral("busy.mp4"), content);
    const int id = insertRow(interruptedRow(QStringLiteral("busy.mp4")));
    const std::string written = QFile::encodeName(file).toStdString();
    XRecordNote::Begin(written);
    makePage();
    XRecordNote::End(written);
    QCOMPARE(column(id, QStringLiteral("catalog")).toInt(), int(Sql::NONE));
    QVERIFY(page->listWaitingItems.isEmpty());
    QFile kept(file);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), content);
}

void TestUploadFrame::queueUnderLimit()
{
    // Transfers whose store never answers run until they are paused.
    TestHttpServer store;
    store.setHandler([](const TestHttpRequest &) {
        TestHttpResponse a;
        a.hang = true;
        return a;
    });
    QVERIFY(store.start());
    dir->write(QStringLiteral("IvraServer.ini"),
               QStringLiteral("[General]\nOssEndPoint0=%1\nOssBucket0=bucket\nOssAccessKeyId=id\nOssAccessKeySecret=secret\n")
                   .arg(store.baseUrl())
                   .toUtf8());
    limit = 2;
    Row r;
    r.path = dir->path();
    r.catalog = Sql::UPCAT;
    for (int i = 0; i < 4; ++i) {
        r.fileName = QStringLiteral("q%1.mp4").arg(i);
        const QByteArray content = recording(300000, char('a' + i));
        fileIn(r.fileName, content);
        describe(r, content);
        insertRow(r);
    }
    shell.reset(new Shell(api->baseUrl() + QStringLiteral("/v2/"), store.baseUrl()));
    page = new UploadFrame(shell->main);
    page->init(QStringLiteral("TC-1"));
    QCOMPARE(page->listUploadingItems.size(), 4);

    QList<int> states;
    for (UploadingItem *u : page->listUploadingItems)
        states << u->state;
    QCOMPARE(states, (QList<int>{UploadingItem::UPLOAD, UploadingItem::UPLOAD, UploadingItem::PENDINGUPLOADING,
                                 UploadingItem::PENDINGUPLOADING}));
    QCOMPARE(UploadingItem::uploadingCount, 2);
    QCOMPARE(uploadingRow(3)->ui->lblSpeed->text(), QStringLiteral("排队等待"));

    // Pausing a running row frees its slot when its result arrives: the top-most queued row starts.
    uploadingRow(1)->ui->btnCtrl->click();
    QTRY_COMPARE(uploadingRow(2)->state, UploadingItem::UPLOAD);
    QVERIFY(uploadingRow(1)->ui->btnCtrl->isEnabled());
    QCOMPARE(uploadingRow(3)->state, UploadingItem::PENDINGUPLOADING);
    QCOMPARE(UploadingItem::uploadingCount, 2);

    shell.reset(); // rows stop their transfers and give their slots back
    QCOMPARE(UploadingItem::uploadingCount, 0);
}

void TestUploadFrame::restoredRowResumes()
{
    // A transfer cut off (here by a failing part) leaves its checkpoint; the next sign-in lists the
    // row again, shows the confirmed share and sends only the parts that are missing.
    TestObjectStore store;
    QVERIFY(startStore(store));
    const QByteArray content = recording(1000000, char(7));
    fileIn(QStringLiteral("rec.mp4"), content);
    Row r;
    describe(r, content);
    r.path = dir->path();
    r.catalog = Sql::UPCAT;
    const int id = insertRow(r);
    limit = 2;
    store.failPart(3, 500);

    auto open = [&] {
        shell.reset(new Shell(api->baseUrl() + QStringLiteral("/v2/"), store.endpoint()));
        page = new UploadFrame(shell->main);
        page->init(QStringLiteral("TC-1"));
    };
    open();
    QCOMPARE(page->listUploadingItems.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!uploadingRow(0)->ui->lblError->isHidden(), 20000);
    QVERIFY(QFile::exists(dir->filePath(QStringLiteral("rec.mp4.ucp"))));
    QCOMPARE(column(id, QStringLiteral("catalog")).toInt(), int(Sql::UPCAT));
    shell.reset();

    store.clearLog();
    open();
    QCOMPARE(page->listUploadingItems.size(), 1);
    QCOMPARE(uploadingRow(0)->ui->progressBar->value(), 40); // 2 of 5 parts confirmed
    QTRY_COMPARE_WITH_TIMEOUT(page->listFinishItems.size(), 1, 20000);
    QCOMPARE(store.partsSent(), (QList<int>{3, 4, 5}));
    QCOMPARE(store.object(QStringLiteral("bucket"), QStringLiteral("Ivra/test/TC-1/R-1/obj.mp4")).toHex(),
             content.toHex());
    QCOMPARE(column(id, QStringLiteral("catalog")).toInt(), int(Sql::DONECAT));
    QCOMPARE(api->requestCount(), 1);
}

void TestUploadFrame::nestedResultsDuringPosts()
{
    // Rows whose objects are already stored only post their records; each post waits for its
    // answer in an event loop where the results of the other rows arrive and move rows.
    api->setHandler([](const TestHttpRequest &) { return accepted(150); });
    limit = 1;
    Row r;
    r.path = dir->path();
    r.catalog = Sql::UPCAT;
    r.status = int(Sql::FINISH);
    QList<int> ids;
    for (int i = 0; i < 4; ++i) {
        r.fileName = QStringLiteral("n%1.mp4").arg(i);
        ids << insertRow(r);
    }
    makePage();
    QTRY_COMPARE_WITH_TIMEOUT(page->listFinishItems.size(), 4, 10000);
    QVERIFY(page->listUploadingItems.isEmpty());
    QCOMPARE(api->requestCount(), 4);
    for (int id : ids)
        QCOMPARE(column(id, QStringLiteral("catalog")).toInt(), int(Sql::DONECAT));
}

// A row entering the uploading list fails a catalogue statement and shows the error; another row's
// result that arrives while the box is open is handled at once: the list's lock is not held.
void TestUploadFrame::resultsDuringRowError()
{
    fileIn(QStringLiteral("a.mp4"));
    fileIn(QStringLiteral("b.mp4"));
    OssUpload::Oss_Path = QStringLiteral("https://chosen.quorvex.invalid/");
    Row r;
    describe(r, recording());
    r.path = dir->path();
    r.fileName = QStringLiteral("a.mp4");
    r.catalog = Sql::UPCAT;
    r.ossBaseUrl = OssUpload::Oss_Path;
    const int a = insertRow(r);
    r.fileName = QStringLiteral("b.mp4");
    r.catalog = Sql::WAITCAT;
    r.ossBaseUrl = QStringLiteral("https://earlier.quorvex.invalid/"); // the row's profile changed
    const int b = insertRow(r);
    makePage();
    QCOMPARE(page->listUploadingItems.size(), 1);
    UploadingItem *rowA = uploadingRow(0);
    QSqlQuery q;
    QVERIFY(q.exec(QStringLiteral(
        "create trigger full before update of ossBaseUrl on upload begin select raise(abort, 'disk full'); end")));

    AutoAnswer answer;
    bool lockHeld = true;
    answer.next([&](QWidget *box) {
        lockHeld = !page->mutexUpload.tryLock();
        if (!lockHeld) {
            page->mutexUpload.unlock();
            emit rowA->result(1);
            QCoreApplication::processEvents();
        }
        static_cast<QDialog *>(box)->accept();
    });
    page->listWaitingItems.first()->ui->btnUpload->click();
    QTRY_COMPARE(answer.pending(), 0);
    QVERIFY(!lockHeld);
    QVERIFY(!q.exec(QStringLiteral("update upload set ossBaseUrl='x'")));
    QCOMPARE(answer.seenTexts().filter(QStringLiteral("Database Error: ")),
             QStringList(QStringLiteral("Database Error: ") + q.lastError().driverText()));

    QCOMPARE(page->listFinishItems.size(), 1);
    QCOMPARE(page->listFinishItems.first()->getSqlid(), a);
    QCOMPARE(page->listUploadingItems.size(), 1);
    QCOMPARE(uploadingRow(0)->getSqlid(), b);
    QVERIFY(page->listWaitingItems.isEmpty());
    QCOMPARE(column(a, QStringLiteral("catalog")).toInt(), int(Sql::DONECAT));
    QCOMPARE(column(b, QStringLiteral("catalog")).toInt(), int(Sql::UPCAT));
    QCOMPARE(pageUi()->btnUploading->text(), QStringLiteral("正在上传(1)"));
    QCOMPARE(pageUi()->btnFinishUpload->text(), QStringLiteral("上传完成(1)"));
}

// A catalogue that cannot be opened: one message, and the page is set up all the same (storage
// profile chosen, the import's answers handled).
void TestUploadFrame::initAfterFailedCatalogue()
{
    closeCatalogue();
    QVERIFY(QFile::remove(dir->filePath(QStringLiteral("ivraupload.db"))));
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("ivraupload.db")));
    QVERIFY(dir->write(QStringLiteral("IvraServer.ini"),
                       "[General]\nOssEndPoint0=http://oss.quorvex.invalid\nOssBucket0=bkt\n"));
    OssUpload::oss_info_deinit();
    shell.reset(new Shell(api->baseUrl() + QStringLiteral("/v2/"), QStringLiteral("http://oss.quorvex.invalid")));
    page = new UploadFrame(shell->main);
    IvraRESTClient *client = shell->account->getIvraClient();
    page->setIvraRestClinet(client);
    AutoAnswer answer;
    answer.accept();
    page->init(QStringLiteral("TC-1"));
    QCOMPARE(answer.pending(), 0);
    QCOMPARE(answer.seenTexts().filter(QStringLiteral("Database Error: ")).size(), 1);
    QCOMPARE(OssUpload::Oss_Path, QStringLiteral("http://bkt.oss.quorvex.invalid/"));
    QCOMPARE(pageUi()->btnWaitUpload->text(), QStringLiteral("等待上传(0)"));

    QSignalSpy imported(page.data(), &UploadFrame::sigImported);
    answer.accept();
    emit client->getAllprojectBatchResult(1);
    QCOMPARE(imported.size(), 1);
    QCOMPARE(answer.pending(), 0);
    OssUpload::oss_info_deinit();
}

// A double click on a waiting row's upload button, made with the mouse: the second click comes
// while the file of the first is judged (held up here until it has been made). The row refuses it
// (its buttons are disabled, and a row being checked starts nothing): one check, and when it has
// ended only that row has moved. The row below, which then lies under the pointer, stays.
void TestUploadFrame::secondClickStartsNothing()
{
    Row r;
    describe(r, recording());
    r.path = dir->path();
    QList<int> ids;
    for (int i = 0; i < 3; ++i) {
        r.fileName = QStringLiteral("w%1.mp4").arg(i);
        fileIn(r.fileName);
        ids << insertRow(r);
    }
    makePage();
    shell->main->show();
    QVERIFY(QTest::qWaitForWindowExposed(shell->main));
    QCOMPARE(page->listWaitingItems.size(), 3);
    for (WaitingItem *w : page->listWaitingItems)
        QTRY_VERIFY(!w->isReading());

    struct Hold
    {
        QSemaphore release;
        QAtomicInt judged;
    };
    auto hold = std::make_shared<Hold>();
    page->judgeWaiting = [hold](const QString &url, const RecordCheck::Known &known) {
        if (hold->judged.fetchAndAddOrdered(1) == 0)
            hold->release.tryAcquire(1, 30000);
        return RecordCheck::judge(url, known);
    };
    QWindow *window = shell->main->windowHandle();
    QVERIFY(window);
    QPushButton *button = page->listWaitingItems.first()->ui->btnUpload;
    const QPoint at = button->mapTo(shell->main, button->rect().center());
    QCOMPARE(shell->main->childAt(at), button);

    // The second click, then the end of the hold, come from the event loop (a wait that held the
    // window's input back would be running inside the first click then).
    bool secondMade = false;
    QTimer::singleShot(0, this, [&] {
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
        secondMade = true;
        hold->release.release();
    });
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
    QTRY_VERIFY(secondMade);
    QTRY_COMPARE(page->listUploadingItems.size(), 1);
    QCOMPARE(uploadingRow(0)->getSqlid(), ids.at(0));
    QCOMPARE(page->listWaitingItems.size(), 2);
    // The next row has moved up under the pointer, and no click is waiting for it.
    QTRY_COMPARE(shell->main->childAt(at), static_cast<QWidget *>(page->listWaitingItems.first()->ui->btnUpload));
    QCoreApplication::processEvents();
    for (WaitingItem *w : page->listWaitingItems) {
        QVERIFY(!w->isBeingChecked());
        QVERIFY(w->ui->btnUpload->isEnabled());
    }
    QCOMPARE(hold->judged.loadAcquire(), 1);
    QCOMPARE(page->listUploadingItems.size(), 1);
    QCOMPARE(column(ids.at(1), QStringLiteral("catalog")).toInt(), int(Sql::WAITCAT));
    QCOMPARE(column(ids.at(2), QStringLiteral("catalog")).toInt(), int(Sql::WAITCAT));
}

void TestUploadFrame::finishedRecordShownAtOnce_data()
{
    QTest::addColumn<bool>("zeroed");
    QTest::newRow("the recording as read") << false;
    QTest::newRow("zeroed since it was read") << true;
}

// A recording just stopped (or imported) comes with the facts just read from its file: its row
// shows them at once instead of reading the file first. The file is still judged against its row.
void TestUploadFrame::finishedRecordShownAtOnce()
{
    QFETCH(bool, zeroed);
    makePage();
    const QByteArray content = recording(300000, 'f');
    fileIn(QStringLiteral("a.mp4"), zeroed ? QByteArray(content.size(), '\0') : content);
    const int id = recordingStarted();
    QVERIFY(id > 0);
    Row facts;
    describe(facts, content);
    VideoUpdateItem done;
    done.fileSizeKB = int(facts.sizeKB);
    done.duration = 3;
    done.endTime = 1765699203;
    done.md5Sum = facts.md5;
    page->onFinishRecord(id, done);
    QCOMPARE(page->listWaitingItems.size(), 1);
    WaitingItem *row = page->listWaitingItems.first();
    QCOMPARE(row->ui->lblDuration->text(), QStringLiteral("00:00:03"));
    QVERIFY(!row->isReading());
    QCOMPARE(row->ui->lblFileSize->text(), QStringLiteral("292KB"));
    if (zeroed)
        QTRY_COMPARE(row->ui->lblDuration->text(), QStringLiteral("文件已损坏"));
    QCOMPARE(row->isDamaged(), zeroed);
}

void TestUploadFrame::damagedRowToldEachClick_data()
{
    QTest::addColumn<int>("catalog");
    QTest::addColumn<bool>("soundAgain");
    QTest::newRow("waiting row") << int(Sql::WAITCAT) << false;
    QTest::newRow("uploading row restarted at sign-in") << int(Sql::UPCAT) << false;
    QTest::newRow("waiting row, its file sound again") << int(Sql::WAITCAT) << true;
    QTest::newRow("uploading row restarted at sign-in, its file sound again") << int(Sql::UPCAT) << true;
}

// A row known damaged (found at its listing, or at its quiet restart at sign-in): every start the
// operator asks for is refused with the message, each time, from what the row knows, without
// reading the file again: a file that reads as the recording again (put back after it was found
// damaged) is refused all the same.
void TestUploadFrame::damagedRowToldEachClick()
{
    QFETCH(int, catalog);
    QFETCH(bool, soundAgain);
    limit = 2;
    Row r;
    describe(r, recording(300000, 'g'));
    r.path = dir->path();
    r.catalog = catalog;
    fileIn(r.fileName, QByteArray(300000, '\0')); // the size catalogued, no recording
    const int id = insertRow(r);
    AutoAnswer answer;
    for (int i = 0; i < 3; ++i)
        answer.accept();
    makePage();
    QAbstractButton *start = nullptr;
    if (catalog == Sql::WAITCAT) {
        WaitingItem *row = page->listWaitingItems.first();
        QTRY_VERIFY(row->isDamaged());
        start = row->ui->btnUpload;
    } else {
        UploadingItem *row = uploadingRow(0);
        QTRY_VERIFY(row->isDamaged());
        QTRY_COMPARE(row->ui->lblError->text(), QStringLiteral("文件已损坏"));
        start = row->ui->btnCtrl;
    }
    QCOMPARE(answer.answered(), 0); // nothing told before the operator acts (no main window shown)
    if (soundAgain)
        fileIn(r.fileName, recording(300000, 'g'));
    const QString told = QStringLiteral("文件已损坏，无法上传！");
    start->click();
    QTRY_COMPARE(answer.seenTexts().count(told), 1);
    QCOMPARE(start->isChecked(), false);
    QVERIFY(start->isEnabled());
    start->click();
    QTRY_COMPARE(answer.seenTexts().count(told), 2);
    QCOMPARE(answer.answered(), 2);
    QCOMPARE(column(id, QStringLiteral("catalog")).toInt(), catalog);
    QCOMPARE(UploadingItem::uploadingCount, 0);
    if (catalog == Sql::UPCAT) {
        QCOMPARE(uploadingRow(0)->state, UploadingItem::IDLE);
        QVERIFY(uploadingRow(0)->ui->btnRetry->isHidden());
        QCOMPARE(uploadingRow(0)->ui->lblError->text(), QStringLiteral("文件已损坏"));
    }
}

void TestUploadFrame::interruptedRecordingFinishedMeanwhile_data()
{
    QTest::addColumn<bool>("programEnds");
    QTest::newRow("finished while the page is open") << false;
    QTest::newRow("the program ends first") << true;
}

// An interrupted recording is finished on a thread of its own: the page opens (and answers) at
// once and lists the row when its finishing has ended. A finishing that the program's end stops
// leaves the file and its row as they were, for the next start.
void TestUploadFrame::interruptedRecordingFinishedMeanwhile()
{
    QFETCH(bool, programEnds);
    const QByteArray content = killedRecording();
    QVERIFY(!content.isEmpty());
    const QString file = fileIn(QStringLiteral("cut.mp4"), content);
    const int id = insertRow(interruptedRow(QStringLiteral("cut.mp4")));
    if (programEnds)
        QVERIFY(RecordCheck::stopReads(10000));
    makePage();
    QVERIFY(page->listWaitingItems.isEmpty());
    QCOMPARE(column(id, QStringLiteral("catalog")).toInt(), int(Sql::NONE));

    if (!programEnds) {
        QTRY_COMPARE_WITH_TIMEOUT(page->listWaitingItems.size(), 1, 20000);
        QCOMPARE(page->listWaitingItems.first()->getSqlid(), id);
        QCOMPARE(column(id, QStringLiteral("catalog")).toInt(), int(Sql::WAITCAT));
        QVERIFY(QFileInfo(file).size() < content.size());
        QCOMPARE(pageUi()->btnWaitUpload->text(), QStringLiteral("等待上传(1)"));
        return;
    }
    QVERIFY(RecordCheck::stopReads(20000)); // the finishing has returned
    QCoreApplication::processEvents();
    QVERIFY(page->listWaitingItems.isEmpty());
    QCOMPARE(column(id, QStringLiteral("catalog")).toInt(), int(Sql::NONE));
    QFile kept(file);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), content);
}

void TestUploadFrame::stoppedCheckShowsNothing_data()
{
    QTest::addColumn<bool>("whileJudged");
    QTest::newRow("the program ends before the click") << false;
    QTest::newRow("the program ends while the file is judged") << true;
}

// The program's end gives up the judgement of a waiting row's file: what it read is no verdict.
// Nothing is shown (no message, the row is not marked damaged) and the row stays where it is.
void TestUploadFrame::stoppedCheckShowsNothing()
{
    QFETCH(bool, whileJudged);
    const int id = waitingRecording();
    limit = 2;
    makePage();
    WaitingItem *row = page->listWaitingItems.first();
    QTRY_VERIFY(!row->isReading());
    QVERIFY(!row->isDamaged());
    auto hold = std::make_shared<QSemaphore>();
    page->judgeWaiting = [hold](const QString &url, const RecordCheck::Known &known) {
        hold->tryAcquire(1, 30000);
        return RecordCheck::judge(url, known);
    };
    if (!whileJudged) {
        QVERIFY(RecordCheck::stopReads(10000));
        hold->release();
    }
    AutoAnswer answer;
    answer.accept();
    row->ui->btnUpload->click();
    if (whileJudged) {
        QVERIFY(row->isBeingChecked());
        QVERIFY(!RecordCheck::stopReads(0)); // the judgement is under way
        hold->release();
    }
    QTRY_VERIFY(!row->isBeingChecked());
    QCoreApplication::processEvents();
    QCOMPARE(answer.pending(), 1);
    QVERIFY(!row->isDamaged());
    QCOMPARE(row->ui->lblDuration->text(), QStringLiteral("00:00:03"));
    QCOMPARE(page->listWaitingItems.size(), 1);
    QVERIFY(page->listUploadingItems.isEmpty());
    QCOMPARE(column(id, QStringLiteral("catalog")).toInt(), int(Sql::WAITCAT));
}

void TestUploadFrame::burstActsOnItsFirstRow_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<int>("gap");      // milliseconds from one press to the next
    QTest::addColumn<QString>("check"); // of a waiting row's file before its upload: when it ends
    // The row leaves at the first click; the row below moves up under the pointer.
    QTest::newRow("waiting, delete, double click") << "waiting" << "btnDel" << 2 << 150 << "";
    QTest::newRow("waiting, delete, triple click") << "waiting" << "btnDel" << 3 << 150 << "";
    QTest::newRow("waiting, delete, slow triple click") << "waiting" << "btnDel" << 3 << 350 << "";
    QTest::newRow("finished, delete, double click") << "finished" << "btnDel" << 2 << 150 << "";
    QTest::newRow("finished, delete, slow triple click") << "finished" << "btnDel" << 3 << 350 << "";
    QTest::newRow("uploading, cancel of a paused row, double click") << "uploading" << "btnCancel" << 2 << 150 << "";
    QTest::newRow("uploading, cancel of a paused row, triple click") << "uploading" << "btnCancel" << 3 << 350 << "";
    // The row leaves once its file has been judged: between the second and third click, or after.
    QTest::newRow("waiting, upload, check ends within the burst") << "waiting" << "btnUpload" << 3 << 150 << "fast";
    QTest::newRow("waiting, upload, check ends after the burst") << "waiting" << "btnUpload" << 3 << 150 << "slow";
    // The row stays: its button acts once.
    QTest::newRow("waiting, play, triple click") << "waiting" << "btnPlay" << 3 << 150 << "";
    QTest::newRow("uploading, start or pause, double click") << "uploading" << "btnCtrl" << 2 << 150 << "";
}

// A burst of pointer clicks (a double or triple click, made at one point) on a button of the top
// row of a two-row list acts on that row only, once: the row below, which moves up under the
// pointer when the first row leaves, takes none of its clicks.
void TestUploadFrame::burstActsOnItsFirstRow()
{
    QFETCH(QString, list);
    QFETCH(QString, button);
    QFETCH(int, clicks);
    QFETCH(int, gap);
    QFETCH(QString, check);
    Row r;
    describe(r, recording());
    r.path = dir->path();
    r.catalog = list == "waiting" ? Sql::WAITCAT : list == "uploading" ? Sql::UPCAT : Sql::DONECAT;
    QList<int> ids;
    for (int i = 0; i < 2; ++i) {
        r.fileName = QStringLiteral("r%1.mp4").arg(i);
        fileIn(r.fileName);
        r.doneDate = list == "finished" ? QVariant(daysAgo(2 - i)) : QVariant(); // r1 the newest, on top
        ids << insertRow(r);
    }
    UploadFrame::firstFinishUploadPagFlag = false;
    makePage();
    QWidget *first = nullptr;
    QAbstractButton *tab = nullptr;
    if (list == "waiting") {
        for (WaitingItem *w : page->listWaitingItems)
            QTRY_VERIFY(!w->isReading());
        first = page->listWaitingItems.first();
        tab = pageUi()->btnWaitUpload;
    } else if (list == "uploading") {
        // Both queued (no free slot); paused, so that they may be cancelled.
        if (button == "btnCancel") {
            for (UploadingItem *u : page->listUploadingItems)
                u->ui->btnCtrl->click();
        }
        first = uploadingRow(0);
        tab = pageUi()->btnUploading;
    } else {
        first = page->listFinishItems.first();
        tab = pageUi()->btnFinishUpload;
    }
    const int a = ids.at(list == "finished" ? 1 : 0); // the top row
    const int b = ids.at(list == "finished" ? 0 : 1);
    showPage(tab);
    QAbstractButton *target = first->findChild<QAbstractButton *>(button);
    QVERIFY(target);
    const QPoint at = pointAt(target);
    if (QTest::currentTestFailed())
        return;

    struct Hold
    {
        QSemaphore release;
        QAtomicInt judged;
    };
    auto hold = std::make_shared<Hold>();
    page->judgeWaiting = [hold](const QString &url, const RecordCheck::Known &known) {
        if (hold->judged.fetchAndAddOrdered(1) == 0) // the first file only
            hold->release.tryAcquire(1, 30000);
        return RecordCheck::judge(url, known);
    };
    QList<QUrl> played;
    WaitingItem::setOpener([&played](const QUrl &url) {
        played << url;
        return true;
    });
    // The row below, once the top one has left, under the pointer (where the clicks go).
    auto top = [&] {
        return list == "waiting"     ? static_cast<QWidget *>(page->listWaitingItems.value(0))
               : list == "uploading" ? static_cast<QWidget *>(page->listUploadingItems.value(0))
                                     : static_cast<QWidget *>(page->listFinishItems.value(0));
    };
    auto belowMovedUp = [&] {
        QTRY_VERIFY(top() && top() != first);
        QTRY_COMPARE(shell->main->childAt(at), static_cast<QWidget *>(top()->findChild<QAbstractButton *>(button)));
    };
    const bool leavesAtOnce = button == "btnDel" || button == "btnCancel";
    {
        Mouse mouse(shell->main->windowHandle(), at, &now);
        for (int i = 0; i < clicks; ++i) {
            if (i == 2 && check == "fast") {
                now = 2 * gap - 50;
                hold->release.release();
                belowMovedUp();
            }
            if (i == 1 && leavesAtOnce)
                belowMovedUp();
            if (QTest::currentTestFailed())
                return;
            mouse.click(i * gap);
        }
    }
    if (check == "slow") {
        now = clicks * gap + 300;
        hold->release.release();
    }
    if (!check.isEmpty())
        QTRY_COMPARE(column(a, QStringLiteral("catalog")).toInt(), int(Sql::UPCAT));
    QCoreApplication::processEvents();
    WaitingItem::setOpener({});

    if (button == "btnDel") {
        QVERIFY(!rowExists(a));
        QVERIFY(rowExists(b));
        if (list == "waiting")
            QCOMPARE(idsOf(page->listWaitingItems), QList<int>{b});
        else
            QCOMPARE(idsOf(page->listFinishItems), QList<int>{b});
    } else if (button == "btnCancel") {
        QCOMPARE(column(a, QStringLiteral("catalog")).toInt(), int(Sql::WAITCAT));
        QCOMPARE(column(b, QStringLiteral("catalog")).toInt(), int(Sql::UPCAT));
        QCOMPARE(idsOf(page->listUploadingItems), QList<int>{b});
        QCOMPARE(idsOf(page->listWaitingItems), QList<int>{a});
    } else if (button == "btnUpload") {
        QCOMPARE(hold->judged.loadAcquire(), 1);
        QCOMPARE(column(b, QStringLiteral("catalog")).toInt(), int(Sql::WAITCAT));
        QCOMPARE(idsOf(page->listWaitingItems), QList<int>{b});
        QVERIFY(!page->listWaitingItems.first()->isBeingChecked());
        QCOMPARE(idsOf(page->listUploadingItems), QList<int>{a});
    } else if (button == "btnPlay") {
        QCOMPARE(played, QList<QUrl>{QUrl::fromLocalFile(dir->filePath(QStringLiteral("r0.mp4")))});
    } else {
        // Started at entry (queued); the double click paused it once, and started nothing again.
        QVERIFY(!uploadingRow(0)->ui->btnCtrl->isChecked());
        QCOMPARE(uploadingRow(0)->state, UploadingItem::IDLE);
        QVERIFY(uploadingRow(1)->ui->btnCtrl->isChecked());
        QCOMPARE(uploadingRow(1)->state, UploadingItem::PENDINGUPLOADING);
    }
    if (button != "btnUpload")
        QCOMPARE(hold->judged.loadAcquire(), 0);
}

void TestUploadFrame::clickRightAfterRowsMoved_data()
{
    QTest::addColumn<QString>("move");
    QTest::newRow("an uploading row finished") << "finished";
    QTest::newRow("a finished row put in above") << "put in above";
    QTest::newRow("a waiting row sent once its file was judged") << "judged";
    QTest::newRow("a waiting row deleted with the selected ones") << "deleted";
}

// The rows of a list move under the pointer without a click (a transfer or a check ends): a click
// made right after it, within the double-click interval, was aimed at what lay there before, and
// is dropped. A click made later acts on the row under the pointer.
void TestUploadFrame::clickRightAfterRowsMoved()
{
    QFETCH(QString, move);
    Row r;
    describe(r, recording());
    r.path = dir->path();
    r.catalog = move == "judged" || move == "deleted" ? Sql::WAITCAT : Sql::UPCAT;
    QList<int> ids;
    for (int i = 0; i < 2; ++i) {
        r.fileName = QStringLiteral("r%1.mp4").arg(i);
        fileIn(r.fileName);
        if (move == "put in above" && i == 1) {
            r.catalog = Sql::DONECAT;
            r.doneDate = daysAgo(1);
        }
        ids << insertRow(r);
    }
    UploadFrame::firstFinishUploadPagFlag = false;
    makePage();
    auto hold = std::make_shared<QSemaphore>();
    auto judged = std::make_shared<QAtomicInt>();
    page->judgeWaiting = [hold, judged](const QString &url, const RecordCheck::Known &known) {
        if (judged->fetchAndAddOrdered(1) == 0)
            hold->tryAcquire(1, 30000);
        return RecordCheck::judge(url, known);
    };
    // The button the clicks go to, in the top row (as it is after the move), and whether it acted.
    std::function<QAbstractButton *()> button;
    std::function<bool()> acted;
    if (move == "finished") {
        button = [this] { return uploadingRow(0)->ui->btnCtrl; };
        acted = [this] { return !uploadingRow(0)->ui->btnCtrl->isChecked(); }; // paused
        showPage(pageUi()->btnUploading);
    } else if (move == "put in above") {
        button = [this] { return page->listFinishItems.first()->ui->btnDel; };
        acted = [&] { return !rowExists(ids.at(0)); }; // the row that finished, now on top
        showPage(pageUi()->btnFinishUpload);
    } else if (move == "deleted") {
        button = [this] { return page->listWaitingItems.first()->ui->btnDel; };
        acted = [&] { return !rowExists(ids.at(1)); };
        showPage(pageUi()->btnWaitUpload);
    } else {
        for (WaitingItem *w : page->listWaitingItems)
            QTRY_VERIFY(!w->isReading());
        button = [this] { return page->listWaitingItems.first()->ui->btnUpload; };
        // The second row's file is being judged for its upload (or has been, and it went).
        acted = [this] { return page->listWaitingItems.isEmpty() || page->listWaitingItems.first()->isBeingChecked(); };
        showPage(pageUi()->btnWaitUpload);
    }
    const QPoint at = pointAt(button());
    if (QTest::currentTestFailed())
        return;
    const int interval = QApplication::doubleClickInterval();
    now = 1000;
    if (move == "judged") {
        {
            Mouse mouse(shell->main->windowHandle(), at, &now);
            mouse.click(0);
        }
        QVERIFY(page->listWaitingItems.first()->isBeingChecked());
        now = 5000;
        hold->release();
        QTRY_COMPARE(column(ids.at(0), QStringLiteral("catalog")).toInt(), int(Sql::UPCAT));
    } else if (move == "deleted") {
        page->listWaitingItems.first()->ui->cbSelect->setChecked(true);
        pageUi()->btnWaitDelAll->click();
        QVERIFY(!rowExists(ids.at(0)));
    } else {
        // Its transfer has ended and its record was accepted.
        UploadingItem *done = uploadingRow(0);
        done->state = UploadingItem::IDLE;
        emit done->result(1);
        QTRY_VERIFY(!page->listUploadingItems.contains(done));
    }
    const qint64 moved = now;
    QTRY_COMPARE(shell->main->childAt(at), static_cast<QWidget *>(button()));
    {
        Mouse mouse(shell->main->windowHandle(), at, &now);
        mouse.click(int(moved) + interval / 2);
    }
    QCoreApplication::processEvents();
    QVERIFY(!acted());
    if (move == "judged")
        QCOMPARE(column(ids.at(1), QStringLiteral("catalog")).toInt(), int(Sql::WAITCAT));
    {
        Mouse mouse(shell->main->windowHandle(), at, &now);
        mouse.click(int(moved) + 2 * interval + 100);
    }
    QTRY_VERIFY(acted());
    if (move == "judged")
        QTRY_COMPARE(column(ids.at(1), QStringLiteral("catalog")).toInt(), int(Sql::UPCAT));
}

void TestUploadFrame::damagedMessageWaitsForExitQuestion_data()
{
    QTest::addColumn<bool>("leave");
    QTest::newRow("no") << false;
    QTest::newRow("yes") << true;
}

// The close is asked while a waiting row's file is judged before its upload, and the verdict
// "damaged" comes while the question is on screen: the row is marked at once, but its message does
// not cover the question. Answered "no", the message follows; "yes" drops it and the window closes.
void TestUploadFrame::damagedMessageWaitsForExitQuestion()
{
    QFETCH(bool, leave);
    const int id = waitingRecording();
    makePage();
    const bool quitOnLastClosed = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    struct Restore {
        bool value;
        ~Restore() { QApplication::setQuitOnLastWindowClosed(value); }
    } restore { quitOnLastClosed };
    shell->main->show();
    QVERIFY(QTest::qWaitForWindowExposed(shell->main));
    WaitingItem *row = page->listWaitingItems.first();
    QTRY_VERIFY(!row->isReading());
    auto hold = std::make_shared<QSemaphore>();
    page->judgeWaiting = [hold](const QString &, const RecordCheck::Known &) {
        hold->tryAcquire(1, 30000);
        return RecordCheck::Verdict::Damaged;
    };
    const QString told = QStringLiteral("文件已损坏，无法上传！");
    AutoAnswer answer;
    bool verdictUnderQuestion = false;
    bool markedAtOnce = false;
    answer.next([&](QWidget *w) {
        auto *question = qobject_cast<ConfirmMesg *>(w);
        QVERIFY(question);
        hold->release();
        verdictUnderQuestion = QTest::qWaitFor([row] { return !row->isBeingChecked(); }, 30000) && question->isVisible();
        markedAtOnce = row->isDamaged();
        (leave ? question->btnConfirm : question->btnCancel)->click();
    });
    // Every message box: whether the question was still on screen.
    QStringList messages;
    bool messageOverQuestion = false;
    QTimer boxWatch;
    connect(&boxWatch, &QTimer::timeout, [&] {
        auto *box = qobject_cast<ErrorMesg *>(QApplication::activeModalWidget());
        if (!box || box->property("seen").toBool())
            return;
        box->setProperty("seen", true);
        messages << box->lblTipInfo->text();
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *question = qobject_cast<ConfirmMesg *>(top);
            messageOverQuestion = messageOverQuestion || (question && question->isVisible());
        }
        QMetaObject::invokeMethod(box, "accept", Qt::QueuedConnection);
    });
    boxWatch.start(10);
    row->ui->btnUpload->click();
    QVERIFY(row->isBeingChecked());
    QTimer::singleShot(0, shell->main, &BaseWindow::closeBtnClicked);
    QTRY_COMPARE(answer.answered(), 1);
    QVERIFY2(verdictUnderQuestion, "the verdict did not come while the question was on screen");
    QVERIFY(markedAtOnce);
    QVERIFY2(!messageOverQuestion, "the message opened over the question");
    if (leave) {
        QTRY_VERIFY(!shell->main->isVisible());
        QCoreApplication::processEvents(); // what was handed on for later would run now
        QCoreApplication::processEvents();
        QVERIFY(messages.isEmpty());
    } else {
        QTRY_COMPARE(messages, QStringList{told});
        QVERIFY(shell->main->isVisible());
    }
    QVERIFY(!messageOverQuestion);
    QCOMPARE(page->listWaitingItems.size(), 1);
    QVERIFY(page->listUploadingItems.isEmpty());
    QCOMPARE(column(id, QStringLiteral("catalog")).toInt(), int(Sql::WAITCAT));
}

QUORVEX_TEST_MAIN(TestUploadFrame)
#include "tst_uploadframe.moc"
