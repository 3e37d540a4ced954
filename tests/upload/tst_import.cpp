// Import of a recording made elsewhere: the upload page's file choice and project answer, the
// dialog's choices (against the exam-centre API played by a local HTTP server), the rename to the
// catalogue's name, the fingerprint and the catalogue row; and the imports that must not rename:
// already catalogued, being recorded, a choice missing, a name that cannot be made, a file that is
// not there, a file another process is writing. The file is read off the window's thread: the page
// answers meanwhile, and the program's end stops the reads. One import at a time, and nothing of it
// opens over the exit question.
#include "XController.h"
#include "XRecordFile.h"
#include "XRecordNote.h"
#include "basewindow.h"
#include "autoanswer.h"
#include "childprocess.h"
#include "logcapture.h"
#include "combobox.h"
#include "errormesg.h"
#include "importframe.h"
#include "ivrarestclient.h"
#include "ossupload.h"
#include "recordcheck.h"
#include "resource_init.h"
#include "settingframe.h"
#include "testhttpserver.h"
#include "ui_importframe.h"
#include "uploadframe.h"
#include "ffmpegfiles.h"
#include "mp4boxes.h"
#include "mp4craft.h"
#include "procio.h"
#include "uploadtestutil.h"

#include <QCryptographicHash>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTimer>
#include <QMutex>
#include <QNetworkProxy>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTranslator>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace UploadTest;

