// Import of a recording made elsewhere: the upload page's file choice and project answer, the
// dialog's choices (against the exam-centre API played by a local HTTP server), the rename to the
// catalogue's name, the fingerprint and the catalogue row; and the imports that must not rename:
// already catalogued, being recorded, a choice missing, a name that cannot be made, a file that is
// not there.
#include "XController.h"
#include "XRecordFile.h"
#include "basewindow.h"
#include "autoanswer.h"
#include "childprocess.h"
#include "combobox.h"
#include "errormesg.h"
#include "importframe.h"
#include "ivrarestclient.h"
#include "ossupload.h"
#include "resource_init.h"
#include "settingframe.h"
#include "testhttpserver.h"
#include "ui_importframe.h"
#include "uploadframe.h"
#include "mp4boxes.h"
#include "uploadtestutil.h"

#include <QCryptographicHash>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTimer>
#include <QMutex>
#include <QNetworkProxy>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

using namespace UploadTest;

namespace {

struct Api {
    QMutex lock;
    QByteArray projectName = "期末 考试";
    TestHttpResponse answer(const TestHttpRequest &r)
    {
        QMutexLocker locker(&lock);
        TestHttpResponse a;
        a.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
        if (r.path.endsWith("TestCenter/Login")) {
            a.body = "{\"Success\":1,\"Data\":{\"TestCenter\":[{\"guid\":\"C1\",\"testCenterName\":\"第一 考点\"}],"
                     "\"ProjectBatches\":[],\"VisualAngles\":[{\"value\":\"1\",\"name\":\"前\"},{\"value\":\"2\",\"name\":\"后\"}],"
                     "\"Token\":{\"tokenKey\":\"T\",\"tokenSecret\":\"K\"},\"Setting\":{}}}";
        } else if (r.path.endsWith("GetProjectBatch")) {
            a.body = "{\"Success\":1,\"Data\":{\"ProjectBatches\":[{\"guid\":\"P1\",\"name\":\"" + projectName + "\"}]}}";
        } else if (r.path.endsWith("GetTestRoom2")) {
            a.body = "{\"Success\":1,\"Data\":{\"Rooms\":[{\"uid\":\"R1\",\"n\":\"3\",\"a\":\"Hall\"}],"
                     "\"Schedules\":[{\"uid\":\"S1\",\"n\":\"2024-05-06 09:00-11:00\",\"id\":\"K1\",\"r\":[0]}],\"Project\":{}}}";
        } else {
            a.status = 404;
        }
        return a;
    }
};

// Answers every error box (the summary of the choices is one too) and, once the choices were
// confirmed and the dialog is ready again, cancels the import dialog when asked to.
class BoxAnswerer : public QObject
{
public:
    explicit BoxAnswerer(bool cancelDialog) : cancel(cancelDialog)
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            QWidget *w = QApplication::activeModalWidget();
            if (!w || !w->isVisible() || w->property("answered").toBool())
                return;
            if (auto *box = qobject_cast<ErrorMesg *>(w)) {
                box->setProperty("answered", true);
                texts << box->lblTipInfo->text();
                titles << box->lblTitle->text();
                // Readable: the text (without its closing blank lines) fits its label, which ends
                // above the button.
                const QLabel *tip = box->lblTipInfo;
                const QRect needed = tip->fontMetrics().boundingRect(
                    QRect(0, 0, tip->width(), 100000), int(tip->alignment()) | Qt::TextWordWrap,
                    tip->text().trimmed());
                readable << (needed.height() <= tip->height() && needed.width() <= tip->width()
                             && tip->geometry().bottom() < box->btnConfirm->geometry().top());
                QMetaObject::invokeMethod(box, "accept", Qt::QueuedConnection);
            } else if (auto *d = qobject_cast<ImportFrame *>(w)) {
                if (cancel && d->property("confirmed").toBool() && d->btnCancel->isEnabled()) {
                    d->setProperty("answered", true);
                    QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
                }
            }
        });
        timer.start(10);
    }
    QStringList texts;
    QStringList titles;
    QList<bool> readable;

private:
    bool cancel;
    QTimer timer;
};

QString md5Of(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(QCryptographicHash::hash(f.read(2097152), QCryptographicHash::Md5).toHex());
}

} // namespace

