#include "XController.h"

#include "XAudioRecord.h"
#include "XFilter.h"
#include "XMediaEncode.h"
#include "XRtmp.h"
#include "XVideoCapture.h"

#include <QDebug>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Frame rate used when a setting has none.
constexpr int kDefaultFps = 20;

// How much longer than one audio block the end of a recording waits for the microphone.
constexpr long long kAudioEndWaitUs = 250000;

// Encoders need even sizes of at least 2 pixels (YUV 4:2:0).
int EvenSize(int v)
{
    return std::max(2, v & ~1);
}

const char* TrueFalse(bool b)
{
    return b ? "true" : "false";
}

QString Masked(const std::string& url)
{
    return QString::fromStdString(XFmtEnc::MaskUrl(url));
}

} // namespace

XController* XController::Get(int index)
{
    static XController* controllers = [] {
        static XController c[1];
        qDebug() << "Xcontroller Init";
        c[0].index = 0;
        c[0].encIndex = 0;
        c[0].encIndex_p = 1;
        c[0].fmtIndex_r = 0;
        c[0].fmtIndex_p = 1;
        c[0].vcIndex = 0;
        c[0].acIndex = 0;
        QObject::connect(XFmtEnc::Get(1), &XFmtEnc::fmpEncProcStatus, &c[0], &XController::getEncStatus);
        QObject::connect(XFmtEnc::Get(0), &XFmtEnc::fmpEncProcStatus, &c[0], &XController::getRecordStatus);
        return c;
    }();
    if (index != 0) {
        qWarning() << "XController::Get: no controller" << index;
        return nullptr;
    }
    return &controllers[0];
}

XController::XController() = default;

void XController::SetStatus(Status s)
{
    QMutexLocker lock(&qMutex_state);
    status = s;
}

QString XController::getQStringStatus() const
{
    switch (status.load()) {
    case IDLE:
        return "IDLE";
    case PREVIEW:
        return "PREVIEW";
    case RECORD:
        return "RECORD";
    case RTMP:
        return "RTMP";
    case CHANGING:
        break;
    }
    return QString();
}

int XController::calBitRate(EncSetting setting)
{
    qDebug() << "cal setting is " << setting.fps << setting.quality << setting.width << setting.height;
    // The pixel product in 64 bits and the rate in double: a setting from the server can
    // never overflow; nothing usable (negative, zero, not a number) gives 0.
    const long long bits = static_cast<long long>(setting.width) * setting.height * 24;
    const double rate = setting.quality * static_cast<double>(bits);
    int result = 0;
    if (rate >= static_cast<double>(INT_MAX))
        result = INT_MAX;
    else if (rate > 0)
        result = static_cast<int>(rate);
    qDebug() << "cal bit rate is " << result;
    return result;
}

bool XController::Set(std::string key, double val)
{
    XFilter::Get(XFilter::ROTATE)->Set(key, static_cast<int>(val));
    return true;
}

int XController::CameraFps() const
{
    int fps = XVideoCapture::Get(vcIndex)->fps;
    return fps > 0 ? fps : kDefaultFps;
}

// ---------------------------------------------------------------- preview

