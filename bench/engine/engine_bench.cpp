// Records from the test camera (GStreamer videotestsrc) and the default microphone through the
// engine, with the information overlay's caption strip, optionally pushing live at the same time.
// Prints one line "RESULT key=value ..." on stdout; run-bench.sh compares it with the ffmpeg
// command line doing the same work. Every BENCH_SAMPLE_S seconds (default 10) it prints a line
// "SAMPLE t=<s> rss_kib=<resident> heap_kib=<malloc'd bytes in use>" on stderr: a heap that keeps
// growing is a leak, a resident size that grows over a flat heap is the allocator's arenas.
//
//   bench_engine <W>x<H> <seconds> <out.mp4> [<rtmp push URL>]

#include "XController.h"
#include "XFilter.h"
#include "XVideoCapture.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <malloc.h>

namespace {

long ResidentKib()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

long HeapKib()
{
    const struct mallinfo2 mi = mallinfo2();
    return static_cast<long>((mi.uordblks + mi.hblkhd) / 1024);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <W>x<H> <seconds> <out.mp4> [<rtmp push URL>]\n", argv[0]);
        return 2;
    }
    const QStringList size = QString(argv[1]).split('x');
    const int w = size.value(0).toInt();
    const int h = size.value(1).toInt();
    const int seconds = QString(argv[2]).toInt();
    const std::string out = argv[3];
    const std::string push = argc > 4 ? argv[4] : "";
    if (w <= 0 || h <= 0 || seconds <= 0)
        return 2;

    qputenv("QUORVEX_CAMERA", QString("videotestsrc is-live=true ! video/x-raw,width=%1,height=%2,framerate=25/1 ! "
                                      "videoconvert ! appsink")
                                  .arg(w)
                                  .arg(h)
                                  .toUtf8());
    XController* ctl = XController::Get();
    ctl->camIndex = 0;
    // The settings page's defaults: quality 0.03; live stream 640 x 480.
    ctl->camSetting = EncSetting { 25, 0.03, w, h };
    ctl->streamSetting = EncSetting { 25, 0.03, 640, 480 };
    ctl->set_gopinsecond = 1.0;
    if (!ctl->StartPreview()) {
        std::fprintf(stderr, "preview failed: %s\n", qPrintable(ctl->err));
        return 1;
    }
    XFilter* info = XFilter::Get(XFilter::INFO);
    info->Set(XFilter::RESOLUTION, QString("%1X%2").arg(w).arg(h));
    QElapsedTimer wait;
    wait.start();
    // The caption strip throughout (no information card): the start-time text stays empty.
    while (!info->Set(XFilter::STARYTIMES, QString()) && wait.elapsed() < 5000)
        app.processEvents(QEventLoop::AllEvents, 10);

    // A preview that has run a while, as before any real recording: its camera queue is full.
    XVideoCapture* cam = XVideoCapture::Get();
    wait.restart();
    while (cam->Count() < 31 && wait.elapsed() < 5000)
        app.processEvents(QEventLoop::AllEvents, 10);

    ctl->setSFilename(out);
    if (!ctl->StartRecord("{\"bench\":true}") || !ctl->StartProcess()) {
        std::fprintf(stderr, "record failed: %s\n", qPrintable(ctl->err));
        return 1;
    }
    cam->ResetCounts();
    QElapsedTimer recording;
    recording.start();
    QTimer sampler;
    const int sampleS = qEnvironmentVariableIsSet("BENCH_SAMPLE_S") ? qEnvironmentVariableIntValue("BENCH_SAMPLE_S") : 10;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        std::fprintf(stderr, "SAMPLE t=%.0f rss_kib=%ld heap_kib=%ld\n", recording.elapsed() / 1000.0, ResidentKib(),
                     HeapKib());
    });
    sampler.start(std::max(1, sampleS) * 1000);
    int connected = 0, fatal = 0, trims = 0;
    QObject::connect(ctl, &XController::sigStatus, [&](int c) {
        connected += c == 2;
        fatal += c == 4;
        trims += c == 1;
    });
    if (!push.empty()) {
        ctl->outUrl = push;
        if (!ctl->StartRTMP())
            std::fprintf(stderr, "push failed: %s\n", qPrintable(ctl->err));
    }
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    if (!push.empty())
        ctl->StopRTMP();
    const double recorded = recording.elapsed() / 1000.0;
    const long long offered = cam->PushedCount();
    const long long camDropped = cam->DroppedCount();
    ctl->StopRecord();
    const long long frames = ctl->RecordedFrames();
    const long long blocks = ctl->RecordedBlocks();
    ctl->Close();
    std::printf("RESULT recorded_s=%.3f frames_encoded=%lld frames_offered=%lld camera_dropped=%lld audio_blocks=%lld "
                "push_connected=%d push_errors=%d push_trims=%d\n",
                recorded, frames, offered, camDropped, blocks, connected, fatal, trims);
    return 0;
}
