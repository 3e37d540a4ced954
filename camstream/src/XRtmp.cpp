#include "XRtmp.h"
#include "XRecordFile.h"
#include "XRecordNote.h"
#include "reservedhost.h"

extern "C" {
#include <libavutil/time.h>
}

#include <QDebug>
#include <QDeadlineTimer>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <regex>

namespace {

constexpr AVRational kMicroseconds { 1, 1000000 };

// How long Close waits for a live muxer before it cuts its I/O short, and after that.
constexpr unsigned long kNetCloseGraceMs = 2000;
constexpr unsigned long kNetCloseAbortMs = 7000;
// How long Close waits for a local file (trailer of a long recording on a slow disk). The
// file is never cut short: when the disk is slower still, the thread finishes on its own.
constexpr unsigned long kFileCloseMs = 60000;
// Longest wait of the muxer thread for a packet; a push or a stop wakes it at once.
constexpr unsigned long kPacketWaitMs = 200;

AVPacket* PacketOf(const XData& d)
{
    return reinterpret_cast<AVPacket*>(d.data);
}

} // namespace

XFmtEnc* XFmtEnc::Get(unsigned char index)
{
    static CXFmtEnC* muxers = [] {
        avformat_network_init();
        static CXFmtEnC m[2];
        m[0].index = 0;
        m[1].index = 1;
        m[0].setDataBufname("streampusherMp4");
        m[1].setDataBufname("streampusherRTMP");
        return m;
    }();
    if (index >= 2) {
        qWarning() << "XFmtEnc::Get: no muxer" << index;
        return nullptr;
    }
    return &muxers[index];
}

std::string XFmtEnc::MaskUrl(const std::string& url)
{
    static const std::regex key("(auth_key=)[^&#]*", std::regex::icase);
    return std::regex_replace(url, key, "$1***");
}

bool XFmtEnc::IsPushUrl(const std::string& url)
{
    static const std::regex push("^rtmp://[^/?#\\s]+(/.*)?$", std::regex::icase);
    return std::regex_match(url, push);
}

bool XFmtEnc::IsLocalPath(const std::string& path)
{
    static const std::regex scheme("^[A-Za-z][A-Za-z0-9+.-]*:.*");
    if (path.empty() || std::regex_match(path, scheme))
        return false;
    return std::none_of(path.begin(), path.end(), [](unsigned char ch) { return ch < 0x20; });
}

CXFmtEnC::CXFmtEnC()
{
    int_cb.callback = &CXFmtEnC::decode_interrupt_cb;
    int_cb.opaque = this;
    setDataBufname("streampusher");
}

CXFmtEnC::~CXFmtEnC()
{
    qDebug() << " ~CXFmtEnC()";
    Close();
    if (!isRunning())
        FreeContext();
}

int CXFmtEnC::decode_interrupt_cb(void* ctx)
{
    CXFmtEnC* self = static_cast<CXFmtEnC*>(ctx);
    if (self->abortIo)
        return 1;
    const long long limit = self->IoLimitUs();
    if (limit <= 0)
        return 0;
    long long elapsed = GetCurTime() - self->ioStartTime;
    if (elapsed > limit) {
        qWarning() << "rtmp io timeout happend" << elapsed;
        return 1;
    }
    return 0;
}

void CXFmtEnC::FreeContext()
{
    if (ic) {
        if (ic->pb && !(ic->oformat->flags & AVFMT_NOFILE))
            avio_closep(&ic->pb);
        avformat_free_context(ic);
    }
    ic = nullptr;
    vs = nullptr;
    as = nullptr;
    vc = nullptr;
    ac = nullptr;
    videoIndex = -1;
    url.clear();
}

bool CXFmtEnC::Init(const char* format, const char* target)
{
    if (isRunning()) {
        qWarning().noquote() << bufName << "is still running, cannot init";
        return false;
    }
    FreeContext();
    std::string t = target ? target : "";
    if (IsPushUrl(t))
        isNetwork = true;
    else if (IsLocalPath(t))
        isNetwork = false;
    else {
        qWarning().noquote() << bufName << "target refused:" << QString::fromStdString(MaskUrl(t));
        return false;
    }
    int ret = avformat_alloc_output_context2(&ic, nullptr, format, isNetwork ? t.c_str() : ("file:" + t).c_str());
    if (ret < 0 || !ic) {
        qWarning() << AvErrText(ret).c_str();
        ic = nullptr;
        return false;
    }
    ic->flags |= AVFMT_FLAG_NOBUFFER | AVFMT_FLAG_FLUSH_PACKETS;
    url = t;
    maxList = isNetwork ? 30 : kFileQueueLimit;
    abortIo = false;
    ioFailed = false;
    ioStartTime = -1;
    hasDts[0] = hasDts[1] = false;
    trimDropped = 0;
    keyDropped = 0;
    liveStarted = false;
    liveStartDts = 0;
    {
        QMutexLocker lock(&headMutex);
        headState = 0;
    }
    return true;
}

