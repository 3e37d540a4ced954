// One upload row: what it shows for each catalogue status, the storage-profile change, the speed
// figure, the transfer slot, and the "Video/Save" post once the object is stored (against the test
// HTTP(S) server playing the exam-centre API): accepted, refused, unknown answers, a catalogue
// row too incomplete to post, and the checks of the file before the transfer and before the post
// (damage found, checks given up at the program's end).

#include "autoanswer.h"
#include "childprocess.h"
#include "httprequestworker.h"
#include "ossupload.h"
#include "recordcheck.h"
#include "resource_init.h"
#include "testhttpserver.h"
#include "teststore.h"
#include "ui_uploadingitem.h"
#include "XRecordFile.h"
#include "uploadingitem.h"
#include "uploadtestutil.h"

#include <QCryptographicHash>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

using namespace UploadTest;

namespace {

TestHttpResponse answer(const QByteArray &body)
{
    TestHttpResponse a;
    a.body = body;
    a.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
    return a;
}

// Profile 0 of "IvraServer.ini" is the test store, and it is the chosen profile.
void useStore(TempWorkDir &dir, TestObjectStore &store)
{
    dir.write(QStringLiteral("IvraServer.ini"),
              "[General]\nOssEndPoint0=" + store.endpoint().toUtf8()
                  + "\nOssBucket0=bucket\nOssAccessKeyId=KEYID\nOssAccessKeySecret=SECRET\n");
    OssUpload::oss_info_deinit();
    OssUpload::oss_info_init();
    OssUpload::get_oss_info(store.endpoint());
}

QString field(const TestHttpRequest &r, const QString &name)
{
    return QUrlQuery(QString::fromUtf8(r.body)).queryItemValue(name, QUrl::FullyDecoded);
}

// A finished recording of the recorder's layout at 6 Mbit/s (more than 4 MiB for 10 s), made by the
// ffmpeg program and finished as a stopped recording is.
bool makeLargeRecording(const QString &path, int seconds)
{
    const ChildResult made = runProgram("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25",
                                                   "-t", QString::number(seconds), "-c:v", "libx264", "-preset", "ultrafast",
                                                   "-b:v", "6M", "-g", "25", "-movflags",
                                                   "frag_keyframe+empty_moov+default_base_moof", path},
                                        QString(), {}, 120000);
    return made.exitCode == 0 && XRecordFile::FinishRecordingFile(path.toStdString()).ok;
}

} // namespace

// A start as the operator clicks it: the row judges its file on a thread of its own first.
void start(UploadingItem *row)
{
    row->ui->btnCtrl->click();
    QTRY_VERIFY_WITH_TIMEOUT(!row->isChecking(), 20000);
}

class TestUploadingItem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void shownByStatus_data();
    void shownByStatus();
    void profileChange_data();
    void profileChange();
    void speed();
    void transferredAndPosted();
    void storedRowPostsRecord();
    void refusedPostKeepsFinish();
    void unknownAnswerIsAFailure();
    void incompleteRowIsNotPosted();
    void queueAndSlot();
    void lengthNotHeldIsNeverSent();
    void changedDuringTransferIsNotPosted();
    void zeroedWhileSentIsNotPosted();
    void stoppedCheckShowsNothing_data();
    void stoppedCheckShowsNothing();

private:
    UploadingItem *makeRow(int id, Sql::Status status);
    // "rec.mp4" holding `content`, catalogued as an uploading row of the chosen storage; its id.
    int uploadingRow(const QByteArray &content);

    std::unique_ptr<TempWorkDir> dir;
    std::unique_ptr<TestHttpServer> api;
    QList<QByteArray> answers;
    std::unique_ptr<QWidget> top;
    int limit = 2;
    qint64 elapsed = 0;
};

void TestUploadingItem::initTestCase()
{
    initQuorvexResources();
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    UploadingItem::setMaximUploadSource([this] { return limit; });
}

void TestUploadingItem::init()
{
    dir.reset(new TempWorkDir);
    QVERIFY(openCatalogue());
    api.reset(new TestHttpServer(true));
    answers.clear();
    api->setHandler([this](const TestHttpRequest &) {
        return answer(answers.isEmpty() ? QByteArray("{\"Success\":1}") : answers.takeFirst());
    });
    QVERIFY(api->start());
    QVERIFY(HttpRequestWorker::setExtraCaFile(api->caFile()));
    top.reset(new QWidget);
    limit = 2;
    OssUpload::Oss_Path = QStringLiteral("https://bucket.oss.quorvex.invalid/");
}

