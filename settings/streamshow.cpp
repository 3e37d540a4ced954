/*
 * Shows a live stream inside the view. initStream starts a 40 ms timer and a WorkerThread that
 * runs initFunc. initFunc opens the input with retries, picks the video stream, opens its decoder
 * and a BGR24 scaler, and publishes them by storing initRes true last. Each tick repaints on the
 * GUI thread: once initRes is seen, readPicture decodes and convertFrame fills oframe_bgr,
 * otherwise a turning placeholder is drawn; either picture is stretched, turned to RGB inside buf
 * (which img wraps) and painted. The destructor sets isExit so a hanging open ends, waits for the
 * worker, then frees the FFmpeg state.
 */
#include "streamshow.h"

#include "errormesg.h"
#include "secretmask.h"
#include "workerthread.h"
#include "xvideoshow.h"

#include <QDebug>
#include <QPainter>
#include <QThread>
#include <QTimerEvent>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

// Side of the square cut from the turned image and put in the view's middle; a smaller or missing
// image gives plain grey.
constexpr int kPlaceholderSide = 160;
// Both bounds are applied in effectiveProbeSize.
constexpr qint64 kDefaultProbeSize = 5000000;
constexpr qint64 kMaxProbeSize = 50000000;
// A stop request is noticed within one slice, so the 2000 ms retry pause ends quickly on
// destruction.
constexpr int kPauseSliceMs = 50;
// Packets read per tick at most: the pulled stream also carries sound, so a tick reads on until a
// picture came out rather than falling behind the live stream one packet at a time.
constexpr int kPacketsPerTick = 8;

// FFmpeg's interrupt callback for the input: it aborts a blocking operation only when the view
// asks the worker to stop (on destruction). Reading packets after the opening is never cut short.
int interrupt_cb(void* arg)
{
    // The opaque pointer set in initFunc is the view itself.
    auto* view = static_cast<streamshow*>(arg);
    if (view->isExit.load(std::memory_order_acquire)) {
        qDebug() << "+";
        return 1;
    }
    return 0;
}

// Sleeps up to ms, in short slices, returning early once the view asks to stop.
void pauseUnlessExit(streamshow* view, int ms)
{
    // Example: ms 120 sleeps 50, 50, then 20; ms 2000 sleeps 40 slices of 50.
    for (int waited = 0; waited < ms && !view->isExit.load(std::memory_order_acquire); waited += kPauseSliceMs)
        QThread::msleep(static_cast<unsigned long>(qMin(kPauseSliceMs, ms - waited)));
}

// The grey placeholder with "connecting.png" turned by `angle` degrees in its middle.
cv::Mat placeholder(const cv::Mat& connecting, int width, int height, double angle)
{
    // Made fresh at the view size on every call, so nothing of an earlier frame remains.
    cv::Mat grey(height, width, CV_8UC3, cv::Scalar(147, 142, 142));
    if (connecting.empty() || connecting.cols < kPlaceholderSide || connecting.rows < kPlaceholderSide)
        return grey;
    const cv::Point2f centre(connecting.cols / 2.0f, connecting.rows / 2.0f);
    // Turns about the image centre at the same size; corners that leave the image come back black.
    const cv::Mat turn = cv::getRotationMatrix2D(centre, angle, 1.0);
    cv::Mat turned;
    cv::warpAffine(connecting, turned, turn, connecting.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(0, 0, 0));
    const cv::Rect from((turned.cols - kPlaceholderSide) / 2, (turned.rows - kPlaceholderSide) / 2,
                        kPlaceholderSide, kPlaceholderSide);
    // The middle square of the view; clipped when the view is smaller than the square.
    cv::Rect to(width / 2 - kPlaceholderSide / 2, height / 2 - kPlaceholderSide / 2, kPlaceholderSide,
                kPlaceholderSide);
    // Example: a 100x300 view gives to = (-30, 70, 160, 160) and clipped = (0, 70, 100, 160), so
    // fromClipped moves 30 columns right and copies the middle 100 columns.
    const cv::Rect clipped = to & cv::Rect(0, 0, width, height);
    if (clipped.area() <= 0)
        return grey;
    const cv::Rect fromClipped(from.x + (clipped.x - to.x), from.y + (clipped.y - to.y), clipped.width,
                               clipped.height);
    turned(fromClipped).copyTo(grey(clipped));
    return grey;
}

} // namespace

