// Encoders: settings that reach libx264 and the AAC encoder, time stamps, packet ownership,
// the end-of-stream drain and the life cycle of init/close.

#include "XMediaEncode.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QtTest>

#include <cmath>
#include <vector>

namespace {

// A BGR frame with a bar that moves with `n`, so the encoder has motion to code.
std::vector<char> movingFrame(int w, int h, int n)
{
    std::vector<char> buf(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            char *p = &buf[(static_cast<size_t>(y) * w + x) * 3];
            const bool bar = ((x + n * 7) / 40) % 2 == 0;
            p[0] = static_cast<char>(bar ? 200 : (x * 255 / w));
            p[1] = static_cast<char>((y * 255 / h + n) & 0xff);
            p[2] = static_cast<char>(bar ? 30 : 120);
        }
    }
    return buf;
}

// One block of interleaved stereo S16 with a 440 Hz sine.
std::vector<char> sineBlock(int samples, int rate, int first)
{
    std::vector<char> buf(static_cast<size_t>(samples) * 2 * 2);
    int16_t *s = reinterpret_cast<int16_t *>(buf.data());
    for (int i = 0; i < samples; ++i) {
        const int16_t v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * (first + i) / rate));
        s[2 * i] = v;
        s[2 * i + 1] = v;
    }
    return buf;
}

void setupVideo(XMediaEncode *e, int w, int h, int fps, int bitrate, double gop)
{
    e->Close();
    e->inWidth = e->outWidth = w;
    e->inHeight = e->outHeight = h;
    e->fps = fps;
    e->bitrate = bitrate;
    e->gopInSecond = gop;
}

void setupAudio(XMediaEncode *e)
{
    e->channels = 2;
    e->sampleRate = 8000;
    e->nbSamples = 1024;
}

// Both codecs at the small live setting: 160x120, 25 fps, 100 kbit/s, a key frame every second.
bool initSmallVideoAndAudio(XMediaEncode *e)
{
    setupVideo(e, 160, 120, 25, 100000, 1.0);
    setupAudio(e);
    return e->InitScale() && e->InitVideoCodec() && e->InitResample() && e->InitAudioCode();
}

AVPacket *packetOf(const XData &d)
{
    return reinterpret_cast<AVPacket *>(d.data);
}

} // namespace

class TestEncode : public QObject
{
    Q_OBJECT
private slots:
    void cleanup()
    {
        XMediaEncode::Get(0)->Close();
        XMediaEncode::Get(1)->Close();
    }