void TestUploadingItem::cleanup()
{
    RecordCheck::detail::resumeReads(); // after a test of the program's end
    top.reset();
    QCOMPARE(UploadingItem::uploadingCount, 0);
    api.reset();
    HttpRequestWorker::setExtraCaFile(QString());
    closeCatalogue();
    dir.reset();
}

int TestUploadingItem::uploadingRow(const QByteArray &content)
{
    if (!dir->write(QStringLiteral("rec.mp4"), content))
        return -1;
    Row r;
    r.path = dir->path();
    r.catalog = Sql::UPCAT;
    r.ossBaseUrl = OssUpload::Oss_Path;
    describe(r, content);
    return insertRow(r);
}

UploadingItem *TestUploadingItem::makeRow(int id, Sql::Status status)
{
    auto *row = new UploadingItem(id, QStringLiteral("rec.mp4"), dir->path(), QStringLiteral("obj.mp4"), 0, status,
                                  QStringLiteral("KEY"), QStringLiteral("TOKEN"), api->baseUrl() + QStringLiteral("/v2/"),
                                  top.get(), QStringLiteral("Ivra/test/TC-1/R-1"));
    row->elapsedMs = [this] { return elapsed; };
    return row;
}

void TestUploadingItem::shownByStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("bar");
    QTest::addColumn<bool>("error");
    QTest::newRow("never started") << -1 << 0 << false;
    QTest::newRow("idle") << int(Sql::IDLE) << 0 << false;
    QTest::newRow("stored") << int(Sql::FINISH) << 100 << false;
    QTest::newRow("failed") << int(Sql::ERR) << 0 << true;
}

void TestUploadingItem::shownByStatus()
{
    QFETCH(int, status);
    QFETCH(int, bar);
    QFETCH(bool, error);
    Row r;
    r.path = dir->path();
    r.catalog = Sql::UPCAT;
    r.ossBaseUrl = OssUpload::Oss_Path;
    if (status >= 0)
        r.status = status;
    const int id = insertRow(r);
    UploadingItem *row = makeRow(id, Sql::Status(status < 0 ? 0 : status));
    QCOMPARE(row->size(), QSize(1022, 35));
    QCOMPARE(row->ui->lblName->text(), QStringLiteral("rec.mp4"));
    QCOMPARE(row->ui->lblFileSize->text(), QStringLiteral("文件不存在"));
    QCOMPARE(row->ui->progressBar->maximum(), 101);
    QCOMPARE(row->ui->progressBar->value(), bar);
    QCOMPARE(row->ui->lblError->isHidden(), !error);
    if (error)
        QCOMPARE(row->ui->lblError->text(), QStringLiteral("上传失败"));
    QVERIFY(!row->ui->btnCtrl->isChecked());
    QVERIFY(row->ui->btnRetry->isHidden());
    QCOMPARE(row->state, UploadingItem::IDLE);
}

void TestUploadingItem::profileChange_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("changed");
    const QString a = QStringLiteral("https://bucket.oss-a.quorvex.invalid/");
    const QString b = QStringLiteral("https://bucket.oss-b.quorvex.invalid/");
    QTest::newRow("same profile") << a << a << false;
    QTest::newRow("other profile") << a << b << true;
    QTest::newRow("no base URL stored") << QString() << b << true;
    QTest::newRow("no profile chosen") << a << QString() << false;
}

void TestUploadingItem::profileChange()
{
    QFETCH(QString, stored);
    QFETCH(QString, chosen);
    QFETCH(bool, changed);
    OssUpload::Oss_Path = chosen;
    QVERIFY(dir->write(QStringLiteral("rec.mp4.ucp"), "checkpoint"));
    Row r;
    r.path = dir->path();
    r.catalog = Sql::UPCAT;
    r.status = int(Sql::FINISH);
    r.ossBaseUrl = stored;
    const int id = insertRow(r);
    UploadingItem *row = makeRow(id, Sql::FINISH);

    QCOMPARE(dir->exists(QStringLiteral("rec.mp4.ucp")), !changed);
    QCOMPARE(column(id, QStringLiteral("ossBaseUrl")).toString(), changed ? chosen : stored);
    QCOMPARE(column(id, QStringLiteral("status")).toInt(), int(changed ? Sql::IDLE : Sql::FINISH));
    // A changed profile means the object must be sent again, from its first byte.
    QCOMPARE(row->ui->progressBar->value(), changed ? 0 : 100);
}