class TestImport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void importsAndCatalogues();
    void killedRecordingFinishedFirst();
    void refused_data();
    void refused();
    void names_data();
    void names();
    void angleCarriesOver();
    void refusedAtChoice_data();
    void refusedAtChoice();
    void cancelledImportChangesNothing();
    void fileGrowingAtConfirmIsNotCut();
    void quitWhileReadingOpensNoDialog();

private:
    void makePage();
    // The dialog's choices: project, session, room (unless left out) and the second angle; then confirm.
    void queueChoices(AutoAnswer &answer, bool chooseRoom);

    std::unique_ptr<TempWorkDir> dir;
    std::shared_ptr<Api> api;
    std::unique_ptr<TestHttpServer> srv;
    std::unique_ptr<Shell> shell;
    UploadFrame *page = nullptr;
    QString video;
    QByteArray videoBytes;
};

void TestImport::initTestCase()
{
    initQuorvexResources();
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QTemporaryDir tmp;
    const QString file = tmp.filePath("v.mp4");
    ChildResult r = runProgram("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "1",
                                          "-c:v", "libx264", "-pix_fmt", "yuv420p", file},
                               QString(), {}, 60000);
    QCOMPARE(r.exitCode, 0);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    videoBytes = f.readAll();
}

void TestImport::init()
{
    dir.reset(new TempWorkDir);
    QVERIFY(openCatalogue());
    api = std::make_shared<Api>();
    srv.reset(new TestHttpServer(false));
    std::shared_ptr<Api> a = api;
    srv->setHandler([a](const TestHttpRequest &r) { return a->answer(r); });
    QVERIFY(srv->start());
    QVERIFY(dir->mkdir("video"));
    video = dir->filePath("video/offline.mp4");
    QVERIFY(writeSettledFile(video, videoBytes));
    OssUpload::Oss_Path = QStringLiteral("http://127.0.0.1:9/bucket/");
    ImportFrame::setFileChooser([this](const QString &) { return video; });
}

void TestImport::cleanup()
{
    ImportFrame::setFileChooser({});
    ImportFrame::setSpaceProbe({});
    XController::Get(0)->Close();
    shell.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    srv.reset();
    closeCatalogue();
    dir.reset();
}

void TestImport::makePage()
{
    shell.reset(new Shell(srv->baseUrl() + "/v2/", "http://127.0.0.1:9"));
    auto *settings = new SettingFrame(shell->main);
    settings->setObjectName("frmSetting");
    page = new UploadFrame(shell->main);
    page->setObjectName("frmUpload");
    IvraRESTClient *client = shell->account->getIvraClient();
    page->setIvraRestClinet(client);
    QVERIFY(client->postLogin("tenant", "C0001", "123456"));
    QCOMPARE(client->getLoginResult(), 1);
    page->init("C1");
}

void TestImport::queueChoices(AutoAnswer &answer, bool chooseRoom)
{
    answer.next([chooseRoom](QWidget *w) {
        auto *d = qobject_cast<ImportFrame *>(w);
        QVERIFY(d);
        d->ui->comboProjectName->setCurrentIndex(0); // asks for the rooms and sessions (blocking)
        d->ui->comboTestSession->setCurrentIndex(0);
        if (chooseRoom)
            d->ui->comboTestPlace->setCurrentIndex(0);
        d->ui->comboDirection->setCurrentIndex(1);
        d->btnConfirm->click();
        d->setProperty("confirmed", true);
    });
}