bool XController::StartPreview()
{
    XVideoCapture* cam = XVideoCapture::Get(vcIndex);
    const Status now = status.load();
    if (now == RECORD || now == RTMP) {
        qWarning() << "StartPreview refused while recording";
        return false;
    }
    if (now == PREVIEW && (cam->isRunning() || !enableVideo))
        return true;

    SetStatus(CHANGING);
    connect(cam, &XVideoCapture::videoProcStatus, this, &XController::getVideoStatus, Qt::UniqueConnection);
    if (!enableVideo) {
        SetStatus(PREVIEW);
        return true;
    }
    // One rotation filter, then one information filter, however often the preview restarts.
    cam->ClearFilter();
    cam->AddFilter(XFilter::Get(XFilter::ROTATE));
    cam->AddFilter(XFilter::Get(XFilter::INFO));
    qDebug() << "1 设置图像处理 ";

    if (camIndex < 0) {
        err = "2 failed set camera parameter";
        qWarning() << err;
        ReleasePreview();
        return false;
    }
    int fps = camSetting.fps;
    if (fps <= 0) {
        qWarning() << "camera frame rate" << fps << "is not usable, using" << kDefaultFps;
        fps = kDefaultFps;
    }
    qDebug() << "to open camindex" << camIndex << "fps is " << fps;
    cam->set_height = camSetting.height;
    cam->set_width = camSetting.width;
    cam->set_fps = fps;
    if (!cam->Init(camIndex)) {
        err = "2.fail to open camera";
        qWarning() << err;
        ReleasePreview();
        return false;
    }
    qDebug() << "2 open camera success";
    cam->Clear();
    qDebug() << "finish clear";
    cam->Start();
    qDebug() << "finish start";
    SetStatus(PREVIEW);
    return true;
}

void XController::ReleasePreview()
{
    QMutexLocker lock(&qMutex_state);
    XVideoCapture* cam = XVideoCapture::Get(vcIndex);
    disconnect(cam, &XVideoCapture::videoProcStatus, this, &XController::getVideoStatus);
    XAudioRecord* audio = XAudioRecord::Get(acIndex);
    audio->Stop();
    audio->Clear();
    cam->Stop();
    cam->ClearFilter();
    cam->Clear();
    camIndex = -1;
    inUrl.clear();
    status = IDLE;
}

void XController::StopPreview()
{
    // A recording still running is ended properly first, so its file is complete.
    if (status == RTMP) {
        qWarning() << "StopPreview during a live push: stopping it first";
        StopRTMP();
    }
    if (status == RECORD) {
        qWarning() << "StopPreview during a recording: stopping it first";
        StopRecord();
    }
    ReleasePreview();
}

// ---------------------------------------------------------------- recording

bool XController::StartRecord(std::string head)
{
    qDebug() << "start record initial";
    if (status != PREVIEW) {
        err = "record can only start from preview";
        qWarning() << err << getQStringStatus();
        return false;
    }
    if (isRunning()) {
        // A controller thread left from an earlier failed start.
        Stop();
    }
    XVideoCapture* cam = XVideoCapture::Get(vcIndex);
    XMediaEncode* enc = XMediaEncode::Get(encIndex);
    XFmtEnc* mux = XFmtEnc::Get(fmtIndex_r);
    recordedFrames = 0;
    recordedBlocks = 0;
    audioInit = false;

    if (!XFmtEnc::IsLocalPath(sFilename)) {
        err = "8 record file must be a local path";
        qWarning() << err << QString::fromStdString(sFilename);
        return false;
    }
    if (!mux->Init("mp4", sFilename.c_str())) {
        qWarning() << "8 create context failed!";
        err = "8 create context failed!";
        return false;
    }
    qDebug() << "8 create context success!";

    if (enableVideo) {
        if (cam->width <= 0 || cam->height <= 0) {
            err = "camera delivers no picture size";
            qWarning() << err;
            FailRecord();
            return false;
        }
        enc->inWidth = cam->width;
        enc->inHeight = cam->height;
        enc->outWidth = EvenSize(cam->width);
        enc->outHeight = EvenSize(cam->height);
        enc->fps = CameraFps();
        enc->bitrate = calBitRate(camSetting);
        enc->gopInSecond = set_gopinsecond;
        if (enc->bitrate <= 0) {
            err = "recording setting gives no usable bit rate";
            qWarning() << err;
            FailRecord();
            return false;
        }
        if (!enc->InitScale()) {
            err = "4 codec format open failed!";
            qWarning() << err;
            FailRecord();
            return false;
        }
        qDebug() << "4 codec format open success!";
        if (!enc->InitVideoCodec()) {
            err = "7 init codec failed!";
            qWarning() << err;
            FailRecord();
            return false;
        }
        qDebug() << "7 init codec sucess!";
        vindex = mux->AddStream(enc->vc.get());
        if (vindex < 0) {
            err = "9 add video stream failed!";
            qWarning() << err;
            FailRecord();
            return false;
        }
        qDebug() << "9 add video stream sucess!";
    }
    if (enableAudio) {
        audioInit = InitAudio();
        qDebug() << "init audio RTMP result is " << TrueFalse(audioInit);
    }

    mux->Clear();
    mux->comment = head;
    mux->Start();
    // The file opens on the muxer's thread; a recording that has no file is no recording.
    if (mux->WaitHead(kRecordOpenWaitMs) != XFmtEnc::CONNECT) {
        err = "8 record file could not be opened";
        qWarning() << err << QString::fromStdString(sFilename);
        FailRecord();
        return false;
    }
    SetStatus(RECORD);
    return true;
}

