// A recording from the test camera and the PulseAudio sine microphone, read back with libavformat:
// H.264 + AAC at the size and rate set, as long as the time recorded, nothing missing, audio not
// silent, the comment tag intact and the overlay in the picture.

#include "XController.h"
#include "XFilter.h"
#include "XVideoCapture.h"
#include "peers.h"
#include "stallwatch.h"
#include "tst_mux_reader.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
}

#include <QAudioDeviceInfo>
#include <QDateTime>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

constexpr int kW = 640;
constexpr int kH = 360;
// Sound and picture may end this far apart (seconds): one picture at 25 fps.
constexpr double kEndsApart = 0.04;

int gray(const QImage &img, int x, int y)
{
    const QRgb p = img.pixel(x, y);
    return (qRed(p) + qGreen(p) + qBlue(p)) / 3;
}

int brightest(const QImage &img, const QRect &r)
{
    int best = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            best = std::max(best, gray(img, x, y));
    return best;
}

// Packet times of a file as libavformat reads them, in file order.
struct PacketOrder
{
    QString error;
    double videoStart = 0, audioStart = 0; // the streams' start times (what ffprobe shows)
    int videoPackets = 0, audioPackets = 0;
    int repeatedDts = 0; // packets whose dts does not exceed the previous one of their stream
    double worstBackStep = 0; // largest step back in time between consecutive packets (s)
};

PacketOrder readPacketOrder(const QString &path)
{
    PacketOrder r;
    AVFormatContext *ic = nullptr;
    if (avformat_open_input(&ic, path.toUtf8().constData(), nullptr, nullptr) < 0) {
        r.error = "cannot open " + path;
        return r;
    }
    avformat_find_stream_info(ic, nullptr);
    std::vector<long long> last(ic->nb_streams, AV_NOPTS_VALUE);
    double previous = -1e9;
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(ic, pkt) >= 0) {
        const AVStream *st = ic->streams[pkt->stream_index];
        const bool video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        (video ? r.videoPackets : r.audioPackets)++;
        long long &l = last[pkt->stream_index];
        if (l != AV_NOPTS_VALUE && pkt->dts <= l)
            ++r.repeatedDts;
        l = pkt->dts;
        const double t = pkt->dts * av_q2d(st->time_base);
        r.worstBackStep = std::max(r.worstBackStep, previous - t);
        previous = t;
        av_packet_unref(pkt);
    }
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream *st = ic->streams[i];
        const double start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time * av_q2d(st->time_base);
        (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? r.videoStart : r.audioStart) = start;
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    return r;
}

} // namespace

class TestRecord : public QObject
{
    Q_OBJECT
    XController *ctl = nullptr;
    QTemporaryDir dir;
    StallWatch stalls;
    double stalled = 0;
    QString stallFacts;

    // Preview with the filters' texts set; `startTime` empty shows the caption strip, the current
    // second shows the information card.
    void startPreview(const QString &startTime)
    {
        ctl->camIndex = 0;
        ctl->camSetting = EncSetting { 25, 0.125, kW, kH };
        ctl->set_gopinsecond = 1.0;
        QVERIFY(ctl->StartPreview());
        XFilter *info = XFilter::Get(XFilter::INFO);
        info->Set(XFilter::TESTCENTER, QString::fromUtf8("考点名称：第一考点"));
        info->Set(XFilter::PROJECTNAME, QString::fromUtf8("项目名称：英语四级"));
        info->Set(XFilter::RESOLUTION, QString("%1X%2").arg(kW).arg(kH));
        // The start-time parameter exists once the filter has seen a frame.
        QTRY_VERIFY(info->Set(XFilter::STARYTIMES, startTime));
    }

    // Records for about `ms` and returns the time from the start of the controller thread to
    // the stop, in seconds; `stalled` is how much of it this process got no processor.
    double record(const QString &file, const std::string &comment, int ms)
    {
        ctl->setSFilename(dir.filePath(file).toStdString());
        if (!ctl->StartRecord(comment))
            return -1;
        const StallWatch::Clock::time_point from = StallWatch::Clock::now();
        if (!ctl->StartProcess())
            return -1;
        QTest::qWait(ms);
        const StallWatch::Clock::time_point to = StallWatch::Clock::now();
        ctl->StopRecord();
        stalled = stalls.stalledSeconds(from, to);
        stallFacts = stalls.describe(from, to);
        return std::chrono::duration<double>(to - from).count();
    }

private slots:
    void initTestCase()
    {
        if (!Peers::pulse())
            QSKIP("needs the private PulseAudio of scripts/with-peers.sh (PEERS pulse)");
        QVERIFY(!QAudioDeviceInfo::defaultInputDevice().isNull());
        QVERIFY(dir.isValid());
        qputenv("QUORVEX_CAMERA", QString("videotestsrc pattern=black is-live=true ! video/x-raw,width=%1,height=%2,"
                                          "framerate=25/1 ! videoconvert ! appsink")
                                      .arg(kW)
                                      .arg(kH)
                                      .toUtf8());
        ctl = XController::Get();
        ctl->setEnableAudio(true);
    }