void TestUploadingItem::speed()
{
    Row r;
    r.path = dir->path();
    const int id = insertRow(r);
    UploadingItem *row = makeRow(id, Sql::IDLE);

    row->onRecProgress(3, 500000); // first report after a start: the next tick measures from here
    elapsed = 1000;
    row->updateSpeed();
    QCOMPARE(row->ui->lblSpeed->text(), QStringLiteral("0KB/S"));
    row->onRecProgress(10, 1500000);
    row->updateSpeed();
    QCOMPARE(row->ui->lblSpeed->text(), QStringLiteral("1000KB/S"));
    QCOMPARE(row->ui->progressBar->value(), 10);
    row->onRecProgress(11, 1600000);
    elapsed = 0;
    row->updateSpeed();
    QCOMPARE(row->ui->lblSpeed->text(), QStringLiteral("0KB/S"));
    elapsed = 300;
    row->onRecProgress(12, 1700000);
    row->updateSpeed();
    QCOMPARE(row->ui->lblSpeed->text(), QStringLiteral("333KB/S")); // bytes per ms, truncated

    row->state = UploadingItem::PENDINGUPLOADING;
    row->ui->lblSpeed->setText(QStringLiteral("排队等待"));
    row->updateSpeed();
    QCOMPARE(row->ui->lblSpeed->text(), QStringLiteral("排队等待"));
}

void TestUploadingItem::storedRowPostsRecord()
{
    Row r;
    r.path = dir->path();
    r.catalog = Sql::UPCAT;
    r.status = int(Sql::FINISH);
    r.ossBaseUrl = OssUpload::Oss_Path;
    r.sizeKB = 2048;
    r.duration = 3600;
    const int id = insertRow(r);
    UploadingItem *row = makeRow(id, Sql::FINISH);
    QSignalSpy result(row, &UploadingItem::result);
    start(row);
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.at(0).at(0).toInt(), 1);
    QCOMPARE(UploadingItem::uploadingCount, 0);
    QCOMPARE(row->state, UploadingItem::IDLE);

    QCOMPARE(api->requestCount(), 1);
    const TestHttpRequest req = api->requests().first();
    QCOMPARE(req.path, QStringLiteral("/v2/Video/Save"));
    QCOMPARE(field(req, "VideoFileName"), QStringLiteral("obj.mp4"));
    QCOMPARE(field(req, "VideoFilePath"), QStringLiteral("Ivra/test/TC-1/R-1"));
    QCOMPARE(field(req, "VideoBaseURL"), OssUpload::Oss_Path);
    QCOMPARE(field(req, "VideoFileSizeKB"), QStringLiteral("2048"));
    QCOMPARE(field(req, "VideoDuration"), QStringLiteral("3600"));
    QCOMPARE(field(req, "VideoStartTime"), QStringLiteral("1765699200"));
    QCOMPARE(field(req, "ProjectBatchGUID"), QStringLiteral("P-1"));
    QCOMPARE(field(req, "TestScheduleGUID"), QStringLiteral("S-1"));
    QCOMPARE(field(req, "CRC64"), QStringLiteral("0123456789abcdef0123456789abcdef"));
    QCOMPARE(field(req, "VideoType"), QStringLiteral("1"));
    QCOMPARE(field(req, "token"), QStringLiteral("TOKEN"));
    QCOMPARE(column(id, QStringLiteral("status")).toInt(), int(Sql::FINISH));
}

void TestUploadingItem::refusedPostKeepsFinish()
{
    Row r;
    r.path = dir->path();
    r.catalog = Sql::UPCAT;
    r.status = int(Sql::FINISH);
    r.ossBaseUrl = OssUpload::Oss_Path;
    const int id = insertRow(r);
    UploadingItem *row = makeRow(id, Sql::FINISH);
    QSignalSpy result(row, &UploadingItem::result);
    answers << "{\"Success\":0}";
    AutoAnswer box;
    box.accept();
    start(row);
    QCOMPARE(box.pending(), 0);
    QVERIFY(box.seenTexts().contains(QStringLiteral("服务器发生错误，请重试或关闭程序后再试。")));
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.at(0).at(0).toInt(), 0);
    QCOMPARE(column(id, QStringLiteral("status")).toInt(), int(Sql::FINISH));

    // A retry posts again, without a transfer.
    row->ui->btnCtrl->setChecked(false);
    start(row);
    QCOMPARE(result.count(), 2);
    QCOMPARE(result.at(1).at(0).toInt(), 1);
    QCOMPARE(api->requestCount(), 2);
}