// A fresh file: renamed in place to the catalogue's name, its fingerprint taken, a waiting row with
// the object names, the choices and the file's facts.
void TestImport::importsAndCatalogues()
{
    makePage();
    AutoAnswer answer;
    BoxAnswerer boxes(false);
    queueChoices(answer, true);
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    page->on_btnVideoImport_clicked();
    QCOMPARE(answer.pending(), 0);
    QVERIFY2(answer.errors().isEmpty(), qPrintable(answer.errors().join(';')));
    QCOMPARE(boxes.texts.size(), 1); // the summary of the choices
    QCOMPARE(boxes.texts.first(), QString("项目名称：期末 考试\n\n考场：Hall(第3考场)\n\n场次：2024-05-06 09:00-11:00\n\n视角：后\n\n"));
    QCOMPARE(boxes.titles.first(), QString("导入设置"));
    QVERIFY(boxes.readable.first());

    QSqlQuery q;
    QVERIFY(q.exec("select filename, path, catalog, testCenterGuid, testRoomGUID, ossFileName, ossFilePath, ossBaseUrl, "
                   "visualAngleID, md5sum, testSession, projectBatch, duration, videoStartTime, videoEndtime from upload"));
    QVERIFY(q.next());
    const QString name = q.value(0).toString();
    const QRegularExpression form("^第一考点-期末考试-Hall\\(第3考场\\)-20240506-\\d{14}\\.mp4$");
    QVERIFY2(form.match(name).hasMatch(), qPrintable(name));
    QVERIFY(!QFile::exists(video));
    const QString renamed = dir->filePath("video/" + name);
    QVERIFY(QFile::exists(renamed));
    QCOMPARE(q.value(1).toString(), dir->filePath("video"));
    QCOMPARE(q.value(2).toInt(), int(Sql::WAITCAT));
    QCOMPARE(q.value(3).toString(), QString("C1"));
    QCOMPARE(q.value(4).toString(), QString("R1"));
    const QString ossName = q.value(5).toString();
    QVERIFY2(QRegularExpression("^\\d+_[0-9a-f-]{36}\\.mp4$").match(ossName).hasMatch(), qPrintable(ossName));
    QVERIFY(ossName.section('_', 0, 0).toLongLong() >= before);
    QCOMPARE(q.value(6).toString(), QString("Ivra/test/C1/R1"));
    QCOMPARE(q.value(7).toString(), QString("http://127.0.0.1:9/bucket/"));
    QCOMPARE(q.value(8).toString(), QString("1"));
    QCOMPARE(q.value(9).toString(), md5Of(renamed));
    QCOMPARE(q.value(10).toString(), QString("S1"));
    QCOMPARE(q.value(11).toString(), QString("P1"));
    QCOMPARE(q.value(12).toInt(), 1);
    QCOMPARE(q.value(14).toLongLong(), q.value(13).toLongLong() + 1);
    const QDateTime start = QDateTime::fromSecsSinceEpoch(q.value(13).toLongLong());
    QVERIFY(name.contains(start.toString("-yyyyMMddhhmmss")));
    QVERIFY(!q.next());
}

// A recording whose program was killed (fragments, the last one cut off, no length in its header) is
// finished before its facts are read: the row describes the bytes that will be sent.
void TestImport::killedRecordingFinishedFirst()
{
    const QString whole = dir->filePath("whole.mp4");
    ChildResult r = runProgram("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "4",
                                          "-c:v", "libx264", "-g", "10", "-pix_fmt", "yuv420p", "-movflags",
                                          "frag_keyframe+empty_moov", whole},
                               QString(), {}, 60000);
    QCOMPARE(r.exitCode, 0);
    QFile f(whole);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray killed = f.readAll();
    killed.truncate(killed.lastIndexOf("mdat") + 200); // in the middle of the last fragment's data
    QVERIFY(writeSettledFile(video, killed));

    makePage();
    AutoAnswer answer;
    BoxAnswerer boxes(false);
    queueChoices(answer, true);
    page->on_btnVideoImport_clicked();
    QCOMPARE(answer.pending(), 0);
    QVERIFY2(answer.errors().isEmpty(), qPrintable(answer.errors().join(';')));

    QSqlQuery q;
    QVERIFY(q.exec("select filename, filesize, md5sum, duration from upload"));
    QVERIFY(q.next());
    const QString renamed = dir->filePath("video/" + q.value(0).toString());
    QFile imported(renamed);
    QVERIFY(imported.open(QIODevice::ReadOnly));
    const QByteArray kept = imported.readAll();
    QVERIFY2(kept.size() < killed.size(), "the unfinished fragment was not cut off");
    QVERIFY(kept.size() > killed.indexOf("moof")); // the complete fragments stay
    QCOMPARE(q.value(1).toLongLong(), qint64(kept.size() / 1024));
    QCOMPARE(q.value(2).toString(), md5Of(renamed));
    QVERIFY2(q.value(3).toInt() >= 2 && q.value(3).toInt() <= 4, qPrintable(q.value(3).toString()));
    // Already finished: nothing more to cut.
    const XRecordFile::Finish again = XRecordFile::FinishRecordingFile(QFile::encodeName(renamed).toStdString());
    QVERIFY(again.ok);
    QCOMPARE(again.cutBytes, 0LL);
    QCOMPARE(QFileInfo(renamed).size(), qint64(kept.size()));
}

