// Muxers: the MP4 recording file read back, the drain at close, queue trimming at a video key
// frame, refused targets and the status codes of outputs that do not open.

#include "XMediaEncode.h"
#include "XRecordFile.h"
#include "XRtmp.h"
#include "tempworkdir.h"
#include "tst_mux_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QTcpServer>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <vector>

namespace {

std::vector<char> pattern(int w, int h, int n)
{
    std::vector<char> buf(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = static_cast<char>((i / 3 + n * 5) * (i % 3 + 1));
    return buf;
}

std::vector<char> sineBlock(int first)
{
    std::vector<char> buf(1024 * 2 * 2);
    int16_t *s = reinterpret_cast<int16_t *>(buf.data());
    for (int i = 0; i < 1024; ++i)
        s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 440 * (first + i) / 8000.0));
    return buf;
}

void setupEncoder(XMediaEncode *e, int w, int h, bool audio)
{
    e->Close();
    e->inWidth = e->outWidth = w;
    e->inHeight = e->outHeight = h;
    e->fps = 25;
    e->bitrate = 200000;
    e->gopInSecond = 1.0;
    QVERIFY(e->InitScale());
    QVERIFY(e->InitVideoCodec());
    if (audio) {
        e->channels = 2;
        e->sampleRate = 8000;
        e->nbSamples = 1024;
        QVERIFY(e->InitResample());
        QVERIFY(e->InitAudioCode());
    }
}

// The live muxer over a 160x120 encoder with audio, aimed at a port nobody answers (only its
// queue is looked at); *v and *a receive the video and audio stream indexes.
bool initLiveQueue(XFmtEnc *m, int *v, int *a)
{
    XMediaEncode *e = XMediaEncode::Get(1);
    setupEncoder(e, 160, 120, true);
    if (QTest::currentTestFailed() || !m->Init("flv", "rtmp://127.0.0.1:1/live/t"))
        return false;
    *v = m->AddStream(e->vc.get());
    *a = m->AddStream(e->ac.get());
    return true;
}

// Encodes `seconds` of pictures (and audio) into owned packets in time order.
std::vector<XData> encodePackets(XMediaEncode *e, double seconds, int vi, int ai)
{
    std::vector<XData> out;
    const int frames = int(seconds * 25);
    int block = 0;
    for (int n = 0; n < frames; ++n) {
        const long long t = 40000LL * (n + 1);
        while (ai >= 0 && 128000LL * (block + 1) <= t) {
            std::vector<char> pcm = sineBlock(block * 1024);
            XData p = e->EncodeAudio(e->Resample(XData::Borrow(pcm.data(), int(pcm.size()), 128000LL * (block + 1))), ai);
            if (!p.IsEmpty())
                out.push_back(std::move(p));
            ++block;
        }
        std::vector<char> bgr = pattern(e->inWidth, e->inHeight, n);
        XData p = e->EncodeVideo(e->RGBToYUV(XData::Borrow(bgr.data(), int(bgr.size()), t)), vi);
        if (!p.IsEmpty())
            out.push_back(std::move(p));
    }
    for (XData &p : e->FlushVideo(vi))
        out.push_back(std::move(p));
    if (ai >= 0)
        for (XData &p : e->FlushAudio(ai))
            out.push_back(std::move(p));
    return out;
}

XData fakePacket(int stream, bool key, int tag)
{
    AVPacket *p = av_packet_alloc();
    av_new_packet(p, 16);
    p->stream_index = stream;
    p->flags = key ? AV_PKT_FLAG_KEY : 0;
    p->pts = p->dts = tag;
    return XData::FromPacket(p, 16, p->flags);
}

