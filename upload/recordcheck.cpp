#include "recordcheck.h"

#include "XRecordFile.h"
#include "XRecordNote.h"
#include "openwriters.h"
#include "recorditem.h"
#include "regularfileqt.h"
#include "sql.h"

#include <QDateTime>
#include <QFile>

#include <QDebug>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <unistd.h>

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
    // A walk given up on (the program ends) tells nothing of the file; the caller asks readsStopped().
    if (c.error == "stopped")
        return true;
    // No MP4 whose boxes can be judged: its facts are what libavformat reads.
    if (c.layout == XRecordFile::Contents::Layout::None)
        return true;
    const char *why = nullptr;
    if (!c.ok)
        why = c.error.c_str();
    else if (c.empty)
        why = "it holds no sample";
    else if (c.fragmented && c.statedUs <= 0)
        why = "its header states no length";
    else if (c.fragmented && !c.holdsStated())
        why = "its fragments do not hold the length its header states";
    else if (c.fragmented && c.tailBytes > 0)
        why = "something lies behind its last complete fragment";
    if (!why)
        return true;
    qWarning() << "recording" << url << "is damaged:" << why << "(states" << c.statedUs << "us, holds" << c.heldUs
               << "us in" << c.fragments << "fragments," << c.tailBytes << "bytes behind them)";
    return false;
}

