// The live push during a recording: to node-media-server and pulled back over HTTP-FLV, to a
// port nobody listens on, to a peer that never answers, and to a peer that stops reading in
// mid-stream. In every case the status codes are right and the recording loses nothing.

#include "XController.h"
#include "XRtmp.h"
#include "peers.h"
#include "stallwatch.h"
#include "tst_controller_logcapture.h"
#include "tst_mux_reader.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A TCP relay to the RTMP server that can stop reading from the pusher: the pusher's socket
// buffers fill and its writes block, as on a network that stalls. The listening socket has a
// small receive buffer, so that happens within seconds.
class StallingRelay : public QObject
{
public:
    explicit StallingRelay(quint16 upstreamPort)
        : upstream(upstreamPort)
    {
    }

    bool listen()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0
            || !server.setSocketDescriptor(fd)) {
            ::close(fd);
            return false;
        }
        connect(&server, &QTcpServer::newConnection, this, [this] { accept(); });
        return true;
    }
    quint16 port() const { return server.serverPort(); }
    void stall() { stalled = true; }
    qint64 forwarded = 0;

private:
    void accept()
    {
        client = server.nextPendingConnection();
        client->setReadBufferSize(4096);
        up = new QTcpSocket(this);
        up->connectToHost(QHostAddress::LocalHost, upstream);
        connect(client, &QTcpSocket::readyRead, this, [this] { pump(); });
        connect(up, &QTcpSocket::readyRead, this, [this] { client->write(up->readAll()); });
    }
    void pump()
    {
        if (stalled)
            return;
        const QByteArray bytes = client->readAll();
        forwarded += bytes.size();
        up->write(bytes);
    }

    QTcpServer server;
    quint16 upstream;
    bool stalled = false;
    QPointer<QTcpSocket> client, up;
};

} // namespace

class TestPush : public QObject
{
    Q_OBJECT
    XController *ctl = nullptr;
    QTemporaryDir dir;
    QList<int> codes;
    StallWatch stalls;
    StallWatch::Clock::time_point recording;

    // The live muxer's codes, without ENCERROR (1: a full queue was trimmed, which a push that
    // cannot write reports again and again).
    QList<int> liveCodes() const
    {
        QList<int> out;
        for (int c : codes)
            if (c >= 2 && c <= 5)
                out << c;
        return out;
    }

    // Camera: a moving ball, or noise (which no encoder can squeeze) for a push that must fill
    // the network buffers fast.
    void startRecording(const QString &file, const QByteArray &pattern = "ball", double streamQuality = 0.1)
    {
        qputenv("QUORVEX_CAMERA", "videotestsrc pattern=" + pattern
                                      + " is-live=true ! video/x-raw,width=640,height=360,framerate=25/1 ! "
                                        "videoconvert ! appsink");
        ctl->camIndex = 0;
        ctl->camSetting = EncSetting { 25, 0.125, 640, 360 };
        ctl->streamSetting = EncSetting { 25, streamQuality, 320, 240 };
        ctl->set_gopinsecond = 1.0;
        QVERIFY(ctl->StartPreview());
        ctl->setSFilename(dir.filePath(file).toStdString());
        QVERIFY(ctl->StartRecord("{}"));
        QVERIFY(ctl->StartProcess());
        recording = StallWatch::Clock::now();
    }

