// Engine controller: bit rate, state machine, sizes handed to the encoders, refused targets and
// the status codes of a live push that cannot start. Camera: GStreamer's test source.

#include "XController.h"
#include "XMediaEncode.h"
#include "XRtmp.h"
#include "XVideoCapture.h"
#include "tst_controller_logcapture.h"
#include "tst_mux_reader.h"

extern "C" {
#include <libavutil/time.h>
}

#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <csignal>
#include <thread>

#include <sys/resource.h>

namespace {

QByteArray cameraPipeline(int w, int h)
{
    return QString("videotestsrc is-live=true ! video/x-raw,width=%1,height=%2,framerate=25/1 ! videoconvert ! appsink")
        .arg(w)
        .arg(h)
        .toUtf8();
}

// Files of this process may not grow beyond `bytes` while it lives (writes beyond fail).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        previous = signal(SIGXFSZ, SIG_IGN);
        rlimit lim = saved;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previous);
    }

private:
    rlimit saved {};
    void (*previous)(int) = nullptr;
};

quint16 closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

} // namespace

class TestController : public QObject
{
    Q_OBJECT
    XController *ctl = nullptr;
    QList<int> codes; // sigStatus, in arrival order

    // The live muxer's codes (1 to 5) among them.
    QList<int> liveCodes() const
    {
        QList<int> out;
        for (int c : codes)
            if (c >= 1 && c <= 5)
                out << c;
        return out;
    }
    QTemporaryDir dir;

    void setCamera(int w, int h)
    {
        qputenv("QUORVEX_CAMERA", cameraPipeline(w, h));
        ctl->camIndex = 0;
        ctl->camSetting = EncSetting { 25, 0.125, w, h };
    }

    bool startRecording(const QString &name)
    {
        ctl->setSFilename(dir.filePath(name).toStdString());
        return ctl->StartRecord("{}") && ctl->StartProcess();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        ctl = XController::Get();
        QVERIFY(ctl);
        QCOMPARE(XController::Get(1), nullptr);
        ctl->setEnableAudio(false);
        ctl->set_gopinsecond = 1.0;
        ctl->streamSetting = EncSetting { 25, 0.1, 320, 240 };
        connect(ctl, &XController::sigStatus, this, [this](int c) { codes << c; });
    }

    void cleanup()
    {
        ctl->Close();
        QCOMPARE(ctl->getStatus(), XController::IDLE);
        ctl->set_gopinsecond = 1.0;
        ctl->streamSetting = EncSetting { 25, 0.1, 320, 240 };
        // Codes still on their way from this test's threads belong to this test.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        codes.clear();
    }

