#include "recordcheck.h"

#include "XRecordFile.h"
#include "XRecordNote.h"
#include "recorditem.h"
#include "sql.h"

#include <QDateTime>
#include <QFile>

#include <QDebug>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>

namespace RecordCheck {

namespace {

std::atomic<bool> g_readStop { false };
std::mutex g_readsMutex;
std::condition_variable g_readsEnded;
int g_readsUnderWay = 0;

} // namespace

const std::atomic<bool> *readStop()
{
    return &g_readStop;
}

bool readsStopped()
{
    return g_readStop.load();
}

bool stopReads(int waitMs)
{
    g_readStop = true;
    std::unique_lock<std::mutex> lock(g_readsMutex);
    return g_readsEnded.wait_for(lock, std::chrono::milliseconds(waitMs), [] { return g_readsUnderWay == 0; });
}

namespace detail {

void readStarted()
{
    std::lock_guard<std::mutex> lock(g_readsMutex);
    ++g_readsUnderWay;
}

void readEnded()
{
    std::lock_guard<std::mutex> lock(g_readsMutex);
    if (--g_readsUnderWay == 0)
        g_readsEnded.notify_all();
}

} // namespace detail

bool holdsItsLength(const QString &url)
{
    const XRecordFile::Contents c = XRecordFile::ReadContents(QFile::encodeName(url).toStdString(), readStop());
    if (!c.fragmented)
        return true;
    const char *why = nullptr;
    if (!c.ok)
        why = c.error.c_str();
    else if (c.statedUs <= 0)
        why = "its header states no length";
    else if (!c.holdsStated())
        why = "its fragments do not hold the length its header states";
    else if (c.tailBytes > 0)
        why = "something lies behind its last complete fragment";
    if (!why)
        return true;
    qWarning() << "recording" << url << "is damaged:" << why << "(states" << c.statedUs << "us, fragments hold"
               << c.heldUs << "us in" << c.fragments << "fragments," << c.tailBytes << "bytes behind them)";
    return false;
}

Verdict judge(const QString &url, const Known &known, Depth depth, int *seconds)
{
    if (seconds)
        *seconds = -1;
    const QFileInfo info(url);
    if (!info.exists())
        return Verdict::Missing;
    auto damaged = [&url](const char *why) {
        qWarning() << "recording" << url << "is damaged:" << why;
        return Verdict::Damaged;
    };
    if (!info.isFile())
        return damaged("not a regular file");
    // A recording whose facts were taken as unreadable or as lasting no time plays nothing.
    if (!known.duration.isNull() && known.duration.toLongLong() <= 0)
        return damaged("catalogued without a playing time");

    RecordItem item(info.fileName(), info.path(), QString());
    const qint64 size = item.calFileSize();
    if (size < 0)
        return Verdict::Missing;
    if (!known.sizeKB.isNull() && known.sizeKB.toLongLong() != size / 1024)
        return damaged("its size differs from the catalogue's");
    const int playing = item.calFileDuration();
    if (seconds)
        *seconds = playing;
    if (playing <= 0)
        return damaged("it does not open as a recording that plays");
    if (!known.md5.isEmpty()) {
        QString path = item.url;
        QString md5;
        CheckFuncArgs args;
        args.url = &path;
        args.md5Sum = &md5;
        calMd5sum(&args);
        if (md5.compare(known.md5, Qt::CaseInsensitive) != 0)
            return damaged("its fingerprint differs from the catalogue's");
    }
    if (depth == Depth::Contents && !holdsItsLength(item.url))
        return Verdict::Damaged;
    return Verdict::Usable;
}

bool knownOfRow(int id, Known *known, QString *url)
{
    QSqlQuery q;
    if (Sql::searchRecord(q, id).type() != QSqlError::NoError || !q.next())
        return false;
    auto value = [&q](const char *column) { return q.value(QString::fromLatin1(column)); };
    known->sizeKB = value("filesize");
    known->duration = value("duration");
    known->md5 = value("md5sum").toString();
    *url = value("path").toString() + QLatin1Char('/') + value("filename").toString();
    return true;
}

Stamp stampOf(const QString &url)
{
    Stamp s;
    const QFileInfo info(url); // a fresh look, never a cached one
    if (!info.exists())
        return s;
    s.size = info.size();
    s.modifiedMs = info.lastModified().toMSecsSinceEpoch();
    return s;
}

bool settled(const Stamp &stamp)
{
    const qint64 age = QDateTime::currentMSecsSinceEpoch() - stamp.modifiedMs;
    return age >= SettledMs;
}

namespace {

// The facts of a file that was seen unchanged from `stamp` on.
Candidate readCandidate(const QString &url, const Stamp &stamp)
{
    Candidate c;
    c.stamp = stamp;
    const QFileInfo info(url);
    if (!info.exists() || !info.isFile() || !info.isReadable())
        return c; // Missing
    RecordItem item(info.fileName(), info.absolutePath(), QString());
    c.size = item.calFileSize();
    const XRecordFile::Contents ct = XRecordFile::ReadContents(QFile::encodeName(url).toStdString(), readStop());
    if (ct.fragmented) {
        // The recorder's layout: judged by what its fragments hold, not by its header alone.
        if (ct.ok && ct.fragments == 0) {
            // A header without a fragment (a recording killed in its first second) holds nothing.
            qWarning() << "file" << url << "holds a recording's header and no fragment";
            c.verdict = Candidate::NotARecording;
            return c;
        }
        if (ct.damaged || (ct.ok && ct.statedUs > 0 && !ct.holdsStated())) {
            qWarning() << "file" << url << "is damaged:"
                       << (ct.damaged ? ct.error.c_str() : "its fragments do not hold the length its header states")
                       << "(states" << ct.statedUs << "us, fragments hold" << ct.heldUs << "us)";
            c.verdict = Candidate::Damaged;
            return c;
        }
        const long long us = ct.statedUs > 0 && ct.tailBytes == 0 ? ct.statedUs : ct.heldUs;
        c.duration = ct.ok ? int(std::min<long long>(us / 1000000, INT_MAX)) : -1;
        c.needsFinish = ct.ok && (ct.statedUs <= 0 || ct.tailBytes > 0);
    } else {
        c.duration = item.calFileDuration();
    }
    if (c.duration <= 0) {
        qWarning() << "file" << url << "does not open as a recording that plays:" << c.duration << "s";
        c.verdict = Candidate::NotARecording;
        return c;
    }
    item.getCommentInfo();
    c.resolution = item.resolution.isEmpty() ? QStringLiteral("0x0") : item.resolution;
    c.startTime = item.startTime > 0 ? item.startTime : RecordItem::creationTime(url);
    c.visualAngle = item.visualAngle;
    c.verdict = Candidate::Usable;
    return c;
}

// Growing when the file is not as it was before it was read, or not yet settled.
bool stillGrowing(const QString &url, const Stamp &before)
{
    const Stamp after = stampOf(url);
    if (after != before || !settled(after)) {
        qWarning() << "file" << url << "is still being written: size" << before.size << "->" << after.size
                   << ", last written" << QDateTime::fromMSecsSinceEpoch(after.modifiedMs).toString(Qt::ISODateWithMs);
        return true;
    }
    return false;
}

} // namespace

Candidate inspectCandidate(const QString &url)
{
    const Stamp before = stampOf(url);
    Candidate c = readCandidate(url, before);
    if (c.verdict != Candidate::Missing && stillGrowing(url, before))
        c.verdict = Candidate::Growing;
    return c;
}

Candidate prepareCandidate(const QString &url, const Candidate &seen)
{
    const Stamp now = stampOf(url);
    if (now.size < 0) {
        Candidate c;
        c.stamp = now;
        return c; // Missing
    }
    if (now != seen.stamp || stillGrowing(url, now)) {
        Candidate c = seen;
        c.stamp = now;
        c.verdict = Candidate::Growing;
        return c;
    }
    if (seen.needsFinish) {
        const XRecordFile::Finish f = XRecordNote::FinishFile(QFile::encodeName(url).toStdString());
        if (f.ok)
            qInfo() << "imported recording" << url << "finished:" << f.cutBytes << "bytes of an unfinished fragment cut off";
        else
            qWarning() << "imported recording" << url << "cannot be finished:" << f.error.c_str();
    }
    Candidate c = readCandidate(url, stampOf(url));
    if (c.verdict == Candidate::Usable && c.needsFinish) {
        // Finishing did not make it a recording that states its length.
        c.verdict = Candidate::Damaged;
    }
    return c;
}

} // namespace RecordCheck
