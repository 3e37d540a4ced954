// Stream viewer: opening (files made with the ffmpeg program, a local HTTP server, and a live
// HTTP-FLV pull from node-media-server fed by an ffmpeg push), the choice of the video stream, the
// failure shapes, stopping during the opening attempts, and the placeholder.
#include "autoanswer.h"
#include "childprocess.h"
#include "logcapture.h"
#include "peers.h"
#include "pullstreamtest.h"
#include "streamshow.h"
#include "tempworkdir.h"
#include "testhttpserver.h"
#include "workerthread.h"

#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

namespace {

const QRgb kGrey = qRgb(142, 142, 147);

// Share of the pixels that are the placeholder's grey.
double greyShare(const QImage& image)
{
    if (image.isNull())
        return 1.0;
    qint64 grey = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            grey += (image.pixel(x, y) & 0xFFFFFF) == (kGrey & 0xFFFFFF);
    return double(grey) / (image.width() * image.height());
}

// Paints the view (as its 40 ms timer would) until a picture was converted or n paints are done.
QImage paintUntilPicture(streamshow& view, int n)
{
    QImage last;
    for (int i = 0; i < n; ++i) {
        last = view.grab().toImage();
        if (view.gotValidImage)
            return view.grab().toImage();
        QTest::qWait(10);
    }
    return last;
}

bool ffmpeg(const QStringList& args, QString* err)
{
    ChildResult r = runProgram("ffmpeg", QStringList{"-v", "error", "-y"} + args, QString(), {}, 60000);
    if (!r.started || r.exitCode != 0) {
        *err = QString::fromUtf8(r.err);
        return false;
    }
    return true;
}

} // namespace

class TestStreamShow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void probeSize_data();
    void probeSize();
    void opens_data();
    void opens();
    void failedOpeningTellsOnce_data();
    void failedOpeningTellsOnce();
    void closingStopsTheAttempts();
    void sizeChangeMidStream();
    void placeholder_data();
    void placeholder();
    void pullsOverHttp();
    void pullsLiveFromIngest();
    void dialogHoldsTheViewer();

private:
    QString fixture(const QString& name) const { return m_fixtures.filePath(name); }
    std::unique_ptr<TempWorkDir> m_work;
    QTemporaryDir m_fixtures;
    QByteArray m_connecting;
};