// Opens the stream on the worker thread; the view's initRes is its result, written last.
void initFunc(void* arg)
{
    auto* view = static_cast<streamshow*>(arg);
    qDebug() << "start initFunc";
    // Cleared first so a failed run leaves initRes false for onFinishInit; pFormatContext is
    // written again only on success.
    view->initRes.store(false, std::memory_order_release);
    view->pFormatContext = nullptr;
    avformat_network_init();
    qDebug() << "to open avformat";

    const qint64 probe = streamshow::effectiveProbeSize(view->probesize);
    // The opening gets five times the effective size, e.g. the default 5000000 becomes "25000000";
    // ic->probesize is set back to the plain value before the stream info is read.
    const QByteArray probeText = QByteArray::number(probe * 5);
    qDebug() << "probesize set to " << probeText;
    const QByteArray urlUtf8 = view->url.toUtf8();
    // Only the masked form of the URL reaches the printed dump.
    const QByteArray shownUrl = SecretMask::maskedText(view->url).toUtf8();

    AVFormatContext* ic = nullptr;
    bool opened = false;
    // Options and context are made anew on each attempt, since avformat_open_input frees the
    // context on failure; the loop also stops once isExit is set.
    for (int attempt = 0; attempt < view->openAttempts && !view->isExit.load(std::memory_order_acquire); ++attempt) {
        view->attemptsMade.fetch_add(1);
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "probesize", probeText.constData(), 0);
        av_dict_set(&opts, "stimeout", "2000000", 0);
        av_dict_set(&opts, "timeout", "200000", 0);
        ic = avformat_alloc_context();
        if (ic) {
            // Installed before the opening, so a stop request also ends an opening that hangs.
            ic->interrupt_callback.callback = interrupt_cb;
            ic->interrupt_callback.opaque = view;
        }
        // A failed allocation counts as a failed attempt.
        const int rc = ic ? avformat_open_input(&ic, urlUtf8.constData(), nullptr, &opts) : AVERROR(ENOMEM);
        // Frees whatever entries the opening left unused.
        av_dict_free(&opts);
        if (rc == 0) {
            opened = true;
            break;
        }
        ic = nullptr; // freed by avformat_open_input on failure
        qDebug() << "Can not open the media file you specified!";
        // No pause follows the last attempt.
        if (attempt + 1 < view->openAttempts)
            pauseUnlessExit(view, view->retryPauseMs);
    }
    // Reached both when every attempt failed and when a stop request ended the loop; initRes stays
    // false.
    if (!opened) {
        qDebug() << "failed in 5times retry,return";
        return;
    }
    qDebug() << "finish open avformat";
    ic->probesize = probe;
    int rc = avformat_find_stream_info(ic, nullptr);
    if (rc < 0) {
        qDebug() << "fail to find the stream info " << rc;
        // Closed here because pFormatContext is still null, so the destructor would not free it.
        avformat_close_input(&ic);
        return;
    }
    std::printf("****************file information*****************\n");
    av_dump_format(ic, 0, shownUrl.constData(), 0);
    std::printf("*************************************************\n");
    std::fflush(stdout);

    // The last video stream is the one decoded.
    int idx = -1;
    // Later video streams overwrite idx, so the last one wins.
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            idx = static_cast<int>(i);
    }
    // ic is still local; every later error path frees its own allocations and then calls this.
    auto fail = [&](const char* line) {
        std::printf("%s", line);
        std::fflush(stdout);
        avformat_close_input(&ic);
    };
    if (idx < 0) {
        fail("error: can not find any audio stream or video stream\n");
        return;
    }
    AVStream* st = ic->streams[idx];
    const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!dec) {
        fail("error: avcodec_find_decoder, input video\n");
        return;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(dec);
    // The steps short-circuit; avcodec_free_context also takes a null context.
    if (!ctx || avcodec_parameters_to_context(ctx, st->codecpar) < 0 || avcodec_open2(ctx, dec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        fail("error: avcodec_open2, input video\n");
        return;
    }
    // Width, height and pixel format size the BGR buffer and the scaler below.
    if (ctx->width <= 0 || ctx->height <= 0 || ctx->pix_fmt == AV_PIX_FMT_NONE) {
        avcodec_free_context(&ctx);
        fail("error: no picture size in the video stream\n");
        return;
    }
    // Alignment 1 packs rows at width x 3 bytes, e.g. 640x480 needs 921600 bytes.
    const int size = av_image_get_buffer_size(AV_PIX_FMT_BGR24, ctx->width, ctx->height, 1);
    auto* buffer = size > 0 ? static_cast<uint8_t*>(av_malloc(static_cast<size_t>(size))) : nullptr;
    SwsContext* sws = sws_getContext(ctx->width, ctx->height, ctx->pix_fmt, ctx->width, ctx->height,
                                     AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    // Either one may have been made, so both are freed.
    if (!buffer || !sws) {
        av_free(buffer);
        sws_freeContext(sws);
        avcodec_free_context(&ctx);
        fail("error: sws_getContext, input video\n");
        return;
    }
    // Every field is written before the release store of initRes, which paintEvent reads with
    // acquire, so the GUI thread never sees half of them.
    view->pFormatContext = ic;
    view->idx_video = idx;
    view->istream_video = st;
    view->codec_video = dec;
    view->codec_ctx_video = ctx;
    view->buffer_bgr = buffer;
    view->img_convert_ctx_2bgr = sws;
    view->oframe_bgr.format = AV_PIX_FMT_BGR24;
    view->oframe_bgr.width = ctx->width;
    view->oframe_bgr.height = ctx->height;
    av_image_fill_arrays(view->oframe_bgr.data, view->oframe_bgr.linesize, buffer, AV_PIX_FMT_BGR24,
                         ctx->width, ctx->height, 1);
    view->initRes.store(true, std::memory_order_release);
}

streamshow::streamshow(QWidget* parent) : QLabel(parent)
{
}

streamshow::~streamshow()
{
    qDebug() << "~streamshow()";
    // isExit is set before the wait so a blocked opening ends through interrupt_cb and the retry
    // pause stops; only then are the fields the worker writes freed.
    if (initWorker) {
        if (initWorker->isRunning()) {
            qDebug() << "wait till workerthread stop";
            isExit.store(true, std::memory_order_release);
            initWorker->wait();
            qDebug() << "finish workerthread stop";
        }
        delete initWorker;
        initWorker = nullptr;
    }
    if (timerId)
        killTimer(timerId);
    // Safe to free only now that the worker is done; the pointers stay null after a failed
    // opening.
    avcodec_free_context(&codec_ctx_video);
    if (pFormatContext)
        avformat_close_input(&pFormatContext);
    av_packet_free(&packet);
    releaseBgr();
}

// Examples: 0 gives 5000000, 10 gives 32, 60000000 gives 50000000.
qint64 streamshow::effectiveProbeSize(qint64 requested)
{
    if (requested <= 0)
        return kDefaultProbeSize;
    return qBound<qint64>(32, requested, kMaxProbeSize);
}

void streamshow::initStream(QString url, int probesize)
{
    // A second call is ignored, even after a failed opening.
    if (initWorker) // a view opens one stream
        return;
    this->url = url;
    this->probesize = probesize;
    // The timer starts before the opening so the placeholder turns while connecting.
    timerId = startTimer(40, Qt::CoarseTimer);
    // No parent; the destructor waits for it and deletes it.
    initWorker = new WorkerThread(nullptr);
    initWorker->func = initFunc;
    initWorker->parg = this;
    // finished is emitted on the worker thread, so the slot runs queued on the view's thread.
    connect(initWorker, &QThread::finished, this, &streamshow::onFinishInit);
    initWorker->start(QThread::InheritPriority);
}

void streamshow::onFinishInit()
{
    qDebug() << "finish initStream";
    // A modal error box whenever the opening failed, including after a stop request.
    if (!initRes.load(std::memory_order_acquire)) {
        ErrorMesg box(200);
        box.setContentText(tr("读取视频失败"));
        box.exec();
    }
}

void streamshow::timerEvent(QTimerEvent* event)
{
    // Only this view's timer repaints; other timers go to the base class.
    if (event->timerId() == timerId)
        update();
    else
        QLabel::timerEvent(event);
}

void streamshow::releaseBgr()
{
    sws_freeContext(img_convert_ctx_2bgr);
    img_convert_ctx_2bgr = nullptr;
    // av_freep also nulls buffer_bgr, so a later convertFrame reallocates it.
    av_freep(&buffer_bgr);
    oframe_bgr = BgrFrame();
}

bool streamshow::convertFrame(const AVFrame* frame)
{
    if (frame->width <= 0 || frame->height <= 0 || frame->format < 0)
        return false;
    // The buffer is remade only on a size change, e.g. 640x480 to 1280x720, or after it was lost.
    if (frame->width != oframe_bgr.width || frame->height != oframe_bgr.height || !buffer_bgr) {
        av_freep(&buffer_bgr);
        const int size = av_image_get_buffer_size(AV_PIX_FMT_BGR24, frame->width, frame->height, 1);
        buffer_bgr = size > 0 ? static_cast<uint8_t*>(av_malloc(static_cast<size_t>(size))) : nullptr;
        if (!buffer_bgr) {
            oframe_bgr = BgrFrame();
            return false;
        }
        oframe_bgr.format = AV_PIX_FMT_BGR24;
        oframe_bgr.width = frame->width;
        oframe_bgr.height = frame->height;
        av_image_fill_arrays(oframe_bgr.data, oframe_bgr.linesize, buffer_bgr, AV_PIX_FMT_BGR24,
                             frame->width, frame->height, 1);
    }
    // The scaler follows the frame: a stream may change its size or pixel format on the way.
    img_convert_ctx_2bgr = sws_getCachedContext(img_convert_ctx_2bgr, frame->width, frame->height,
                                                static_cast<AVPixelFormat>(frame->format), frame->width,
                                                frame->height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr,
                                                nullptr, nullptr);
    if (!img_convert_ctx_2bgr)
        return false;
    sws_scale(img_convert_ctx_2bgr, frame->data, frame->linesize, 0, frame->height, oframe_bgr.data,
              oframe_bgr.linesize);
    return true;
}

bool streamshow::readPicture(bool* failedRead)
{
    *failedRead = false;
    AVFrame* frame = av_frame_alloc();
    bool converted = false;
    // Stops at the first converted picture or after eight packets; packets of other streams, such
    // as sound, are released and skipped.
    for (int n = 0; n < kPacketsPerTick && !converted; ++n) {
        // End of stream or a read error ends the tick and turns on the placeholder in paintEvent.
        if (av_read_frame(pFormatContext, packet) < 0) {
            *failedRead = true;
            break;
        }
        if (packet->stream_index == idx_video) {
            bool gotFrame = false;
            // One frame is asked for per packet; a decoder that needs more input counts as no
            // picture.
            if (avcodec_send_packet(codec_ctx_video, packet) >= 0 && avcodec_receive_frame(codec_ctx_video, frame) >= 0) {
                gotFrame = true;
                converted = convertFrame(frame);
                av_frame_unref(frame);
            }
            av_packet_unref(packet);
            if (!gotFrame) {
                qDebug() << "got not mat";
                *failedRead = true; // a video packet without a picture: the placeholder this time
                break;
            }
            continue;
        }
        av_packet_unref(packet);
    }
    av_frame_free(&frame);
    return converted;
}

void streamshow::paintEvent(QPaintEvent*)
{
    // Each placeholder paint turns the image by another -0.5 degrees, a full turn every 720
    // placeholder paints.
    static int paintCount = 0; // turns the placeholder; shared by every view
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0)
        return;
    // Made on the first paint; if that fails, only the placeholder is ever shown.
    if (!packet)
        packet = av_packet_alloc();
    // Example: a 320x240 view needs 230400 bytes; img wraps buf without copying, so buf is remade
    // together with img.
    if (img.isNull() || img.width() != w || img.height() != h) {
        buf.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0);
        img = QImage(buf.data(), w, h, w * 3, QImage::Format_RGB888);
    }

    bool showPicture = false;
    if (packet && initRes.load(std::memory_order_acquire) && pFormatContext) {
        bool failedRead = false;
        if (readPicture(&failedRead)) {
            gotValidImage = true;
            haveLastPicture = true;
            showPicture = true;
        } else if (!failedRead && haveLastPicture) {
            showPicture = true; // only sound this tick: the last picture stays
        }
    }

    cv::Mat chosen;
    if (showPicture) {
        // Wraps oframe_bgr without copying; the row stride comes from linesize.
        chosen = cv::Mat(oframe_bgr.height, oframe_bgr.width, CV_8UC3, oframe_bgr.data[0],
                         static_cast<size_t>(oframe_bgr.linesize[0]));
    } else {
        ++paintCount;
        if (!connectingLoaded) {
            connecting = ReadPictureFile(QStringLiteral("connecting.png"));
            connectingLoaded = true;
        }
        chosen = placeholder(connecting, w, h, paintCount * -0.5);
    }
    cv::Mat fitted;
    // Stretched to the view, with no regard to the aspect ratio.
    cv::resize(chosen, fitted, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    cv::Mat rgb(h, w, CV_8UC3, buf.data(), static_cast<size_t>(w) * 3);
    // Writes straight into buf, which is what img shows.
    cv::cvtColor(fitted, rgb, cv::COLOR_BGR2RGB);
    QPainter painter(this);
    painter.drawImage(0, 0, img);
}