// Imports that stop before the rename: a message (or the combos' tips), the file keeps its name
// and no row is made.
void TestImport::refused_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::newRow("already catalogued") << "catalogued" << "文件已存在, 请勿重复添加！";
    QTest::newRow("being recorded") << "recording" << "文件正在使用中";
    QTest::newRow("no room chosen") << "noRoom" << "";
    QTest::newRow("bad name") << "badName" << "无法生成导入文件名";
    QTest::newRow("unreadable file") << "missing" << "文件不存在！";
    QTest::newRow("too little room on the disk") << "noSpace" << "硬盘剩余空间小于导入所需大小";
}

void TestImport::refused()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    makePage();
    int rowsBefore = 0;
    if (setup == "catalogued") {
        Row r;
        r.fileName = "offline.mp4";
        r.path = dir->filePath("video");
        QVERIFY(insertRow(r) >= 0);
        rowsBefore = 1;
    } else if (setup == "recording") {
        qputenv("QUORVEX_CAMERA", "videotestsrc is-live=true ! video/x-raw,width=160,height=120,framerate=10/1 ! "
                                  "videoconvert ! appsink");
        XController *xc = XController::Get(0);
        xc->setEnableAudio(false);
        xc->camIndex = 0;
        xc->camSetting = EncSetting{10, 0.125, 160, 120};
        QVERIFY(xc->StartPreview());
        xc->setSFilename(video.toStdString());
        QVERIFY(xc->StartRecord("{}"));
        QVERIFY(xc->StartProcess());
    } else if (setup == "badName") {
        api->projectName = QByteArray(300, 'x');
    } else if (setup == "missing") {
        video = dir->filePath("video/gone.mp4");
    } else if (setup == "noSpace") {
        ImportFrame::setSpaceProbe([](const QString &) { return qint64(2 * 52428800LL); });
    }
    AutoAnswer answer;
    BoxAnswerer boxes(true);
    // A file that is not there, or that this program is recording, is refused at the choice.
    const bool refusedAtChoice = setup == "missing" || setup == "recording";
    if (!refusedAtChoice)
        queueChoices(answer, setup != "noRoom");
    srv->clearRequests();
    page->on_btnVideoImport_clicked();
    QCOMPARE(answer.pending(), 0);
    if (!message.isEmpty())
        QVERIFY2(boxes.texts.filter(message).size() == 1, qPrintable(boxes.texts.join('|')));
    else
        QVERIFY(boxes.texts.isEmpty());
    if (refusedAtChoice)
        QCOMPARE(srv->requests().size(), 0); // no project request for a file that cannot be imported
    else
        QVERIFY(QFile::exists(video));
    QCOMPARE(QDir(dir->filePath("video")).entryList(QDir::Files).size(), setup == "missing" ? 1 : 1);
    QSqlQuery q;
    QVERIFY(q.exec("select count(*) from upload"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), rowsBefore);
    XController::Get(0)->Close();
}

void TestImport::names_data()
{
    QTest::addColumn<QString>("centre");
    QTest::addColumn<QString>("project");
    QTest::addColumn<QString>("room");
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("name");
    const qint64 t = QDateTime(QDate(2024, 5, 6), QTime(9, 3, 7)).toSecsSinceEpoch();
    Q_UNUSED(t)
    QTest::newRow("spaces go, parentheses stay") << "C 1" << "P 2" << "Hall(第3考场)" << "2024-05-06 09:00-11:00"
                                                 << "C1-P2-Hall(第3考场)-20240506-20240506090307.mp4";
    QTest::newRow("forbidden characters") << "a:b?c*d" << "e/f\"g<h>i\\j|k" << "r" << "s" << "abcd-efghijk-r-s-20240506090307.mp4";
    QTest::newRow("control characters") << QString("c\nd\te") << "p" << "r" << "s" << "cde-p-r-s-20240506090307.mp4";
    QTest::newRow("too long") << QString(260, 'c') << "p" << "r" << "s" << "";
}