int CXFmtEnC::AddStream(const AVCodecContext* c)
{
    if (!c || !ic)
        return -1;
    AVStream* st = avformat_new_stream(ic, nullptr);
    if (!st) {
        qWarning() << "avformat_new_stream failed";
        return -1;
    }
    st->codecpar->codec_tag = 0;
    if (avcodec_parameters_from_context(st->codecpar, c) < 0) {
        qWarning() << "avformat_new_stream failed";
        return -1;
    }
    if (c->codec_type == AVMEDIA_TYPE_VIDEO)
        st->avg_frame_rate = c->framerate;
    // The dump prints the target; the push URL's key must not reach it.
    av_dump_format(ic, 0, MaskUrl(url).c_str(), 1);
    if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
        vc = c;
        vs = st;
        videoIndex = st->index;
    } else if (c->codec_type == AVMEDIA_TYPE_AUDIO) {
        ac = c;
        as = st;
    }
    return st->index;
}

// Set before the status is sent: whoever hears it finds WaitHead telling the same.
void CXFmtEnC::SetHeadState(int st)
{
    QMutexLocker lock(&headMutex);
    headState = st;
    headCond.wakeAll();
}

int CXFmtEnC::WaitHead(unsigned long ms)
{
    QMutexLocker lock(&headMutex);
    QDeadlineTimer deadline(ms);
    while (headState == 0) {
        if (!headCond.wait(&headMutex, deadline))
            break;
    }
    return headState;
}

bool CXFmtEnC::SendHead(std::string head)
{
    if (!ic) {
        SetHeadState(FAILEDTOSTAR);
        emit fmpEncProcStatus(FAILEDTOSTAR);
        return false;
    }
    qDebug() << "9: try to open net connection, it may slow";
    ioStartTime = GetCurTime();
    qDebug() << "-----start IO time" << ioStartTime.load();

    // A reserved name is never looked up: the push fails at once.
    if (isNetwork && refuseReservedHost(hostOfUrl(QString::fromStdString(url)))) {
        SetHeadState(FAILEDTOSTAR);
        emit fmpEncProcStatus(FAILEDTOSTAR);
        return false;
    }
    AVDictionary* opts = nullptr;
    // FFmpeg picks the protocol from the text; only the expected ones may open.
    av_dict_set(&opts, "protocol_whitelist", isNetwork ? "rtmp,tcp" : "file", 0);
    std::string target = isNetwork ? url : "file:" + url;
    int ret = avio_open2(&ic->pb, target.c_str(), AVIO_FLAG_WRITE, &int_cb, &opts);
    av_dict_free(&opts);
    if (ret < 0) {
        qWarning() << "avio_open2:" << AvErrText(ret).c_str();
        SetHeadState(FAILEDTOSTAR);
        emit fmpEncProcStatus(FAILEDTOSTAR);
        qDebug() << "fmpEncProcStatus  FAILEDTOSTAR emitted";
        return false;
    }
    qDebug() << "enc avio_open success";
    if (!head.empty())
        av_dict_set(&ic->metadata, "comment", head.c_str(), 0);

    // The recording file is written as fragments, so that it stays playable however the
    // program ends (see XRecordFile.h).
    AVDictionary* muxOpts = nullptr;
    fragmentedFile = !isNetwork && (std::strcmp(ic->oformat->name, "mp4") == 0 || std::strcmp(ic->oformat->name, "mov") == 0);
    if (fragmentedFile) {
        av_dict_parse_string(&muxOpts, XRecordFile::MuxerOptions(vs != nullptr).c_str(), "=", ":", 0);
        // Should the program die before the stop, the next start finds the file and finishes it.
        XRecordNote::Begin(url);
    }
    ioStartTime = GetCurTime();
    ret = avformat_write_header(ic, &muxOpts);
    av_dict_free(&muxOpts);
    if (ret < 0) {
        qWarning() << "avformat_write_header:" << AvErrText(ret).c_str();
        SetHeadState(FAILEDTOSTAR);
        emit fmpEncProcStatus(FAILEDTOSTAR);
        qDebug() << "fmpEncProcStatus FAILEDTOSTAR emitted ";
        return false;
    }
    qDebug() << "enc write header success";
    SetHeadState(CONNECT);
    emit fmpEncProcStatus(CONNECT);
    qDebug() << "fmpEncProcStatus emitted 2";
    return true;
}

