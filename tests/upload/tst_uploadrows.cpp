// The waiting and finished rows: what they show for a real recording, a missing file and an empty
// file, the duration and size texts, the folder tooltip and the player hand-over (also on a
// machine without a player); the pictures of the rows' buttons.

#include "autoanswer.h"
#include "childprocess.h"
#include "finishitem.h"
#include "logcapture.h"
#include "resource_init.h"
#include "tempworkdir.h"
#include "ui_finishitem.h"
#include "ui_waitingitem.h"
#include "waitingitem.h"

#include <QDesktopServices>
#include <QColor>
#include <QFile>
#include <QImage>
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
    void playWithoutPlayer();
    void buttonPicturesAreSolid_data();
    void buttonPicturesAreSolid();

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
    // A file that is there is read on a thread; the row says so meanwhile.
    if (QFile::exists(dir->filePath(name))) {
        QVERIFY(row.isReading());
        QCOMPARE(row.ui->lblDuration->text(), QStringLiteral("读取中……"));
    }
    QTRY_VERIFY(!row.isReading());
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

// A machine with no video player: the hand-over fails, and the operator is told so (and the log
// says which file), instead of a click that does nothing visible.
void TestUploadRows::playWithoutPlayer()
{
    QList<QUrl> tried;
    WaitingItem::setOpener([&tried](const QUrl &url) {
        tried << url;
        return false;
    });
    WaitingItem row(1, QStringLiteral("clip.mp4"), dir->path(), nullptr);
    AutoAnswer answer;
    answer.accept();
    LogCapture log;
    row.ui->btnPlay->click();
    WaitingItem::setOpener({});
    QCOMPARE(tried, QList<QUrl>{QUrl::fromLocalFile(dir->filePath(QStringLiteral("clip.mp4")))});
    QCOMPARE(answer.pending(), 0);
    QVERIFY2(answer.seenTexts().contains(QStringLiteral("没有可以播放此视频的程序！")),
             qPrintable(answer.seenTexts().join('|')));
    QVERIFY2(log.anyContains(dir->filePath(QStringLiteral("clip.mp4"))), qPrintable(log.text()));
}

// The rows' button pictures, as the rows load them (compiled in): 21 x 21, drawn in one colour
// (violet for play, pause, upload and retry) and solid: strokes of two pixels and more and filled
// heads, never a thin outline. Solid is measured as the share of the inked pixels that lie inside
// the shape (opaque, with opaque neighbours on all four sides): every row picture has a tenth or
// more of them; an outline drawn with 1-pixel lines has (almost) none.
void TestUploadRows::buttonPicturesAreSolid_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("colour");
    const QColor violet(0x67, 0x72, 0xE5);
    QTest::newRow("upload") << "uploadicon.png" << violet;
    QTest::newRow("retry") << "resume.png" << violet;
    QTest::newRow("play") << "play.png" << violet;
    QTest::newRow("pause") << "pause.png" << violet;
    QTest::newRow("remove") << "remove.png" << QColor(0xE8, 0x38, 0x27);
    QTest::newRow("cancel") << "close1.png" << QColor(0x8E, 0x8E, 0x93);
}

void TestUploadRows::buttonPicturesAreSolid()
{
    QFETCH(QString, name);
    QFETCH(QColor, colour);
    const QImage picture = QImage(QStringLiteral(":/resource/") + name).convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!picture.isNull());
    QCOMPARE(picture.size(), QSize(21, 21));
    auto alpha = [&](int x, int y) { return picture.valid(x, y) ? qAlpha(picture.pixel(x, y)) : 0; };
    int inked = 0, opaque = 0, inside = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            if (qAlpha(p) == 0)
                continue;
            ++inked;
            // Edges are the colour at a lower opacity, never another colour.
            QVERIFY2(qAbs(qRed(p) - colour.red()) <= 2 && qAbs(qGreen(p) - colour.green()) <= 2
                         && qAbs(qBlue(p) - colour.blue()) <= 2,
                     qPrintable(QStringLiteral("pixel %1,%2 is %3").arg(x).arg(y).arg(QColor(p).name())));
            if (qAlpha(p) < 192)
                continue;
            ++opaque;
            if (alpha(x - 1, y) >= 128 && alpha(x + 1, y) >= 128 && alpha(x, y - 1) >= 128 && alpha(x, y + 1) >= 128)
                ++inside;
        }
    }
    QVERIFY2(opaque >= 40, qPrintable(QStringLiteral("%1 opaque pixels").arg(opaque)));
    QVERIFY2(inside * 10 >= inked, qPrintable(QStringLiteral("%1 of %2 inked pixels inside the shape").arg(inside).arg(inked)));
}

QUORVEX_TEST_MAIN(TestUploadRows)
#include "tst_uploadrows.moc"