void TestImport::names()
{
    QFETCH(QString, centre);
    QFETCH(QString, project);
    QFETCH(QString, room);
    QFETCH(QString, session);
    QFETCH(QString, name);
    const qint64 t = QDateTime(QDate(2024, 5, 6), QTime(9, 3, 7)).toSecsSinceEpoch();
    QCOMPARE(ImportFrame::catalogueName(centre, project, room, session, t, "mp4"), name);
}

// The angle that a file's facts name is preselected; a file whose facts name none keeps the one of
// the import before.
void TestImport::angleCarriesOver()
{
    makePage();
    const QString tagged = dir->filePath("video/tagged.mp4");
    ChildResult r = runProgram("ffmpeg", {"-v", "error", "-y", "-i", video, "-c", "copy", "-metadata",
                                          "comment={\"Resolution\":\"160X120\",\"StartTime\":1500000000,"
                                          "\"VisualAngle\":[{\"id\":\"VA-1\",\"name\":\"后\"}]}",
                                          tagged},
                               QString(), {}, 60000);
    QCOMPARE(r.exitCode, 0);
    QVERIFY(settleFile(tagged));
    const QString plain = video;
    QList<int> preselected;
    AutoAnswer answer;
    for (int i = 0; i < 2; ++i) {
        answer.next([&preselected](QWidget *w) {
            auto *d = qobject_cast<ImportFrame *>(w);
            preselected << (d ? d->ui->comboDirection->currentIndex() : -2);
            if (d)
                d->reject();
        });
    }
    video = tagged;
    page->on_btnVideoImport_clicked();
    video = plain;
    page->on_btnVideoImport_clicked();
    QCOMPARE(answer.pending(), 0);
    QCOMPARE(preselected, QList<int>({1, 1}));
}

namespace {

// A finished recording in the recorder's layout: a fragment per second, the length in its header.
QByteArray finishedRecording(const QString &path, int seconds)
{
    ChildResult r = runProgram("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10",
                                          "-t", QString::number(seconds), "-c:v", "libx264", "-g", "10", "-pix_fmt",
                                          "yuv420p", "-metadata", "comment={\"StartTime\":1765698000}",
                                          "-movflags", "frag_keyframe+empty_moov+default_base_moof", path},
                               QString(), {}, 60000);
    if (r.exitCode != 0 || !XRecordFile::FinishRecordingFile(QFile::encodeName(path).toStdString()).ok)
        return QByteArray();
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}


} // namespace

// A file that holds no recording, is damaged, or is still being written is refused at the choice:
// its message, no project request, no dialog, no row, and not a byte of it changed.
void TestImport::refusedAtChoice_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("header only (killed in its first second)") << "header" << "文件不是可播放的录像，无法导入！";
    QTest::newRow("0 bytes") << "empty" << "文件不是可播放的录像，无法导入！";
    QTest::newRow("50 kB of random bytes") << "random" << "文件不是可播放的录像，无法导入！";
    QTest::newRow("finished, copy cut 30 bytes into its 3rd fragment") << "cut" << "文件已损坏，无法导入！";
    QTest::newRow("finished, cut right after its 3rd moof") << "cut moof" << "文件已损坏，无法导入！";
    QTest::newRow("finished, cut at its 3rd fragment") << "cut boundary" << "文件已损坏，无法导入！";
    QTest::newRow("finished, second half zeroed") << "zeros" << "文件已损坏，无法导入！";
    QTest::newRow("written a moment ago") << "fresh" << "文件仍在写入中，请等待复制完成后再导入！";
}

void TestImport::refusedAtChoice()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QByteArray d = finishedRecording(dir->filePath("whole.mp4"), 10);
    QVERIFY(!d.isEmpty());
    if (kind == "header") {
        d.truncate(nthTopBox(d, "moof", 0));
    } else if (kind == "empty") {
        d.clear();
    } else if (kind == "random") {
        d = QByteArray(50000, '\0');
        quint32 x = 99;
        for (char &c : d)
            c = char((x = x * 1103515245u + 12345u) >> 24);
    } else if (kind == "cut") {
        d.truncate(nthTopBox(d, "moof", 2) + 30);
    } else if (kind == "cut moof") {
        const int at = nthTopBox(d, "moof", 2);
        d.truncate(at + nthTopBox(d.mid(at), "mdat", 0));
    } else if (kind == "cut boundary") {
        d.truncate(nthTopBox(d, "moof", 2));
    } else if (kind == "zeros") {
        d.replace(d.size() / 2, d.size() - d.size() / 2, QByteArray(d.size() - d.size() / 2, '\0'));
    }
    QVERIFY(kind == "fresh" ? writeFile(video, d) : writeSettledFile(video, d));
    makePage();
    AutoAnswer answer; // no dialog may open
    BoxAnswerer boxes(true);
    srv->clearRequests();
    page->on_btnVideoImport_clicked();
    QCOMPARE(boxes.texts, QStringList{message});
    QCOMPARE(srv->requests().size(), 0);
    QVERIFY(answer.errors().isEmpty());
    QFile f(video);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll() == d);
    QCOMPARE(QDir(dir->filePath("video")).entryList(QDir::Files).size(), 1);
    QSqlQuery q;
    QVERIFY(q.exec("select count(*) from upload"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 0);
}

