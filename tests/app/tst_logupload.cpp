// Log upload after sign-in against the real 7-Zip program and the test object store: the crash
// report moved into the log folder, the run logs trimmed, the archive and its object key, the
// clean-up after a stored upload, and the hand-over to the main window on every outcome (a missing,
// failing or hanging archiver, a refused or hanging upload, a tenant name unfit for a key).
#include "account.h"
#include "archiver.h"
#include "autoanswer.h"
#include "childprocess.h"
#include "globals.h"
#include "hostmac.h"
#include "logcapture.h"
#include "loginwindow.h"
#include "logupload.h"
#include "mainapp.h"
#include "mainwindows.h"
#include "netconnectiontest.h"
#include "nettelnettest.h"
#include "resource_init.h"
#include "startup.h"
#include "tempworkdir.h"
#include "teststore.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const char *const KeyId = "logkeyid";
const char *const KeySecret = "logsecret";
const char *const ThisRun = "2099-01-01-00-00-00";

// Probes before sign-in that fail at once: the chain stops, nothing leaves the test.
class NoEcho : public NetConnectionTest
{
protected:
    void run() override { emit result(false, addrs.value(0)); }
};
class NoPort : public NetTelnetTest
{
protected:
    void run() override { emit result(false, addr); }
};

QString runLogName(int n)
{
    return QStringLiteral("log2026-01-01-00-00-%1.lgt").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

class tst_LogUpload : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void archiveAndKeyAtTheStore();
    void outcomes_data();
    void outcomes();
    void oldCopyKeepsItsReport();
    void linksAreNotFollowed_data();
    void linksAreNotFollowed();
    void names_data();
    void names();
    void trimming_data();
    void trimming();

private:
    // Opens the sign-in window, runs the log upload and waits for the hand-over.
    bool runLogUpload();
    void writeAccount(const QByteArray &tenant);
    QStringList logFolder() const { return QDir(dir->filePath("log")).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    QStringList archives() const { return QDir(dir->path()).entryList({"*.zip"}, QDir::Files); }

    std::unique_ptr<TempWorkDir> dir;
    std::unique_ptr<TestObjectStore> store;
    QPointer<LoginWindow> window;
    QString savedTimePoint;
};

void tst_LogUpload::initTestCase()
{
    initQuorvexResources();
    savedTimePoint = timePoint;
    if (Archiver::program().isEmpty())
        QSKIP("no 7-Zip program (7z or 7zz) installed");
}

void tst_LogUpload::init()
{
    dir.reset(new TempWorkDir);
    store.reset(new TestObjectStore(false));
    store->setCredentials(KeyId, KeySecret);
    QVERIFY(store->start());
    QVERIFY(dir->write("IvraServer.ini",
                       "[General]\nAPIServer0=http://127.0.0.1:9/v2/\nLiveIngestHost=127.0.0.1\nLiveIngestPort=9\n"
                       "LogOssEndPoint=" + store->endpoint().toUtf8() + "\nLogOssBucket=logs\n"
                       "LogOssAccessKeyId=" + KeyId + "\nLogOssAccessKeySecret=" + KeySecret + "\n"));
    writeAccount("ab12");
    QVERIFY(dir->write("maintenancetool", "#!/bin/sh\nprintf '<updates/>'\n"));
    QFile::setPermissions(dir->filePath("maintenancetool"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    LoginWindow::setMaintenanceToolPath(dir->filePath("maintenancetool"));
    LoginWindow::setProbeFactories([] { return new NoEcho; }, [] { return new NoPort; });
    timePoint = QString::fromLatin1(ThisRun);
    for (int i = 1; i <= 11; ++i)
        QVERIFY(dir->write("log/" + runLogName(i), "run " + QByteArray::number(i)));
    QVERIFY(dir->write(QStringLiteral("log/log%1.lgt").arg(ThisRun), "this run"));
    QVERIFY(dir->write("crash.log", "Linux: crash report\n"));
}

void tst_LogUpload::cleanup()
{
    deleteMainWindows();
    delete window;
    LoginWindow::setProbeFactories({}, {});
    LoginWindow::setMaintenanceToolPath(QString());
    LoginWindow::setLogUploadBounds(0, 0);
    Archiver::setProgram(QString());
    timePoint = savedTimePoint;
    store.reset();
    dir.reset();
}

void tst_LogUpload::writeAccount(const QByteArray &tenant)
{
    QVERIFY(dir->write("ACCOUNT.ini", "[General]\nTenantName=" + tenant + "\nCenterCode=C0001\nSaveAcount=false\n"));
}

bool tst_LogUpload::runLogUpload()
{
    window = new LoginWindow;
    window->show();
    QTest::qWait(50);
    window->toUploadLog();
    QElapsedTimer t;
    t.start();
    while (mainWindows().isEmpty() && t.elapsed() < 60000)
        QTest::qWait(20);
    QTest::qWait(50);
    return !mainWindows().isEmpty();
}

// Twelve run logs and a crash report: the archive at the store holds the ten newest run logs and
// the report, under the key named after version, date, tenant and centre; afterwards only this
// run's log is left, the archive is gone, and the next start shows no crash notice.
void tst_LogUpload::archiveAndKeyAtTheStore()
{
    {
        AutoAnswer notice;
        notice.accept();
        showCrashNotice();
        QCOMPARE(notice.answered(), 1); // the report is there: the notice is shown
    }
    const QString host = gethostMac().remove(':');
    QVERIFY(runLogUpload());

    QCOMPARE(store->count(TestStoreRequest::Complete), 1);
    const QList<TestStoreRequest> requests = store->log();
    const QString key = requests.last().key;
    const QRegularExpression keyForm(
        QStringLiteral("^Ivra/test/log/%1/%2/ab12-C0001/%3_\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d\\.zip$")
            .arg(QRegularExpression::escape(revision), QDate::currentDate().toString("yyyy-MM-dd"),
                 QRegularExpression::escape(host)));
    QVERIFY2(keyForm.match(key).hasMatch(), qPrintable(key));
    QCOMPARE(requests.last().bucket, QString("logs"));

    QVERIFY(dir->write("stored.zip", store->object("logs", key)));
    ChildResult list = runProgram(Archiver::program(), {"l", "-slt", "stored.zip"}, dir->path());
    QCOMPARE(list.exitCode, 0);
    QStringList names;
    for (const QByteArray &line : list.out.split('\n'))
        if (line.startsWith("Path = ") && !line.endsWith(".zip"))
            names << QString::fromUtf8(line.mid(7)).section('/', -1);
    names.sort();
    QStringList expected{"crash.log", QStringLiteral("log%1.lgt").arg(ThisRun)};
    for (int i = 3; i <= 11; ++i)
        expected << runLogName(i);
    expected.sort();
    QCOMPARE(names, expected);

    QCOMPARE(logFolder(), QStringList{QStringLiteral("log%1.lgt").arg(ThisRun)});
    QCOMPARE(archives(), QStringList{"stored.zip"});
    QVERIFY(!dir->exists("crash.log"));
    AutoAnswer notice;
    notice.accept();
    showCrashNotice();
    QCOMPARE(notice.answered(), 0);
}

// Every outcome ends in the hand-over; what stays depends on how far the upload got.
void tst_LogUpload::outcomes_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("storeRequests"); // -1: some
    QTest::addColumn<bool>("logsCleared");
    QTest::addColumn<int>("archivesLeft");
    QTest::newRow("no crash report") << "noCrash" << 0 << false << 0;
    QTest::newRow("upload refused") << "badKey" << -1 << false << 1;
    QTest::newRow("run log off") << "noTimePoint" << -1 << false << 0;
    QTest::newRow("archiver missing") << "noArchiver" << 0 << false << 0;
    QTest::newRow("archiver fails") << "failingArchiver" << 0 << false << 0;
    QTest::newRow("archiver hangs") << "hangingArchiver" << 0 << false << 0;
    QTest::newRow("upload hangs") << "hangingUpload" << -1 << false << 1;
    QTest::newRow("tenant unfit for a key") << "badTenant" << 0 << false << 0;
}

void tst_LogUpload::outcomes()
{
    QFETCH(QString, setup);
    QFETCH(int, storeRequests);
    QFETCH(bool, logsCleared);
    QFETCH(int, archivesLeft);
    const QStringList before = logFolder();
    if (setup == "noCrash") {
        QVERIFY(QFile::remove("crash.log"));
    } else if (setup == "badKey") {
        store->setCredentials(KeyId, "another secret");
    } else if (setup == "noTimePoint") {
        timePoint.clear();
    } else if (setup == "noArchiver") {
        Archiver::setProgram(dir->filePath("no-such-7z"));
    } else if (setup == "failingArchiver" || setup == "hangingArchiver") {
        QVERIFY(dir->write("fake7z", setup == "failingArchiver" ? "#!/bin/sh\nexit 2\n" : "#!/bin/sh\nexec sleep 600\n"));
        QFile::setPermissions(dir->filePath("fake7z"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        Archiver::setProgram(dir->filePath("fake7z"));
        LoginWindow::setLogUploadBounds(300, 300);
    } else if (setup == "hangingUpload") {
        store->setPartDelay(600000);
        LoginWindow::setLogUploadBounds(60000, 500);
    } else if (setup == "badTenant") {
        writeAccount("a/../b");
    }
    LogCapture log;
    QVERIFY(runLogUpload());
    QCOMPARE(mainWindows().size(), 1);
    const int requests = store->log().size();
    if (storeRequests < 0)
        QVERIFY(requests > 0);
    else
        QCOMPARE(requests, storeRequests);
    QCOMPARE(store->count(TestStoreRequest::Complete), setup == "noTimePoint" ? 1 : 0);
    QCOMPARE(archives().size(), archivesLeft);
    if (setup == "noCrash") {
        QCOMPARE(logFolder(), before);
        return;
    }
    // The report is in the log folder (not in the working folder any more), unless it went up.
    QVERIFY(!dir->exists("crash.log"));
    QCOMPARE(logFolder().contains("crash.log"), !logsCleared);
    if (setup == "noTimePoint")
        QCOMPARE(logFolder().size(), 11); // ten run logs and the report: nothing deleted
    QVERIFY(!log.contains(KeySecret));
}

// A report left in the log folder by a failed upload is not lost when a new crash arrives: both
// reports are kept.
void tst_LogUpload::oldCopyKeepsItsReport()
{
    QVERIFY(dir->write("log/crash.log", "OLD REPORT\n"));
    QVERIFY(dir->write("crash.log", "NEW REPORT\n"));
    store->setCredentials(KeyId, "another secret"); // the upload fails: the folder stays as it is
    QVERIFY(runLogUpload());
    const QByteArray kept = dir->read("log/crash.log");
    QVERIFY(kept.contains("OLD REPORT"));
    QVERIFY(kept.contains("NEW REPORT"));
    QVERIFY(!dir->exists("crash.log"));
}

void tst_LogUpload::linksAreNotFollowed_data()
{
    QTest::addColumn<QString>("program");
    for (const char *name : {"7z", "7zz"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            QTest::newRow(name) << found;
    }
}

// Links in the log folder to a file and to a folder outside it: the archive holds the links as
// links, never what they point to, with each 7-Zip program the archiver may pick.
void tst_LogUpload::linksAreNotFollowed()
{
    QFETCH(QString, program);
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    QFile secret(outside.filePath("secret.txt"));
    QVERIFY(secret.open(QIODevice::WriteOnly) && secret.write("OUTSIDE-SECRET-1") > 0);
    secret.close();
    QVERIFY(QDir(outside.path()).mkdir("folder"));
    QFile inner(outside.filePath("folder/inner.txt"));
    QVERIFY(inner.open(QIODevice::WriteOnly) && inner.write("OUTSIDE-SECRET-2") > 0);
    inner.close();
    QVERIFY(QFile::link(outside.filePath("secret.txt"), dir->filePath("log/leak.lgt")));
    QVERIFY(QFile::link(outside.filePath("folder"), dir->filePath("log/folder")));

    ChildResult zip = runProgram(program, Archiver::zipArguments("out.zip", "log/*"), dir->path());
    QVERIFY2(zip.exitCode == 0, zip.out.right(2000).constData());
    ChildResult list = runProgram(program, {"l", "-slt", "out.zip"}, dir->path());
    QCOMPARE(list.exitCode, 0);
    QVERIFY2(list.out.contains("Path = log/leak.lgt"), list.out.constData());
    QVERIFY2(list.out.contains(QStringLiteral("Path = log/%1").arg(runLogName(1)).toUtf8()), list.out.constData());
    QVERIFY2(!list.out.contains("inner.txt"), list.out.constData());
    for (const char *name : {"log/leak.lgt", "log/folder"}) {
        ChildResult content = runProgram(program, {"e", "-so", "out.zip", name}, dir->path());
        QVERIFY2(!content.out.contains("OUTSIDE-SECRET"), name);
    }
}

void tst_LogUpload::names_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("tenant");
    QTest::addColumn<QString>("centre");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("key");
    const QString when = "2026-12-14-09-05";
    const QString folder = "Ivra/test/log/1.0.51127/2026-12-14/";
    QTest::newRow("interface address") << "52:54:00:AB:CD:EF" << "ab12" << "C0001" << "525400ABCDEF_" + when + ".zip"
                                       << folder + "ab12-C0001/525400ABCDEF_" + when + ".zip";
    QTest::newRow("random host id") << "1234567" << "t" << "9" << "1234567_" + when + ".zip"
                                    << folder + "t-9/1234567_" + when + ".zip";
    QTest::newRow("tenant with a path") << "5254" << "a/../b" << "C1" << "5254_" + when + ".zip" << QString();
    QTest::newRow("centre with a blank") << "5254" << "ab" << "C 1" << "5254_" + when + ".zip" << QString();
    QTest::newRow("empty tenant") << "5254" << "" << "C1" << "5254_" + when + ".zip" << QString();
    QTest::newRow("host id with a switch") << "-sdel" << "ab" << "C1" << QString() << QString();
    QTest::newRow("tenant with a final line break") << "5254" << "ab12\n" << "C1" << "5254_" + when + ".zip" << QString();
    QTest::newRow("centre with a final line break") << "5254" << "ab12" << "C1\n" << "5254_" + when + ".zip" << QString();
    QTest::newRow("host id with a final line break") << "5254\n" << "ab" << "C1" << QString() << QString();
}

void tst_LogUpload::names()
{
    QFETCH(QString, host);
    QFETCH(QString, tenant);
    QFETCH(QString, centre);
    QFETCH(QString, archive);
    QFETCH(QString, key);
    const QDateTime now(QDate(2026, 12, 14), QTime(9, 5, 41));
    QCOMPARE(LogUpload::archiveName(host, now), archive);
    if (!archive.isEmpty())
        QCOMPARE(LogUpload::objectKey("1.0.51127", now.date(), tenant, centre, archive), key);
}

void tst_LogUpload::trimming_data()
{
    QTest::addColumn<int>("runLogs");
    QTest::addColumn<int>("deleted");
    QTest::newRow("ten") << 10 << 0;
    QTest::newRow("eleven") << 11 << 1;
    QTest::newRow("twelve") << 12 << 2;
}

// The oldest run logs (by name, which holds the start time) go; other files stay.
void tst_LogUpload::trimming()
{
    QFETCH(int, runLogs);
    QFETCH(int, deleted);
    QDir(dir->filePath("log")).removeRecursively();
    for (int i = runLogs; i >= 1; --i)
        QVERIFY(dir->write("log/" + runLogName(i), "x"));
    QVERIFY(dir->write("log/crash.log", "x"));
    QStringList gone;
    for (int i = 1; i <= deleted; ++i)
        gone << runLogName(i);
    QCOMPARE(LogUpload::removeOldRunLogs(dir->filePath("log")), gone);
    QCOMPARE(logFolder().size(), runLogs - deleted + 1);
    QVERIFY(logFolder().contains("crash.log"));
}

QTEST_MAIN(tst_LogUpload)
#include "tst_logupload.moc"
