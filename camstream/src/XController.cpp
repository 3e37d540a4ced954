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

// How long StartRecord waits for a microphone it has just opened to deliver its first block
// (measured with PulseAudio: 50 ms to 1.4 s), so that the sound can start with the picture.
constexpr long long kAudioFirstBlockWaitUs = 2000000;

// Longest sleep of the controller thread between two looks at its queues; a push of the camera
// or the microphone, or a stop, wakes it at once.
constexpr unsigned long kIdleWaitMs = 200;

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
        c[0].encIndex = 0;
        c[0].encIndex_p = 1;
        c[0].fmtIndex_r = 0;
        c[0].fmtIndex_p = 1;
        c[0].vcIndex = 0;
        c[0].acIndex = 0;
        c[0].outputs[REC].enc = XMediaEncode::Get(c[0].encIndex);
        c[0].outputs[REC].mux = XFmtEnc::Get(c[0].fmtIndex_r);
        c[0].outputs[LIVE].enc = XMediaEncode::Get(c[0].encIndex_p);
        c[0].outputs[LIVE].mux = XFmtEnc::Get(c[0].fmtIndex_p);
        QObject::connect(XFmtEnc::Get(1), &XFmtEnc::fmpEncProcStatus, &c[0], &XController::getEncStatus);
        QObject::connect(XFmtEnc::Get(0), &XFmtEnc::fmpEncProcStatus, &c[0], &XController::getRecordStatus);
        // Sent from the thread of the call that returned: delivered queued, on the GUI thread.
        QObject::connect(XVideoCapture::Get(c[0].vcIndex), &XVideoCapture::deviceReleased, &c[0],
                         [ctl = &c[0]] { ctl->takeCameraRelease(); });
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
    Status was;
    {
        QMutexLocker lock(&qMutex_state);
        was = status.exchange(s);
    }
    if (was != s)
        emit statusChanged(s);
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
    // A setting from the server is refused (0) unless its size is a picture an encoder can take
    // and its rate fits: the product is formed only for sizes in range, so it cannot overflow.
    int result = 0;
    if (setting.width <= 0 || setting.height <= 0 || setting.width > kMaxSide || setting.height > kMaxSide) {
        qWarning() << "picture size out of range:" << setting.width << "x" << setting.height;
    } else {
        const double rate = setting.quality * (static_cast<double>(setting.width) * setting.height * 24);
        if (rate > 0 && rate <= kMaxBitRate)
            result = static_cast<int>(rate);
        else
            qWarning() << "bit rate out of range:" << rate;
    }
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