    // Stops the recording and checks the file against the time recorded: every frame the
    // camera gave is there (a live push that stalled must not have held the recording up, and
    // a held-up recording drops from the camera's queue), and the camera's pictures run through
    // it without a pause, but for the time this process got no processor at all.
    void checkRecording(const QString &file)
    {
        const StallWatch::Clock::time_point stopped = StallWatch::Clock::now();
        const double seconds = std::chrono::duration<double>(stopped - recording).count();
        ctl->StopRecord();
        const double stalled = stalls.stalledSeconds(recording, stopped);
        MediaFacts f = readMedia(dir.filePath(file), ReadOptions { false, 0, -1, 5000000 });
        QVERIFY2(f.opened, qPrintable(f.error));
        // Where the largest gap starts, to tell a late first picture from a pause in the middle.
        double gapAt = 0, gap = 0;
        for (size_t i = 1; i < f.videoPts.size(); ++i) {
            if (f.videoPts[i] - f.videoPts[i - 1] > gap) {
                gap = f.videoPts[i] - f.videoPts[i - 1];
                gapAt = f.videoPts[i - 1];
            }
        }
        const QString facts = QString("recorded %1 s: %2 frames, video from %3 s to %4 s, largest gap %5 s at %6 s")
                                  .arg(seconds)
                                  .arg(f.videoPackets)
                                  .arg(f.videoPts.empty() ? 0.0 : f.videoPts.front())
                                  .arg(f.videoEndSec)
                                  .arg(f.maxVideoGap())
                                  .arg(gapAt)
            + QString("; %1 of %2 camera frames dropped, %3 encoded; process stalls: %4")
                  .arg(ctl->DroppedFrames())
                  .arg(ctl->DroppedFrames() + ctl->RecordedFrames())
                  .arg(ctl->RecordedFrames())
                  .arg(stalls.describe(recording, stopped));
        qInfo().noquote() << facts;
        QVERIFY2(ctl->DroppedFrames() == 0, qPrintable(facts));
        QVERIFY2(f.videoPackets == ctl->RecordedFrames(), qPrintable(facts));
        QVERIFY2(f.maxVideoGap() < 0.4 + stalled, qPrintable(facts));
        QVERIFY2(f.videoPackets >= int(0.85 * 25 * (seconds - stalled)), qPrintable(facts));
        QVERIFY2(std::fabs(f.videoEndSec - seconds) < 0.5 + stalled, qPrintable(facts));
    }

private slots:
    void initTestCase()
    {
        if (Peers::nmsRtmpPort() < 0 || !Peers::pulse())
            QSKIP("needs node-media-server and PulseAudio from scripts/with-peers.sh (PEERS pulse,nms)");
        QVERIFY(dir.isValid());
        ctl = XController::Get();
        ctl->setEnableAudio(true);
        connect(ctl, &XController::sigStatus, this, [this](int c) { codes << c; });
    }

    void cleanup()
    {
        if (ctl)
            ctl->Close();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        codes.clear();
    }

    // Push to the server, pull it back over HTTP-FLV (which carries an extra data stream) and
    // decode it; stop the push in mid-stream and record on.
    void pushAndPull()
    {
        qint64 sent = 0;
        connect(XFmtEnc::Get(1), &XFmtEnc::sendSize, this, [&](int n) { sent += n; });
        startRecording("pushed.mp4");
        ctl->outUrl = QString("rtmp://127.0.0.1:%1/live/exam1?auth_key=1765698000-0-0-PUSHSECRET&cid=1")
                          .arg(Peers::nmsRtmpPort())
                          .toStdString();
        {
            // The key reaches no log line, ours or FFmpeg's, through a whole connection.
            AvLogCapture capture;
            QVERIFY(ctl->StartRTMP());
            QTRY_COMPARE_WITH_TIMEOUT(liveCodes(), QList<int> { 2 }, 10000);
            QTest::qWait(500);
            QVERIFY(!capture.text().contains("PUSHSECRET"));
            QVERIFY(capture.text().contains("auth_key=***"));
        }

        ReadOptions pull;
        pull.maxVideoPackets = 30;
        MediaFacts live = readMedia(QString("http://127.0.0.1:%1/live/exam1.flv").arg(Peers::nmsHttpPort()), pull);
        QVERIFY2(live.opened, qPrintable(live.error));
        QCOMPARE(live.videoCodec, int(AV_CODEC_ID_H264));
        QCOMPARE(live.audioCodec, int(AV_CODEC_ID_AAC));
        QCOMPARE(live.width, 320);
        QCOMPARE(live.height, 240);
        QVERIFY2(live.decodedVideoFrames >= 20, qPrintable(QString::number(live.decodedVideoFrames)));

        ctl->StopRTMP();
        QCOMPARE(ctl->getStatus(), XController::RECORD);
        QTRY_COMPARE(liveCodes(), (QList<int> { 2, 3 }));
        QVERIFY(sent > 10000);
        QTest::qWait(1000);
        checkRecording("pushed.mp4");
        disconnect(XFmtEnc::Get(1), &XFmtEnc::sendSize, this, nullptr);
    }