void TestUploadingItem::unknownAnswerIsAFailure()
{
    Row r;
    r.path = dir->path();
    const int id = insertRow(r);
    UploadingItem *row = makeRow(id, Sql::IDLE);
    QSignalSpy result(row, &UploadingItem::result);
    AutoAnswer box;
    box.accept();
    row->handleRESTResult(7);
    QVERIFY(box.seenTexts().contains(QStringLiteral("未知错误..")));
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.at(0).at(0).toInt(), 0);
}

void TestUploadingItem::incompleteRowIsNotPosted()
{
    Row r;
    r.path = dir->path();
    r.catalog = Sql::UPCAT;
    r.status = int(Sql::FINISH);
    r.ossBaseUrl = OssUpload::Oss_Path;
    r.ossName.clear();
    const int id = insertRow(r);
    UploadingItem *row = makeRow(id, Sql::FINISH);
    QSignalSpy result(row, &UploadingItem::result);
    start(row);
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.at(0).at(0).toInt(), 0);
    QCOMPARE(api->requestCount(), 0);

    // The same once the row is gone from the catalogue.
    QSqlQuery q;
    q.prepare(QStringLiteral("delete from upload where id=?"));
    q.addBindValue(id);
    QVERIFY(q.exec());
    row->ui->btnCtrl->setChecked(false);
    start(row);
    QCOMPARE(result.count(), 2);
    QCOMPARE(result.at(1).at(0).toInt(), 0);
    QCOMPARE(api->requestCount(), 0);
}

void TestUploadingItem::transferredAndPosted()
{
    TestObjectStore store;
    store.setCredentials("KEYID", "SECRET");
    QVERIFY(store.start());
    useStore(*dir, store);
    const QByteArray content = recording(700000, char(7));
    const int id = uploadingRow(content);
    UploadingItem *row = makeRow(id, Sql::IDLE);
    QCOMPARE(row->ui->lblFileSize->text(), QStringLiteral("683KB"));
    QSignalSpy result(row, &UploadingItem::result);
    row->ui->btnCtrl->click();
    QCOMPARE(row->state, UploadingItem::UPLOAD);
    QTRY_COMPARE_WITH_TIMEOUT(result.count(), 1, 20000);
    QCOMPARE(result.at(0).at(0).toInt(), 1);

    QCOMPARE(store.object(QStringLiteral("bucket"), QStringLiteral("Ivra/test/TC-1/R-1/obj.mp4")).toHex(),
             content.toHex());
    QCOMPARE(column(id, QStringLiteral("status")).toInt(), int(Sql::FINISH));
    QCOMPARE(row->ui->progressBar->value(), 100);
    QCOMPARE(UploadingItem::uploadingCount, 0);
    QCOMPARE(api->requestCount(), 1);
    QCOMPARE(field(api->requests().first(), "VideoBaseURL"), OssUpload::Oss_Path);
}

void TestUploadingItem::queueAndSlot()
{
    // Parts are answered slowly, so that transfers run until they are paused.
    TestObjectStore store;
    store.setCredentials("KEYID", "SECRET");
    store.setPartDelay(400);
    QVERIFY(store.start());
    useStore(*dir, store);
    const QByteArray content = recording(2000000, 'x');
    QVERIFY(dir->write(QStringLiteral("rec.mp4"), content));
    limit = 1;
    Row r;
    describe(r, content);
    r.path = dir->path();
    r.ossBaseUrl = OssUpload::Oss_Path;
    UploadingItem *first = makeRow(insertRow(r), Sql::IDLE);
    UploadingItem *second = makeRow(insertRow(r), Sql::IDLE);
    start(first);
    QCOMPARE(first->state, UploadingItem::UPLOAD);
    QCOMPARE(UploadingItem::uploadingCount, 1);
    QVERIFY(first->ui->btnCtrl->isEnabled());
    start(second);
    QCOMPARE(second->state, UploadingItem::PENDINGUPLOADING);
    QCOMPARE(second->ui->lblSpeed->text(), QStringLiteral("排队等待"));

    // A queued row simply leaves the queue.
    second->ui->btnCtrl->click();
    QCOMPARE(second->state, UploadingItem::IDLE);
    QCOMPARE(UploadingItem::uploadingCount, 1);

    // Pausing waits for the transfer thread; the slot is free once its result(2) has arrived.
    QTRY_VERIFY(store.count(TestStoreRequest::Part) >= 1);
    QSignalSpy result(first, &UploadingItem::result);
    first->ui->btnCtrl->click();
    QCOMPARE(first->state, UploadingItem::IDLE);
    QVERIFY(!first->ui->btnCtrl->isEnabled());
    QTRY_COMPARE(result.count(), 1);
    QCOMPARE(result.at(0).at(0).toInt(), 2);
    QCOMPARE(UploadingItem::uploadingCount, 0);

    // A row destroyed while its transfer runs gives its slot back.
    start(second);
    QCOMPARE(second->state, UploadingItem::UPLOAD);
    QCOMPARE(UploadingItem::uploadingCount, 1);
    delete second;
    QCOMPARE(UploadingItem::uploadingCount, 0);
}