    void cleanup()
    {
        if (ctl)
            ctl->Close();
    }

    void recordReadBack()
    {
        startPreview(QString::number(QDateTime::currentSecsSinceEpoch()));
        const QString comment = QString::fromUtf8(
            R"({"Resolution":"640X360","StartTime":"1765698000","VisualAngle":"前视角","Room":"第101考场"})");
        const double recorded = record("exam.mp4", comment.toStdString(), 4000);
        QVERIFY(recorded > 0);
        QCOMPARE(ctl->getStatus(), XController::PREVIEW);

        ReadOptions opt;
        opt.frameIndex = 5;
        MediaFacts f = readMedia(dir.filePath("exam.mp4"), opt);
        QVERIFY2(f.opened, qPrintable(f.error));
        QCOMPARE(f.videoCodec, int(AV_CODEC_ID_H264));
        QCOMPARE(f.audioCodec, int(AV_CODEC_ID_AAC));
        QCOMPARE(f.width, kW);
        QCOMPARE(f.height, kH);
        QCOMPARE(f.sampleRate, 8000);
        QCOMPARE(f.channels, 2);
        QCOMPARE(f.comment, comment);
        const QString facts = QString("recorded %1 s, video ends %2 s, audio ends %3 s, %4 frames, gap %5 s, %6 fps")
                                  .arg(recorded)
                                  .arg(f.videoStreamEndSec)
                                  .arg(f.audioStreamEndSec)
                                  .arg(f.videoPackets)
                                  .arg(f.maxVideoGap())
                                  .arg(f.avgFps)
            + QString(", %1 camera frames dropped, %2 encoded; process stalls: %3")
                  .arg(ctl->DroppedFrames())
                  .arg(ctl->RecordedFrames())
                  .arg(stallFacts);
        qInfo().noquote() << facts;
        // As long as the time recorded, ending with its last frames, every frame the camera gave
        // there; the camera's pictures without a pause but for the time this process did not run.
        QVERIFY2(ctl->DroppedFrames() == 0, qPrintable(facts));
        QVERIFY2(f.videoPackets == ctl->RecordedFrames(), qPrintable(facts));
        QVERIFY2(std::fabs(f.videoEndSec - recorded) < 0.5 + stalled, qPrintable(facts));
        QVERIFY2(f.videoPackets >= int(0.85 * 25 * (recorded - stalled)), qPrintable(facts));
        QCOMPARE(f.decodedVideoFrames, f.videoPackets);
        QVERIFY2(f.maxVideoGap() < 0.4 + stalled, qPrintable(facts));
        QVERIFY2(std::fabs(f.avgFps - 25) < 2.5 + 25 * stalled / recorded, qPrintable(facts));
        QVERIFY2(std::fabs(f.audioStreamEndSec - f.videoStreamEndSec) < kEndsApart, qPrintable(facts));
        QVERIFY2(f.audioRms > 1000, qPrintable(QString("audio rms %1").arg(f.audioRms)));
        // The length in the file's header, and seeking.
        const double header = movieHeaderSeconds(dir.filePath("exam.mp4"));
        QVERIFY2(std::fabs(header - f.durationSec) < 0.01,
                 qPrintable(QString("header %1 s, streams %2 s").arg(header).arg(f.durationSec)));
        const SeekResult sk = seekVideo(dir.filePath("exam.mp4"), 2.5);
        QVERIFY(sk.ok && sk.key);
        QVERIFY2(sk.pts > 1.4 && sk.pts <= 2.5, qPrintable(QString::number(sk.pts)));
        // The first seconds show the information card: grey (51, 51, 51) with white text.
        QVERIFY(!f.frame.isNull());
        QVERIFY2(std::abs(gray(f.frame, 5, 5) - 51) <= 10, qPrintable(QString::number(gray(f.frame, 5, 5))));
        QVERIFY(brightest(f.frame, QRect(10, 5, 300, 25)) > 180);
    }