bool CXFmtEnC::SendFrame(XData d)
{
    AVPacket* pkt = PacketOf(d);
    if (d.size <= 0 || !pkt || !ic)
        return false;
    AVStream* st = nullptr;
    int slot = 0;
    if (vs && vc && pkt->stream_index == vs->index) {
        st = vs;
        slot = 0;
    } else if (as && ac && pkt->stream_index == as->index) {
        st = as;
        slot = 1;
    } else {
        av_packet_unref(pkt);
        return false;
    }
    if (isNetwork && !LiveStreamTakes(pkt, slot == 0)) {
        av_packet_unref(pkt);
        return true;
    }
    av_packet_rescale_ts(pkt, kMicroseconds, st->time_base);
    // A muxer refuses a time that does not increase; keep each stream's times strictly rising.
    if (pkt->dts == AV_NOPTS_VALUE)
        pkt->dts = pkt->pts;
    if (hasDts[slot] && pkt->dts <= lastDts[slot])
        pkt->dts = lastDts[slot] + 1;
    if (pkt->pts != AV_NOPTS_VALUE && pkt->pts < pkt->dts)
        pkt->pts = pkt->dts;
    lastDts[slot] = pkt->dts;
    hasDts[slot] = true;

    ioStartTime = GetCurTime();
    const int size = pkt->size;
    // The file interleaves its two streams by time (the muxer holds a packet until the other
    // stream has caught up); the live stream is written as it comes, for the lowest latency.
    int ret = isNetwork ? av_write_frame(ic, pkt) : av_interleaved_write_frame(ic, pkt);
    av_packet_unref(pkt);
    if (ret < 0) {
        qWarning() << "F_P " << ret;
        if (isNetwork && ret != AVERROR(EINVAL))
            ioFailed = true;
        return false;
    }
    emit sendSize(size);
    return true;
}

bool CXFmtEnC::LiveStreamTakes(const AVPacket* pkt, bool video)
{
    const long long dts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    if (!liveStarted) {
        // A live stream begins with a picture a viewer can decode.
        if (vs && !(video && (pkt->flags & AV_PKT_FLAG_KEY)))
            return false;
        liveStarted = true;
        liveStartDts = dts;
        return true;
    }
    // FLV takes no packet older than its first one; the audio encoder's priming puts its
    // packets up to one frame before the pictures they were captured with.
    return dts >= liveStartDts;
}

void CXFmtEnC::WriteTrailer(bool headerWritten)
{
    if (!ic)
        return;
    qDebug() << "to close ic is " << static_cast<void*>(ic);
    if (ic->pb) {
        ioStartTime = GetCurTime();
        if (headerWritten) {
            qDebug() << "to write trailer";
            int ret = av_write_trailer(ic);
            qDebug() << "av_write_trailer " << ret;
        }
        ioStartTime = GetCurTime();
        int ret = avio_closep(&ic->pb);
        qDebug() << "avio_closep " << ret;
    } else {
        qDebug() << "ic->pub is NULL";
    }
}