void XController::FailRecord()
{
    XFmtEnc::Get(fmtIndex_r)->Close();
    XMediaEncode::Get(encIndex)->Close();
    audioInit = false;
}

bool XController::InitAudio()
{
    XAudioRecord* audio = XAudioRecord::Get(acIndex);
    XMediaEncode* enc = XMediaEncode::Get(encIndex);
    if (!audio->Init()) {
        err = "3录音设备打开失败";
        qWarning() << err;
        return false;
    }
    qDebug() << "open audio dev success";
    audio->Start();
    return initAudioStream(audio, enc, fmtIndex_r, aindex);
}

// Sets up the resampler and the AAC encoder for the microphone's format and adds the audio stream
// to the muxer with index fmtIndex; the stream's index goes to streamIndex.
bool XController::initAudioStream(XAudioRecord* audio, XMediaEncode* enc, int fmtIndex, int& streamIndex)
{
    enc->channels = audio->channels;
    enc->nbSamples = audio->nbSamples;
    enc->sampleRate = audio->sampleRate;
    if (!enc->InitResample()) {
        err = "failed to init audio resample";
        qWarning() << err;
        return false;
    }
    qDebug() << "audio resample init success";
    if (!enc->InitAudioCode()) {
        err = "failed to init audio encoder";
        qWarning() << err;
        return false;
    }
    qDebug() << "audio encoder success";
    streamIndex = XFmtEnc::Get(fmtIndex)->AddStream(enc->ac.get());
    if (streamIndex < 0) {
        err = "failed to add audio stream";
        qWarning() << err;
        return false;
    }
    qDebug() << "add audio stream success";
    return true;
}

bool XController::StartProcess()
{
    if (status != RECORD && status != RTMP) {
        qWarning() << "StartProcess refused: not recording" << getQStringStatus();
        return false;
    }
    if (isRunning())
        return true;
    return Start();
}

void XController::StopRecord()
{
    static bool stopOngoing = false;
    if (stopOngoing)
        return;
    if (status != RECORD) {
        // A controller thread started without a recording must not run on.
        if (status == PREVIEW && isRunning())
            Stop();
        return;
    }
    stopOngoing = true;
    // The thread encodes what was captured up to now, then ends.
    Stop();

    XMediaEncode* enc = XMediaEncode::Get(encIndex);
    XFmtEnc* mux = XFmtEnc::Get(fmtIndex_r);
    // What the encoders still hold belongs at the end of the file.
    for (XData& p : enc->FlushVideo(vindex))
        mux->Push(p);
    if (audioInit) {
        for (XData& p : enc->FlushAudio(aindex))
            mux->Push(p);
    }
    mux->Close(); // writes every queued packet, then the trailer
    enc->Close();

    SetStatus(PREVIEW);
    qDebug() << "XController::StopRecord() status = preview";
    stopOngoing = false;
}

// ---------------------------------------------------------------- live push