    void pushThatCannotConnect_data()
    {
        QTest::addColumn<bool>("silentPeer");
        QTest::newRow("closed port") << false;
        QTest::newRow("peer never answers") << true;
    }
    // 5 when the connection fails (at once, or after the 5 s allowance), 3 once the push is
    // stopped; the recording runs through all of it.
    void pushThatCannotConnect()
    {
        QFETCH(bool, silentPeer);
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        const quint16 port = silentPeer ? silent.serverPort() : Peers::freeTcpPort();
        startRecording("noconnect.mp4");
        ctl->outUrl = QString("rtmp://127.0.0.1:%1/live/s").arg(port).toStdString();
        QVERIFY(ctl->StartRTMP());
        QCOMPARE(ctl->getStatus(), XController::RTMP);
        QTRY_COMPARE_WITH_TIMEOUT(liveCodes(), QList<int> { 5 }, 15000);
        ctl->StopRTMP();
        QTRY_COMPARE(liveCodes(), (QList<int> { 5, 3 }));
        QTest::qWait(500);
        checkRecording("noconnect.mp4");
    }

    void peerStallsMidStream_data()
    {
        QTest::addColumn<bool>("waitForFailure");
        QTest::newRow("stopped while a write is blocked") << false;
        QTest::newRow("stopped on the write failure") << true;
    }
    // The server stops reading: the push's writes block, then fail after 5 s (4). Stopping the
    // push, whether during the blocked write or on the failure as the record page does, ends
    // with 3 and never pauses the recording.
    void peerStallsMidStream()
    {
        QFETCH(bool, waitForFailure);
        StallingRelay relay(Peers::nmsRtmpPort());
        QVERIFY(relay.listen());
        startRecording("stall.mp4", "snow", 4.0);
        ctl->outUrl = QString("rtmp://127.0.0.1:%1/live/stall").arg(relay.port()).toStdString();
        QVERIFY(ctl->StartRTMP());
        QTRY_COMPARE_WITH_TIMEOUT(liveCodes(), QList<int> { 2 }, 10000);
        QTest::qWait(1000);
        QVERIFY(relay.forwarded > 0);
        relay.stall();
        QElapsedTimer stalled;
        stalled.start();
        QTest::qWait(1000);
        const int trimsBefore = codes.count(1);
        if (waitForFailure) {
            QTRY_VERIFY_WITH_TIMEOUT(liveCodes().contains(4), 30000);
        } else {
            // The socket buffers take a few seconds to fill; then a write blocks (for up to its
            // 5 s allowance) and the queue overflows behind it.
            QTRY_VERIFY_WITH_TIMEOUT(stalled.elapsed() > 4000 && codes.count(1) > trimsBefore, 20000);
            QVERIFY(!liveCodes().contains(4));
        }
        qInfo() << "stopping" << stalled.elapsed() << "ms after the stall";
        QElapsedTimer stopping;
        stopping.start();
        ctl->StopRTMP();
        qInfo() << "StopRTMP took" << stopping.elapsed() << "ms";
        QCOMPARE(ctl->getStatus(), XController::RECORD);
        QTRY_VERIFY(liveCodes().endsWith(3));
        QCOMPARE(liveCodes().first(), 2);
        QVERIFY(!liveCodes().contains(5));
        QTest::qWait(500);
        checkRecording("stall.mp4");
    }
};

QTEST_MAIN(TestPush)
#include "tst_push.moc"