// The top-level boxes of an MP4 file: type, position, size.
struct TopBox
{
    QByteArray type;
    qint64 pos = 0, size = 0;
};
std::vector<TopBox> topBoxes(const QString &path)
{
    std::vector<TopBox> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QByteArray d = f.readAll();
    for (qint64 pos = 0; pos + 8 <= d.size();) {
        const uchar *p = reinterpret_cast<const uchar *>(d.constData() + pos);
        const qint64 size = (qint64(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        if (size < 8)
            break;
        out.push_back(TopBox { d.mid(pos + 4, 4), pos, size });
        pos += size;
    }
    return out;
}

// Writes `seconds` of 320x240 pictures and sound through the recording muxer into `file`.
void writeRecording(const QString &file, double seconds, const std::string &comment)
{
    XMediaEncode *e = XMediaEncode::Get(0);
    setupEncoder(e, 320, 240, true);
    XFmtEnc *m = XFmtEnc::Get(0);
    QVERIFY(m->Init("mp4", file.toUtf8().constData()));
    const int vi = m->AddStream(e->vc.get());
    const int ai = m->AddStream(e->ac.get());
    std::vector<XData> packets = encodePackets(e, seconds, vi, ai);
    m->comment = comment;
    m->Start();
    QCOMPARE(m->WaitHead(5000), int(XFmtEnc::CONNECT));
    for (XData &p : packets)
        m->Push(std::move(p));
    m->Close();
}

long long headTag(XFmtEnc *m)
{
    XData d = m->Peak();
    return d.IsEmpty() ? -1 : reinterpret_cast<AVPacket *>(d.data)->pts;
}

} // namespace

class TestMux : public QObject
{
    Q_OBJECT
    QList<int> codes; // status codes of the muxer under test, received on this thread

    void listen(XFmtEnc *m)
    {
        codes.clear();
        disconnect(m, nullptr, this, nullptr);
        connect(m, &XFmtEnc::fmpEncProcStatus, this, [this](int c) { codes << c; });
    }

private slots:
    void cleanup()
    {
        for (int i = 0; i < 2; ++i) {
            XFmtEnc::Get(i)->Close();
            XFmtEnc::Get(i)->Clear();
            disconnect(XFmtEnc::Get(i), nullptr, this, nullptr);
            XMediaEncode::Get(i)->Close();
        }
    }

    void targets_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<long long>("ioLimitUs"); // 0: a step may take as long as the disk needs
        const long long live = CXFmtEnC::kNetIoLimitUs;
        QTest::newRow("rtmp") << "flv" << "rtmp://127.0.0.1:1935/live/s?auth_key=1-0-0-k&cid=3" << true << live;
        QTest::newRow("RTMP upper case") << "flv" << "RTMP://127.0.0.1/live/s" << true << live;
        QTest::newRow("absolute path") << "mp4" << "/tmp/quorvex-x/a.mp4" << true << 0LL;
        QTest::newRow("relative path") << "mp4" << "video/考场 101.mp4" << true << 0LL;
        QTest::newRow("http") << "flv" << "http://127.0.0.1/live/s" << false << 0LL;
        QTest::newRow("file: prefix") << "mp4" << "file:/tmp/a.mp4" << false << 0LL;
        QTest::newRow("udp") << "flv" << "udp://127.0.0.1:9/x" << false << 0LL;
        QTest::newRow("concat") << "mp4" << "concat:/a.mp4|/b.mp4" << false << 0LL;
        QTest::newRow("pipe") << "mp4" << "pipe:1" << false << 0LL;
        QTest::newRow("rtmp without host") << "flv" << "rtmp:///live/s" << false << 0LL;
        QTest::newRow("empty") << "mp4" << "" << false << 0LL;
    }
    void targets()
    {
        QFETCH(QString, format);
        QFETCH(QString, target);
        QFETCH(bool, accepted);
        QFETCH(long long, ioLimitUs);
        CXFmtEnC *m = static_cast<CXFmtEnC *>(XFmtEnc::Get(1));
        QCOMPARE(m->Init(format.toUtf8().constData(), target.toUtf8().constData()), accepted);
        if (accepted)
            QCOMPARE(m->IoLimitUs(), ioLimitUs);
        m->Close(); // frees a context that was never started
    }

    void maskUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("masked");
        QTest::newRow("key then cid") << "rtmp://h.invalid/ivra/s1?auth_key=1700000000-0-0-abcdef0123&cid=7"
                                      << "rtmp://h.invalid/ivra/s1?auth_key=***&cid=7";
        QTest::newRow("key last") << "rtmp://h.invalid/ivra/s1?cid=7&auth_key=secret"
                                  << "rtmp://h.invalid/ivra/s1?cid=7&auth_key=***";
        QTest::newRow("two keys") << "rtmp://h/a?auth_key=x?auth_key=y" << "rtmp://h/a?auth_key=***";
        QTest::newRow("upper case") << "rtmp://h/a?AUTH_KEY=x" << "rtmp://h/a?AUTH_KEY=***";
        QTest::newRow("no key") << "rtmp://h/a/b" << "rtmp://h/a/b";
    }
    void maskUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, masked);
        QCOMPARE(QString::fromStdString(XFmtEnc::MaskUrl(url.toStdString())), masked);
    }

    void mp4RoundTrip_data()
    {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<bool>("audio");
        QTest::newRow("video only, no comment") << QString() << false;
        QTest::newRow("video and audio, JSON comment")
            << QString::fromUtf8(R"({"Resolution":"640X480","StartTime":"1765698000","VisualAngle":"前视角 考场一"})")
            << true;
    }
    // The recording file: H.264 (and AAC) with parameters in the header, the comment tag as
    // given (none when empty), every frame there and decodable, duration as encoded.
    void mp4RoundTrip()
    {
        QFETCH(QString, comment);
        QFETCH(bool, audio);
        TempWorkDir tmp;
        XMediaEncode *e = XMediaEncode::Get(0);
        setupEncoder(e, 320, 240, audio);
        XFmtEnc *m = XFmtEnc::Get(0);
        listen(m);
        QVERIFY(m->Init("mp4", "rec.mp4"));
        const int vi = m->AddStream(e->vc.get());
        const int ai = audio ? m->AddStream(e->ac.get()) : -1;
        QCOMPARE(vi, 0);
        QCOMPARE(ai, audio ? 1 : -1);
        std::vector<XData> packets = encodePackets(e, 2.0, vi, ai);
        m->comment = comment.toStdString();
        m->Start();
        QCOMPARE(m->WaitHead(5000), int(XFmtEnc::CONNECT));
        for (XData &p : packets)
            m->Push(std::move(p));
        m->Close();
        QTRY_COMPARE(codes, (QList<int> { XFmtEnc::CONNECT, XFmtEnc::STOP }));

        MediaFacts f = readMedia(tmp.filePath("rec.mp4"));
        QVERIFY2(f.opened, qPrintable(f.error));
        QCOMPARE(f.videoStreams, 1);
        QCOMPARE(f.audioStreams, audio ? 1 : 0);
        QCOMPARE(f.videoCodec, int(AV_CODEC_ID_H264));
        QCOMPARE(f.width, 320);
        QCOMPARE(f.height, 240);
        QCOMPARE(f.videoPackets, 50);
        QCOMPARE(f.decodedVideoFrames, 50);
        QCOMPARE(f.hasComment, !comment.isEmpty());
        QCOMPARE(f.comment, comment);
        QVERIFY2(std::fabs(f.videoEndSec - 2.04) < 0.05, qPrintable(QString::number(f.videoEndSec)));
        QVERIFY2(std::fabs(f.avgFps - 25) < 0.5, qPrintable(QString::number(f.avgFps)));
        // The header states the length, for readers that look no further (the upload's facts).
        const double header = movieHeaderSeconds(tmp.filePath("rec.mp4"));
        QVERIFY2(std::fabs(header - f.durationSec) < 0.01,
                 qPrintable(QString("header %1 s, streams %2 s").arg(header).arg(f.durationSec)));
        // Seeking lands on the key frame of the second asked for.
        const SeekResult sk = seekVideo(tmp.filePath("rec.mp4"), 1.5);
        QVERIFY(sk.ok);
        QVERIFY(sk.key);
        QVERIFY2(sk.pts > 0.9 && sk.pts <= 1.5, qPrintable(QString::number(sk.pts)));
        if (audio) {
            QCOMPARE(f.audioCodec, int(AV_CODEC_ID_AAC));
            QCOMPARE(f.sampleRate, 8000);
            QCOMPARE(f.channels, 2);
            QVERIFY(f.audioRms > 1000);
            QVERIFY2(std::fabs(f.audioEndSec - f.videoEndSec) < 0.3,
                     qPrintable(QString("audio %1 video %2").arg(f.audioEndSec).arg(f.videoEndSec)));
        }
    }

    // The recording file is written as fragments of one key-frame interval each: a file that
    // was never finished (the program killed, the disk full) plays up to its last complete
    // fragment. Finishing it cuts an unfinished last fragment and writes the durations into the
    // header; a header that is not complete is left alone.
    void unfinishedFileIsFinished_data()
    {
        QTest::addColumn<QString>("cut");    // where the file ends
        QTest::addColumn<bool>("readable");  // after finishing
        QTest::addColumn<double>("seconds"); // what it then holds
        QTest::newRow("complete file") << "none" << true << 4.04;
        QTest::newRow("without the index") << "before mfra" << true << 4.04;
        QTest::newRow("in the index") << "in mfra" << true << 4.04;
        QTest::newRow("in the last fragment's data") << "in last mdat" << true << 3.04;
        QTest::newRow("in the last fragment's header") << "in last moof" << true << 3.04;
        QTest::newRow("after the last fragment's header") << "after last moof" << true << 3.04;
        QTest::newRow("in the file header") << "in moov" << false << 0.0;
        QTest::newRow("header only") << "before first moof" << false << 0.0;
        QTest::newRow("in the first fragment's header") << "in first moof" << false << 0.0;
        QTest::newRow("in the first fragment's data") << "in first mdat" << false << 0.0;
    }
    void unfinishedFileIsFinished()
    {
        QFETCH(QString, cut);
        QFETCH(bool, readable);
        QFETCH(double, seconds);
        TempWorkDir tmp;
        const QString comment = QString::fromUtf8(R"({"Resolution":"320X240","VisualAngle":"前视角"})");
        writeRecording(tmp.filePath("rec.mp4"), 4.0, comment.toStdString());
        if (QTest::currentTestFailed())
            return;
        std::vector<TopBox> boxes = topBoxes(tmp.filePath("rec.mp4"));
        QStringList layout;
        for (const TopBox &b : boxes)
            layout << QString::fromLatin1(b.type);
        // ftyp, moov, a fragment per second (key frame every second), the index.
        QCOMPARE(layout.mid(0, 2).join(' '), QString("ftyp moov"));
        QCOMPARE(layout.count("moof"), 4);
        QCOMPARE(layout.count("mdat"), 4);
        QCOMPARE(layout.last(), QString("mfra"));

        auto last = [&](const char *type) {
            for (auto it = boxes.rbegin(); it != boxes.rend(); ++it)
                if (it->type == type)
                    return *it;
            return TopBox();
        };
        auto first = [&](const char *type) {
            for (const TopBox &b : boxes)
                if (b.type == type)
                    return b;
            return TopBox();
        };
        qint64 end = QFileInfo(tmp.filePath("rec.mp4")).size();
        if (cut == "in first moof")
            end = first("moof").pos + 30;
        else if (cut == "in first mdat")
            end = first("mdat").pos + first("mdat").size / 2;
        else if (cut == "before mfra")
            end = last("mfra").pos;
        else if (cut == "in mfra")
            end = last("mfra").pos + 20;
        else if (cut == "in last mdat")
            end = last("mdat").pos + last("mdat").size / 2;
        else if (cut == "in last moof")
            end = last("moof").pos + 30;
        else if (cut == "after last moof")
            end = last("moof").pos + last("moof").size;
        else if (cut == "in moov")
            end = last("moov").pos + 100;
        else if (cut == "before first moof")
            end = last("moov").pos + last("moov").size;
        QVERIFY(QFile::resize(tmp.filePath("rec.mp4"), end));

        const XRecordFile::Finish done = XRecordFile::FinishRecordingFile(tmp.filePath("rec.mp4").toStdString());
        QCOMPARE(done.ok, readable);
        if (!readable) {
            QCOMPARE(QFileInfo(tmp.filePath("rec.mp4")).size(), end); // left as it was
            return;
        }
        MediaFacts f = readMedia(tmp.filePath("rec.mp4"));
        QVERIFY2(f.opened, qPrintable(f.error));
        QCOMPARE(f.comment, comment);
        QCOMPARE(f.decodedVideoFrames, f.videoPackets);
        QCOMPARE(f.videoPackets, int(std::lround(seconds * 25)) - 1);
        const QString facts = QString("video ends %1 s, header %2 s, streams %3 s")
                                  .arg(f.videoEndSec).arg(movieHeaderSeconds(tmp.filePath("rec.mp4"))).arg(f.durationSec);
        QVERIFY2(std::fabs(f.videoEndSec - seconds) < 0.05, qPrintable(facts));
        QVERIFY2(std::fabs(movieHeaderSeconds(tmp.filePath("rec.mp4")) - f.durationSec) < 0.01, qPrintable(facts));
        QVERIFY(std::fabs(done.durationUs / 1e6 - f.durationSec) < 0.001);
        // Finishing again changes nothing.
        const qint64 size = QFileInfo(tmp.filePath("rec.mp4")).size();
        const XRecordFile::Finish again = XRecordFile::FinishRecordingFile(tmp.filePath("rec.mp4").toStdString());
        QVERIFY(again.ok);
        QCOMPARE(again.cutBytes, 0LL);
        QCOMPARE(again.durationUs, done.durationUs);
        QCOMPARE(QFileInfo(tmp.filePath("rec.mp4")).size(), size);
    }

    // Close writes every packet still queued before the trailer: a recording ends with its
    // last frames.
    void closeDrainsRecording()
    {
        TempWorkDir tmp;
        XMediaEncode *e = XMediaEncode::Get(0);
        setupEncoder(e, 320, 240, false);
        XFmtEnc *m = XFmtEnc::Get(0);
        QVERIFY(m->Init("mp4", "drain.mp4"));
        const int vi = m->AddStream(e->vc.get());
        std::vector<XData> packets = encodePackets(e, 4.0, vi, -1);
        QCOMPARE(int(packets.size()), 100);
        std::atomic<int> sent { 0 };
        std::atomic<long long> bytes { 0 };
        connect(m, &XFmtEnc::sendSize, this, [&](int n) { ++sent; bytes += n; }, Qt::DirectConnection);
        m->Start();
        QCOMPARE(m->WaitHead(5000), int(XFmtEnc::CONNECT));
        long long expected = 0;
        for (XData &p : packets) {
            expected += p.size;
            m->Push(std::move(p));
        }
        m->Close();
        QCOMPARE(sent.load(), 100);
        QCOMPARE(bytes.load(), expected);
        MediaFacts f = readMedia(tmp.filePath("drain.mp4"));
        QCOMPARE(f.videoPackets, 100);
        QCOMPARE(f.decodedVideoFrames, 100);
    }

    // The live queue: 30 queued + 1 only appends; one more overflows, reports ENCERROR and cuts
    // at the newest video key frame (audio packets carry the key flag too and are no cut point).
    void trimAtVideoKeyFrame()
    {
        XFmtEnc *m = XFmtEnc::Get(1);
        int v = -1, a = -1;
        QVERIFY(initLiveQueue(m, &v, &a));
        QSignalSpy spy(m, &XFmtEnc::fmpEncProcStatus);

        m->Push(fakePacket(v, true, 0));
        for (int tag = 1; tag <= 30; ++tag) {
            const bool audio = tag % 3 == 0;
            m->Push(fakePacket(audio ? a : v, audio || tag == 11, tag));
        }
        QCOMPARE(m->Count(), 31);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(m->TrimDropped(), 0LL);

        m->Push(fakePacket(v, false, 31));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), int(XFmtEnc::ENCERROR));
        QCOMPARE(headTag(m), 11LL);
        QCOMPARE(m->Count(), 21); // 11 .. 31
        QCOMPARE(m->TrimDropped(), 11LL); // 0 .. 10, counted
        QCOMPARE(m->KeyWaitDropped(), 0LL);
    }

    // No video key frame left: the queue is emptied and video waits for the next key frame,
    // while audio passes.
    void trimWithoutVideoKeyFrame()
    {
        XFmtEnc *m = XFmtEnc::Get(1);
        int v = -1, a = -1;
        QVERIFY(initLiveQueue(m, &v, &a));
        QSignalSpy spy(m, &XFmtEnc::fmpEncProcStatus);
        m->Push(fakePacket(v, true, 0)); // the only video key frame: the oldest, dropped first
        for (int tag = 1; tag <= 30; ++tag)
            m->Push(fakePacket(tag % 2 ? v : a, tag % 2 == 0, tag));
        m->Push(fakePacket(v, false, 31));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(m->Count(), 0);
        m->Push(fakePacket(a, true, 32));
        m->Push(fakePacket(v, false, 33)); // no reference picture: discarded
        QCOMPARE(m->Count(), 1);
        m->Push(fakePacket(v, true, 34));
        m->Push(fakePacket(v, false, 35));
        QCOMPARE(m->Count(), 3);
        QCOMPARE(headTag(m), 32LL);
        QCOMPARE(m->TrimDropped(), 31LL); // 0 .. 30
        QCOMPARE(m->KeyWaitDropped(), 2LL); // 31 and 33
        m->Clear();
        QCOMPARE(m->Count(), 0);
        QCOMPARE(m->TrimDropped(), 0LL);
        QCOMPARE(m->KeyWaitDropped(), 0LL);
        m->Push(fakePacket(v, false, 36)); // Clear ends the wait for a key frame
        QCOMPARE(m->Count(), 1);
    }

    // The recording's queue has room for a disk that stalls for seconds: nothing is trimmed away.
    void recordingQueueHoldsSeconds()
    {
        TempWorkDir tmp;
        XMediaEncode *e = XMediaEncode::Get(0);
        setupEncoder(e, 160, 120, false);
        XFmtEnc *m = XFmtEnc::Get(0);
        QVERIFY(m->Init("mp4", "slowdisk.mp4"));
        const int v = m->AddStream(e->vc.get());
        QSignalSpy spy(m, &XFmtEnc::fmpEncProcStatus);
        for (int tag = 0; tag < 500; ++tag)
            m->Push(fakePacket(v, tag % 25 == 0, tag));
        QCOMPARE(m->Count(), 500);
        QCOMPARE(spy.count(), 0);
        m->Clear();
    }

    // A packet of neither stream is not written: ENCFATALERROR, the rest goes on.
    void foreignStreamIndex()
    {
        TempWorkDir tmp;
        XMediaEncode *e = XMediaEncode::Get(0);
        setupEncoder(e, 160, 120, false);
        XFmtEnc *m = XFmtEnc::Get(0);
        listen(m);
        QVERIFY(m->Init("mp4", "foreign.mp4"));
        const int vi = m->AddStream(e->vc.get());
        std::vector<XData> packets = encodePackets(e, 0.4, vi, -1);
        m->Start();
        QCOMPARE(m->WaitHead(5000), int(XFmtEnc::CONNECT));
        m->Push(std::move(packets[0]));
        m->Push(fakePacket(5, true, 1));
        for (size_t i = 1; i < packets.size(); ++i)
            m->Push(std::move(packets[i]));
        m->Close();
        QTRY_COMPARE(codes, (QList<int> { XFmtEnc::CONNECT, XFmtEnc::ENCFATALERROR, XFmtEnc::STOP }));
        QCOMPARE(readMedia(tmp.filePath("foreign.mp4")).videoPackets, int(packets.size()));
    }

    void outputThatDoesNotOpen_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("target");
        QTest::newRow("folder missing") << "mp4" << "no/such/folder/a.mp4";
        QTest::newRow("closed port") << "flv" << "rtmp://127.0.0.1:CLOSED/live/s";
        QTest::newRow("peer never answers") << "flv" << "rtmp://127.0.0.1:SILENT/live/s";
    }
    // FAILEDTOSTAR once the output cannot open (a silent peer after the 5 s allowance), packets
    // are discarded meanwhile, and STOP when the muxer is closed.
    void outputThatDoesNotOpen()
    {
        QFETCH(QString, format);
        QFETCH(QString, target);
        TempWorkDir tmp;
        QTcpServer silent; // accepts connections and never says a word
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        const quint16 closed = [] { QTcpServer s; s.listen(QHostAddress::LocalHost, 0); return s.serverPort(); }();
        target.replace("CLOSED", QString::number(closed)).replace("SILENT", QString::number(silent.serverPort()));

        XMediaEncode *e = XMediaEncode::Get(1);
        setupEncoder(e, 160, 120, false);
        XFmtEnc *m = XFmtEnc::Get(format == "flv" ? 1 : 0);
        listen(m);
        QVERIFY(m->Init(format.toUtf8().constData(), target.toUtf8().constData()));
        const int vi = m->AddStream(e->vc.get());
        m->Start();
        for (XData &p : encodePackets(e, 0.4, vi, -1))
            m->Push(std::move(p));
        QTRY_VERIFY_WITH_TIMEOUT(codes.contains(XFmtEnc::FAILEDTOSTAR), 15000);
        QCOMPARE(m->WaitHead(0), int(XFmtEnc::FAILEDTOSTAR));
        QTRY_COMPARE(m->Count(), 0); // discarded unwritten
        m->Close();
        QTRY_COMPARE(codes, (QList<int> { XFmtEnc::FAILEDTOSTAR, XFmtEnc::STOP }));
        // The muxer is ready for the next use.
        QVERIFY(m->Init(format.toUtf8().constData(), target.toUtf8().constData()));
    }

    // Closing while the connection is still being made does not wait for the I/O allowance.
    void closeWhileConnecting()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        XMediaEncode *e = XMediaEncode::Get(1);
        setupEncoder(e, 160, 120, false);
        XFmtEnc *m = XFmtEnc::Get(1);
        listen(m);
        QVERIFY(m->Init("flv", QString("rtmp://127.0.0.1:%1/live/s").arg(silent.serverPort()).toUtf8().constData()));
        m->AddStream(e->vc.get());
        m->Start();
        QTest::qWait(300);
        m->Close();
        QVERIFY(!m->isRunning());
        QTRY_COMPARE(codes, (QList<int> { XFmtEnc::FAILEDTOSTAR, XFmtEnc::STOP }));
    }
};

QTEST_GUILESS_MAIN(TestMux)
#include "tst_mux.moc"