// The common start of both preview starts: true when the camera is to be opened (the engine is
// then CHANGING with the filters set); false with *done set to the answer otherwise.
bool XController::PreparePreview(bool* done)
{
    XVideoCapture* cam = XVideoCapture::Get(vcIndex);
    const Status now = status.load();
    if (now == RECORD || now == RTMP) {
        qWarning() << "StartPreview refused while recording";
        *done = false;
        return false;
    }
    if (now == PREVIEW && (cam->isRunning() || !enableVideo)) {
        *done = true;
        return false;
    }
    if (now == CHANGING && openPending) {
        qWarning() << "StartPreview: the camera is still opening";
        *done = false;
        return false;
    }

    SetStatus(CHANGING);
    openPending = false;
    // Each open is numbered, and the camera's statuses reach the controller through a connection
    // made for that open: a status an earlier open had already queued (delivered even after its
    // connection is gone) still names the earlier open and is ignored.
    disconnect(videoStatusLink);
    videoOpen = ++videoOpens;
    const quint64 open = videoOpen;
    videoStatusLink = connect(cam, &XVideoCapture::videoProcStatus, this,
                              [this, open](int st) { takeVideoStatus(open, st); });
    if (!enableVideo) {
        SetStatus(PREVIEW);
        *done = true;
        return false;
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
        *done = false;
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
    return true;
}

bool XController::StartPreview()
{
    return OpenPreview(true);
}

bool XController::BeginPreview()
{
    return OpenPreview(false);
}

bool XController::OpenPreview(bool wait)
{
    bool done = false;
    if (!PreparePreview(&done))
        return done;
    XVideoCapture* cam = XVideoCapture::Get(vcIndex);
    cam->Clear();
    qDebug() << "finish clear";
    // Waiting: the camera opens here (within its open bound), then its thread starts. Not
    // waiting: the thread opens it; its first picture or its failure ends CHANGING.
    const bool started = wait ? cam->Init(camIndex) && cam->Start() : cam->StartOpen(camIndex);
    if (!started) {
        err = "2.fail to open camera";
        qWarning() << err;
        ReleasePreview();
        return false;
    }
    if (!wait) {
        openPending = true;
        qDebug() << "camera opening on its own thread";
        return true;
    }
    qDebug() << "2 open camera success" << "finish start";
    SetStatus(PREVIEW);
    return true;
}

void XController::ReleasePreview()
{
    Status was;
    {
        QMutexLocker lock(&qMutex_state);
        XVideoCapture* cam = XVideoCapture::Get(vcIndex);
        disconnect(videoStatusLink);
        videoOpen = 0; // from here on, no open's statuses count until the next one
        XAudioRecord* audio = XAudioRecord::Get(acIndex);
        audio->Stop();
        audio->Clear();
        cam->Stop();
        cam->ClearFilter();
        cam->Clear();
        camIndex = -1;
        inUrl.clear();
        was = status.exchange(IDLE);
        openPending = false;
    }
    if (was != IDLE)
        emit statusChanged(IDLE);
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
    Output& out = outputs[REC];
    XMediaEncode* enc = out.enc;
    XFmtEnc* mux = out.mux;
    recordedFrames = 0;
    recordedBlocks = 0;
    droppedFrames = 0;
    droppedBlocks = 0;
    out.audio = false;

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
        out.vindex = mux->AddStream(enc->vc.get());
        if (out.vindex < 0) {
            err = "9 add video stream failed!";
            qWarning() << err;
            FailRecord();
            return false;
        }
        qDebug() << "9 add video stream sucess!";
    }
    if (enableAudio) {
        out.audio = InitAudio();
        qDebug() << "init audio RTMP result is " << TrueFalse(out.audio);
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
    outputs[REC].mux->Close();
    outputs[REC].enc->Close();
    outputs[REC].audio = false;
}

bool XController::InitAudio()
{
    XAudioRecord* audio = XAudioRecord::Get(acIndex);
    const long long pushedBefore = audio->PushedCount();
    if (!audio->Init()) {
        err = "3录音设备打开失败";
        qWarning() << err;
        return false;
    }
    qDebug() << "open audio dev success";
    audio->Start();
    if (!initAudioStream(audio, outputs[REC]))
        return false;
    // The picture is there at once, the microphone only after it has started: the recording
    // begins once the sound does, so both tracks start together.
    XWakeup firstBlock;
    audio->SetListener(&firstBlock);
    quint64 seen = firstBlock.Generation();
    const long long deadline = GetCurTime() + kAudioFirstBlockWaitUs;
    while (audio->PushedCount() == pushedBefore) {
        const long long leftUs = deadline - GetCurTime();
        if (leftUs <= 0) {
            qWarning() << "the microphone delivers nothing yet; the sound will start later than the picture";
            break;
        }
        firstBlock.Wait(seen, static_cast<unsigned long>(leftUs / 1000 + 1));
    }
    audio->SetListener(nullptr);
    return true;
}

// Sets up the output's resampler and AAC encoder for the microphone's format and adds the audio
// stream to its muxer.
bool XController::initAudioStream(XAudioRecord* audio, Output& out)
{
    XMediaEncode* enc = out.enc;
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
    out.aindex = out.mux->AddStream(enc->ac.get());
    if (out.aindex < 0) {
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

    qInfo() << "recording stopped: camera queue dropped" << droppedFrames.load() << "frames, audio queue dropped"
            << droppedBlocks.load() << "blocks";
    Output& out = outputs[REC];
    XMediaEncode* enc = out.enc;
    XFmtEnc* mux = out.mux;
    // What the encoders still hold belongs at the end of the file.
    for (XData& p : enc->FlushVideo(out.vindex))
        mux->Push(std::move(p));
    if (out.audio) {
        for (XData& p : enc->FlushAudio(out.aindex))
            mux->Push(std::move(p));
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
    outputs[LIVE].mux->Close();
    outputs[LIVE].enc->Close();
    outputs[LIVE].audio = false;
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
    Output& out = outputs[LIVE];
    XMediaEncode* enc = out.enc;
    XFmtEnc* mux = out.mux;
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
        out.vindex = mux->AddStream(enc->vc.get());
        if (out.vindex < 0)
            return FailRTMP("9 add video stream failed!");
        qDebug() << "9 add video stream success!";
    }
    if (enableAudio && outputs[REC].audio) {
        out.audio = false;
        out.audio = initAudioRTMP();
        qDebug() << "init audio RTMP result is " << TrueFalse(out.audio);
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
    return initAudioStream(XAudioRecord::Get(acIndex), outputs[LIVE]);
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
    emit statusChanged(RECORD);
    outputs[LIVE].mux->Close();
    outputs[LIVE].enc->Close();
    outputs[LIVE].audio = false;
}

// ---------------------------------------------------------------- shut-down

bool XController::Close()
{
    if (status == RTMP)
        StopRTMP();
    if (status == RECORD)
        StopRecord();
    if (status == PREVIEW || status == CHANGING)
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
    Wake();
    qDebug() << "wait in controller";
    WaitStopped();
    qDebug() << "Finish ~XController()";
    return true;
}

// ---------------------------------------------------------------- status signals

void XController::takeVideoStatus(quint64 open, int st)
{
    if (open != videoOpen) {
        qDebug() << "status" << st << "of an earlier camera open ignored";
        return;
    }
    getVideoStatus(st);
}

void XController::takeCameraRelease()
{
    // Only an engine without a preview waits for the camera: an open under way or a preview
    // has its camera already.
    if (status != IDLE)
        return;
    qInfo() << "the camera may be opened again";
    emit sigStatus(CAPTURE + XVideoCapture::RELEASED);
}

void XController::getVideoStatus(int st)
{
    if (openPending && status == CHANGING) {
        // The outcome of BeginPreview's open.
        openPending = false;
        if (st == XVideoCapture::START) {
            qDebug() << "2 open camera success";
            SetStatus(PREVIEW);
        } else {
            err = "2.fail to open camera";
            qWarning() << err;
            ReleasePreview();
        }
    }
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

bool XController::SameAudioSetting() const
{
    const XMediaEncode* a = outputs[REC].enc;
    const XMediaEncode* b = outputs[LIVE].enc;
    return a->channels == b->channels && a->sampleRate == b->sampleRate && a->nbSamples == b->nbSamples
        && a->inSampleFmt == b->inSampleFmt && a->outSampleFmt == b->outSampleFmt;
}

void XController::EncodeAudioBlock(XData& ad, long long until)
{
    // A block is stamped when its last sample arrived; it is placed at its first sample, so
    // sound and picture captured at the same moment play together.
    const long long blockUs = AudioBlockUs();
    ad.opt -= beginTime + blockUs;
    if (ad.opt <= 0)
        return;
    // The recording's resampled block, when the live push can encode the same samples.
    XData shared;
    const int active = ActiveOutputs(status.load());
    for (int i = 0; i < active; ++i) {
        Output& out = outputs[i];
        if (!out.audio)
            continue;
        XMediaEncode* enc = out.enc;
        // Into the recording only the part before `until` (the rest is dropped).
        int samples = enc->nbSamples;
        if (i == REC) {
            if (ad.opt >= until)
                samples = 0;
            else if (blockUs > 0 && ad.opt + blockUs > until)
                samples = static_cast<int>(((until - ad.opt) * enc->sampleRate + 500000) / 1000000);
        }
        if (samples <= 0)
            continue;
        XData pcm = i == LIVE && !shared.IsEmpty() ? shared.View() : enc->Resample(ad);
        if (samples < enc->nbSamples)
            pcm = XMediaEncode::CutAudioFrame(std::move(pcm), samples);
        XData pkt = enc->EncodeAudio(pcm, out.aindex);
        if (!pkt.IsEmpty())
            out.mux->Push(std::move(pkt));
        if (i == REC) {
            if (!pcm.IsEmpty() && enc->sampleRate > 0)
                audioEnd = std::max(audioEnd, ad.opt + 1000000LL * samples / enc->sampleRate);
            ++recordedBlocks;
            if (samples == enc->nbSamples && SameAudioSetting())
                shared = pcm.View();
        }
    }
}

void XController::EncodeVideoFrame(XData& vd)
{
    vd.opt -= beginTime;
    if (vd.opt <= 0)
        return;
    const int active = ActiveOutputs(status.load());
    // The picture is converted from BGR once; the live push scales the recording's YUV frame.
    XData recYuv;
    for (int i = 0; i < active; ++i) {
        Output& out = outputs[i];
        XData yuv = i == LIVE && !recYuv.IsEmpty() ? out.enc->ScaleYUV(recYuv) : out.enc->RGBToYUV(vd);
        XData pkt = out.enc->EncodeVideo(yuv, out.vindex);
        if (!pkt.IsEmpty())
            out.mux->Push(std::move(pkt));
        if (i == REC) {
            if (!yuv.IsEmpty() && out.enc->fps > 0)
                videoEnd = std::max(videoEnd, vd.opt + 1000000LL / out.enc->fps);
            ++recordedFrames;
            recYuv = yuv.View();
        }
    }
}

bool XController::EncodePass()
{
    XData ad = XAudioRecord::Get(acIndex)->Pop();
    XData vd = XVideoCapture::Get(vcIndex)->Pop();
    if (ad.IsEmpty() && vd.IsEmpty())
        return false;
    QMutexLocker lock(&qMutex_state);
    if (!ad.IsEmpty())
        EncodeAudioBlock(ad);
    ad.Drop();
    if (!vd.IsEmpty())
        EncodeVideoFrame(vd);
    return true;
}

void XController::Wake()
{
    XDataThread::Wake();
    wakeup.Notify();
}

void XController::run()
{
    XVideoCapture* cam = XVideoCapture::Get(vcIndex);
    XAudioRecord* audio = XAudioRecord::Get(acIndex);
    beginTime = GetCurTime();
    // Sound and picture start together: time zero goes back to the first sample of the
    // microphone's block in progress (at most one block, 128 ms; the camera queue still holds
    // the frames of that moment), so that block is the first of the recording.
    const long long blockUs = AudioBlockUs();
    if (outputs[REC].audio && blockUs > 0) {
        const XData last = audio->GetLast();
        if (!last.IsEmpty() && last.opt <= beginTime && beginTime - last.opt < blockUs)
            beginTime = last.opt - 1;
    }
    videoEnd = 0;
    audioEnd = 0;
    const long long camDropped = cam->DroppedCount();
    const long long audioDropped = audio->DroppedCount();
    // The thread sleeps until the camera or the microphone pushes (or a stop wakes it).
    cam->SetListener(&wakeup);
    audio->SetListener(&wakeup);
    quint64 seen = wakeup.Generation();
    while (!StopRequested()) {
        if (!EncodePass())
            wakeup.Wait(seen, kIdleWaitMs);
    }
    cam->SetListener(nullptr);
    audio->SetListener(nullptr);
    FinishRecording();
    droppedFrames = cam->DroppedCount() - camDropped;
    droppedBlocks = audio->DroppedCount() - audioDropped;
}

void XController::FinishRecording()
{
    // Every picture captured up to the stop still belongs to the recording (at most one full
    // queue).
    XVideoCapture* cam = XVideoCapture::Get(vcIndex);
    for (int frames = cam->Count(); frames > 0; --frames) {
        XData vd = cam->Pop();
        if (vd.IsEmpty())
            break;
        QMutexLocker lock(&qMutex_state);
        EncodeVideoFrame(vd);
    }

    // The sound runs to where the last picture ends: blocks up to that moment (the one in
    // progress at the stop is awaited, the recorder still runs), the last one cut there.
    XAudioRecord* audio = XAudioRecord::Get(acIndex);
    if (!outputs[REC].audio || ActiveOutputs(status.load()) == 0)
        return;
    if (videoEnd <= 0) {
        for (int blocks = audio->Count(); blocks > 0; --blocks) {
            XData ad = audio->Pop();
            QMutexLocker lock(&qMutex_state);
            EncodeAudioBlock(ad);
        }
        return;
    }
    const long long blockUs = AudioBlockUs();
    const long long deadline = GetCurTime() + blockUs + kAudioEndWaitUs;
    while (audioEnd < videoEnd) {
        const long long leftUs = deadline - GetCurTime();
        XData ad = audio->Pop(static_cast<unsigned long>(std::max(0LL, leftUs / 1000) + 1));
        if (ad.IsEmpty()) {
            if (GetCurTime() > deadline) {
                qWarning() << "audio input late at the end of the recording";
                break;
            }
            continue;
        }
        const bool late = ad.opt - beginTime - blockUs >= videoEnd;
        {
            QMutexLocker lock(&qMutex_state);
            EncodeAudioBlock(ad, videoEnd);
        }
        if (late)
            break;
    }
    qDebug() << "recording ends: video" << videoEnd << "us, audio" << audioEnd << "us";
}