void TestStreamShow::initTestCase()
{
    QVERIFY(m_fixtures.isValid());
    QString err;
    const QString src = "testsrc=size=320x240:rate=15";
    QVERIFY2(ffmpeg({"-f", "lavfi", "-i", src, "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "2",
                     "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "15", "-c:a", "aac", "-f", "flv",
                     fixture("av.flv")}, &err), qPrintable(err));
    QVERIFY2(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "2", "-c:a", "aac",
                     "-f", "flv", fixture("audio.flv")}, &err), qPrintable(err));
    // Two video streams of different sizes: the later one (160x120) is decoded.
    QVERIFY2(ffmpeg({"-f", "lavfi", "-i", src, "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=15", "-t", "2",
                     "-map", "0", "-map", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", fixture("two.mkv")}, &err),
             qPrintable(err));
    // A stream whose picture size changes on the way.
    QVERIFY2(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=15", "-t", "1", "-c:v", "libx264",
                     "-pix_fmt", "yuv420p", "-bsf:v", "h264_mp4toannexb", "-f", "mpegts", fixture("a.ts")}, &err),
             qPrintable(err));
    QVERIFY2(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=480x360:rate=15", "-t", "1", "-c:v", "libx264",
                     "-pix_fmt", "yuv420p", "-bsf:v", "h264_mp4toannexb", "-f", "mpegts", fixture("b.ts")}, &err),
             qPrintable(err));
    {
        QFile out(fixture("sizes.ts"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        for (const char* part : {"a.ts", "b.ts"}) {
            QFile in(fixture(part));
            QVERIFY(in.open(QIODevice::ReadOnly));
            out.write(in.readAll());
        }
    }
    {
        QFile junk(fixture("junk.flv"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        QByteArray bytes(64 * 1024, '\0');
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919) % 251);
        junk.write(bytes);
    }
    QFile png(QString::fromLocal8Bit(qgetenv("QUORVEX_SOURCE_DIR")) + "/resource/connecting.png");
    QVERIFY(png.open(QIODevice::ReadOnly));
    m_connecting = png.readAll();
}

void TestStreamShow::init()
{
    m_work = std::make_unique<TempWorkDir>();
    QVERIFY(m_work->isValid());
    QVERIFY(m_work->write("connecting.png", m_connecting));
}

void TestStreamShow::cleanup()
{
    m_work.reset();
}

void TestStreamShow::probeSize_data()
{
    QTest::addColumn<qint64>("requested");
    QTest::addColumn<qint64>("used");
    QTest::newRow("no stream setting") << qint64(0) << qint64(5000000);
    QTest::newRow("negative") << qint64(-8) << qint64(5000000);
    QTest::newRow("below FFmpeg's minimum") << qint64(1) << qint64(32);
    QTest::newRow("ordinary") << qint64(2764800) << qint64(2764800);
    QTest::newRow("huge") << qint64(4000000000LL) << qint64(50000000);
}

void TestStreamShow::probeSize()
{
    QFETCH(qint64, requested);
    QFETCH(qint64, used);
    QCOMPARE(streamshow::effectiveProbeSize(requested), used);
}

// Inputs that open: the video stream is found by type (the later of two), a decoder and a scaler
// are there before initRes, and paints convert pictures of the decoded size.
void TestStreamShow::opens_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("probesize");
    QTest::addColumn<int>("videoIndex");
    QTest::addColumn<int>("pictureWidth");
    QTest::newRow("flv with sound") << "av.flv" << 2000000 << -1 << 320;
    QTest::newRow("probe size 0") << "av.flv" << 0 << -1 << 320;
    QTest::newRow("two video streams") << "two.mkv" << 2000000 << 1 << 160;
}

void TestStreamShow::opens()
{
    QFETCH(QString, file);
    QFETCH(int, probesize);
    QFETCH(int, videoIndex);
    QFETCH(int, pictureWidth);
    AutoAnswer answer; // an error box would stay unanswered: the test would see it in seenTexts
    answer.accept();
    streamshow view;
    view.resize(448, 448);
    view.openAttempts = 2;
    view.retryPauseMs = 20;
    view.initStream(fixture(file), probesize);
    QTRY_VERIFY_WITH_TIMEOUT(view.initWorker->isFinished(), 20000);
    QTest::qWait(50); // the worker's finished() reaches the view
    QVERIFY(view.initRes.load());
    QCOMPARE(answer.answered(), 0);
    QVERIFY(view.codec_ctx_video && view.img_convert_ctx_2bgr && view.buffer_bgr);
    if (videoIndex >= 0)
        QCOMPARE(view.idx_video, videoIndex);
    QCOMPARE(view.pFormatContext->streams[view.idx_video]->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
    const QImage shot = paintUntilPicture(view, 60);
    QVERIFY(view.gotValidImage);
    QCOMPARE(view.oframe_bgr.width, pictureWidth);
    QVERIFY2(greyShare(shot) < 0.5, "the painted picture is the placeholder");
    QCOMPARE(shot.size(), QSize(448, 448));
}

// Inputs that do not give a picture: the operator is told once, nothing is decoded, the
// placeholder goes on.
void TestStreamShow::failedOpeningTellsOnce_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("attempts");
    QTest::newRow("nothing listens") << QString("http://127.0.0.1:%1/ivra/none.flv").arg(Peers::freeTcpPort()) << 3;
    QTest::newRow("missing file") << fixture("none.flv") << 3;
    QTest::newRow("sound only") << fixture("audio.flv") << 1;
    QTest::newRow("corrupt bytes") << fixture("junk.flv") << 3;
}

