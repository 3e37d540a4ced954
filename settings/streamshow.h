#pragma once

#include <QImage>
#include <QLabel>
#include <QString>

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

class WorkerThread;

// The small video view of the push-and-pull stream test. It opens a stream URL with FFmpeg on a
// worker thread (retrying for a while) and then, on every 40 ms tick, decodes a picture on the GUI
// thread and paints it scaled to the view. Until the first picture it paints a turning
// "connecting.png" on grey. gotValidImage tells whether any picture was converted.
class streamshow : public QLabel
{
    Q_OBJECT
public:
    explicit streamshow(QWidget* parent = nullptr);
    ~streamshow() override;

    // Starts opening the stream: the paint timer and the opening worker.
    void initStream(QString url, int probesize);

    AVPacket* packet = nullptr;
    AVFormatContext* pFormatContext = nullptr;
    const AVCodec* codec_video = nullptr;
    int idx_video = -1;
    AVStream* istream_video = nullptr;
    AVCodecContext* codec_ctx_video = nullptr;
    SwsContext* img_convert_ctx_2bgr = nullptr;
    uint8_t* buffer_bgr = nullptr;
    // The BGR24 picture over buffer_bgr (rows of width x 3 bytes).
    struct BgrFrame {
        int format = AV_PIX_FMT_NONE;
        int width = 0;
        int height = 0;
        uint8_t* data[4] = { nullptr, nullptr, nullptr, nullptr };
        int linesize[4] = { 0, 0, 0, 0 };
    } oframe_bgr;
    std::vector<uint8_t> buf; // pixels of img: view width x view height x 3
    QImage img;
    QString url;
    int probesize = 0;
    bool gotValidImage = false;
    std::atomic<bool> initRes { false }; // set last by the worker, after every field it guards
    WorkerThread* initWorker = nullptr;
    std::atomic<bool> isExit { false };

    // Opening attempts and the pause between two of them.
    int openAttempts = 20;
    int retryPauseMs = 2000;
    // Probe size for the input, as the caller's value is turned into: at least 32 bytes (FFmpeg's
    // minimum), at most 50 000 000; 0 or less takes FFmpeg's default of 5 000 000.
    static qint64 effectiveProbeSize(qint64 requested);
    // Opening attempts made so far (read after the worker has finished).
    std::atomic<int> attemptsMade { 0 };

public slots:
    void onFinishInit();

protected:
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Converts a decoded frame into oframe_bgr, re-making the scaler and buffer when the frame's
    // size or pixel format changed. False when the frame cannot be converted.
    bool convertFrame(const AVFrame* frame);
    void releaseBgr();
    // One tick of reading: true when a new picture was converted into oframe_bgr.
    bool readPicture(bool* failedRead);

    int timerId = 0;
    bool haveLastPicture = false;
    cv::Mat connecting; // "connecting.png", read at the first placeholder
    bool connectingLoaded = false;
};