// A finished recording of more than 4 MiB whose second half turned to zeros, size kept (what a
// power cut leaves of blocks never written back): its size and the fingerprint of its first 2 MiB
// are still those catalogued, but its fragments no longer hold the length its header states. It
// is refused before anything goes to the store or the server.
void TestUploadingItem::lengthNotHeldIsNeverSent()
{
    TestObjectStore store;
    store.setCredentials("KEYID", "SECRET");
    QVERIFY(store.start());
    useStore(*dir, store);
    const QString path = dir->filePath(QStringLiteral("rec.mp4"));
    QVERIFY(makeLargeRecording(path, 20));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    const qint64 size = f.size();
    QVERIFY2(size > 4 * 2097152, qPrintable(QString::number(size)));
    Row r;
    r.path = dir->path();
    r.catalog = Sql::UPCAT;
    r.ossBaseUrl = OssUpload::Oss_Path;
    r.duration = 20;
    f.seek(0);
    describe(r, f.read(size));
    QVERIFY(f.seek(size / 2));
    QCOMPARE(f.write(QByteArray(size - size / 2, '\0')), size - size / 2);
    f.close();
    const int id = insertRow(r);
    UploadingItem *row = makeRow(id, Sql::IDLE);
    QSignalSpy result(row, &UploadingItem::result);
    AutoAnswer box;
    box.accept();
    start(row);
    QTRY_COMPARE(result.count(), 1);
    QCOMPARE(result.at(0).at(0).toInt(), 0);
    QCOMPARE(box.pending(), 0);
    QVERIFY(box.seenTexts().contains(QStringLiteral("文件已损坏，无法上传！")));
    QVERIFY(row->isDamaged());
    QCOMPARE(row->ui->lblError->text(), QStringLiteral("文件已损坏"));
    QCOMPARE(UploadingItem::uploadingCount, 0);
    QCOMPARE(store.count(TestStoreRequest::Initiate), 0);
    QCOMPARE(store.count(TestStoreRequest::Part), 0);
    QCOMPARE(api->requestCount(), 0);
}

// The file changes while it is sent: the check before the record post refuses it, so the server
// is never told of a recording that is not the one catalogued.
void TestUploadingItem::changedDuringTransferIsNotPosted()
{
    TestObjectStore store;
    store.setCredentials("KEYID", "SECRET");
    store.setPartDelay(300);
    QVERIFY(store.start());
    useStore(*dir, store);
    const QByteArray content = recording(700000, char(9));
    const int id = uploadingRow(content);
    UploadingItem *row = makeRow(id, Sql::IDLE);
    QSignalSpy result(row, &UploadingItem::result);
    AutoAnswer box;
    box.accept();
    row->ui->btnCtrl->click();
    QTRY_VERIFY_WITH_TIMEOUT(store.count(TestStoreRequest::Part) >= 1, 20000);
    {
        // Same size, another first byte: no longer the recording catalogued.
        QFile f(dir->filePath(QStringLiteral("rec.mp4")));
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(content.size() - 1));
        QCOMPARE(f.write("\x55", 1), qint64(1));
        QVERIFY(f.seek(2000));
        QCOMPARE(f.write("\x55", 1), qint64(1));
    }
    QTRY_COMPARE_WITH_TIMEOUT(result.count(), 1, 20000);
    QCOMPARE(result.at(0).at(0).toInt(), 0);
    QVERIFY(box.seenTexts().contains(QStringLiteral("文件已损坏，无法上传！")));
    QCOMPARE(api->requestCount(), 0); // no Video/Save
}