    void endsTogether_data()
    {
        QTest::addColumn<int>("ms");
        // Different lengths stop at different moments of the microphone's blocks (128 ms each).
        QTest::newRow("2.6 s") << 2600;
        QTest::newRow("2.9 s") << 2900;
        QTest::newRow("3.25 s") << 3250;
    }
    // Sound and picture of a recording end together: whatever moment of an audio block the
    // stop falls on, the sound runs to the end of the last picture and no further. (The ends
    // the container states; the last AAC packet always spans a whole frame, its unused part is
    // cut off by the file's edit list.)
    void endsTogether()
    {
        QFETCH(int, ms);
        startPreview(QString());
        const QString file = QString("ends-%1.mp4").arg(ms);
        QVERIFY(record(file, std::string(), ms) > 0);
        MediaFacts f = readMedia(dir.filePath(file), ReadOptions { false, 0, -1, 5000000 });
        QVERIFY2(f.opened, qPrintable(f.error));
        const QString facts = QString("streams end: video %1 s, audio %2 s").arg(f.videoStreamEndSec).arg(f.audioStreamEndSec);
        qInfo().noquote() << facts;
        QVERIFY2(f.audioPackets > 0, "the microphone delivered nothing");
        QVERIFY2(std::fabs(f.audioStreamEndSec - f.videoStreamEndSec) < kEndsApart, qPrintable(facts));
    }

    // The file's time stamps: strictly increasing in each stream, the two streams written
    // interleaved in time order (to within one sound packet), and sound starting with the
    // picture (the microphone is opened by the recording; the recording begins once it delivers).
    void timeStamps_data()
    {
        QTest::addColumn<bool>("again");
        QTest::newRow("first recording") << false;
        QTest::newRow("after another recording") << true;
    }
    void timeStamps()
    {
        QFETCH(bool, again);
        startPreview(QString());
        if (again) {
            // A first recording leaves the microphone running; the next one restarts it.
            QVERIFY(record("warmup.mp4", std::string(), 500) > 0);
        }
        QVERIFY(record("stamps.mp4", std::string(), 3000) > 0);
        const PacketOrder o = readPacketOrder(dir.filePath("stamps.mp4"));
        QVERIFY2(o.error.isEmpty(), qPrintable(o.error));
        const QString facts = QString("video %1 packets from %2 s, audio %3 packets from %4 s, %5 repeated dts, "
                                      "worst step back %6 s")
                                  .arg(o.videoPackets)
                                  .arg(o.videoStart)
                                  .arg(o.audioPackets)
                                  .arg(o.audioStart)
                                  .arg(o.repeatedDts)
                                  .arg(o.worstBackStep);
        qInfo().noquote() << facts;
        QVERIFY2(o.videoPackets > 50 && o.audioPackets > 15, qPrintable(facts));
        QVERIFY2(o.repeatedDts == 0, qPrintable(facts));
        // Interleaved: in file order no packet is earlier than the one before it by more than one
        // sound packet (128 ms; the file's fragments write each packet once the next one of its
        // stream has come).
        QVERIFY2(o.worstBackStep < 0.13, qPrintable(facts));
        // Together: within about one picture (the first picture after time zero).
        QVERIFY2(std::fabs(o.audioStart - o.videoStart) < 0.1, qPrintable(facts));
    }

    // After the card: the caption strip along the bottom (white at alpha 100 over the black picture).
    void captionStrip()
    {
        startPreview(QString());
        QVERIFY(record("strip.mp4", std::string(), 1500) > 0);
        ReadOptions opt;
        opt.frameIndex = 10;
        MediaFacts f = readMedia(dir.filePath("strip.mp4"), opt);
        QVERIFY2(f.opened, qPrintable(f.error));
        QVERIFY(!f.hasComment);
        QVERIFY(!f.frame.isNull());
        const int stripTop = kH - kH * 35 / 480;
        QVERIFY2(gray(f.frame, 5, 5) < 20, qPrintable(QString::number(gray(f.frame, 5, 5))));
        QVERIFY2(gray(f.frame, 5, stripTop - 4) < 20, qPrintable(QString::number(gray(f.frame, 5, stripTop - 4))));
        QVERIFY2(std::abs(gray(f.frame, 5, kH - 4) - 100) <= 15, qPrintable(QString::number(gray(f.frame, 5, kH - 4))));
    }
};

QTEST_MAIN(TestRecord)
#include "tst_record.moc"