    void videoCodecSettings_data()
    {
        QTest::addColumn<int>("fps");
        QTest::addColumn<double>("gop");
        QTest::addColumn<int>("gopSize");
        QTest::newRow("25 fps, 1 s") << 25 << 1.0 << 25;
        QTest::newRow("30 fps, 2.5 s") << 30 << 2.5 << 75;
        QTest::newRow("interval 0: the 1 s default") << 25 << 0.0 << 25;
        QTest::newRow("negative interval: the 1 s default") << 20 << -2.0 << 20;
    }
    void videoCodecSettings()
    {
        QFETCH(int, fps);
        QFETCH(double, gop);
        QFETCH(int, gopSize);
        XMediaEncode *e = XMediaEncode::Get(0);
        setupVideo(e, 320, 240, fps, 300000, gop);
        QVERIFY(e->InitScale());
        QVERIFY(e->InitVideoCodec());
        QVERIFY(e->vc);
        QCOMPARE(e->vc->gop_size, gopSize);
        QCOMPARE(QString(e->vc->codec->name), QString("libx264"));
        QCOMPARE(e->vc->bit_rate, 300000);
        QCOMPARE(e->vc->thread_count, 1);
        QCOMPARE(e->vc->qmin, 10);
        QCOMPARE(e->vc->qmax, 50);
        // Global header: SPS/PPS sit in the extradata (for the container header), and the SPS
        // says profile Baseline (profile_idc 66).
        QVERIFY(e->vc->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
        const QByteArray extra(reinterpret_cast<const char *>(e->vc->extradata), e->vc->extradata_size);
        const int sps = extra.indexOf(QByteArray("\x00\x00\x01\x67", 4));
        QVERIFY2(sps >= 0, extra.toHex().constData());
        QCOMPARE(static_cast<unsigned char>(extra.at(sps + 4)), 66);

        // What libx264 really runs with, as it writes it into the first picture: preset
        // ultrafast (diamond search, no subpixel refinement), average bit rate at the setting.
        std::vector<char> bgr = movingFrame(320, 240, 0);
        XData pkt = e->EncodeVideo(e->RGBToYUV(XData::Borrow(bgr.data(), int(bgr.size()), 40000)), 0);
        QVERIFY(!pkt.IsEmpty());
        QByteArray sei(reinterpret_cast<const char *>(packetOf(pkt)->data), packetOf(pkt)->size);
        const int from = sei.indexOf("options: ");
        QVERIFY(from >= 0);
        sei = sei.mid(from, sei.indexOf('\0', from) - from);
        QStringList options = QString::fromLatin1(sei).split(' ');
        for (const char *want : { "me=dia", "subme=0", "bframes=0", "threads=1", "rc=abr", "bitrate=300", "qpmin=10",
                                  "qpmax=50" })
            QVERIFY2(options.contains(want), qPrintable(want + QString(" in ") + sei));
        if (gopSize > 0)
            QVERIFY2(options.contains(QString("keyint=%1").arg(gopSize)), sei.constData());
    }

    void encodeVideoStream_data()
    {
        QTest::addColumn<double>("gop");
        QTest::newRow("key frame every second") << 1.0;
        // No interval set (the record page passes 0): the encoder's 1 s, not every frame a key frame.
        QTest::newRow("interval 0") << 0.0;
        QTest::newRow("interval -1") << -1.0;
    }
    // Moving pictures at 25 fps: zerolatency gives one packet per frame at once, times pass
    // through in microseconds, key frames come every second, and the rate stays near the target.
    void encodeVideoStream()
    {
        QFETCH(double, gop);
        XMediaEncode *e = XMediaEncode::Get(0);
        setupVideo(e, 640, 480, 25, 400000, gop);
        QVERIFY(e->InitScale());
        QVERIFY(e->InitVideoCodec());
        const int frames = 150;
        long long bytes = 0;
        std::vector<int> keys;
        for (int n = 0; n < frames; ++n) {
            std::vector<char> bgr = movingFrame(640, 480, n);
            const long long t = 40000LL * (n + 1);
            XData yuv = e->RGBToYUV(XData::Borrow(bgr.data(), static_cast<int>(bgr.size()), t));
            QVERIFY(!yuv.IsEmpty());
            QCOMPARE(yuv.opt, t);
            XData pkt = e->EncodeVideo(yuv, 0);
            QVERIFY2(!pkt.IsEmpty(), qPrintable(QString("no packet for frame %1").arg(n)));
            QCOMPARE(packetOf(pkt)->pts, t);
            QCOMPARE(packetOf(pkt)->stream_index, 0);
            QVERIFY(packetOf(pkt)->duration > 0);
            if (packetOf(pkt)->flags & AV_PKT_FLAG_KEY)
                keys.push_back(n);
            bytes += packetOf(pkt)->size;
        }
        QCOMPARE(keys, (std::vector<int> { 0, 25, 50, 75, 100, 125 }));
        const double kbps = bytes * 8.0 / (frames / 25.0) / 1000;
        QVERIFY2(kbps > 200 && kbps < 600, qPrintable(QString("%1 kbit/s").arg(kbps)));
        QVERIFY(e->FlushVideo(0).empty()); // nothing held back at zero latency
    }

    // Equal (or falling) stamps are sent as last + 1, so times stay strictly increasing.
    void stampsStayIncreasing()
    {
        XMediaEncode *e = XMediaEncode::Get(1);
        QVERIFY(initSmallVideoAndAudio(e));
        std::vector<char> bgr = movingFrame(160, 120, 0);
        const long long stamps[] = { 1000, 1000, 900, 5000 };
        std::vector<long long> vpts;
        for (long long t : stamps) {
            XData pkt = e->EncodeVideo(e->RGBToYUV(XData::Borrow(bgr.data(), int(bgr.size()), t)), 0);
            QVERIFY(!pkt.IsEmpty());
            vpts.push_back(packetOf(pkt)->pts);
        }
        QCOMPARE(vpts, (std::vector<long long> { 1000, 1001, 1002, 5000 }));

        std::vector<long long> apts;
        for (int i = 0; i < 12; ++i) {
            std::vector<char> block = sineBlock(1024, 8000, i * 1024);
            const long long t = 128000LL * (i / 2 + 1); // every stamp twice
            XData pkt = e->EncodeAudio(e->Resample(XData::Borrow(block.data(), int(block.size()), t)), 1);
            if (!pkt.IsEmpty())
                apts.push_back(packetOf(pkt)->pts);
        }
        for (XData &p : e->FlushAudio(1)) {
            apts.push_back(packetOf(p)->pts);
            p.Drop();
        }
        QVERIFY(apts.size() >= 12);
        for (size_t i = 1; i < apts.size(); ++i)
            QVERIFY2(apts[i] > apts[i - 1], qPrintable(QString("audio pts %1 after %2").arg(apts[i]).arg(apts[i - 1])));
    }

    // AAC: 20 kbit/s, 8 kHz stereo float planar; what the encoder holds at the end comes out
    // of the flush, and the packets decode back to the tone.
    void audioRoundTrip()
    {
        XMediaEncode *e = XMediaEncode::Get(0);
        e->Close();
        setupAudio(e);
        QVERIFY(e->InitResample());
        QVERIFY(e->InitAudioCode());
        QCOMPARE(e->ac->bit_rate, 20000);
        QCOMPARE(e->ac->sample_rate, 8000);
        QCOMPARE(e->ac->ch_layout.nb_channels, 2);
        QCOMPARE(int(e->ac->sample_fmt), int(AV_SAMPLE_FMT_FLTP));
        QVERIFY(e->ac->extradata_size > 0);

        std::vector<XData> packets;
        const int blocks = 30;
        for (int i = 0; i < blocks; ++i) {
            std::vector<char> block = sineBlock(1024, 8000, i * 1024);
            XData pcm = e->Resample(XData::Borrow(block.data(), int(block.size()), 128000LL * (i + 1)));
            QVERIFY(!pcm.IsEmpty());
            XData pkt = e->EncodeAudio(pcm, 0);
            if (!pkt.IsEmpty())
                packets.push_back(std::move(pkt));
        }
        QVERIFY(packets.size() < size_t(blocks)); // the encoder's delay holds some back ...
        for (XData &p : e->FlushAudio(0))
            packets.push_back(std::move(p));
        QVERIFY(packets.size() >= size_t(blocks)); // ... which the flush returns

        const AVCodec *dec = avcodec_find_decoder(AV_CODEC_ID_AAC);
        AVCodecContext *dc = avcodec_alloc_context3(dec);
        dc->sample_rate = 8000;
        av_channel_layout_default(&dc->ch_layout, 2);
        dc->extradata = static_cast<uint8_t *>(av_mallocz(e->ac->extradata_size + AV_INPUT_BUFFER_PADDING_SIZE));
        memcpy(dc->extradata, e->ac->extradata, e->ac->extradata_size);
        dc->extradata_size = e->ac->extradata_size;
        QCOMPARE(avcodec_open2(dc, dec, nullptr), 0);
        AVFrame *f = av_frame_alloc();
        double peak = 0;
        for (XData &p : packets) {
            if (avcodec_send_packet(dc, packetOf(p)) == 0) {
                while (avcodec_receive_frame(dc, f) == 0) {
                    const float *s = reinterpret_cast<const float *>(f->data[0]);
                    for (int i = 0; i < f->nb_samples; ++i)
                        peak = std::max(peak, std::fabs(double(s[i])));
                }
            }
            p.Drop();
        }
        av_frame_free(&f);
        avcodec_free_context(&dc);
        QVERIFY2(peak > 0.2, qPrintable(QString::number(peak)));
    }

    // The last block of a recording cut to its first samples: the stream ends exactly there
    // (this is how the sound is made to end with the last picture).
    void shortLastAudioFrame()
    {
        XMediaEncode *e = XMediaEncode::Get(0);
        e->Close();
        setupAudio(e);
        QVERIFY(e->InitResample());
        QVERIFY(e->InitAudioCode());
        std::vector<XData> packets;
        const int full = 5;
        const int cut = 300;
        for (int i = 0; i <= full; ++i) {
            std::vector<char> block = sineBlock(1024, 8000, i * 1024);
            XData pcm = e->Resample(XData::Borrow(block.data(), int(block.size()), 128000LL * (i + 1)));
            if (i == full) {
                pcm = XMediaEncode::CutAudioFrame(std::move(pcm), cut);
                QCOMPARE(pcm.size, cut * 2 * 2);
                QCOMPARE(reinterpret_cast<AVFrame *>(pcm.data)->nb_samples, cut);
            }
            XData pkt = e->EncodeAudio(pcm, 0);
            if (!pkt.IsEmpty())
                packets.push_back(std::move(pkt));
        }
        for (XData &p : e->FlushAudio(0))
            packets.push_back(std::move(p));
        QVERIFY(!packets.empty());
        const AVPacket *last = packetOf(packets.back());
        QCOMPARE(last->pts + last->duration, 128000LL * (full + 1) + cut * 1000000LL / 8000);
        long long samples = 0;
        for (XData &p : packets) {
            samples += packetOf(p)->duration * 8000 / 1000000;
            p.Drop();
        }
        QCOMPARE(samples, 1024LL * (full + 1) + cut); // the encoder's priming frame included
        // Nothing to keep, or a frame that is not there: empty.
        QVERIFY(XMediaEncode::CutAudioFrame(XData(), 10).IsEmpty());
        std::vector<char> block = sineBlock(1024, 8000, 0);
        QVERIFY(XMediaEncode::CutAudioFrame(e->Resample(XData::Borrow(block.data(), int(block.size()), 1)), 0).IsEmpty());
    }

    // Inputs shorter than a frame or block are refused instead of read past their end.
    void shortInputRefused()
    {
        XMediaEncode *e = XMediaEncode::Get(0);
        setupVideo(e, 320, 240, 25, 200000, 1.0);
        setupAudio(e);
        QVERIFY(e->InitScale());
        QVERIFY(e->InitResample());
        std::vector<char> small(320 * 240 * 3 - 1);
        XData yuv = e->RGBToYUV(XData::Borrow(small.data(), int(small.size()), 77));
        QVERIFY(yuv.IsEmpty());
        QCOMPARE(yuv.opt, 77LL);
        std::vector<char> half(2048);
        QVERIFY(e->Resample(XData::Borrow(half.data(), int(half.size()), 5)).IsEmpty());
        QVERIFY(e->EncodeVideo(XData(), 0).IsEmpty());
        QVERIFY(e->EncodeAudio(XData(), 1).IsEmpty());
    }

    // The encoder hands out packets it no longer touches: each outlives the next encode and
    // the encoder's Close, and a copy (PkgCpy) holds its own reference.
    void packetsOutliveEncoder()
    {
        XMediaEncode *e = XMediaEncode::Get(0);
        setupVideo(e, 320, 240, 25, 200000, 1.0);
        QVERIFY(e->InitScale());
        QVERIFY(e->InitVideoCodec());
        std::vector<char> bgr = movingFrame(320, 240, 3);
        XData pkt = e->EncodeVideo(e->RGBToYUV(XData::Borrow(bgr.data(), int(bgr.size()), 40000)), 0);
        QVERIFY(!pkt.IsEmpty());
        QCOMPARE(pkt.owner, XData::OWN_PACKET);
        QCOMPARE(pkt.size, packetOf(pkt)->size);
        QCOMPARE(pkt.opt, 1LL); // a key frame
        XData copy = e->PkgCpy(pkt);
        QCOMPARE(copy.owner, XData::OWN_PACKET);
        QVERIFY(packetOf(copy) != packetOf(pkt));
        const QByteArray bytes(reinterpret_cast<const char *>(packetOf(pkt)->data), pkt.size);
        XData next = e->EncodeVideo(e->RGBToYUV(XData::Borrow(bgr.data(), int(bgr.size()), 80000)), 0);
        QVERIFY(!next.IsEmpty());
        QVERIFY(packetOf(next) != packetOf(pkt));
        e->Close();
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(packetOf(pkt)->data), pkt.size), bytes);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(packetOf(copy)->data), copy.size), bytes);
        pkt.Drop();
        QVERIFY(pkt.data == nullptr);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(packetOf(copy)->data), copy.size), bytes);
        QVERIFY(e->PkgCpy(XData()).IsEmpty());
    }

    // A second output scales the first one's YUV frame: the same picture as converting the BGR
    // frame itself, at the second output's size; anything but a YUV 4:2:0 frame is refused.
    void scaleFromOtherOutput_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::newRow("smaller") << 160 << 120;
        QTest::newRow("other aspect") << 200 << 100;
        QTest::newRow("same size") << 320 << 240;
    }
    void scaleFromOtherOutput()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        XMediaEncode *rec = XMediaEncode::Get(0);
        XMediaEncode *live = XMediaEncode::Get(1);
        setupVideo(rec, 320, 240, 25, 200000, 1.0);
        setupVideo(live, 320, 240, 25, 200000, 1.0);
        live->outWidth = w;
        live->outHeight = h;
        QVERIFY(rec->InitScale());
        QVERIFY(live->InitScale());
        std::vector<char> bgr = movingFrame(320, 240, 7);
        const XData src = XData::Borrow(bgr.data(), int(bgr.size()), 40000);
        const XData full = rec->RGBToYUV(src);
        QVERIFY(!full.IsEmpty());
        // The direct conversion, copied before the scaler reuses the frame.
        const AVFrame *direct = reinterpret_cast<const AVFrame *>(live->RGBToYUV(src).data);
        QVERIFY(direct);
        std::vector<unsigned char> expected;
        for (int y = 0; y < h; ++y)
            expected.insert(expected.end(), direct->data[0] + y * direct->linesize[0], direct->data[0] + y * direct->linesize[0] + w);
        const XData scaled = live->ScaleYUV(full);
        QVERIFY(!scaled.IsEmpty());
        QCOMPARE(scaled.opt, 40000LL);
        const AVFrame *f = reinterpret_cast<const AVFrame *>(scaled.data);
        QCOMPARE(f->width, w);
        QCOMPARE(f->height, h);
        QCOMPARE(f->pts, 40000LL);
        long long diff = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                diff += std::abs(int(f->data[0][y * f->linesize[0] + x]) - int(expected[size_t(y) * w + x]));
        const double mean = double(diff) / (w * h);
        QVERIFY2(mean < 4, qPrintable(QString("mean luma difference %1").arg(mean)));
        QVERIFY(live->ScaleYUV(XData()).IsEmpty());
        AVFrame *bgrFrame = av_frame_alloc();
        bgrFrame->format = AV_PIX_FMT_BGR24;
        bgrFrame->width = 320;
        bgrFrame->height = 240;
        QCOMPARE(av_frame_get_buffer(bgrFrame, 0), 0);
        QVERIFY(live->ScaleYUV(XData::Borrow(bgrFrame, 320 * 240 * 3, 1)).IsEmpty());
        av_frame_free(&bgrFrame);
        rec->Close();
        live->Close();
    }

    // Init, encode, Close many times over: Close frees both codecs, the next init builds new ones
    // (run under the sanitizer build for leaks).
    void closeAndReinit()
    {
        XMediaEncode *e = XMediaEncode::Get(1);
        std::vector<char> bgr = movingFrame(160, 120, 1);
        std::vector<char> block = sineBlock(1024, 8000, 0);
        for (int round = 0; round < 20; ++round) {
            QVERIFY(initSmallVideoAndAudio(e));
            for (int i = 0; i < 5; ++i) {
                XData v = e->EncodeVideo(e->RGBToYUV(XData::Borrow(bgr.data(), int(bgr.size()), 40000 * (i + 1))), 0);
                QVERIFY(!v.IsEmpty());
                e->EncodeAudio(e->Resample(XData::Borrow(block.data(), int(block.size()), 128000 * (i + 1))), 1);
            }
            for (XData &p : e->FlushVideo(0))
                p.Drop();
            for (XData &p : e->FlushAudio(1))
                p.Drop();
            e->Close();
            QVERIFY(!e->vc);
            QVERIFY(!e->ac);
            // A closed encoder refuses quietly.
            QVERIFY(e->RGBToYUV(XData::Borrow(bgr.data(), int(bgr.size()), 1)).IsEmpty());
        }
    }

    void badSettingsRefused_data()
    {
        QTest::addColumn<int>("fps");
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::newRow("fps 0") << 0 << 320 << 240;
        QTest::newRow("width 0") << 25 << 0 << 240;
    }
    void badSettingsRefused()
    {
        QFETCH(int, fps);
        QFETCH(int, w);
        QFETCH(int, h);
        XMediaEncode *e = XMediaEncode::Get(0);
        setupVideo(e, w, h, fps, 200000, 1.0);
        QVERIFY(!e->InitVideoCodec());
        QVERIFY(!e->vc);
    }
};

QTEST_GUILESS_MAIN(TestEncode)
#include "tst_encode.moc"