bool XController::FailRTMP(const QString& why)
{
    err = why;
    qWarning() << why;
    XFmtEnc::Get(fmtIndex_p)->Close();
    XMediaEncode::Get(encIndex_p)->Close();
    audioRTMPInit = false;
    // Reported as a connection that failed, after the caller has its answer.
    QMetaObject::invokeMethod(this, "getEncStatus", Qt::QueuedConnection, Q_ARG(int, XFmtEnc::FAILEDTOSTAR));
    QMetaObject::invokeMethod(this, "getEncStatus", Qt::QueuedConnection, Q_ARG(int, XFmtEnc::STOP));
    return false;
}

bool XController::StartRTMP()
{
    hasFatalError = false;
    qDebug() << "start RTMP initial";
    if (status == RTMP) {
        qWarning() << "StartRTMP: the live push already runs";
        return false;
    }
    if (status != RECORD)
        return FailRTMP("live push only during a recording");
    if (!XFmtEnc::IsPushUrl(outUrl))
        return FailRTMP("rtmp address refused: " + Masked(outUrl));

    XVideoCapture* cam = XVideoCapture::Get(vcIndex);
    XMediaEncode* enc = XMediaEncode::Get(encIndex_p);
    XFmtEnc* mux = XFmtEnc::Get(fmtIndex_p);
    qDebug() << "rtmp address is" << Masked(outUrl);
    if (!mux->Init("flv", outUrl.c_str()))
        return FailRTMP("8 RTMP context create failed!");
    qDebug() << "8 create RTMP context success";

    if (enableVideo) {
        const int fps = CameraFps();
        enc->inWidth = cam->width;
        enc->inHeight = cam->height;
        enc->outWidth = EvenSize(std::min(cam->width, streamSetting.width));
        enc->outHeight = EvenSize(std::min(cam->height, streamSetting.height));
        enc->fps = fps;
        enc->bitrate = calBitRate(EncSetting { fps, streamSetting.quality, enc->outWidth, enc->outHeight });
        enc->gopInSecond = 1.0;
        qDebug() << "to init encIndex_p" << "height is " << enc->outHeight << "width is " << enc->outWidth
                 << "bitrate is" << enc->bitrate;
        if (enc->bitrate <= 0)
            return FailRTMP("live setting gives no usable bit rate");
        if (!enc->InitScale())
            return FailRTMP("4 codec format open failed!");
        if (!enc->InitVideoCodec())
            return FailRTMP("7 init codec failed!");
        vindex_p = mux->AddStream(enc->vc.get());
        if (vindex_p < 0)
            return FailRTMP("9 add video stream failed!");
        qDebug() << "9 add video stream success!";
    }
    if (enableAudio && audioInit) {
        audioRTMPInit = false;
        audioRTMPInit = initAudioRTMP();
        qDebug() << "init audio RTMP result is " << TrueFalse(audioRTMPInit);
    }
    mux->Clear();
    mux->comment.clear();
    mux->Start();
    // From here on the controller thread feeds encoder 1 and the live muxer.
    SetStatus(RTMP);
    return true;
}

bool XController::initAudioRTMP()
{
    XAudioRecord* audio = XAudioRecord::Get(acIndex);
    XMediaEncode* enc = XMediaEncode::Get(encIndex_p);
    return initAudioStream(audio, enc, fmtIndex_p, aindex_p);
}

void XController::StopRTMP()
{
    {
        // Under the lock only the hand-over: from the next pass on the controller thread no
        // longer touches the live encoder and muxer. Their closing (which can wait on a
        // stalled network) runs without the lock, so the recording never pauses.
        QMutexLocker lock(&qMutex_state);
        if (status != RTMP)
            return;
        status = RECORD;
    }
    XFmtEnc::Get(fmtIndex_p)->Close();
    XMediaEncode::Get(encIndex_p)->Close();
    audioRTMPInit = false;
}

// ---------------------------------------------------------------- shut-down