    void calBitRate_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<double>("quality");
        QTest::addColumn<int>("rate");
        QTest::newRow("640x480 q0.125") << 640 << 480 << 0.125 << 921600;
        QTest::newRow("float quality truncates") << 640 << 480 << double(0.7f) << int(double(0.7f) * 7372800);
        QTest::newRow("1920x1080 q0.3") << 1920 << 1080 << 0.3 << 14929920;
        QTest::newRow("quality 0") << 640 << 480 << 0.0 << 0;
        QTest::newRow("negative quality") << 640 << 480 << -1.0 << 0;
        QTest::newRow("NaN quality") << 640 << 480 << std::nan("") << 0;
        // Settings from the server outside what an encoder can take are refused, never clamped
        // or overflowed.
        QTest::newRow("huge quality refused") << 640 << 480 << 1e9 << 0;
        QTest::newRow("rate above INT_MAX refused") << 8192 << 8192 << 2.0 << 0;
        QTest::newRow("width 0") << 0 << 480 << 0.125 << 0;
        QTest::newRow("negative height") << 640 << -480 << 0.125 << 0;
        QTest::newRow("largest side") << 8192 << 8192 << 0.3 << int(0.3 * (8192.0 * 8192 * 24));
        QTest::newRow("side above 8192") << 8193 << 480 << 0.125 << 0;
        QTest::newRow("700000000X700000000") << 700000000 << 700000000 << 0.03 << 0;
        QTest::newRow("INT_MAX x INT_MAX") << INT_MAX << INT_MAX << 1.0 << 0;
    }
    void calBitRate()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(double, quality);
        QFETCH(int, rate);
        QCOMPARE(XController::calBitRate(EncSetting { 25, quality, w, h }), rate);
    }

    // A preview that cannot start says why and leaves the engine IDLE, camera and filters released.
    void previewFailures_data()
    {
        QTest::addColumn<int>("camIndex");
        QTest::addColumn<QString>("err");
        QTest::newRow("no camera chosen") << -1 << "2 failed set camera parameter";
        QTest::newRow("camera missing") << 7 << "2.fail to open camera";
    }
    void previewFailures()
    {
        QFETCH(int, camIndex);
        QFETCH(QString, err);
        setCamera(320, 240);
        ctl->camIndex = camIndex;
        QVERIFY(!ctl->StartPreview());
        QCOMPARE(ctl->getStatus(), XController::IDLE);
        QCOMPARE(ctl->getQStringStatus(), QString("IDLE"));
        QCOMPARE(ctl->err, err);
        QCOMPARE(int(XVideoCapture::Get()->filters.size()), 0);
        // A retry with a camera works and filters once.
        setCamera(320, 240);
        QVERIFY(ctl->StartPreview());
        QCOMPARE(int(XVideoCapture::Get()->filters.size()), 2);
    }

    // The whole walk: preview, recording, push, and back, with what each state refuses.
    void stateMachine()
    {
        setCamera(320, 240);
        QVERIFY(ctl->StartPreview());
        QCOMPARE(ctl->getStatus(), XController::PREVIEW);
        QCOMPARE(ctl->getQStringStatus(), QString("PREVIEW"));
        QVERIFY(ctl->StartPreview()); // again: no second camera, no second filter pass
        QCOMPARE(int(XVideoCapture::Get()->filters.size()), 2);
        QVERIFY(!ctl->StartProcess()); // nothing to encode in preview
        QVERIFY(!ctl->isRunning());
        QVERIFY(!ctl->StartRTMP()); // a push needs a recording
        QTRY_COMPARE(liveCodes(), (QList<int> { 5, 3 }));
        codes.clear();

        ctl->setSFilename(dir.filePath("walk.mp4").toStdString());
        QVERIFY(ctl->StartRecord("{}"));
        QCOMPARE(ctl->getStatus(), XController::RECORD);
        QCOMPARE(ctl->getQStringStatus(), QString("RECORD"));
        QVERIFY(ctl->StartProcess());
        QVERIFY(ctl->isRunning());
        QVERIFY(!ctl->StartPreview());
        QVERIFY(!ctl->StartRecord("{}"));
        QCOMPARE(ctl->getStatus(), XController::RECORD);

        ctl->outUrl = QString("rtmp://127.0.0.1:%1/live/walk").arg(closedPort()).toStdString();
        QVERIFY(ctl->StartRTMP());
        QCOMPARE(ctl->getStatus(), XController::RTMP);
        QCOMPARE(ctl->getQStringStatus(), QString("RTMP"));
        QVERIFY(!ctl->StartRTMP()); // already pushing
        ctl->StopRecord(); // refused during a push
        QCOMPARE(ctl->getStatus(), XController::RTMP);
        QTRY_VERIFY(codes.contains(5));
        ctl->StopRTMP();
        QCOMPARE(ctl->getStatus(), XController::RECORD);
        QTRY_VERIFY(codes.contains(3));
        QVERIFY(!codes.contains(2));
        QTest::qWait(500);
        ctl->StopRecord();
        QCOMPARE(ctl->getStatus(), XController::PREVIEW);
        QVERIFY(!ctl->isRunning());
        // The recording muxer's codes arrive shifted by 200: opened, then stopped.
        QTRY_VERIFY(codes.contains(203));
        QVERIFY(codes.indexOf(202) < codes.indexOf(203));

        MediaFacts f = readMedia(dir.filePath("walk.mp4"));
        QVERIFY2(f.opened, qPrintable(f.error));
        QCOMPARE(f.comment, QString("{}"));
        QVERIFY(f.videoPackets > 5);

        ctl->StopPreview();
        QCOMPARE(ctl->getStatus(), XController::IDLE);
        QCOMPARE(ctl->camIndex, -1);
        QCOMPARE(int(XVideoCapture::Get()->filters.size()), 0);
        QVERIFY(!XVideoCapture::Get()->isRunning());
    }

    // StopPreview during a recording ends the recording first: the file is complete.
    void stopPreviewWhileRecording()
    {
        setCamera(320, 240);
        QVERIFY(ctl->StartPreview());
        QVERIFY(startRecording("stoppreview.mp4"));
        QTest::qWait(600);
        ctl->StopPreview();
        QCOMPARE(ctl->getStatus(), XController::IDLE);
        QVERIFY(!ctl->isRunning());
        MediaFacts f = readMedia(dir.filePath("stoppreview.mp4"));
        QVERIFY2(f.opened, qPrintable(f.error));
        QVERIFY(f.decodedVideoFrames > 5);
    }

    void encoderSizes_data()
    {
        QTest::addColumn<QSize>("camera");
        QTest::addColumn<QSize>("stream");
        QTest::addColumn<QSize>("live");
        QTest::newRow("stream smaller") << QSize(640, 360) << QSize(320, 240) << QSize(320, 240);
        QTest::newRow("stream larger") << QSize(320, 240) << QSize(640, 480) << QSize(320, 240);
        QTest::newRow("per axis") << QSize(640, 360) << QSize(480, 400) << QSize(480, 360);
        QTest::newRow("odd stream size") << QSize(640, 360) << QSize(321, 241) << QSize(320, 240);
    }
    // Recording at the camera's size and the configured rate; the live stream at the smaller
    // of camera and stream setting on each axis (even sizes), its rate from that size.
    void encoderSizes()
    {
        QFETCH(QSize, camera);
        QFETCH(QSize, stream);
        QFETCH(QSize, live);
        setCamera(camera.width(), camera.height());
        ctl->camSetting.quality = 0.2;
        ctl->streamSetting = EncSetting { 25, 0.1, stream.width(), stream.height() };
        ctl->set_gopinsecond = 2.0; // the recording's; the live stream keeps 1 s
        QVERIFY(ctl->StartPreview());
        QCOMPARE(XVideoCapture::Get()->width, camera.width());
        QVERIFY(startRecording("sizes.mp4"));
        XMediaEncode *rec = XMediaEncode::Get(0);
        QCOMPARE(QSize(rec->outWidth, rec->outHeight), camera);
        QCOMPARE(rec->bitrate, XController::calBitRate(ctl->camSetting));
        QCOMPARE(rec->fps, 25);
        QCOMPARE(rec->vc->gop_size, 50);

        ctl->outUrl = QString("rtmp://127.0.0.1:%1/live/sizes").arg(closedPort()).toStdString();
        QVERIFY(ctl->StartRTMP());
        XMediaEncode *push = XMediaEncode::Get(1);
        QCOMPARE(QSize(push->outWidth, push->outHeight), live);
        QCOMPARE(QSize(push->inWidth, push->inHeight), camera);
        QCOMPARE(push->bitrate, XController::calBitRate(EncSetting { 25, 0.1, live.width(), live.height() }));
        QCOMPARE(push->vc->gop_size, 25);
        ctl->StopRTMP();
        ctl->StopRecord();
    }

    // The recording takes a local file only, and one that can be created: otherwise
    // StartRecord fails, the engine stays in PREVIEW and no controller thread runs.
    void refusedRecordTargets_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("rtmp URL") << "rtmp://127.0.0.1:1/live/x";
        QTest::newRow("file: prefix") << "file:rec.mp4";
        QTest::newRow("http URL") << "http://x.invalid/a.mp4";
        QTest::newRow("folder missing") << "DIR/no/such/folder/a.mp4";
        QTest::newRow("empty") << "";
    }
    void refusedRecordTargets()
    {
        QFETCH(QString, file);
        file.replace("DIR", dir.path());
        setCamera(320, 240);
        QVERIFY(ctl->StartPreview());
        ctl->setSFilename(file.toStdString());
        QVERIFY(!ctl->StartRecord("{}"));
        QCOMPARE(ctl->getStatus(), XController::PREVIEW);
        QVERIFY(!ctl->err.isEmpty());
        QVERIFY(!ctl->StartProcess());
        QVERIFY(!ctl->isRunning());
        // A file that could not be opened is reported in the recording muxer's range only
        // (205, then 203), never as a code of the live push.
        if (file.contains("no/such")) {
            QTRY_VERIFY(codes.contains(203));
            QVERIFY(codes.indexOf(205) >= 0 && codes.indexOf(205) < codes.indexOf(203));
        }
        QVERIFY(liveCodes().isEmpty());
        // The engine is still usable.
        QVERIFY(startRecording("after-refusal.mp4"));
        ctl->StopRecord();
        QCOMPARE(ctl->getStatus(), XController::PREVIEW);
    }

    // The push takes rtmp:// only; any other target fails at once and is reported as a push that
    // could not start (5, then 3), while the recording goes on.
    void refusedPushTargets_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("http") << "http://127.0.0.1:1/live/s";
        QTest::newRow("file: prefix") << "file:/tmp/push.flv";
        QTest::newRow("local path") << "/tmp/push.flv";
        QTest::newRow("rtmp without host") << "rtmp:/live/s";
        QTest::newRow("empty") << "";
    }
    void refusedPushTargets()
    {
        QFETCH(QString, url);
        setCamera(320, 240);
        QVERIFY(ctl->StartPreview());
        QVERIFY(startRecording("push-refused.mp4"));
        codes.clear();
        ctl->outUrl = url.toStdString();
        QVERIFY(!ctl->StartRTMP());
        QCOMPARE(ctl->getStatus(), XController::RECORD);
        QTRY_COMPARE(liveCodes(), (QList<int> { 5, 3 }));
        QVERIFY(ctl->isRunning());
    }

    void recordSettings_data()
    {
        QTest::addColumn<int>("fps");
        QTest::addColumn<double>("quality");
        QTest::addColumn<bool>("starts");
        QTest::addColumn<int>("encoderFps");
        QTest::addColumn<double>("gopInSecond");
        QTest::addColumn<int>("gopSize");
        QTest::newRow("usual") << 25 << 0.125 << true << 25 << 1.0 << 25;
        QTest::newRow("key frame every 2 s") << 25 << 0.125 << true << 25 << 2.0 << 50;
        QTest::newRow("key-frame interval 0: every second") << 25 << 0.125 << true << 25 << 0.0 << 25;
        QTest::newRow("no frame rate: the camera default") << 0 << 0.125 << true << 20 << 1.0 << 20;
        QTest::newRow("negative frame rate") << -5 << 0.125 << true << 20 << 1.0 << 20;
        QTest::newRow("quality 0: no bit rate") << 25 << 0.0 << false << 0 << 1.0 << 0;
        QTest::newRow("quality NaN") << 25 << std::nan("") << false << 0 << 1.0 << 0;
    }
    // Settings from the server that give no usable encoder: a frame rate falls back to the
    // camera's default, a setting without a bit rate refuses the recording (no file, PREVIEW).
    void recordSettings()
    {
        QFETCH(int, fps);
        QFETCH(double, quality);
        QFETCH(bool, starts);
        QFETCH(int, encoderFps);
        QFETCH(double, gopInSecond);
        QFETCH(int, gopSize);
        setCamera(320, 240);
        ctl->camSetting.fps = fps;
        ctl->camSetting.quality = quality;
        ctl->set_gopinsecond = gopInSecond;
        QVERIFY(ctl->StartPreview());
        const QString file = dir.filePath(QString("settings-%1.mp4").arg(QTest::currentDataTag()));
        ctl->setSFilename(file.toStdString());
        QCOMPARE(ctl->StartRecord("{}"), starts);
        if (starts) {
            QCOMPARE(ctl->getStatus(), XController::RECORD);
            QCOMPARE(XMediaEncode::Get(0)->fps, encoderFps);
            QCOMPARE(XMediaEncode::Get(0)->bitrate, XController::calBitRate(ctl->camSetting));
            QCOMPARE(XMediaEncode::Get(0)->vc->gop_size, gopSize);
            ctl->StopRecord();
        } else {
            QCOMPARE(ctl->getStatus(), XController::PREVIEW);
            QVERIFY(!ctl->err.isEmpty());
            QVERIFY(!QFile::exists(file));
        }
    }

    // A camera failure reaches sigStatus as 101 (once per failure, however often the preview was
    // restarted) while the live push's codes keep arriving as they are.
    void cameraFailureDuringPush()
    {
        // The preview restarted after a failed start and once more while running: still one
        // connection, so one failure is one 101.
        setCamera(320, 240);
        ctl->camIndex = 7;
        QVERIFY(!ctl->StartPreview());
        setCamera(320, 240);
        QVERIFY(ctl->StartPreview());
        QVERIFY(ctl->StartPreview());
        QCoreApplication::sendPostedEvents();
        codes.clear();
        std::thread([] { emit XVideoCapture::Get()->videoProcStatus(XVideoCapture::FAILED); }).join();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(codes.count(101), 1);
        ctl->StopPreview();
        codes.clear();

        // A camera that really fails: its source ends after 20 pictures (0.8 s), and every
        // read from then on fails.
        qputenv("QUORVEX_CAMERA", "videotestsrc num-buffers=20 is-live=true ! "
                                  "video/x-raw,width=320,height=240,framerate=25/1 ! videoconvert ! appsink");
        ctl->camIndex = 0;
        QVERIFY(ctl->StartPreview());
        QVERIFY(startRecording("camera-fails.mp4"));
        ctl->outUrl = QString("rtmp://127.0.0.1:%1/live/camfail").arg(closedPort()).toStdString();
        QVERIFY(ctl->StartRTMP());
        QTRY_VERIFY_WITH_TIMEOUT(codes.contains(101), 10000);
        ctl->StopRTMP();
        QTRY_COMPARE(liveCodes(), (QList<int> { 5, 3 }));
        QVERIFY(codes.indexOf(101) < codes.lastIndexOf(3));
        for (int c : codes)
            QVERIFY2((c >= 1 && c <= 5) || c == 100 || c == 101 || c == 202, qPrintable(QString::number(c)));
        // The engine itself does not react: the recording goes on until it is stopped.
        QCOMPARE(ctl->getStatus(), XController::RECORD);
        ctl->StopRecord();
        QCOMPARE(ctl->getStatus(), XController::PREVIEW);
    }

    // A recording whose writes start failing (the file may not grow: as on a full disk):
    // reported once as 204 between the file's 202 and 203, however many packets fail.
    void recordingWriteFails()
    {
        setCamera(320, 240);
        QVERIFY(ctl->StartPreview());
        ctl->setSFilename(dir.filePath("full.mp4").toStdString());
        QVERIFY(ctl->StartRecord("{}"));
        {
            FileSizeLimit limit(20000);
            QVERIFY(ctl->StartProcess());
            QTRY_VERIFY_WITH_TIMEOUT(codes.contains(204), 15000);
            QTRY_VERIFY(ctl->RecordedFrames() > 40); // more packets fail meanwhile
            ctl->StopRecord();
        }
        QTRY_VERIFY(codes.contains(203));
        QCOMPARE(codes.count(204), 1);
        QVERIFY(codes.indexOf(202) < codes.indexOf(204));
        QVERIFY(codes.indexOf(204) < codes.indexOf(203));
        QVERIFY(liveCodes().isEmpty());
        QCOMPARE(ctl->getStatus(), XController::PREVIEW);
    }

    // Engine times come from the monotonic clock, so setting the computer's clock (which the
    // program does at sign-in) cannot tear a recording's time line apart.
    void engineClockIsMonotonic()
    {
        const long long mono = av_gettime_relative();
        const long long engine = GetCurTime();
        QVERIFY2(std::llabs(engine - mono) < 1000000, qPrintable(QString("%1 %2").arg(engine).arg(mono)));
        QVERIFY(std::llabs(engine - av_gettime()) > 1000000);
    }

    // The push URL's auth_key reaches no log line: neither ours nor FFmpeg's.
    void authKeyNeverLogged()
    {
        QString logged;
        {
            AvLogCapture capture;
            setCamera(320, 240);
            QVERIFY(ctl->StartPreview());
            QVERIFY(startRecording("secret.mp4"));
            ctl->outUrl = QString("rtmp://127.0.0.1:%1/live/s1?auth_key=1765698000-0-0-TOPSECRET1&cid=5")
                              .arg(closedPort())
                              .toStdString();
            QVERIFY(ctl->StartRTMP());
            QTRY_VERIFY(codes.contains(5));
            ctl->StopRTMP();
            ctl->outUrl = "http://127.0.0.1/live/s1?auth_key=TOPSECRET2";
            QVERIFY(!ctl->StartRTMP());
            QTRY_VERIFY(codes.count(3) >= 2);
            ctl->StopRecord();
            logged = capture.text();
        }
        QVERIFY(!logged.contains("TOPSECRET"));
        QVERIFY(logged.contains("auth_key=***&cid=5"));
    }
};

QTEST_MAIN(TestController)
#include "tst_controller.moc"