// A recording of the recorder's layout (more than 4 MiB) whose second half turns to zeros, size
// kept, once its first part has reached the store: the check before the record post walks the
// file as deeply as the one before the transfer, so the server is never told of it.
void TestUploadingItem::zeroedWhileSentIsNotPosted()
{
    TestObjectStore store;
    store.setCredentials("KEYID", "SECRET");
    QVERIFY(store.start());
    useStore(*dir, store);
    const QString path = dir->filePath(QStringLiteral("rec.mp4"));
    QVERIFY(makeLargeRecording(path, 10));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray content = f.readAll();
    f.close();
    const qint64 size = content.size();
    QVERIFY2(size > 2 * 2097152, qPrintable(QString::number(size)));
    Row r;
    r.path = dir->path();
    r.catalog = Sql::UPCAT;
    r.ossBaseUrl = OssUpload::Oss_Path;
    r.duration = 10;
    describe(r, content);
    const int id = insertRow(r);
    UploadingItem *row = makeRow(id, Sql::IDLE);
    auto zeroed = std::make_shared<std::atomic<bool>>(false);
    // On the transfer's thread, before it reads on: the zeros are what it sends from here on.
    connect(row->ossUpload, &OssUpload::progress, row,
            [zeroed, path, size](int, qlonglong) {
                if (zeroed->exchange(true))
                    return;
                QFile file(path);
                if (file.open(QIODevice::ReadWrite) && file.seek(size / 2))
                    file.write(QByteArray(int(size - size / 2), '\0'));
            },
            Qt::DirectConnection);
    QSignalSpy result(row, &UploadingItem::result);
    AutoAnswer box;
    box.accept();
    row->ui->btnCtrl->click();
    QTRY_COMPARE_WITH_TIMEOUT(result.count(), 1, 30000);
    QVERIFY(zeroed->load());
    QCOMPARE(store.count(TestStoreRequest::Complete), 1); // the object went whole
    QCOMPARE(result.at(0).at(0).toInt(), 0);
    QVERIFY(row->isDamaged());
    QCOMPARE(row->ui->lblError->text(), QStringLiteral("文件已损坏"));
    QVERIFY(box.seenTexts().contains(QStringLiteral("文件已损坏，无法上传！")));
    QCOMPARE(api->requestCount(), 0); // no Video/Save
    QCOMPARE(UploadingItem::uploadingCount, 0);
}

void TestUploadingItem::stoppedCheckShowsNothing_data()
{
    QTest::addColumn<bool>("beforeTransfer");
    QTest::newRow("the program ends before the start") << true;
    QTest::newRow("the program ends while the file is sent") << false;
}

// The program's end gives up the checks of the row's file (before the transfer, before the record
// post): what they read is no verdict. Nothing is shown (no message, the row is not marked
// damaged), nothing is sent or posted, and the transfer slot is free.
void TestUploadingItem::stoppedCheckShowsNothing()
{
    QFETCH(bool, beforeTransfer);
    TestObjectStore store;
    store.setCredentials("KEYID", "SECRET");
    QVERIFY(store.start());
    useStore(*dir, store);
    const int id = uploadingRow(recording(700000, char(5)));
    UploadingItem *row = makeRow(id, Sql::IDLE);
    if (beforeTransfer)
        QVERIFY(RecordCheck::stopReads(10000));
    else
        connect(row->ossUpload, &OssUpload::progress, row, [] { RecordCheck::stopReads(0); }, Qt::DirectConnection);
    QSignalSpy result(row, &UploadingItem::result);
    AutoAnswer box;
    box.accept();
    row->ui->btnCtrl->click();
    if (!beforeTransfer)
        QTRY_COMPARE_WITH_TIMEOUT(column(id, QStringLiteral("status")).toInt(), int(Sql::FINISH), 20000);
    QTRY_VERIFY(!row->isChecking());
    QCoreApplication::processEvents();
    QCOMPARE(result.count(), 0);
    QCOMPARE(box.pending(), 1);
    QVERIFY(!row->isDamaged());
    QVERIFY(row->ui->lblError->isHidden());
    QCOMPARE(store.count(TestStoreRequest::Initiate), beforeTransfer ? 0 : 1);
    QCOMPARE(api->requestCount(), 0);
    QCOMPARE(UploadingItem::uploadingCount, 0);
}

QUORVEX_TEST_MAIN(TestUploadingItem)
#include "tst_uploadingitem.moc"