bool XController::Close()
{
    if (status == RTMP)
        StopRTMP();
    if (status == RECORD)
        StopRecord();
    if (status == PREVIEW)
        StopPreview();
    XFmtEnc::Get(fmtIndex_r)->Close();
    XFmtEnc::Get(fmtIndex_p)->Close();
    XMediaEncode::Get(encIndex)->Close();
    XMediaEncode::Get(encIndex_p)->Close();
    XVideoCapture::Get(vcIndex)->Stop();
    // No engine thread may outlive the program's use of the engine.
    XAudioRecord::Get(acIndex)->Stop();
    qDebug() << "~XController()";
    requestInterruption();
    quit();
    qDebug() << "wait in controller";
    WaitStopped();
    qDebug() << "Finish ~XController()";
    return true;
}

// ---------------------------------------------------------------- status signals

void XController::getVideoStatus(int st)
{
    emit sigStatus(st + CAPTURE);
    qDebug() << "get status from video" << st;
}

void XController::getEncStatus(int st)
{
    emit sigStatus(st);
    qDebug() << "getEncst " << st;
    switch (st) {
    case XFmtEnc::ENCERROR:
        qDebug() << "get error from fmpENC";
        break;
    case XFmtEnc::CONNECT:
        qDebug() << "get setting done";
        break;
    case XFmtEnc::STOP:
        qDebug() << "get stopped";
        break;
    case XFmtEnc::ENCFATALERROR:
        qDebug() << "get fatal error";
        break;
    case XFmtEnc::FAILEDTOSTAR:
        qDebug() << "get failed to start";
        break;
    default:
        break;
    }
}

void XController::getRecordStatus(int st)
{
    // A full disk fails every packet: each kind of failure is reported once per recording
    // (the muxer's codes arrive in order, a recording's CONNECT before its failures).
    if (st == XFmtEnc::CONNECT) {
        recordFailuresReported = 0;
    } else if (st == XFmtEnc::ENCERROR || st == XFmtEnc::ENCFATALERROR) {
        const int bit = 1 << st;
        if (recordFailuresReported & bit)
            return;
        recordFailuresReported |= bit;
    }
    emit sigStatus(st + RECORDER);
    if (st != XFmtEnc::CONNECT && st != XFmtEnc::STOP)
        qWarning() << "recording muxer reports" << st;
}

// ---------------------------------------------------------------- controller thread

long long XController::AudioBlockUs() const
{
    const XAudioRecord* audio = XAudioRecord::Get(acIndex);
    return audio->sampleRate > 0 ? 1000000LL * audio->nbSamples / audio->sampleRate : 0;
}

void XController::EncodeAudioBlock(XData& ad, long long until)
{
    // A block is stamped when its last sample arrived; it is placed at its first sample, so
    // sound and picture captured at the same moment play together.
    const long long blockUs = AudioBlockUs();
    ad.opt -= beginTime + blockUs;
    if (ad.opt <= 0 || !audioInit)
        return;
    const Status now = status.load();
    if (now == RECORD || now == RTMP) {
        XMediaEncode* enc = XMediaEncode::Get(encIndex);
        int samples = enc->nbSamples;
        if (ad.opt >= until)
            samples = 0;
        else if (blockUs > 0 && ad.opt + blockUs > until)
            samples = static_cast<int>(((until - ad.opt) * enc->sampleRate + 500000) / 1000000);
        if (samples > 0) {
            XData pcm = enc->Resample(ad);
            if (samples < enc->nbSamples)
                pcm = XMediaEncode::CutAudioFrame(pcm, samples);
            XData pkt = enc->EncodeAudio(pcm, aindex);
            if (!pkt.IsEmpty())
                XFmtEnc::Get(fmtIndex_r)->Push(enc->PkgCpy(pkt));
            if (!pcm.IsEmpty() && enc->sampleRate > 0)
                audioEnd = std::max(audioEnd, ad.opt + 1000000LL * samples / enc->sampleRate);
            ++recordedBlocks;
        }
    }
    if (audioRTMPInit && now == RTMP) {
        XMediaEncode* enc = XMediaEncode::Get(encIndex_p);
        XData pkt = enc->EncodeAudio(enc->Resample(ad), aindex_p);
        if (!pkt.IsEmpty())
            XFmtEnc::Get(fmtIndex_p)->Push(enc->PkgCpy(pkt));
    }
}