void TestStreamShow::failedOpeningTellsOnce()
{
    QFETCH(QString, url);
    QFETCH(int, attempts);
    AutoAnswer answer;
    answer.accept();
    streamshow view;
    view.resize(448, 448);
    view.openAttempts = 3;
    view.retryPauseMs = 20;
    view.initStream(url, 100000);
    QVERIFY(answer.waitUntilDone(20000));
    QVERIFY(view.initWorker->isFinished());
    QCOMPARE(view.attemptsMade.load(), attempts);
    QVERIFY(answer.seenTexts().contains("读取视频失败"));
    QCOMPARE(answer.seenClasses(), QStringList{"ErrorMesg"});
    QVERIFY(!view.initRes.load());
    const QImage shot = view.grab().toImage();
    QVERIFY(!view.gotValidImage);
    QCOMPARE(shot.pixel(2, 2) & 0xFFFFFF, kGrey & 0xFFFFFF);
    QTest::qWait(100);
    QCOMPARE(answer.answered(), 1);
}

// Closing during the attempts stops the worker before its next attempt (the default 20 attempts
// 2 seconds apart would otherwise run on).
void TestStreamShow::closingStopsTheAttempts()
{
    LogCapture log;
    auto view = std::make_unique<streamshow>();
    view->initStream(QString("http://127.0.0.1:%1/ivra/none.flv").arg(Peers::freeTcpPort()), 100000);
    QTRY_VERIFY_WITH_TIMEOUT(view->attemptsMade.load() >= 1, 10000);
    view.reset();
    QVERIFY(log.hasLine("wait till workerthread stop"));
    QVERIFY(log.hasLine("finish workerthread stop"));
    QVERIFY(log.lines().count("Can not open the media file you specified!") <= 2);
}

// A stream that changes its picture size on the way is converted at each size.
void TestStreamShow::sizeChangeMidStream()
{
    streamshow view;
    view.resize(300, 200);
    view.initStream(fixture("sizes.ts"), 1000000);
    QTRY_VERIFY_WITH_TIMEOUT(view.initWorker->isFinished(), 20000);
    QVERIFY(view.initRes.load());
    QSet<int> widths;
    for (int i = 0; i < 200 && widths.size() < 2; ++i) {
        view.grab();
        if (view.gotValidImage)
            widths.insert(view.oframe_bgr.width);
    }
    QCOMPARE(widths, (QSet<int>{160, 480}));
}

// The placeholder: grey, with the turning picture in the middle when "connecting.png" is there;
// a missing picture, a FIFO in its place (never read: it would block the paint) or a view smaller
// than the picture does not break the paint.
void TestStreamShow::placeholder_data()
{
    QTest::addColumn<bool>("withPicture");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("fifo");
    QTest::newRow("dialog size") << true << QSize(448, 448) << false;
    QTest::newRow("smaller than the picture") << true << QSize(100, 60) << false;
    QTest::newRow("no picture") << false << QSize(448, 448) << false;
    QTest::newRow("a FIFO as the picture") << false << QSize(448, 448) << true;
    QTest::newRow("odd size") << true << QSize(161, 33) << false;
}

void TestStreamShow::placeholder()
{
    QFETCH(bool, withPicture);
    QFETCH(QSize, size);
    QFETCH(bool, fifo);
    if (!withPicture)
        QVERIFY(QFile::remove("connecting.png"));
    if (fifo)
        QCOMPARE(::mkfifo("connecting.png", 0600), 0);
    streamshow view;
    view.resize(size);
    const QImage first = view.grab().toImage();
    QCOMPARE(first.size(), size);
    if (size.width() > 160 && size.height() > 160)
        QCOMPARE(first.pixel(0, 0) & 0xFFFFFF, kGrey & 0xFFFFFF);
    // the picture turns by half a degree per paint: after 90 paints it stands elsewhere
    QImage later;
    for (int i = 0; i < 90; ++i)
        later = view.grab().toImage();
    if (withPicture && size.width() >= 160)
        QVERIFY(first != later);
    if (!withPicture)
        QCOMPARE(greyShare(later), 1.0);
}

