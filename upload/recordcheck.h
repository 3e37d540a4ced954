#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>

// Whether a catalogued recording's file is still the recording its catalogue row describes, before
// it is listed as uploadable and again before it is sent or reported to the server.
namespace RecordCheck {

enum class Verdict {
    Usable,  // opens as a recording that plays (duration above 0) and matches what is known of it
    Missing, // no file at the path
    Damaged, // anything else: unreadable, no playing time, or no longer the bytes catalogued
};

// What the catalogue knows of a recording; a null value is not known.
struct Known
{
    QVariant sizeKB;   // bytes / 1024, truncated
    QVariant duration; // seconds
    QString md5;       // MD5 of the first 2 MiB (empty: not known)
};

// How far a file is read.
enum class Depth {
    Header,   // its header and at most its first 2 MiB: cheap enough for listing rows
    Contents, // and, for a recording of the recorder's layout, every fragment's box headers: its
              // fragments must hold the length its header states. Not for the window's thread.
};

// Judges the file at `url` against `known`. `seconds`, when given, gets the playing time read on the
// way (-1 when the judgement ended before it was read).
Verdict judge(const QString &url, const Known &known, Depth depth = Depth::Header, int *seconds = nullptr);

// What the catalogue knows of row `id`, and its file's path; false when the row cannot be read
// (a missing row is not a damaged file, and the callers report catalogue errors). Read on the
// window's thread, where the catalogue is; the file is then judged on a thread of its own
// (libavformat can take seconds over a crafted outside MP4).
bool knownOfRow(int id, Known *known, QString *url);

// The stop of every file read that the pages run off the window's thread. Set once, when the
// program ends (stopReads): each read then ends at its next step and reports that it was stopped,
// which is neither a verdict nor damage.
const std::atomic<bool> *readStop();
bool readsStopped();
// Asks every read under way to stop at its next step and waits up to `waitMs` for their threads to
// return. True when none runs any more. Later reads end at once.
bool stopReads(int waitMs);

namespace detail {
void readStarted();
void readEnded();
} // namespace detail

// Runs `work` on a thread of its own and hands its result to `done` on `context`'s thread, unless
// `context` is gone by then. The window's thread never waits for it: a read that takes long holds
// up nothing but itself, and the thread goes once its work has returned. Every such read counts
// as under way until then, so that the program's end can stop it (readStop) and wait for it.
template <typename T>
void afterOffThread(QObject *context, std::function<T()> work, std::function<void(const T &)> done)
{
    auto result = std::make_shared<T>();
    detail::readStarted();
    QThread *thread = QThread::create([result, work] {
        *result = work();
        detail::readEnded();
    });
    QObject::connect(thread, &QThread::finished, context, [result, done] { done(*result); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

// Whether a recording of the recorder's layout holds what its header states: its boxes are what a
// writer leaves, its fragments hold the stated length (within one fragment) and nothing lies
// behind the last of them. Files of other layouts pass: their facts are what libavformat reads.
// Walks every fragment's box headers: not for the window's thread.
bool holdsItsLength(const QString &url);

// Size and modification time of a file, as seen at one moment.
struct Stamp
{
    qint64 size = -1;
    qint64 modifiedMs = 0; // since 1970
    bool operator==(const Stamp &o) const { return size == o.size && modifiedMs == o.modifiedMs; }
    bool operator!=(const Stamp &o) const { return !(*this == o); }
};
Stamp stampOf(const QString &url);
// A file written to in the last few seconds (or in the future) may still be growing: a copy under
// way. Its last write must be at least this long ago.
constexpr qint64 SettledMs = 5000;
bool settled(const Stamp &stamp);

// A file chosen for import, read without changing it. Reads through libavformat for files of other
// layouts (a crafted file can keep it busy for seconds) and walks fragments: not for the window's
// thread.
struct Candidate
{
    enum Verdict {
        Usable,
        Missing,       // not there, or not a readable regular file
        NotARecording, // does not open as a recording that plays a second or more
        Damaged,       // of the recorder's layout, and its fragments do not hold what its header states
        Growing,       // written to while it was read, or in the last few seconds
    } verdict = Missing;
    Stamp stamp;              // as seen before it was read
    bool needsFinish = false; // of the recorder's layout, with an unfinished tail or no length stated
    qint64 size = -1;
    int duration = -1;        // seconds
    QString resolution;       // from its comment; "0x0" when there is none
    qint64 startTime = 0;     // from its comment, else the file's creation time
    QList<QPair<QString, QString>> visualAngle;
};
Candidate inspectCandidate(const QString &url);

// A candidate the operator confirmed, made ready to be catalogued: refused as Growing when the file
// changed since `seen` was read or is not settled; else, when it needs it, finished (its unfinished
// tail cut, its length written; see XRecordNote::FinishFile), and read again. Not for the window's
// thread.
Candidate prepareCandidate(const QString &url, const Candidate &seen);

} // namespace RecordCheck