// An interrupted recording chosen and the dialog cancelled: the file is as it was, byte for byte.
void TestImport::cancelledImportChangesNothing()
{
    QByteArray d = finishedRecording(dir->filePath("whole.mp4"), 4);
    QVERIFY(!d.isEmpty());
    d.truncate(d.lastIndexOf("mdat") + 200); // killed inside its last fragment
    QVERIFY(writeSettledFile(video, d));
    makePage();
    AutoAnswer answer;
    answer.next([](QWidget *w) {
        auto *dialog = qobject_cast<ImportFrame *>(w);
        QVERIFY(dialog);
        dialog->reject();
    });
    page->on_btnVideoImport_clicked();
    QCOMPARE(answer.pending(), 0);
    QFile f(video);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY2(f.readAll() == d, "the chosen file was changed before the operator confirmed");
}

// A file that grows between the choice and "添加视频" (a copy still under way) is neither cut nor
// renamed nor catalogued; the operator is told to wait for the copy.
void TestImport::fileGrowingAtConfirmIsNotCut()
{
    QByteArray d = finishedRecording(dir->filePath("whole.mp4"), 4);
    QVERIFY(!d.isEmpty());
    d.truncate(d.lastIndexOf("mdat") + 200); // its copy has reached the last fragment
    QVERIFY(writeSettledFile(video, d));
    makePage();
    AutoAnswer answer;
    BoxAnswerer boxes(true);
    const QString path = video;
    QByteArray grown = d;
    answer.next([path, &grown](QWidget *w) {
        auto *dialog = qobject_cast<ImportFrame *>(w);
        QVERIFY(dialog);
        // The copier writes on while the operator chooses.
        grown += QByteArray(4096, 'c');
        QFile f(path);
        QVERIFY(f.open(QIODevice::Append));
        QCOMPARE(f.write(QByteArray(4096, 'c')), qint64(4096));
        f.close();
        dialog->ui->comboProjectName->setCurrentIndex(0);
        dialog->ui->comboTestSession->setCurrentIndex(0);
        dialog->ui->comboTestPlace->setCurrentIndex(0);
        dialog->ui->comboDirection->setCurrentIndex(1);
        dialog->btnConfirm->click();
        dialog->setProperty("confirmed", true);
    });
    page->on_btnVideoImport_clicked();
    QCOMPARE(answer.pending(), 0);
    QVERIFY2(boxes.texts.contains("文件仍在写入中，请等待复制完成后再导入！"), qPrintable(boxes.texts.join('|')));
    QFile f(video);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY2(f.readAll() == grown, "a file still being written was changed");
    QSqlQuery q;
    QVERIFY(q.exec("select count(*) from upload"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 0);
}

// The program is told to end while the chosen file is read: the wait ends in the quit, without a
// project request or a dialog of that import.
void TestImport::quitWhileReadingOpensNoDialog()
{
    makePage();
    AutoAnswer answer; // no dialog may open
    BoxAnswerer boxes(true);
    srv->clearRequests();
    ImportFrame::setFileChooser([this](const QString &) {
        QTimer::singleShot(0, [] { BaseWindow::setQuitting(true); });
        return video;
    });
    page->on_btnVideoImport_clicked();
    BaseWindow::setQuitting(false);
    QVERIFY(boxes.texts.isEmpty());
    QCOMPARE(srv->requests().size(), 0);
    QVERIFY(QFile::exists(video));
}

QTEST_MAIN(TestImport)
#include "tst_import.moc"