// HTTP-FLV from a plain HTTP server, with the authorisation key in the query.
void TestStreamShow::pullsOverHttp()
{
    QFile flv(fixture("av.flv"));
    QVERIFY(flv.open(QIODevice::ReadOnly));
    const QByteArray body = flv.readAll();
    TestHttpServer srv(false);
    QVERIFY(srv.start());
    srv.setHandler([body](const TestHttpRequest&) {
        TestHttpResponse a;
        a.body = body;
        a.headers << qMakePair(QByteArray("Content-Type"), QByteArray("video/x-flv"));
        return a;
    });
    LogCapture log;
    streamshow view;
    view.resize(448, 448);
    view.initStream(srv.baseUrl() + "/ivra/ABCDEF.flv?auth_key=1700000000-0-0-secretvalue", 2000000);
    QTRY_VERIFY_WITH_TIMEOUT(view.initWorker->isFinished(), 20000);
    QVERIFY(view.initRes.load());
    paintUntilPicture(view, 60);
    QVERIFY(view.gotValidImage);
    QCOMPARE(srv.requests().first().query.queryItemValue("auth_key"), QString("1700000000-0-0-secretvalue"));
    QVERIFY(!log.contains("secretvalue"));
}

// The live path: ffmpeg pushes over RTMP to node-media-server, the view pulls HTTP-FLV and keeps
// reading pictures after the opening (the interrupt callback does not end the reads).
void TestStreamShow::pullsLiveFromIngest()
{
    if (Peers::nmsRtmpPort() < 0)
        QSKIP("node-media-server is not running (run under scripts/with-peers.sh nms)");
    ChildHandle push;
    const QString name = "pulltest";
    QVERIFY(push.start("ffmpeg", {"-v", "error", "-re", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                                  "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "60",
                                  "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "25",
                                  "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "flv",
                                  QString("rtmp://127.0.0.1:%1/ivra/%2").arg(Peers::nmsRtmpPort()).arg(name)},
                       QString()));
    streamshow view;
    view.resize(448, 448);
    view.retryPauseMs = 200;
    view.initStream(QString("http://127.0.0.1:%1/ivra/%2.flv").arg(Peers::nmsHttpPort()).arg(name), 2764800);
    QTRY_VERIFY_WITH_TIMEOUT(view.initWorker->isFinished(), 30000);
    QVERIFY(view.initRes.load());
    const QImage shot = paintUntilPicture(view, 200);
    QVERIFY(view.gotValidImage);
    QVERIFY2(greyShare(shot) < 0.5, "the painted picture is the placeholder");
    // pictures keep coming after the first one
    int pictures = 0;
    for (int i = 0; i < 60; ++i) {
        const QImage next = view.grab().toImage();
        pictures += greyShare(next) < 0.5;
        QTest::qWait(20);
    }
    QVERIFY2(pictures > 40, qPrintable(QString::number(pictures)));
}

void TestStreamShow::dialogHoldsTheViewer()
{
    PullStreamTest dialog(500, 500);
    QCOMPARE(dialog.size(), QSize(500, 500));
    QCOMPARE(dialog.minimumSize(), QSize(500, 500));
    QCOMPARE(dialog.maximumSize(), QSize(500, 500));
    QCOMPARE(dialog.view->geometry(), QRect(26, 40, 448, 448));
    QCOMPARE(dialog.view->parentWidget(), &dialog);
    QCOMPARE(dialog.lblTitle->text(), QString("推拉流测试"));
    dialog.init(fixture("av.flv"), 2000000);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.view->initWorker->isFinished(), 20000);
    QVERIFY(dialog.view->initRes.load());
}

QUORVEX_TEST_MAIN(TestStreamShow)
#include "tst_streamshow.moc"
