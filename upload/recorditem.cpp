#include "recorditem.h"

#include "recordcheck.h"

#include "XRecordFile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <climits>
#include <memory>

namespace {

struct FormatCloser {
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

bool PictureOrSound(const AVStream *st)
{
    return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO || st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
}

// The longest duration of the picture and sound streams as far as the demuxer has read them
// (subtitles, data and timecode make no recording longer); AV_NOPTS_VALUE when none has one.
int64_t longestStreamDuration(const AVFormatContext *fmt)
{
    int64_t longest = AV_NOPTS_VALUE;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream *st = fmt->streams[i];
        if (!PictureOrSound(st) || st->duration <= 0 || st->duration == AV_NOPTS_VALUE)
            continue;
        const int64_t us = av_rescale_q(st->duration, st->time_base, AVRational{1, AV_TIME_BASE});
        if (longest == AV_NOPTS_VALUE || us > longest)
            longest = us;
    }
    return longest;
}

// Playing time of an MP4 written as fragments whose header states none: the demuxer walks every
// fragment's index while every stream is discarded, so the pictures and sound themselves are
// skipped, not read (120 MB of 1-second fragments: 4 MB read). A fragment cut off by the end of
// the file counts as far as its index goes. AV_NOPTS_VALUE when no stream has a duration.
int64_t fragmentedDuration(AVFormatContext *fmt)
{
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        fmt->streams[i]->discard = AVDISCARD_ALL;
    AVPacket *pkt = av_packet_alloc();
    if (!pkt)
        return AV_NOPTS_VALUE;
    while (av_read_frame(fmt, pkt) >= 0)
        av_packet_unref(pkt);
    av_packet_free(&pkt);
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        fmt->streams[i]->discard = AVDISCARD_DEFAULT;
    return longestStreamDuration(fmt);
}

int readsStoppedCallback(void *)
{
    return RecordCheck::readsStopped() ? 1 : 0;
}

// Opens the container header only (no stream probing). The file protocol alone is allowed, so a
// file name can never be taken for another protocol ("concat:", "subfile," ...), and the file is
// read as an MP4 and nothing else: a probe could take it for a playlist, whose reader opens the
// files it names (another file's pictures taken for this one's, or a pipe that blocks for ever).
FormatPtr openMedia(const QString &url)
{
    // Only a regular file (or a link to one): opening a FIFO for reading would wait for a writer.
    if (!QFileInfo(url).isFile())
        return FormatPtr();
    const QByteArray target = "file:" + QFileInfo(url).absoluteFilePath().toUtf8();
    AVDictionary *opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    AVFormatContext *ctx = avformat_alloc_context();
    if (!ctx) {
        av_dict_free(&opts);
        return FormatPtr();
    }
    // A read under way gives up when the program ends.
    ctx->interrupt_callback = AVIOInterruptCB { readsStoppedCallback, nullptr };
    const int rc = avformat_open_input(&ctx, target.constData(), av_find_input_format("mp4"), &opts);
    av_dict_free(&opts);
    if (rc < 0)
        return FormatPtr();
    FormatPtr fmt(ctx);
    // No picture and no sound: no recording, whatever other tracks state.
    if (std::none_of(fmt->streams, fmt->streams + fmt->nb_streams, PictureOrSound))
        return FormatPtr();
    // The length is the longest picture or sound stream's, not the movie header's, which counts a
    // subtitle cue running past the pictures too. A recording written as fragments states none in
    // its header: the fragments' own index gives it.
    fmt->duration = longestStreamDuration(fmt.get());
    if (fmt->duration < 0) // includes AV_NOPTS_VALUE: no duration in the header
        fmt->duration = fragmentedDuration(fmt.get());
    if (fmt->duration < 0) // no usable duration
        return FormatPtr();
    return fmt;
}

} // namespace

qint64 RecordItem::creationTime(const QString &url)
{
    const QFileInfo info(url);
    QDateTime t = info.birthTime();
    if (!t.isValid())
        t = info.metadataChangeTime();
    return t.toMSecsSinceEpoch() / 1000;
}

RecordItem::RecordItem(QString fname, QString fpath, QString fTime)
    : url(fpath + QLatin1Char('/') + fname), fileName(fname), path(fpath), finishTime(fTime)
{
    startTime = creationTime(url);
    qDebug() << "-----------------------created time is " << startTime;
}

qint64 RecordItem::calFileSize()
{
    const QFileInfo info(url);
    if (!info.exists()) {
        isAvailable = false;
        return -1;
    }
    size = info.size();
    if (size > 0xFFFFF)
        qsSize = QString::number(double(size) / 1048576.0, 'f', 2) + QStringLiteral("MB");
    else
        qsSize = QString::number(size / 1024) + QStringLiteral("KB");
    return size;
}

RecordItem::HeaderFacts RecordItem::readHeader() const
{
    HeaderFacts facts;
    if (!QFileInfo(url).isFile())
        return facts;
    const std::string file = url.toStdString();
    const XRecordFile::Header h = XRecordFile::ReadHeader(file);
    if (!h.ok || !h.fragmented)
        return facts; // another kind of MP4 (an import), or none: libavformat reads it
    if (h.finished()) {
        facts.source = HeaderFacts::Header;
        facts.durationUs = h.durationUs;
        facts.hasComment = h.hasComment;
        facts.comment = QByteArray::fromStdString(h.comment);
        return facts;
    }
    // Never finished: its fragments tell its length, unless its boxes are not what a writer
    // leaves (damaged), when it is no recording to read. Its comment stands in its header (an
    // unfinished last fragment keeps libavformat from reading any of it).
    const std::string fault = XRecordFile::LayoutFault(file, RecordCheck::readStop());
    if (RecordCheck::readsStopped())
        return facts; // not read
    if (!fault.empty()) {
        qWarning() << "recording" << url << "is damaged:" << fault.c_str();
        facts.source = HeaderFacts::Damaged;
        return facts;
    }
    facts.source = HeaderFacts::Unfinished;
    facts.hasComment = h.hasComment;
    facts.comment = QByteArray::fromStdString(h.comment);
    return facts;
}