Verdict judge(const QString &url, const Known &known, Depth depth, int *seconds)
{
    if (seconds)
        *seconds = -1;
    // A read that the program's end gave up tells nothing of the file: checked after every read.
    if (readsStopped())
        return Verdict::Stopped;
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
    if (readsStopped())
        return Verdict::Stopped;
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
    if (depth == Depth::Contents) {
        const bool holds = holdsItsLength(item.url);
        if (readsStopped())
            return Verdict::Stopped;
        if (!holds)
            return Verdict::Damaged;
    }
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
    s.seenAtMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
    RegularFile::Stamp f; // a fresh look, never a cached one
    if (!RegularFile::stampOf(url, f))
        return s;
    s.device = f.device;
    s.inode = f.inode;
    s.size = f.size;
    s.modifiedNs = f.modifiedNs;
    return s;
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
    if (ct.error == "stopped") {
        c.verdict = Candidate::Stopped; // the program ends: nothing was judged
        return c;
    }
    if (ct.layout != XRecordFile::Contents::Layout::None) {
        // An MP4 whose boxes can be judged (the recorder's fragments, a plain file's sample tables,
        // a moov with samples ahead of fragments): by what they hold, not by its header alone.
        if (ct.ok && ct.empty) {
            // A header without a sample (a recording killed in its first second, an MP4 whose data
            // is gone) holds nothing.
            qWarning() << "file" << url << "holds an MP4 header and no sample";
            c.verdict = Candidate::NotARecording;
            return c;
        }
        if (ct.damaged || (ct.fragmented && ct.ok && ct.statedUs > 0 && !ct.holdsStated())) {
            qWarning() << "file" << url << "is damaged:"
                       << (ct.damaged ? ct.error.c_str() : "its fragments do not hold the length its header states")
                       << "(states" << ct.statedUs << "us, holds" << ct.heldUs << "us)";
            c.verdict = Candidate::Damaged;
            return c;
        }
        // The recorder's finished recording states its length; any other holds what it holds. A
        // plain MP4 plays what its header states, which its edit lists may make shorter than its
        // samples (a clip cut without re-encoding keeps the pictures before the cut), never more.
        // A file of another layout must also open as one that plays, as it is checked before upload.
        long long us = ct.heldUs;
        if (ct.fragmented && ct.statedUs > 0 && ct.tailBytes == 0)
            us = ct.statedUs;
        else if (ct.layout == XRecordFile::Contents::Layout::Plain && ct.statedUs > 0)
            us = std::min(ct.statedUs, ct.heldUs);
        c.duration = ct.ok && (ct.fragmented || item.calFileDuration() > 0)
            ? int(std::min<long long>(us / 1000000, INT_MAX))
            : -1;
        c.needsFinish = ct.fragmented && ct.ok && (ct.statedUs <= 0 || ct.tailBytes > 0);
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

std::function<void(detail::Look)> &candidateLookHook()
{
    static std::function<void(detail::Look)> hook;
    return hook;
}

void lookBegins(detail::Look look)
{
    if (candidateLookHook())
        candidateLookHook()(look);
}

// Whether the file can be read at all; when not, `c` says why (Missing or Unreadable).
bool readable(const QString &url, Candidate *c)
{
    const int fd = RegularFile::openForReading(QFile::encodeName(url).toStdString());
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    const int why = errno;
    if (why == ENOENT || why == ENOTDIR || why == EINVAL) {
        c->verdict = Candidate::Missing; // nothing there, or no regular file
        return false;
    }
    c->verdict = Candidate::Unreadable;
    c->readError = QString::fromLocal8Bit(std::strerror(why));
    qWarning() << "file" << url << "cannot be read:" << c->readError;
    return false;
}

// Whether some process has the file open for writing: a copy or a recording under way.
bool beingWritten(const QString &url)
{
    if (!OpenWriters::heldForWriting(QFile::encodeName(url).toStdString()))
        return false;
    qWarning() << "file" << url << "is still being written: a process has it open for writing";
    return true;
}

// Whether the file is no longer the one seen in `before`, unchanged; `now` gets the new look.
bool changedSince(const QString &url, const Stamp &before, Stamp *now)
{
    *now = stampOf(url);
    if (*now == before)
        return false;
    qWarning() << "file" << url << "is still being written: size" << before.size << "->" << now->size
               << ", modified" << before.modifiedNs << "->" << now->modifiedNs << "ns, inode" << before.inode << "->"
               << now->inode;
    return true;
}

Candidate refused(Candidate::Verdict verdict, const Stamp &stamp)
{
    Candidate c;
    c.verdict = verdict;
    c.stamp = stamp;
    return c;
}

// Waits `ms`, unless the program ends first (false then).
bool watch(qint64 ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (readsStopped())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !readsStopped();
}

} // namespace

Candidate inspectCandidate(const QString &url)
{
    lookBegins(detail::Look::Choice);
    const Stamp before = stampOf(url);
    Candidate c = refused(Candidate::Missing, before);
    if (!readable(url, &c))
        return c;
    if (beingWritten(url))
        return refused(Candidate::Growing, before);
    c = readCandidate(url, before);
    if (readsStopped())
        return refused(Candidate::Stopped, before);
    Stamp after;
    if (c.verdict != Candidate::Missing && (changedSince(url, before, &after) || beingWritten(url)))
        c.verdict = Candidate::Growing;
    return c;
}

Candidate confirmCandidate(const QString &url, const Candidate &seen)
{
    lookBegins(detail::Look::Confirmed);
    Stamp now = stampOf(url);
    Candidate c = refused(Candidate::Missing, now);
    if (!readable(url, &c))
        return c;
    // Growing comes back with the newest look: a later try compares with that one.
    if (now != seen.stamp) {
        qWarning() << "file" << url << "changed since it was chosen";
        return refused(Candidate::Growing, now);
    }
    if (beingWritten(url))
        return refused(Candidate::Growing, now);
    const qint64 watched = now.seenAtMs - seen.stamp.seenAtMs;
    if (watched < SettledMs) {
        // Seen unchanged for too short a time to tell a finished file from a paused copy.
        if (!watch(SettledMs - watched))
            return refused(Candidate::Stopped, now);
        Stamp later;
        if (changedSince(url, now, &later) || beingWritten(url))
            return refused(Candidate::Growing, later);
        now = later;
    }
    c = readCandidate(url, now);
    if (readsStopped())
        return refused(Candidate::Stopped, now);
    Stamp after;
    if (c.verdict != Candidate::Missing && changedSince(url, now, &after))
        return refused(Candidate::Growing, after);
    return c;
}

Candidate prepareCandidate(const QString &url, const Candidate &confirmed)
{
    lookBegins(detail::Look::Prepare);
    Stamp now;
    if (changedSince(url, confirmed.stamp, &now))
        return refused(now.size < 0 ? Candidate::Missing : Candidate::Growing, now);
    Candidate c = refused(Candidate::Missing, now);
    if (!readable(url, &c))
        return c;
    // Never cut under a writer: looked at right before the file is changed.
    if (beingWritten(url))
        return refused(Candidate::Growing, now);
    if (!confirmed.needsFinish) {
        // Nothing to finish, and the file is still the one read after the yes: that read holds.
        if (readsStopped())
            return refused(Candidate::Stopped, now);
        Candidate same = confirmed;
        same.stamp = now;
        return same;
    }
    const XRecordFile::Finish f = XRecordNote::FinishFile(QFile::encodeName(url).toStdString(), readStop());
    if (f.stopped || readsStopped())
        return refused(Candidate::Stopped, now);
    if (f.ok)
        qInfo() << "imported recording" << url << "finished:" << f.cutBytes << "bytes of an unfinished fragment cut off";
    else
        qWarning() << "imported recording" << url << "cannot be finished:" << f.error.c_str();
    c = readCandidate(url, stampOf(url));
    if (readsStopped())
        return refused(Candidate::Stopped, c.stamp);
    if (c.verdict == Candidate::Usable && c.needsFinish) {
        // Finishing did not make it a recording that states its length.
        c.verdict = Candidate::Damaged;
    }
    return c;
}

namespace detail {

void setCandidateLookHook(std::function<void(Look)> hook)
{
    candidateLookHook() = std::move(hook);
}

void resumeReads()
{
    g_readStop = false;
}

} // namespace detail

} // namespace RecordCheck