void CXFmtEnC::run()
{
    bool hasSendHead = SendHead(comment);
    if (!hasSendHead)
        qWarning() << "10 send pakceage header failed!";

    auto write = [this](XData d) {
        if (!SendFrame(std::move(d))) {
            qWarning() << "---push stream error";
            emit fmpEncProcStatus(ENCFATALERROR);
        }
    };

    while (!StopRequested()) {
        XData d = Pop(kPacketWaitMs);
        if (d.IsEmpty() || !hasSendHead)
            continue;
        write(std::move(d));
    }

    // A recording ends with its last packets; a live stream drops what is late anyway.
    long long unsent = 0;
    if (hasSendHead && !isNetwork) {
        for (XData d = Pop(); !d.IsEmpty(); d = Pop())
            write(std::move(d));
    } else {
        unsent = Count();
    }
    qDebug() << "process stoped";
    qInfo().noquote() << bufName << "packets dropped: queue trimmed" << trimDropped.load() << "waiting for a key frame"
                      << keyDropped.load() << "unsent at the end" << unsent;

    WriteTrailer(hasSendHead);
    if (hasSendHead && fragmentedFile) {
        // Also after a failed write (a full disk): the file ends with its last complete fragment
        // and its header states the length.
        const XRecordFile::Finish done = XRecordFile::FinishRecordingFile(url);
        if (done.ok)
            qInfo().noquote() << bufName << "file finished:" << done.durationUs / 1000 << "ms, cut" << done.cutBytes << "bytes";
        else
            qWarning().noquote() << bufName << "file not finished:" << QString::fromStdString(done.error);
    }
    if (fragmentedFile)
        XRecordNote::End(url);
    FreeContext();
    {
        QMutexLocker lock(&mutex);
        discardVideo = false;
    }
    qDebug() << "to emit STOP ";
    emit fmpEncProcStatus(STOP);
}

void CXFmtEnC::Close()
{
    if (isRunning()) {
        requestInterruption();
        isExit = true;
        Wake();
        {
            // Still opening, or the connection already failed: nothing to finish, so the
            // remaining network calls are cut short.
            QMutexLocker lock(&headMutex);
            if (isNetwork && (headState == 0 || ioFailed))
                abortIo = true;
        }
        qDebug() << "wait in xrtmp";
        if (isNetwork) {
            if (!wait(kNetCloseGraceMs)) {
                abortIo = true;
                if (!wait(kNetCloseAbortMs))
                    qWarning().noquote() << bufName << "did not stop; it ends once its network call returns";
            }
        } else if (!wait(kFileCloseMs)) {
            qWarning().noquote() << bufName << "still writing the file; it finishes in the background";
        }
    } else if (ic) {
        // Set up but never started: nothing was opened.
        FreeContext();
    }
}

bool CXFmtEnC::IsVideoPacket(const XData& d) const
{
    const AVPacket* pkt = PacketOf(d);
    return pkt && videoIndex >= 0 && pkt->stream_index == videoIndex;
}

bool CXFmtEnC::IsKeyVideo(const XData& d) const
{
    return IsVideoPacket(d) && (d.opt & AV_PKT_FLAG_KEY);
}

void CXFmtEnC::Push(XData d)
{
    bool trimmed = false;
    {
        QMutexLocker lock(&mutex);
        if (discardVideo && IsVideoPacket(d)) {
            if (!IsKeyVideo(d)) {
                ++keyDropped;
                return;
            }
            discardVideo = false;
        }
        const int count = static_cast<int>(datas.size());
        if (count > maxList) {
            trimmed = true;
            qWarning().noquote() << bufName << "warning:Xdata list over limieted size" << count;
            datas.pop_front();
            ++trimDropped;
            // Cut at the newest video key frame, so the stream goes on from a picture that
            // decodes; without one, drop everything and skip video until the next key frame.
            auto key = std::find_if(datas.rbegin(), datas.rend(), [this](const XData& x) { return IsKeyVideo(x); });
            auto firstKept = key == datas.rend() ? datas.end() : std::prev(key.base());
            trimDropped += std::distance(datas.begin(), firstKept);
            datas.erase(datas.begin(), firstKept);
            if (datas.empty()) {
                discardVideo = true;
                if (IsVideoPacket(d) && !IsKeyVideo(d)) {
                    d = XData();
                    ++keyDropped;
                } else if (IsKeyVideo(d)) {
                    discardVideo = false;
                }
            }
            qWarning() << " after" << static_cast<int>(datas.size()) << "flags"
                       << (datas.empty() ? -1 : datas.front().opt);
        }
        if (!d.IsEmpty()) {
            datas.push_back(std::move(d));
            ++pushedCount;
            dataCond.wakeAll();
        }
    }
    if (trimmed)
        emit fmpEncProcStatus(ENCERROR);
}

void CXFmtEnC::Clear()
{
    QMutexLocker lock(&mutex);
    for (XData& d : datas) {
        d.Drop();
        qDebug() << "finish clear buffer";
    }
    datas.clear();
    discardVideo = false;
    trimDropped = 0;
    keyDropped = 0;
}
