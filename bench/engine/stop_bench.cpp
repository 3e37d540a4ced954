// How long the normal stop of a long recording takes: the recording muxer is fed a synthesised
// recording (one second of 1080p pictures encoded at the settings page's bit rate and of sound,
// repeated with rising times) as fast as the disk takes it, then Close is timed: the
// trailer and whatever the muxer does to finish the file.
//
//   bench_stop <out.mp4> [<minutes> (30)] [<W>x<H> (1920x1080)]
//
// Prints "RESULT minutes=... bytes=... feed_s=... stop_s=..." on stdout.

#include "XMediaEncode.h"
#include "XRtmp.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kFps = 25;
constexpr int kRate = 8000;
constexpr int kBlock = 1024;

AVPacket* PacketOf(const XData& d)
{
    return reinterpret_cast<AVPacket*>(d.data);
}

// A copy of `src` (sharing its bytes) at time `us`.
XData At(XMediaEncode* e, const XData& src, long long us)
{
    XData d = e->PkgCpy(src);
    AVPacket* p = PacketOf(d);
    p->pts = p->dts = us;
    return d;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <out.mp4> [<minutes>] [<W>x<H>]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    const double minutes = argc > 2 ? QString(argv[2]).toDouble() : 30;
    const QStringList size = QString(argc > 3 ? argv[3] : "1920x1080").split('x');
    const int w = size.value(0).toInt();
    const int h = size.value(1).toInt();
    if (w <= 0 || h <= 0 || minutes <= 0)
        return 2;

    XMediaEncode* e = XMediaEncode::Get(0);
    e->inWidth = e->outWidth = w;
    e->inHeight = e->outHeight = h;
    e->fps = kFps;
    e->bitrate = static_cast<int>(0.03 * w * h * 24);
    e->gopInSecond = 1.0;
    e->channels = 2;
    e->sampleRate = kRate;
    e->nbSamples = kBlock;
    if (!e->InitScale() || !e->InitVideoCodec() || !e->InitResample() || !e->InitAudioCode()) {
        std::fprintf(stderr, "encoder set-up failed\n");
        return 1;
    }
    XFmtEnc* m = XFmtEnc::Get(0);
    if (!m->Init("mp4", out.c_str()))
        return 1;
    const int vi = m->AddStream(e->vc.get());
    const int ai = m->AddStream(e->ac.get());

    // One second of moving pictures and a tone, encoded once.
    std::vector<XData> video, audio;
    std::vector<char> bgr(static_cast<size_t>(w) * h * 3);
    // A camera-like picture: smooth gradients that drift, with a bar that moves.
    for (int n = 0; n < kFps * 4; ++n) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                char* p = &bgr[(static_cast<size_t>(y) * w + x) * 3];
                const bool bar = ((x + n * 9) / 60) % 5 == 0;
                p[0] = static_cast<char>(bar ? 220 : (x + n) * 255 / w);
                p[1] = static_cast<char>((y * 255 / h + n) & 0xff);
                p[2] = static_cast<char>(bar ? 40 : ((x + y) / 8) & 0xff);
            }
        }
        XData p = e->EncodeVideo(e->RGBToYUV(XData::Borrow(bgr.data(), int(bgr.size()), 40000LL * n + 1)), vi);
        if (!p.IsEmpty() && n >= kFps * 3) // the last second: the rate control has settled
            video.push_back(e->PkgCpy(p));
    }
    std::vector<char> pcm(kBlock * 2 * 2);
    const int blocksPerSecond = kRate / kBlock + 1;
    for (int b = 0; b < blocksPerSecond * 2; ++b) {
        int16_t* s = reinterpret_cast<int16_t*>(pcm.data());
        for (int i = 0; i < kBlock; ++i)
            s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * (b * kBlock + i) / kRate));
        XData p = e->EncodeAudio(e->Resample(XData::Borrow(pcm.data(), int(pcm.size()), 128000LL * b + 1)), ai);
        if (!p.IsEmpty())
            audio.push_back(e->PkgCpy(p));
    }
    if (video.size() < kFps || audio.empty()) {
        std::fprintf(stderr, "encoding gave %zu pictures, %zu sound packets\n", video.size(), audio.size());
        return 1;
    }
    // The groups start at a key frame.
    while (!video.empty() && !(video.front().opt & AV_PKT_FLAG_KEY))
        video.erase(video.begin());
    const long long audioUs = 1000000LL * kBlock / kRate;

    m->comment = "{\"bench\":\"stop\"}";
    m->Start();
    if (m->WaitHead(10000) != XFmtEnc::CONNECT) {
        std::fprintf(stderr, "the file did not open\n");
        return 1;
    }
    QElapsedTimer feed;
    feed.start();
    const long long totalUs = static_cast<long long>(minutes * 60 * 1000000);
    long long nv = 0, na = 0; // pictures and sound packets pushed
    for (;;) {
        const long long tv = 40000LL * (nv + 1);
        const long long ta = audioUs * na + 1;
        if (tv >= totalUs)
            break;
        // Keep the queue well below its bound, as a live recording does.
        while (m->Count() > 200)
            QThread::usleep(500);
        if (ta <= tv)
            m->Push(At(e, audio[static_cast<size_t>(na++) % audio.size()], ta));
        else
            m->Push(At(e, video[static_cast<size_t>(nv++) % video.size()], tv));
    }
    while (m->Count() > 0)
        QThread::usleep(500);
    const double feedS = feed.elapsed() / 1000.0;
    QElapsedTimer stop;
    stop.start();
    m->Close();
    const double stopS = stop.nsecsElapsed() / 1e9;
    std::printf("RESULT minutes=%.1f size=%dx%d bytes=%lld feed_s=%.2f stop_s=%.3f\n", minutes, w, h,
                static_cast<long long>(QFileInfo(QString::fromStdString(out)).size()), feedS, stopS);
    for (XData& d : video)
        d.Drop();
    for (XData& d : audio)
        d.Drop();
    e->Close();
    return 0;
}