void XController::EncodeVideoFrame(XData& vd)
{
    vd.opt -= beginTime;
    const Status now = status.load();
    if (vd.opt <= 0 || (now != RECORD && now != RTMP))
        return;
    XMediaEncode* enc = XMediaEncode::Get(encIndex);
    XData yuv = enc->RGBToYUV(vd);
    XData pkt = enc->EncodeVideo(yuv, vindex);
    if (!pkt.IsEmpty())
        XFmtEnc::Get(fmtIndex_r)->Push(enc->PkgCpy(pkt));
    if (!yuv.IsEmpty() && enc->fps > 0)
        videoEnd = std::max(videoEnd, vd.opt + 1000000LL / enc->fps);
    ++recordedFrames;
    if (now == RTMP) {
        XMediaEncode* live = XMediaEncode::Get(encIndex_p);
        XData lpkt = live->EncodeVideo(live->RGBToYUV(vd), vindex_p);
        if (!lpkt.IsEmpty())
            XFmtEnc::Get(fmtIndex_p)->Push(live->PkgCpy(lpkt));
    }
}

bool XController::EncodePass()
{
    XData ad = XAudioRecord::Get(acIndex)->Pop();
    XData vd = XVideoCapture::Get(vcIndex)->Pop();
    if (ad.IsEmpty() && vd.IsEmpty()) {
        ad.Drop();
        vd.Drop();
        return false;
    }
    QMutexLocker lock(&qMutex_state);
    if (!ad.IsEmpty())
        EncodeAudioBlock(ad);
    ad.Drop();
    if (!vd.IsEmpty())
        EncodeVideoFrame(vd);
    vd.Drop();
    return true;
}

void XController::run()
{
    beginTime = GetCurTime();
    videoEnd = 0;
    audioEnd = 0;
    while (!isExit && !isInterruptionRequested()) {
        if (!EncodePass())
            msleep(1);
    }
    FinishRecording();
}

void XController::FinishRecording()
{
    // Every picture captured up to the stop still belongs to the recording (at most one full
    // queue).
    XVideoCapture* cam = XVideoCapture::Get(vcIndex);
    for (int frames = cam->Count(); frames > 0; --frames) {
        XData vd = cam->Pop();
        if (vd.IsEmpty()) {
            vd.Drop();
            break;
        }
        QMutexLocker lock(&qMutex_state);
        EncodeVideoFrame(vd);
        vd.Drop();
    }

    // The sound runs to where the last picture ends: blocks up to that moment (the one in
    // progress at the stop is awaited, the recorder still runs), the last one cut there.
    XAudioRecord* audio = XAudioRecord::Get(acIndex);
    const Status now = status.load();
    if (!audioInit || (now != RECORD && now != RTMP))
        return;
    if (videoEnd <= 0) {
        for (int blocks = audio->Count(); blocks > 0; --blocks) {
            XData ad = audio->Pop();
            QMutexLocker lock(&qMutex_state);
            EncodeAudioBlock(ad);
            ad.Drop();
        }
        return;
    }
    const long long blockUs = AudioBlockUs();
    const long long deadline = GetCurTime() + blockUs + kAudioEndWaitUs;
    while (audioEnd < videoEnd) {
        XData ad = audio->Pop();
        if (ad.IsEmpty()) {
            ad.Drop();
            if (GetCurTime() > deadline) {
                qWarning() << "audio input late at the end of the recording";
                break;
            }
            msleep(1);
            continue;
        }
        const bool late = ad.opt - beginTime - blockUs >= videoEnd;
        {
            QMutexLocker lock(&qMutex_state);
            EncodeAudioBlock(ad, videoEnd);
        }
        ad.Drop();
        if (late)
            break;
    }
    qDebug() << "recording ends: video" << videoEnd << "us, audio" << audioEnd << "us";
}