namespace {

struct Api {
    QMutex lock;
    QByteArray projectName = "期末 考试";
    bool refuseProjects = false;
    TestHttpResponse answer(const TestHttpRequest &r)
    {
        QMutexLocker locker(&lock);
        TestHttpResponse a;
        a.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
        if (r.path.endsWith("TestCenter/Login")) {
            a.body = "{\"Success\":1,\"Data\":{\"TestCenter\":[{\"guid\":\"C1\",\"testCenterName\":\"第一 考点\"}],"
                     "\"ProjectBatches\":[],\"VisualAngles\":[{\"value\":\"1\",\"name\":\"前\"},{\"value\":\"2\",\"name\":\"后\"}],"
                     "\"Token\":{\"tokenKey\":\"T\",\"tokenSecret\":\"K\"},\"Setting\":{}}}";
        } else if (r.path.endsWith("GetProjectBatch") && refuseProjects) {
            a.body = "{\"Success\":0,\"Infomation\":{\"text\":\"项目列表暂不可用\"}}";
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

// What becomes of the import dialog, for the box answerer.
enum class Dialog {
    ByTest,          // the test's AutoAnswer actions answer it
    CancelOnceReady, // cancelled once the choices were confirmed and it is ready again
    MustNotOpen,     // it must not open: one that does is noted in `unexpected` and closed at once
};

// Answers every error box (the summary of the choices is one too) and deals with the import
// dialog as told.
class BoxAnswerer : public QObject
{
public:
    explicit BoxAnswerer(Dialog dialog) : dialog(dialog)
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
                if (this->dialog == Dialog::MustNotOpen) {
                    d->setProperty("answered", true);
                    unexpected << QStringLiteral("import dialog");
                    QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
                } else if (this->dialog == Dialog::CancelOnceReady && d->property("confirmed").toBool()
                           && d->btnCancel->isEnabled()) {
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
    QStringList unexpected; // dialogs that opened where none may

private:
    Dialog dialog;
    QTimer timer;
};

// Holds one kind of look at the chosen file (RecordCheck's test hook) until it is let go or the
// reads are stopped, so that a test acts while that read is under way. Bounded: a read held for
// longer than a test can take goes on by itself.
class LookGate
{
public:
    explicit LookGate(RecordCheck::detail::Look which)
    {
        RecordCheck::detail::setCandidateLookHook([this, which](RecordCheck::detail::Look look) {
            if (look != which)
                return;
            ++held;
            std::unique_lock<std::mutex> lock(mutex);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!open && !RecordCheck::readsStopped() && std::chrono::steady_clock::now() < until)
                opened.wait_for(lock, std::chrono::milliseconds(10));
            passed = true;
        });
    }
    ~LookGate()
    {
        release();
        RecordCheck::detail::setCandidateLookHook({});
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    }
    std::atomic<int> held { 0 };        // looks that reached the gate
    std::atomic<bool> passed { false }; // a look went on past it

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

// Another process holding a file open ("w": for writing, appending nothing; "r": for reading) and
// waiting until it is ended.
class Holder
{
public:
    bool start(const QString &path, char mode)
    {
        const QString redirect = mode == 'w' ? QStringLiteral(">>") : QStringLiteral("<");
        proc.start(QStringLiteral("sh"),
                   {QStringLiteral("-c"), QStringLiteral("exec 3%1\"$1\" && echo ready && exec sleep 120").arg(redirect),
                    QStringLiteral("sh"), path});
        return proc.waitForReadyRead(20000) && proc.readAllStandardOutput().contains("ready");
    }
    void stop()
    {
        if (proc.state() == QProcess::NotRunning)
            return;
        proc.kill();
        proc.waitForFinished(20000);
    }
    ~Holder() { stop(); }

private:
    QProcess proc;
};

// Runs `action` once on the import dialog when it is ready for another try (its confirm button
// enabled again) and `when` holds.
class WhenReady : public QObject
{
public:
    WhenReady(std::function<bool()> when, std::function<void(ImportFrame *)> action)
    {
        connect(&timer, &QTimer::timeout, this, [this, when, action] {
            auto *d = qobject_cast<ImportFrame *>(QApplication::activeModalWidget());
            if (done || !d || !d->btnConfirm->isEnabled() || !when())
                return;
            done = true;
            QMetaObject::invokeMethod(d, [d, action] { action(d); }, Qt::QueuedConnection);
        });
        timer.start(10);
    }
    bool done = false;

private:
    QTimer timer;
};

// The process's right to read any file (root's), taken away for the calling thread and the threads
// it starts while this lives; nothing for a process that does not have it.
class NoReadOverride
{
public:
    NoReadOverride()
    {
        header.version = _LINUX_CAPABILITY_VERSION_3;
        header.pid = 0;
        if (syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        changed = syscall(SYS_capset, &header, reduced) == 0;
    }
    ~NoReadOverride()
    {
        if (changed)
            syscall(SYS_capset, &header, saved);
    }

private:
    __user_cap_header_struct header {};
    __user_cap_data_struct saved[2] {};
    bool changed = false;
};

// Bytes the process has read so far (from files, the page cache included, and sockets); -1 when
// the system does not say.
qint64 bytesRead()
{
    return procIoCounter("rchar");
}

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
    void otherLayoutsImported_data();
    void otherLayoutsImported();
    void unreadableFileToldSo();
    void cancelledImportChangesNothing();
    void fileGrowingAtConfirmIsNotCut();
    void openElsewhereAtConfirm_data();
    void openElsewhereAtConfirm();
    void settledWhateverItsTime_data();
    void settledWhateverItsTime();
    void refusedBeforeAnythingChanges_data();
    void refusedBeforeAnythingChanges();
    void replacedFileCataloguedAsRead();
    void clickWhileReadingIsNotReplayed();
    void closeAskedWhileReading_data();
    void closeAskedWhileReading();
    void quitWhileReadingOpensNoDialog();
    void quitStopsTheChoicesRead();
    void quitWhileAskingForProjects();
    void quitWhilePreparing_data();
    void quitWhilePreparing();
    void secondChoiceWhileProjectsAreAsked();
    void failedProjectRequestEndsTheImport();
    void readEndsUnderTheExitQuestion_data();
    void readEndsUnderTheExitQuestion();
    void englishTextsShowWhole();

private:
    void makePage();
    // The page in its shown main window, whose close (the title bar's button) is asked as soon as
    // the file is chosen. False when the window did not show.
    bool closeWhenChosen();
    // The dialog's choices: project, session, room (unless left out) and an angle (-1: the one
    // preselected stays); then confirm.
    void queueChoices(AutoAnswer &answer, bool chooseRoom, int angle = 1);
    // A click on "视频导入", then everything up to the import's end: the chosen file is read off the
    // window's thread, and the page goes on from there (boxes, the dialog, the catalogue row) inside
    // this wait. False when the reading did not end.
    bool runImport();
    bool reading() const;
    QPushButton *importButton() const;
    int rowCount() const;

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
    // A test closes the main window: that must not end the event loops of the tests after it.
    QApplication::setQuitOnLastWindowClosed(false);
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
    RecordCheck::detail::setCandidateLookHook({});
    XController::Get(0)->Close();
    shell.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    BaseWindow::setQuitting(false);
    BaseWindow::setMainLoopLevel(1);
    RecordCheck::detail::resumeReads();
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

bool TestImport::closeWhenChosen()
{
    makePage();
    // The test's functions run outside any event loop: a wait of the page would be the first one.
    BaseWindow::setMainLoopLevel(0);
    MainApp *main = shell->main;
    main->setCloseApproved(false);
    main->show();
    if (!QTest::qWaitForWindowExposed(main))
        return false;
    ImportFrame::setFileChooser([this, main](const QString &) {
        QTimer::singleShot(0, main, &BaseWindow::closeBtnClicked);
        return video;
    });
    return true;
}

void TestImport::queueChoices(AutoAnswer &answer, bool chooseRoom, int angle)
{
    answer.next([chooseRoom, angle](QWidget *w) {
        auto *d = qobject_cast<ImportFrame *>(w);
        QVERIFY(d);
        d->ui->comboProjectName->setCurrentIndex(0); // asks for the rooms and sessions (blocking)
        d->ui->comboTestSession->setCurrentIndex(0);
        if (chooseRoom)
            d->ui->comboTestPlace->setCurrentIndex(0);
        if (angle >= 0)
            d->ui->comboDirection->setCurrentIndex(angle);
        d->btnConfirm->click();
        d->setProperty("confirmed", true);
    });
}

bool TestImport::reading() const
{
    return !page->findChild<QLabel *>("lblImportReading")->isHidden();
}

QPushButton *TestImport::importButton() const
{
    return page->findChild<QPushButton *>("btnVideoImport");
}

bool TestImport::runImport()
{
    page->on_btnVideoImport_clicked();
    // Generous: the confirmed look watches the file for RecordCheck::SettledMs; a loaded machine.
    return QTest::qWaitFor([this] { return !reading(); }, 120000) && importButton()->isEnabled();
}

int TestImport::rowCount() const
{
    QSqlQuery q;
    if (!q.exec("select count(*) from upload") || !q.next())
        return -1;
    return q.value(0).toInt();
}

// A fresh file: renamed in place to the catalogue's name, its fingerprint taken, a waiting row with
// the object names, the choices and the file's facts.
void TestImport::importsAndCatalogues()
{
    makePage();
    AutoAnswer answer;
    BoxAnswerer boxes(Dialog::CancelOnceReady);
    queueChoices(answer, true);
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    QVERIFY(runImport());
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
    BoxAnswerer boxes(Dialog::CancelOnceReady);
    queueChoices(answer, true);
    QVERIFY(runImport());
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
    QTest::newRow("file not there") << "missing" << "文件不存在！";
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
    // A file that is not there, or that this program is recording, is refused at the choice.
    const bool refusedAtChoice = setup == "missing" || setup == "recording";
    AutoAnswer answer;
    BoxAnswerer boxes(refusedAtChoice ? Dialog::MustNotOpen : Dialog::CancelOnceReady);
    if (!refusedAtChoice)
        queueChoices(answer, setup != "noRoom");
    srv->clearRequests();
    QVERIFY(runImport());
    QCOMPARE(answer.pending(), 0);
    QVERIFY2(boxes.unexpected.isEmpty(), qPrintable(boxes.unexpected.join(';')));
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
    QVERIFY(runImport());
    video = plain;
    QVERIFY(runImport());
    QCOMPARE(answer.pending(), 0);
    QCOMPARE(preselected, QList<int>({1, 1}));
}

namespace {

// A finished recording in the recorder's layout: a fragment per second, the length in its header.
QByteArray finishedRecording(const QString &path, int seconds,
                             const QString &comment = QStringLiteral("{\"StartTime\":1765698000}"))
{
    ChildResult r = runProgram("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10",
                                          "-t", QString::number(seconds), "-c:v", "libx264", "-g", "10", "-pix_fmt",
                                          "yuv420p", "-metadata", "comment=" + comment,
                                          "-movflags", "frag_keyframe+empty_moov+default_base_moof", path},
                               QString(), {}, 60000);
    if (r.exitCode != 0 || !XRecordFile::FinishRecordingFile(QFile::encodeName(path).toStdString()).ok)
        return QByteArray();
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A 10 fps picture-only MP4 of another writer's layout, by the ffmpeg program's `movflags`: a plain
// one ("+faststart": every sample in the header's tables, which come first; none: the header
// behind the data) or one whose header holds the first fragment's samples, with fragments after it
// ("+frag_keyframe"). A key frame every `gop` pictures.
QByteArray otherLayout(const QString &path, int seconds, const char *movflags, int gop = 10)
{
    QStringList args {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10",
                      "-t", QString::number(seconds), "-c:v", "libx264", "-g", QString::number(gop), "-pix_fmt",
                      "yuv420p", "-metadata", "comment={\"StartTime\":1765698000}"};
    if (*movflags)
        args << "-movflags" << movflags;
    ChildResult r = runProgram("ffmpeg", args << path, QString(), {}, 60000);
    if (r.exitCode != 0)
        return QByteArray();
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A 3 s clip cut out of a 20 s plain MP4 at 9 s without re-encoding, header first: its only key
// frame is the first picture, so the clip holds the 9 s before the cut too, and its edit list
// hides them (it plays 3 s).
QByteArray clipWithEditList(const QString &path)
{
    const QString source = path + ".source.mp4";
    if (otherLayout(source, 20, "+faststart", 250).isEmpty())
        return QByteArray();
    ChildResult r = runProgram("ffmpeg", {"-v", "error", "-y", "-ss", "9", "-i", source, "-t", "3", "-c", "copy",
                                          "-movflags", "+faststart", path},
                               QString(), {}, 60000);
    QFile::remove(source);
    if (r.exitCode != 0)
        return QByteArray();
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A recording as a killed recorder leaves it: its last fragment cut off in its middle, no length
// in its header. An import finishes it (cuts that fragment off).
QByteArray killedRecording(const QString &path, int seconds)
{
    QByteArray d = finishedRecording(path, seconds);
    if (!d.isEmpty())
        d.truncate(d.lastIndexOf("mdat") + 200);
    return d;
}

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const char kGrowingText[] = "文件仍在写入中，请等待复制完成后再导入！";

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
    QTest::newRow("open for writing in another process (a copy under way)") << "writer" << kGrowingText;
    QTest::newRow("six of ten fragments taken out of the middle") << "fragments missing" << "文件已损坏，无法导入！";
    QTest::newRow("plain MP4, cut at half") << "plain cut" << "文件已损坏，无法导入！";
    QTest::newRow("plain MP4, its header alone") << "plain header" << "文件不是可播放的录像，无法导入！";
    QTest::newRow("samples in the header, then fragments; cut at half") << "hybrid cut" << "文件已损坏，无法导入！";
    QTest::newRow("100,000 tracks without media") << "tracks without media" << "文件已损坏，无法导入！";
    QTest::newRow("1,001 tracks, more than a reader opens") << "too many tracks" << "文件已损坏，无法导入！";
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
    } else if (kind == "fragments missing") {
        const int from = nthTopBox(d, "moof", 2);
        const int to = nthTopBox(d, "moof", 8);
        QVERIFY(from > 0 && to > from);
        d.remove(from, to - from);
    } else if (kind == "plain cut" || kind == "plain header") {
        d = otherLayout(dir->filePath("plain.mp4"), 10, "+faststart");
        QVERIFY(!d.isEmpty());
        d.truncate(kind == "plain cut" ? d.size() / 2 : nthTopBox(d, "mdat", 0));
    } else if (kind == "hybrid cut") {
        d = otherLayout(dir->filePath("hybrid.mp4"), 10, "+frag_keyframe");
        QVERIFY(!d.isEmpty());
        d.truncate(d.size() / 2);
    } else if (kind == "tracks without media") {
        QVERIFY(addMp4Tracks(d, 100000, false));
    } else if (kind == "too many tracks") {
        QVERIFY(addMp4Tracks(d, 1000, true));
    }
    QVERIFY(writeSettledFile(video, d));
    Holder writer;
    if (kind == "writer")
        QVERIFY(writer.start(video, 'w'));
    makePage();
    AutoAnswer answer;
    BoxAnswerer boxes(Dialog::MustNotOpen);
    srv->clearRequests();
    QVERIFY(runImport());
    QVERIFY2(boxes.unexpected.isEmpty(), qPrintable(boxes.unexpected.join(';')));
    QCOMPARE(boxes.texts, QStringList{message});
    QCOMPARE(srv->requests().size(), 0);
    QVERIFY(answer.errors().isEmpty());
    QVERIFY(contentOf(video) == d);
    QCOMPARE(QDir(dir->filePath("video")).entryList(QDir::Files).size(), 1);
    QCOMPARE(rowCount(), 0);
}

// Complete files of the other layouts an import takes are imported with the length they play,
// which their samples hold, and as they are; and so are recordings whose boxes are written in ways
// this recorder does not write them but any reader takes (a track, the header or a fragment's index
// with a 64-bit size; a million padding boxes before the index), a killed one finished first. So are
// files of the recorder's layout from other writers, finished first: one whose pictures start a
// little late from its third fragment on (a writer stamping decode times from a capture clock after
// a 10 ms camera stall), one with a subtitle cue over the whole file and one with an index box (sidx)
// before each fragment, both cut at a quarter; their length is what their pictures and sound hold.
// Each passes the check before its upload, and its row shows the length catalogued.
void TestImport::otherLayoutsImported_data()
{
    QTest::addColumn<QString>("movflags"); // "clip": clipWithEditList; "recorder", "killed": this recorder's layout;
                                           // "jitter", "cue", "dash": other writers' fragments, never finished
    QTest::addColumn<QString>("change");   // "wide" and the boxes (e.g. "moov/trak,moof/traf"), "padding"
    QTest::addColumn<int>("seconds");
    QTest::newRow("plain, header first") << "+faststart" << "" << 10;
    QTest::newRow("plain, header behind the data") << "" << "" << 10;
    QTest::newRow("samples in the header, then fragments") << "+frag_keyframe" << "" << 10;
    QTest::newRow("plain, a clip whose edit list hides what it holds before the cut") << "clip" << "" << 3;
    QTest::newRow("fragments, pictures 10 ms late from the 3rd fragment on, never finished") << "jitter" << "" << 10;
    QTest::newRow("fragments, one subtitle cue over the whole file, cut at a quarter") << "cue" << "" << 2;
    QTest::newRow("fragments, an index box before each, cut at a quarter") << "dash" << "" << 2;
    QTest::newRow("recorder's layout, its trak with a 64-bit size") << "recorder" << "wide moov/trak" << 10;
    QTest::newRow("recorder's layout, its moov and a track fragment with 64-bit sizes")
        << "recorder" << "wide moov,moof/traf" << 10;
    QTest::newRow("killed recording, its trak with a 64-bit size") << "killed" << "wide moov/trak" << 3;
    QTest::newRow("samples in the header, then fragments; its trak with a 64-bit size")
        << "+frag_keyframe" << "wide moov/trak" << 10;
    QTest::newRow("recorder's layout, a million padding boxes") << "recorder" << "padding" << 10;
}

void TestImport::otherLayoutsImported()
{
    QFETCH(QString, movflags);
    QFETCH(QString, change);
    QFETCH(int, seconds);
    const QString other = dir->filePath("other.mp4");
    const QStringList recorder = QStringList{"-g", "25", "-c:a", "aac"} + muxerArgs(XRecordFile::MuxerOptions(true));
    const bool fragments = movflags == "jitter" || movflags == "cue" || movflags == "dash";
    QByteArray d;
    if (movflags == "jitter") {
        QVERIFY(makeFfmpegFile(other, 10, recorder));
        d = contentOf(other);
        shiftDecodeTimes(d, 10000, 2, 1);
    } else if (fragments) {
        QVERIFY(movflags == "cue" ? makeFfmpegFileWithSubtitles(other, 10, "1\n00:00:00,000 --> 00:00:10,000\nAll\n", recorder)
                                  : makeFfmpegFile(other, 10, {"-g", "25", "-c:a", "aac", "-movflags", "+dash"}));
        d = contentOf(other);
        d.truncate(d.size() / 4);
    } else {
        d = movflags == "clip"     ? clipWithEditList(other)
            : movflags == "recorder" ? finishedRecording(other, 10)
            : movflags == "killed"   ? killedRecording(other, 4)
                                     : otherLayout(other, 10, movflags.toLatin1().constData());
    }
    QVERIFY(!d.isEmpty());
    if (change == "padding") {
        QVERIFY(addMp4FreeBoxes(d, 1000000));
    } else if (change.startsWith("wide")) {
        for (const QByteArray &path : change.section(' ', 1).toLatin1().split(','))
            QVERIFY(widenMp4Box(d, mp4BoxAt(d, path.split('/'))));
    }
    QVERIFY(writeSettledFile(video, d));
    makePage();
    AutoAnswer answer;
    BoxAnswerer boxes(Dialog::CancelOnceReady);
    queueChoices(answer, true);
    QVERIFY(runImport());
    QVERIFY2(boxes.texts.size() == 1, qPrintable(boxes.texts.join('|'))); // the summary, and no refusal
    QVERIFY2(answer.errors().isEmpty(), qPrintable(answer.errors().join(';')));
    QSqlQuery q;
    QVERIFY(q.exec("select id, filename, path, duration, catalog, filesize from upload"));
    QVERIFY(q.next());
    QCOMPARE(q.value(3).toInt(), seconds);
    QCOMPARE(q.value(4).toInt(), int(Sql::WAITCAT));
    const QString imported = q.value(2).toString() + '/' + q.value(1).toString();
    const QByteArray kept = contentOf(imported);
    QCOMPARE(q.value(5).toLongLong(), qint64(kept.size() / 1024));
    if (movflags == "killed") {
        QVERIFY2(kept.size() < d.size(), "the unfinished fragment was not cut off");
        const XRecordFile::Contents c = XRecordFile::ReadContents(QFile::encodeName(imported).toStdString());
        QVERIFY2(c.ok && c.holdsStated() && c.tailBytes == 0, c.error.c_str());
    } else {
        QCOMPARE(kept == d, !fragments); // other writers' fragments are finished, the rest kept as they are
    }
    RecordCheck::Known known;
    QString url;
    QVERIFY(RecordCheck::knownOfRow(q.value(0).toInt(), &known, &url));
    int playing = -1; // what its row shows
    QCOMPARE(RecordCheck::judge(url, known, RecordCheck::Depth::Contents, &playing), RecordCheck::Verdict::Usable);
    QCOMPARE(playing, seconds);
    QVERIFY(!q.next());
}

// A file this program may not read is told so (not "does not exist"), and the log says why.
void TestImport::unreadableFileToldSo()
{
    QVERIFY(QFile::setPermissions(video, QFileDevice::Permissions()));
    makePage();
    AutoAnswer answer;
    BoxAnswerer boxes(Dialog::MustNotOpen);
    LogCapture log;
    srv->clearRequests();
    {
        NoReadOverride asAnyUser; // root reads any file: not while the choice is read
        page->on_btnVideoImport_clicked();
    }
    QVERIFY(QTest::qWaitFor([this] { return !reading(); }, 60000));
    QCOMPARE(boxes.texts, QStringList{"文件无法读取！"});
    QVERIFY2(boxes.unexpected.isEmpty(), qPrintable(boxes.unexpected.join(';')));
    QCOMPARE(srv->requests().size(), 0);
    QVERIFY2(log.anyContains("cannot be read") && log.anyContains("Permission denied"), qPrintable(log.text()));
    QVERIFY(QFile::setPermissions(video, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QVERIFY(contentOf(video) == videoBytes);
}

// An interrupted recording chosen and the dialog cancelled: the file is as it was, byte for byte.
void TestImport::cancelledImportChangesNothing()
{
    const QByteArray d = killedRecording(dir->filePath("whole.mp4"), 4);
    QVERIFY(!d.isEmpty());
    QVERIFY(writeSettledFile(video, d));
    makePage();
    AutoAnswer answer;
    answer.next([](QWidget *w) {
        auto *dialog = qobject_cast<ImportFrame *>(w);
        QVERIFY(dialog);
        dialog->reject();
    });
    QVERIFY(runImport());
    QCOMPARE(answer.pending(), 0);
    QVERIFY2(contentOf(video) == d, "the chosen file was changed before the operator confirmed");
}

// A file that grows between the choice and "添加视频" (a copy still under way) is neither cut nor
// renamed nor catalogued; the operator is told to wait for the copy.
void TestImport::fileGrowingAtConfirmIsNotCut()
{
    const QByteArray d = killedRecording(dir->filePath("whole.mp4"), 4); // its copy has reached the last fragment
    QVERIFY(!d.isEmpty());
    QVERIFY(writeSettledFile(video, d));
    makePage();
    AutoAnswer answer;
    BoxAnswerer boxes(Dialog::CancelOnceReady);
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
    QVERIFY(runImport());
    QCOMPARE(answer.pending(), 0);
    QVERIFY2(boxes.texts.contains(kGrowingText), qPrintable(boxes.texts.join('|')));
    QVERIFY2(contentOf(video) == grown, "a file still being written was changed");
    QCOMPARE(rowCount(), 0);
}

// Another process has the chosen file open when the operator confirms: for writing (a copier that
// pauses, a recorder), the import is refused as still being written, and the file is neither cut
// nor renamed; once the writer has closed it, another try imports it. Open for reading only, it
// does not hold the import up.
void TestImport::openElsewhereAtConfirm_data()
{
    QTest::addColumn<char>("mode");
    QTest::newRow("open for writing") << 'w';
    QTest::newRow("open for reading") << 'r';
}

void TestImport::openElsewhereAtConfirm()
{
    QFETCH(char, mode);
    const QByteArray d = killedRecording(dir->filePath("whole.mp4"), 4); // finishing would cut it
    QVERIFY(!d.isEmpty());
    QVERIFY(writeSettledFile(video, d));
    makePage();
    AutoAnswer answer;
    BoxAnswerer boxes(Dialog::ByTest);
    Holder other;
    const QString path = video;
    answer.next([&other, path, mode](QWidget *) {
        // It is opened after the choice: the file itself stays as it was.
        QVERIFY(other.start(path, mode));
    });
    queueChoices(answer, true);
    bool unchangedWhileOpen = false;
    WhenReady retry([&boxes] { return boxes.texts.contains(kGrowingText); },
                    [&other, &unchangedWhileOpen, path, d](ImportFrame *dialog) {
                        unchangedWhileOpen = contentOf(path) == d;
                        other.stop(); // the copy has ended
                        dialog->btnConfirm->click();
                    });
    QVERIFY(runImport());
    QCOMPARE(answer.pending(), 0);
    QVERIFY2(boxes.unexpected.isEmpty(), qPrintable(boxes.unexpected.join(';')));
    QSqlQuery q;
    QVERIFY(q.exec("select filename, filesize from upload"));
    QVERIFY2(q.next(), qPrintable(boxes.texts.join('|')));
    const QString renamed = dir->filePath("video/" + q.value(0).toString());
    QVERIFY(!QFile::exists(video));
    QVERIFY(QFileInfo(renamed).size() < d.size()); // finished once nobody wrote it any more
    QCOMPARE(q.value(1).toLongLong(), QFileInfo(renamed).size() / 1024);
    if (mode == 'w') {
        QVERIFY(retry.done);
        QVERIFY2(unchangedWhileOpen, "a file open for writing elsewhere was changed");
        QCOMPARE(boxes.texts.filter(kGrowingText).size(), 1);
    } else {
        QVERIFY2(!retry.done && boxes.texts.filter(kGrowingText).isEmpty(), qPrintable(boxes.texts.join('|')));
    }
}

// "Settled" is what the program watched, not the file's time against the clock: a finished copy
// whose modification time lies ahead (the clock of the machine it came from runs fast), or which
// was written a moment before the choice, is imported once it stayed as it was.
void TestImport::settledWhateverItsTime_data()
{
    QTest::addColumn<qint64>("ageSeconds"); // the modification time's distance into the past
    QTest::newRow("10 min in the future") << qint64(-600);
    QTest::newRow("1 h in the future") << qint64(-3600);
    QTest::newRow("written a moment ago") << qint64(0);
}

void TestImport::settledWhateverItsTime()
{
    QFETCH(qint64, ageSeconds);
    QVERIFY(writeFile(video, videoBytes));
    {
        QFile f(video);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
    }
    makePage();
    AutoAnswer answer;
    BoxAnswerer boxes(Dialog::CancelOnceReady);
    queueChoices(answer, true);
    QVERIFY(runImport());
    QCOMPARE(answer.pending(), 0);
    QVERIFY2(boxes.texts.filter(kGrowingText).isEmpty(), qPrintable(boxes.texts.join('|')));
    QCOMPARE(rowCount(), 1);
    QVERIFY(!QFile::exists(video));
}

// What refuses a confirmed import in the catalogue's name refuses it before anything is changed:
// an interrupted recording (which the import would finish, cutting its unfinished fragment) stays
// byte for byte as it was, under its name, without a row.
void TestImport::refusedBeforeAnythingChanges_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::newRow("catalogued under its name") << "catalogued" << "文件已存在, 请勿重复添加！";
    QTest::newRow("its catalogue name catalogued") << "target catalogued" << "文件已存在, 请勿重复添加！";
    QTest::newRow("its catalogue name taken on the disk") << "target exists" << "此项记录文件已存在";
    QTest::newRow("being recorded by this program") << "recording" << "文件正在使用中";
}

void TestImport::refusedBeforeAnythingChanges()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    const QByteArray d = killedRecording(dir->filePath("whole.mp4"), 4);
    QVERIFY(!d.isEmpty());
    QVERIFY(writeSettledFile(video, d));
    makePage();
    // The name it would get: its start time is the one in its comment.
    const QString target = ImportFrame::catalogueName("第一 考点", "期末 考试", "Hall(第3考场)", "2024-05-06 09:00-11:00",
                                                      1765698000, "mp4");
    QVERIFY(!target.isEmpty());
    int rowsBefore = 0;
    if (setup == "catalogued" || setup == "target catalogued") {
        Row r;
        r.fileName = setup == "catalogued" ? QString("offline.mp4") : target;
        r.path = dir->filePath("video");
        QVERIFY(insertRow(r) >= 0);
        rowsBefore = 1;
    } else if (setup == "target exists") {
        QVERIFY(writeSettledFile(dir->filePath("video/" + target), "another recording"));
    }
    AutoAnswer answer;
    BoxAnswerer boxes(Dialog::CancelOnceReady);
    const std::string noted = QFile::encodeName(video).toStdString();
    answer.next([setup, noted](QWidget *) {
        // The recorder takes the file after it was chosen (the choice refuses it already).
        if (setup == "recording")
            XRecordNote::Begin(noted);
    });
    queueChoices(answer, true);
    const bool ran = runImport();
    if (setup == "recording")
        XRecordNote::End(noted);
    QVERIFY(ran);
    QCOMPARE(answer.pending(), 0);
    QVERIFY2(boxes.texts.filter(message).size() == 1, qPrintable(boxes.texts.join('|')));
    QVERIFY2(contentOf(video) == d, "a refused import changed the file");
    QCOMPARE(rowCount(), rowsBefore);
}

// The chosen file is replaced before "添加视频" by another recording: refused as changed, then, at
// the next try, catalogued with the facts of the file it is then, all of them (its start time in
// the row and the name, resolution, angle, size, length, fingerprint), none of the first one.
void TestImport::replacedFileCataloguedAsRead()
{
    const QByteArray a = finishedRecording(
        dir->filePath("a.mp4"), 30,
        "{\"Resolution\":\"1280X720\",\"StartTime\":1797123723,\"VisualAngle\":[{\"id\":\"VA-1\",\"name\":\"后\"}]}");
    const QByteArray b = finishedRecording(
        dir->filePath("b.mp4"), 20,
        "{\"Resolution\":\"640X360\",\"StartTime\":1797200000,\"VisualAngle\":[{\"id\":\"VA-0\",\"name\":\"前\"}]}");
    QVERIFY(!a.isEmpty() && !b.isEmpty());
    QVERIFY(writeSettledFile(video, a));
    makePage();
    AutoAnswer answer;
    BoxAnswerer boxes(Dialog::ByTest);
    int preselected = -2;
    const QString path = video;
    const QString replacement = dir->filePath("b.mp4");
    answer.next([&preselected, path, replacement](QWidget *w) {
        auto *d = qobject_cast<ImportFrame *>(w);
        QVERIFY(d);
        preselected = d->ui->comboDirection->currentIndex();
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(replacement, path));
    });
    queueChoices(answer, true, -1); // the angle the file names stays chosen
    WhenReady retry([&boxes] { return boxes.texts.contains(kGrowingText); },
                    [](ImportFrame *dialog) { dialog->btnConfirm->click(); });
    QVERIFY(runImport());
    QCOMPARE(answer.pending(), 0);
    QVERIFY(retry.done);
    QCOMPARE(preselected, 1); // the first file's angle
    QSqlQuery q;
    QVERIFY(q.exec("select filename, videoStartTime, videoEndtime, resolution, visualAngleID, filesize, duration, md5sum, "
                   "ossFileName from upload"));
    QVERIFY2(q.next(), qPrintable(boxes.texts.join('|')));
    const QString name = q.value(0).toString();
    const QString renamed = dir->filePath("video/" + name);
    QVERIFY(contentOf(renamed) == b);
    QVERIFY2(name.contains(QDateTime::fromSecsSinceEpoch(1797200000).toString("-yyyyMMddhhmmss.")), qPrintable(name));
    QCOMPARE(q.value(1).toLongLong(), 1797200000LL);
    QCOMPARE(q.value(2).toLongLong(), 1797200000LL + 20);
    QCOMPARE(q.value(3).toString(), QString("640X360"));
    QCOMPARE(q.value(4).toString(), QString("0"));
    QCOMPARE(q.value(5).toLongLong(), qint64(b.size() / 1024));
    QCOMPARE(q.value(6).toInt(), 20);
    QCOMPARE(q.value(7).toString(), md5Of(renamed));
    QVERIFY(q.value(8).toString().endsWith(".mp4"));
}

// While the chosen file is read, the click handler has returned and the window answers: the
// import button is disabled (a click on it is lost, not replayed once the read ends), the other
// controls work. Afterwards exactly one import goes on.
void TestImport::clickWhileReadingIsNotReplayed()
{
    makePage();
    shell->main->show();
    QVERIFY(QTest::qWaitForWindowExposed(shell->main));
    LookGate gate(RecordCheck::detail::Look::Choice);
    int chosen = 0;
    ImportFrame::setFileChooser([this, &chosen](const QString &) {
        ++chosen;
        return video;
    });
    AutoAnswer answer;
    answer.reject(); // the dialog, once the read has ended
    BoxAnswerer boxes(Dialog::ByTest);
    page->on_btnVideoImport_clicked();
    QVERIFY2(reading(), "the click handler waited for the read");
    QVERIFY(QTest::qWaitFor([&gate] { return gate.held == 1; }, 30000));
    QVERIFY(!importButton()->isEnabled());
    QTest::mouseClick(importButton(), Qt::LeftButton);
    auto *uploading = page->findChild<QPushButton *>("btnUploading");
    QTest::mouseClick(uploading, Qt::LeftButton);
    QCOMPARE(page->findChild<QStackedWidget *>("stackedWidget")->currentIndex(), int(UploadFrame::UPLOADING));
    QVERIFY(reading());
    gate.release();
    QVERIFY(QTest::qWaitFor([this] { return !reading(); }, 60000));
    QCOMPARE(answer.pending(), 0);
    QCOMPARE(answer.seenClasses(), QStringList{"ImportFrame"});
    QCOMPARE(chosen, 1);
    QVERIFY(importButton()->isEnabled());
}

// The title bar's close while the chosen file is read: the question comes at once, and a yes
// closes the window at once; the read, stopped as the program ends, opens nothing afterwards. A no
// lets the import go on.
void TestImport::closeAskedWhileReading_data()
{
    QTest::addColumn<bool>("leave");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
}

void TestImport::closeAskedWhileReading()
{
    QFETCH(bool, leave);
    QVERIFY(closeWhenChosen());
    LookGate gate(RecordCheck::detail::Look::Choice);
    MainApp *main = shell->main;
    // Whether the read was still held when the window went.
    bool closedWhileReading = false;
    struct HideSpy : QObject {
        std::function<void()> onHide;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Hide)
                onHide();
            return false;
        }
    } hideSpy;
    hideSpy.onHide = [&gate, &closedWhileReading] { closedWhileReading = gate.held == 1 && !gate.passed; };
    main->installEventFilter(&hideSpy);
    AutoAnswer answer;
    bool askedWhileReading = false;
    answer.next([&gate, &askedWhileReading, leave](QWidget *w) {
        auto *question = qobject_cast<ConfirmMesg *>(w);
        QVERIFY(question && !qobject_cast<ImportFrame *>(w));
        askedWhileReading = gate.held == 1 && !gate.passed;
        if (leave)
            question->btnConfirm->click();
        else
            question->btnCancel->click();
    });
    if (!leave)
        answer.reject(); // the import dialog
    BoxAnswerer boxes(leave ? Dialog::MustNotOpen : Dialog::ByTest);
    srv->clearRequests();
    page->on_btnVideoImport_clicked();
    QVERIFY(QTest::qWaitFor([&answer] { return answer.answered() >= 1; }, 30000));
    QVERIFY2(askedWhileReading, "the close was asked only after the read");
    if (leave) {
        QVERIFY(QTest::qWaitFor([main] { return !main->isVisible(); }, 10000));
        QVERIFY2(closedWhileReading, "the close waited for the read");
        // The event loop has ended: the program stops the reads under way, which end at once.
        QVERIFY(RecordCheck::stopReads(30000));
    } else {
        QVERIFY(main->isVisible());
        gate.release();
    }
    QVERIFY(QTest::qWaitFor([this] { return !reading(); }, 60000));
    QCOMPARE(answer.pending(), 0);
    QVERIFY2(boxes.unexpected.isEmpty(), qPrintable(boxes.unexpected.join(';')));
    QVERIFY(boxes.texts.isEmpty());
    QCOMPARE(answer.seenClasses().size(), leave ? 1 : 2);
    QCOMPARE(srv->requests().size(), leave ? 0 : 1);
}

// The program is told to end while the chosen file is read: the wait ends in the quit, without a
// project request or a dialog of that import.
void TestImport::quitWhileReadingOpensNoDialog()
{
    makePage();
    AutoAnswer answer;
    BoxAnswerer boxes(Dialog::MustNotOpen);
    srv->clearRequests();
    ImportFrame::setFileChooser([this](const QString &) {
        QTimer::singleShot(0, [] { BaseWindow::setQuitting(true); });
        return video;
    });
    QVERIFY(runImport());
    BaseWindow::setQuitting(false);
    QVERIFY(boxes.texts.isEmpty());
    QVERIFY2(boxes.unexpected.isEmpty(), qPrintable(boxes.unexpected.join(';')));
    QCOMPARE(srv->requests().size(), 0);
    QVERIFY(QFile::exists(video));
}

// The program's end (the reads' stop) while a long file is read at the choice: a recording with
// hundreds of megabytes of zeros really written behind it (no hole the walk would skip), which a
// read that missed the stop would go through. The walk is held at its first box while the reads
// are stopped: it ends at its next step, reading next to nothing more, and tells nothing: no
// message, no request, no dialog.
void TestImport::quitStopsTheChoicesRead()
{
    const QByteArray d = finishedRecording(dir->filePath("whole.mp4"), 10);
    QVERIFY(!d.isEmpty());
    QVERIFY(writeFile(video, d));
    constexpr qint64 tail = 384LL * 1024 * 1024;
    {
        QFile f(video);
        QVERIFY(f.open(QIODevice::Append));
        const QByteArray zeros(8 * 1024 * 1024, '\0');
        for (qint64 written = 0; written < tail; written += zeros.size())
            QCOMPARE(f.write(zeros), qint64(zeros.size()));
    }
    QVERIFY(settleFile(video));
    makePage();
    AutoAnswer answer;
    BoxAnswerer boxes(Dialog::MustNotOpen);
    std::atomic<bool> held { false };
    XRecordFile::SetBoxReadHook([&held](long long reads) {
        if (reads != 1)
            return;
        held = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!RecordCheck::readsStopped() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    struct Unhook {
        ~Unhook() { XRecordFile::SetBoxReadHook({}); }
    } unhook;
    srv->clearRequests();
    page->on_btnVideoImport_clicked();
    QVERIFY2(reading(), "the click handler waited for the read");
    QVERIFY(QTest::qWaitFor([&held] { return held.load(); }, 60000));
    const qint64 before = bytesRead();
    QVERIFY2(RecordCheck::stopReads(60000), "the read did not stop");
    const qint64 after = bytesRead();
    QVERIFY2(before >= 0 && after - before < tail / 2,
             qPrintable(QString("%1 bytes read after the stop").arg(after - before)));
    QVERIFY(QTest::qWaitFor([this] { return !reading(); }, 30000));
    QVERIFY(boxes.texts.isEmpty());
    QVERIFY2(boxes.unexpected.isEmpty(), qPrintable(boxes.unexpected.join(';')));
    QCOMPARE(srv->requests().size(), 0);
    QCOMPARE(QFileInfo(video).size(), d.size() + tail);
}

// The program is told to end while the exam projects are asked for (the file was read): their
// answer opens no dialog.
void TestImport::quitWhileAskingForProjects()
{
    struct Asked {
        std::atomic<bool> asked { false };
        std::atomic<bool> answerNow { false };
    };
    auto state = std::make_shared<Asked>();
    std::shared_ptr<Api> a = api;
    srv->setHandler([a, state](const TestHttpRequest &r) {
        if (r.path.endsWith("GetProjectBatch")) {
            // Held until the test has asked the program to end.
            state->asked = true;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!state->answerNow && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return a->answer(r);
    });
    makePage();
    AutoAnswer answer;
    BoxAnswerer boxes(Dialog::MustNotOpen);
    QTimer quit;
    connect(&quit, &QTimer::timeout, [state] {
        if (state->asked && !state->answerNow) {
            BaseWindow::setQuitting(true);
            state->answerNow = true;
        }
    });
    quit.start(10);
    QVERIFY(runImport());
    QVERIFY(state->answerNow);
    QVERIFY2(boxes.unexpected.isEmpty(), qPrintable(boxes.unexpected.join(';')));
    QVERIFY(boxes.texts.isEmpty());
    QCOMPARE(rowCount(), 0);
}

// The program is told to end while a confirmed file is watched or made ready (finished when it
// must be): the dialog closes without another step, nothing is renamed or catalogued, and not a
// byte is cut. A quit signal (the program ending, the dialog on screen rejected, as the orderly
// quit does) ends the dialog at once, while the read still runs; the reads stop at the end of the
// event loop, and the finishing with them.
void TestImport::quitWhilePreparing_data()
{
    QTest::addColumn<int>("look");
    QTest::addColumn<bool>("stopReads"); // else: a quit signal
    const int watched = int(RecordCheck::detail::Look::Confirmed), prepared = int(RecordCheck::detail::Look::Prepare);
    QTest::newRow("quit signal while the file is watched") << watched << false;
    QTest::newRow("quit signal while the file is made ready") << prepared << false;
    QTest::newRow("reads stopped while the file is made ready") << prepared << true;
}

void TestImport::quitWhilePreparing()
{
    QFETCH(int, look);
    QFETCH(bool, stopReads);
    const QByteArray d = killedRecording(dir->filePath("whole.mp4"), 4);
    QVERIFY(!d.isEmpty());
    QVERIFY(writeSettledFile(video, d));
    makePage();
    LookGate gate { RecordCheck::detail::Look(look) };
    QTimer quit;
    bool endedWhileRead = false;
    connect(&quit, &QTimer::timeout, [&gate, &quit, &endedWhileRead, stopReads] {
        if (gate.held == 0)
            return;
        quit.stop();
        if (stopReads) {
            RecordCheck::stopReads(30000); // lets the held look go on, stopped
            return;
        }
        BaseWindow::setQuitting(true);
        auto *dialog = qobject_cast<ImportFrame *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        dialog->reject();
        endedWhileRead = !dialog->isVisible() && !gate.passed;
    });
    quit.start(10);
    AutoAnswer answer;
    BoxAnswerer boxes(Dialog::CancelOnceReady);
    queueChoices(answer, true);
    QVERIFY(runImport());
    QCOMPARE(answer.pending(), 0);
    QCOMPARE(gate.held.load(), 1);
    if (!stopReads) {
        QVERIFY2(endedWhileRead, "the quit waited for the read");
        QVERIFY(RecordCheck::stopReads(30000)); // the end of the event loop
    }
    QVERIFY2(boxes.texts.filter("项目名称").size() == boxes.texts.size(), qPrintable(boxes.texts.join('|')));
    QVERIFY(QFile::exists(video));
    QCOMPARE(QDir(dir->filePath("video")).entryList(QDir::Files).size(), 1);
    QCOMPARE(rowCount(), 0);
    QVERIFY2(contentOf(video) == d, "the finishing went on after the stop");
}

// A second choice while the first import's project list is on its way (the server answers late):
// the import button stays disabled from the click to the end of the dialog, and a click that
// reaches the page anyway starts nothing. The one import imports exactly the first file, with its
// own facts; the second file stays as it was.
void TestImport::secondChoiceWhileProjectsAreAsked()
{
    const QByteArray a = finishedRecording(
        dir->filePath("a.mp4"), 3,
        "{\"Resolution\":\"1280X720\",\"StartTime\":1797123723,\"VisualAngle\":[{\"id\":\"VA-1\",\"name\":\"后\"}]}");
    const QByteArray b = finishedRecording(
        dir->filePath("b.mp4"), 2,
        "{\"Resolution\":\"640X360\",\"StartTime\":1797200000,\"VisualAngle\":[{\"id\":\"VA-0\",\"name\":\"前\"}]}");
    QVERIFY(!a.isEmpty() && !b.isEmpty());
    QVERIFY(writeSettledFile(video, a));
    const QString second = dir->filePath("video/second.mp4");
    QVERIFY(writeSettledFile(second, b));
    struct Late {
        std::atomic<int> asked { 0 };
        std::atomic<bool> answerNow { false };
    };
    auto late = std::make_shared<Late>();
    std::shared_ptr<Api> apiAnswers = api;
    srv->setHandler([apiAnswers, late](const TestHttpRequest &r) {
        if (r.path.endsWith("GetProjectBatch")) {
            // Held until the test has tried its second choice.
            ++late->asked;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!late->answerNow && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return apiAnswers->answer(r);
    });
    makePage();
    shell->main->show();
    QVERIFY(QTest::qWaitForWindowExposed(shell->main));
    int chosen = 0;
    ImportFrame::setFileChooser([this, &chosen, second](const QString &) { return ++chosen == 1 ? video : second; });

    bool tried = false;
    bool readsEnded = false;
    bool disabledWhileAsked = false;
    QTimer during;
    connect(&during, &QTimer::timeout, [&] {
        if (late->asked == 0 || tried)
            return;
        tried = true;
        disabledWhileAsked = !importButton()->isEnabled();
        QTest::mouseClick(importButton(), Qt::LeftButton);
        page->on_btnVideoImport_clicked();
        // A read that either started has ended before the list arrives.
        readsEnded = QTest::qWaitFor([this] { return !reading(); }, 60000);
        late->answerNow = true;
    });
    during.start(10);
    AutoAnswer answer;
    bool disabledInDialog = false;
    answer.next([this, &disabledInDialog](QWidget *w) {
        QVERIFY(qobject_cast<ImportFrame *>(w));
        disabledInDialog = !importButton()->isEnabled();
    });
    queueChoices(answer, true, -1); // the angle the file names stays chosen
    BoxAnswerer boxes(Dialog::CancelOnceReady);
    srv->clearRequests();
    QVERIFY(runImport());
    QVERIFY(tried && readsEnded);
    QVERIFY2(disabledWhileAsked, "the import button was enabled while the project list was on its way");
    QCOMPARE(chosen, 1);
    QCOMPARE(answer.pending(), 0);
    QVERIFY(disabledInDialog);
    QVERIFY2(answer.errors().isEmpty(), qPrintable(answer.errors().join(';')));
    QCOMPARE(boxes.texts.size(), 1); // the summary of the choices
    QCOMPARE(late->asked.load(), 1);

    QSqlQuery q;
    QVERIFY(q.exec("select filename, videoStartTime, videoEndtime, resolution, visualAngleID, filesize, duration, md5sum "
                   "from upload"));
    QVERIFY(q.next());
    const QString renamed = dir->filePath("video/" + q.value(0).toString());
    QVERIFY(contentOf(renamed) == a);
    QVERIFY(!QFile::exists(video));
    QCOMPARE(q.value(1).toLongLong(), 1797123723LL);
    QCOMPARE(q.value(2).toLongLong(), 1797123723LL + 3);
    QCOMPARE(q.value(3).toString(), QString("1280X720"));
    QCOMPARE(q.value(4).toString(), QString("1"));
    QCOMPARE(q.value(5).toLongLong(), qint64(a.size() / 1024));
    QCOMPARE(q.value(6).toInt(), 3);
    QCOMPARE(q.value(7).toString(), md5Of(renamed));
    QVERIFY(!q.next());
    QVERIFY2(contentOf(second) == b, "the second file was changed");
    QVERIFY(importButton()->isEnabled());
}

// The project request fails (the server refuses it): its message, no dialog, and the import has
// ended: its button is back, and the next import goes on to its dialog.
void TestImport::failedProjectRequestEndsTheImport()
{
    api->refuseProjects = true;
    makePage();
    {
        BoxAnswerer boxes(Dialog::MustNotOpen);
        QVERIFY(runImport());
        QVERIFY2(boxes.unexpected.isEmpty(), qPrintable(boxes.unexpected.join(';')));
        QCOMPARE(boxes.texts, QStringList{"项目列表暂不可用"});
        QCOMPARE(rowCount(), 0);
    }
    {
        QMutexLocker locker(&api->lock);
        api->refuseProjects = false;
    }
    AutoAnswer answer;
    answer.reject(); // the dialog
    QVERIFY(runImport());
    QCOMPARE(answer.seenClasses(), QStringList{"ImportFrame"});
    QVERIFY(QFile::exists(video));
}

void TestImport::readEndsUnderTheExitQuestion_data()
{
    QTest::addColumn<bool>("leave");
    QTest::newRow("no") << false;
    QTest::newRow("yes") << true;
}

// The close asked while the chosen file is read: the question comes at once, and the read ends
// while it is on screen. Nothing of the import opens over it: answered "no", the import goes on
// afterwards (its project request, its dialog); answered "yes", nothing of it opens or is asked,
// the program ends, and the file stays as it was.
void TestImport::readEndsUnderTheExitQuestion()
{
    QFETCH(bool, leave);
    QVERIFY(closeWhenChosen());
    LookGate gate(RecordCheck::detail::Look::Choice);
    MainApp *main = shell->main;
    AutoAnswer answer;
    QPointer<QWidget> question;
    bool readEndedUnderQuestion = false;
    answer.next([this, &gate, &question, &readEndedUnderQuestion, leave](QWidget *w) {
        auto *box = qobject_cast<ConfirmMesg *>(w);
        QVERIFY(box && !qobject_cast<ImportFrame *>(w));
        question = box;
        gate.release();
        // The read ends, and the page hears of it, while the question is on screen.
        readEndedUnderQuestion = QTest::qWaitFor([this] { return !reading(); }, 60000) && box->isVisible();
        (leave ? box->btnConfirm : box->btnCancel)->click();
    });
    // Every import dialog is noted (whether the question was still on screen) and cancelled.
    int dialogs = 0;
    bool dialogOverQuestion = false;
    QTimer dialogWatch;
    connect(&dialogWatch, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<ImportFrame *>(QApplication::activeModalWidget());
        if (!dialog || dialog->property("seen").toBool())
            return;
        dialog->setProperty("seen", true);
        ++dialogs;
        dialogOverQuestion = dialogOverQuestion || (question && question->isVisible());
        QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
    });
    dialogWatch.start(10);
    BoxAnswerer boxes(Dialog::ByTest);
    srv->clearRequests();
    page->on_btnVideoImport_clicked();
    QVERIFY(QTest::qWaitFor([&answer] { return answer.answered() >= 1; }, 60000));
    QVERIFY2(readEndedUnderQuestion, "the read did not end while the question was on screen");
    QVERIFY2(!dialogOverQuestion, "the import dialog opened over the question");
    if (leave) {
        QVERIFY(QTest::qWaitFor([main] { return !main->isVisible(); }, 10000));
        // What was handed on for later would run now; then the program's end stops the reads.
        QCoreApplication::processEvents();
        QVERIFY(RecordCheck::stopReads(30000));
        QCoreApplication::processEvents();
        QCOMPARE(dialogs, 0);
        QCOMPARE(srv->requests().size(), 0);
        QVERIFY(contentOf(video) == videoBytes);
        QCOMPARE(QDir(dir->filePath("video")).entryList(QDir::Files).size(), 1);
        QCOMPARE(rowCount(), 0);
    } else {
        QVERIFY(QTest::qWaitFor([this, &dialogs] { return dialogs == 1 && importButton()->isEnabled(); }, 60000));
        QVERIFY(!dialogOverQuestion);
        QVERIFY(main->isVisible());
        QCOMPARE(srv->requests().size(), 1);
    }
    QCOMPARE(answer.pending(), 0);
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join('|')));
}

// In English, every text of the import dialog and the page's reading notice shows whole.
void TestImport::englishTextsShowWhole()
{
    QTranslator english;
    QVERIFY(english.load(qEnvironmentVariable("QUORVEX_BINARY_DIR") + "/translate_en.qm"));
    QVERIFY(QCoreApplication::installTranslator(&english));
    VideoCreateItem item;
    ImportFrame dialog(item, nullptr);
    UploadFrame uploads;
    QCoreApplication::removeTranslator(&english);
    QCOMPARE(dialog.btnConfirm->text(), QString("Add video"));

    dialog.ui->lblWaitImport->show();
    for (ComboBox *c : dialog.comboboxVector)
        c->setTipVisible(true);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    uploads.findChild<QLabel *>("lblImportReading")->show();
    uploads.show();
    QVERIFY(QTest::qWaitForWindowExposed(&uploads));

    QStringList cut;
    auto lineFits = [](const QWidget *w, const QString &text, int room) {
        return w->fontMetrics().horizontalAdvance(text) <= room;
    };
    QList<QLabel *> labels = dialog.findChildren<QLabel *>();
    labels << uploads.findChild<QLabel *>("lblImportReading");
    for (QLabel *label : labels) {
        if (label->text().isEmpty() || !label->isVisible())
            continue;
        const bool whole = label->wordWrap()
            ? label->heightForWidth(label->contentsRect().width()) <= label->contentsRect().height()
            : lineFits(label, label->text(), label->contentsRect().width());
        if (!whole)
            cut << label->objectName() + ": " + label->text();
    }
    QList<QPushButton *> buttons = dialog.findChildren<QPushButton *>();
    buttons << uploads.findChild<QPushButton *>("btnVideoImport");
    for (QPushButton *button : buttons) {
        if (!button->text().isEmpty() && button->isVisible() && !lineFits(button, button->text(), button->width() - 8))
            cut << button->objectName() + ": " + button->text();
    }
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join('\n')));
}

QTEST_MAIN(TestImport)
#include "tst_import.moc"