int RecordItem::calFileDuration()
{
    const HeaderFacts facts = readHeader();
    if (facts.source == HeaderFacts::Header) {
        duration = int(std::min<qint64>(facts.durationUs / 1000000, INT_MAX));
        return duration;
    }
    FormatPtr fmt = facts.source == HeaderFacts::Damaged ? FormatPtr() : openMedia(url);
    if (!fmt) {
        qDebug() << "Can not open the media file " << url;
        duration = -1;
        return duration;
    }
    duration = int(std::min<int64_t>(fmt->duration / 1000000, INT_MAX));
    avio_flush(fmt->pb);
    return duration;
}

bool RecordItem::readComment(const QByteArray &value)
{
    qDebug() << "comment:" << value;
    // Container metadata is UTF-8: parse it as such, whatever the locale.
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(value, &err);
    if (err.error == QJsonParseError::NoError)
        qDebug() << doc;
    const QVariantMap map = doc.isObject() ? doc.object().toVariantMap() : QVariantMap();
    qDebug() << map;
    jsonToMap(map.value(QStringLiteral("VisualAngle")), QStringLiteral("id"), QStringLiteral("name"), visualAngle);
    jsonToMap(map.value(QStringLiteral("CamPosition")), QStringLiteral("id"), QStringLiteral("name"), camPosition);
    resolution = map.value(QStringLiteral("Resolution")).toString();
    startTime = map.value(QStringLiteral("StartTime")).toLongLong();
    if (startTime <= 999)
        startTime = creationTime(url);
    qDebug() << "-----------------------created--json time is " << startTime;
    return !visualAngle.isEmpty() && !camPosition.isEmpty() && !resolution.isEmpty() && startTime > 99;
}

bool RecordItem::getCommentInfo()
{
    const HeaderFacts facts = readHeader();
    const bool fromHeader = facts.source == HeaderFacts::Header || facts.source == HeaderFacts::Unfinished;
    FormatPtr fmt;
    if (facts.source == HeaderFacts::Other)
        fmt = openMedia(url);
    if (!fromHeader && !fmt) {
        qDebug() << "Can not open the media file " << url;
        resolution = QStringLiteral("0x0");
        return false;
    }
    qDebug() << "****************file information*****************";
    bool ok = false;
    if (fmt) {
        av_dump_format(fmt.get(), 0, QFile::encodeName(url).constData(), 0);
        qDebug() << "orig duration: " << fmt->duration << "record duration" << duration;
        const AVDictionaryEntry *tag = av_dict_get(fmt->metadata, "comment", nullptr, AV_DICT_IGNORE_SUFFIX);
        if (tag && tag->value)
            ok = readComment(QByteArray(tag->value));
        avio_flush(fmt->pb);
        fmt.reset();
    } else {
        // A recording of the recorder's layout: its header says it all.
        qDebug() << "recording header of" << url;
        qDebug() << "orig duration: " << facts.durationUs << "record duration" << duration;
        if (facts.hasComment)
            ok = readComment(facts.comment);
    }
    qDebug() << "*************************************************";
    if (resolution.isEmpty())
        resolution = QStringLiteral("0x0");
    return ok;
}

void RecordItem::jsonToMap(QVariant qv, QString key, QString value, QList<QPair<QString, QString>> &qmap)
{
    qmap.clear();
    const QVariantList list = qv.toList();
    if (!list.isEmpty()) {
        for (const QVariant &e : list) {
            const QVariantMap m = e.toMap();
            qmap.append(qMakePair(m.value(key).toString(), m.value(value).toString()));
        }
        return;
    }
    const QVariantMap m = qv.toMap();
    qmap.append(qMakePair(m.value(key).toString(), m.value(value).toString()));
}

void calMd5sum(void *args)
{
    auto *a = static_cast<CheckFuncArgs *>(args);
    if (!a || !a->url || !a->md5Sum)
        return;
    a->md5Sum->clear();
    if (!QFileInfo(*a->url).isFile()) { // a FIFO's open would wait for a writer
        qWarning() << "md5sum: not a regular file" << *a->url;
        return;
    }
    std::unique_ptr<QFile> file(new QFile(*a->url));
    // An unreadable file has no fingerprint: the digest stays empty rather than being the MD5 of
    // nothing, which would pass for a real one.
    if (!file->open(QIODevice::ReadOnly)) {
        qWarning() << "md5sum: cannot read" << *a->url << file->errorString();
        return;
    }
    const QByteArray data = file->read(Md5SumBytes);
    if (data.isEmpty() && file->error() != QFileDevice::NoError) {
        qWarning() << "md5sum: cannot read" << *a->url << file->errorString();
        return;
    }
    qDebug() << "md5sum of " << data.size();
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
    qDebug() << "md5sum" << digest;
    file->close();
    *a->md5Sum = digest;
}
