// The waiting and finished rows: what they show for a real recording, a missing file and an empty
// file, the duration and size texts, the folder tooltip and the player hand-over.

#include "autoanswer.h"
#include "childprocess.h"
#include "finishitem.h"
#include "resource_init.h"
#include "tempworkdir.h"
#include "ui_finishitem.h"
#include "ui_waitingitem.h"
#include "waitingitem.h"

#include <QDesktopServices>
#include <QFile>
#include <QUrl>
#include <QtTest>

class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

class TestUploadRows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void durationText_data();
    void durationText();
    void finishedSize_data();
    void finishedSize();
    void waitingRowOfFile_data();
    void waitingRowOfFile();
    void finishedRowFromCatalogue();
    void playOpensTheFile();
    void playMissingFile();

private:
    std::unique_ptr<TempWorkDir> dir;
};

void TestUploadRows::initTestCase()
{
    initQuorvexResources();
    dir.reset(new TempWorkDir);
    QVERIFY(dir->isValid());
    // A 2-second recording and an empty file.
    const ChildResult r = runProgram(QStringLiteral("ffmpeg"),
                                     {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                      "testsrc=d=2:s=64x48:r=10", "-c:v", "mpeg4", "clip.mp4"},
                                     dir->path(), {}, 60000);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY(dir->write(QStringLiteral("empty.mp4"), QByteArray()));
}

void TestUploadRows::durationText_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("unreadable") << -1 << QStringLiteral("未知");
    QTest::newRow("zero") << 0 << QStringLiteral("未知");
    QTest::newRow("59 s") << 59 << QStringLiteral("00:00:59");
    QTest::newRow("one hour") << 3600 << QStringLiteral("01:00:00");
    QTest::newRow("3725 s") << 3725 << QStringLiteral("01:02:05");
    QTest::newRow("100 hours") << 360000 << QStringLiteral("100:00:00");
}

void TestUploadRows::durationText()
{
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QCOMPARE(WaitingItem::durationText(seconds), text);
}

void TestUploadRows::finishedSize_data()
{
    QTest::addColumn<qint64>("kb");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << QStringLiteral("0KB");
    QTest::newRow("1023") << qint64(1023) << QStringLiteral("1023KB");
    QTest::newRow("1024") << qint64(1024) << QStringLiteral("1.00MB");
    QTest::newRow("1536") << qint64(1536) << QStringLiteral("1.50MB");
    QTest::newRow("over 2 GiB") << qint64(3) * 1024 * 1024 * 1024 << QStringLiteral("3145728.00MB");
}

void TestUploadRows::finishedSize()
{
    QFETCH(qint64, kb);
    QFETCH(QString, text);
    QCOMPARE(FinishItem::sizeText(kb), text);
}

void TestUploadRows::waitingRowOfFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("duration");
    QTest::newRow("recording") << "clip.mp4" << "" << "00:00:02";
    QTest::newRow("empty file") << "empty.mp4" << "0KB" << "未知";
    QTest::newRow("missing file") << "gone.mp4" << "文件不存在" << "NA";
}

void TestUploadRows::waitingRowOfFile()
{
    QFETCH(QString, name);
    QFETCH(QString, size);
    QFETCH(QString, duration);
    WaitingItem row(7, name, dir->path(), nullptr);
    QCOMPARE(row.getSqlid(), 7);
    QCOMPARE(row.size(), QSize(1022, 35));
    QCOMPARE(row.ui->lblName->text(), name);
    QCOMPARE(row.ui->lblName->toolTip(), name);
    QCOMPARE(row.ui->lblPath->text(), dir->path());
    QCOMPARE(row.ui->lblPath->toolTip(), QString(dir->path()).replace('/', '\\'));
    QCOMPARE(row.ui->lblDuration->text(), duration);
    if (size.isEmpty()) {
        const qint64 bytes = QFile(dir->filePath(name)).size();
        size = QString::number(bytes / 1024) + "KB";
    }
    QCOMPARE(row.ui->lblFileSize->text(), size);
    QCOMPARE(row.ui->btnUpload->toolTip(), QStringLiteral("开始上传"));
    QCOMPARE(row.ui->btnDel->toolTip(), QStringLiteral("取消上传"));
}

void TestUploadRows::finishedRowFromCatalogue()
{
    // The file is gone: the row shows what the catalogue says.
    FinishItem row(9, QStringLiteral("gone.mp4"), dir->path(), QStringLiteral("2026-12-01 08:30:00"), 2048, nullptr);
    QCOMPARE(row.getSqlid(), 9);
    QCOMPARE(row.ui->lblName->text(), QStringLiteral("gone.mp4"));
    QCOMPARE(row.ui->lblFileSize->text(), QStringLiteral("2.00MB"));
    QCOMPARE(row.ui->lblFinishTime->text(), QStringLiteral("2026-12-01 08:30:00"));
    QCOMPARE(row.ui->btnDel->toolTip(), QStringLiteral("删除记录"));
    row.setAlternateBackcolor(true);
    QVERIFY(row.styleSheet().contains(QStringLiteral("background-color:#F6F9FC")));
    row.setAlternateBackcolor(false);
    QVERIFY(row.styleSheet().contains(QStringLiteral("background-color:#FFFFFF")));
    QVERIFY(!row.styleSheet().contains(QStringLiteral("#F6F9FC")));
}

void TestUploadRows::playOpensTheFile()
{
    // '#', a blank and Chinese stay part of the name handed to the player.
    const QString name = QStringLiteral("考场 #1?.mp4");
    QVERIFY(dir->write(name, QByteArray("x")));
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    WaitingItem row(1, name, dir->path(), nullptr);
    row.ui->btnPlay->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(catcher.urls.size(), 1);
    QCOMPARE(catcher.urls.first(), QUrl::fromLocalFile(dir->filePath(name)));
    QCOMPARE(catcher.urls.first().toLocalFile(), dir->filePath(name));
}

void TestUploadRows::playMissingFile()
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    WaitingItem row(1, QStringLiteral("gone.mp4"), dir->path(), nullptr);
    AutoAnswer answer;
    answer.accept();
    row.ui->btnPlay->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(answer.pending(), 0);
    QVERIFY(answer.seenTexts().contains(QStringLiteral("当前路径无法找到视频")));
    QVERIFY(catcher.urls.isEmpty());
}

QUORVEX_TEST_MAIN(TestUploadRows)
#include "tst_uploadrows.moc"
