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
    Stopped, // the program is ending (readStop): the reads were given up, nothing was judged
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
// way (-1 when the judgement ended before it was read). Its reads (libavformat's, the walk of the
// fragments) end at readStop(), and so does the judgement, between its steps: a judgement under
// way when the program ends reports Stopped, never Damaged.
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
// Whether a verdict tells nothing of the file: its read was given up, or the reads were stopped
// since (the program ends).
inline bool givenUp(Verdict verdict)
{
    return verdict == Verdict::Stopped || readsStopped();
}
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

// Whether a recording holds what it claims: of the recorder's layout, its boxes are what a writer
// leaves, its fragments hold the stated length (within one fragment) and nothing lies behind the
// last of them; a plain MP4 or a moov with samples ahead of fragments holds every sample it places
// (see XRecordFile::ReadContents). Files that are no MP4 it can judge pass: their facts are what
// libavformat reads. A walk given up on (readStop) passes too. Walks every fragment's box headers:
// not for the window's thread.
bool holdsItsLength(const QString &url);

// A file as seen at one moment: which file it is, its size and its last modification.
struct Stamp
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;       // -1: no regular file there
    qint64 modifiedNs = 0;  // since 1970, as the file system states it
    qint64 seenAtMs = 0;    // when it was looked at, on the program's steady clock (never compared
                            // with the file's times)
    // The same file, unchanged (when it was looked at does not count).
    bool operator==(const Stamp &o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs;
    }
    bool operator!=(const Stamp &o) const { return !(*this == o); }
};
Stamp stampOf(const QString &url);
// A file counts as settled when its size and time did not change while the program watched it:
// from the look at the choice to the look after the operator's yes, at least this long. (A copy
// that pauses for longer is still open for writing in its copier, which is refused as well.)
constexpr qint64 SettledMs = 5000;

// A file chosen for import, read without changing it. Reads through libavformat for files of other
// layouts (a crafted file can keep it busy for seconds) and walks fragments: not for the window's
// thread. Every read takes readStop().
struct Candidate
{
    enum Verdict {
        Usable,
        Missing,       // not there, or not a regular file
        Unreadable,    // there, but this program may not read it (`readError` says why)
        NotARecording, // does not open as a recording that plays a second or more
        Damaged,       // of the recorder's layout, and its fragments do not hold what its header states
        Growing,       // open for writing in some process, or changed while the program watched it
        Stopped,       // the program is ending (readStop): given up, nothing was judged
    } verdict = Missing;
    Stamp stamp;              // as seen before it was read
    bool needsFinish = false; // of the recorder's layout, with an unfinished tail or no length stated
    qint64 size = -1;
    int duration = -1;        // seconds
    QString resolution;       // from its comment; "0x0" when there is none
    qint64 startTime = 0;     // from its comment, else the file's creation time
    QList<QPair<QString, QString>> visualAngle;
    QString readError;        // why it cannot be read (Unreadable)
};

// Whether the look at a candidate tells nothing of it (see givenUp of a Verdict).
inline bool givenUp(const Candidate &file)
{
    return file.verdict == Candidate::Stopped || readsStopped();
}

// The look at the choice: refused as Growing when a process has the file open for writing or it
// changed while it was read.
Candidate inspectCandidate(const QString &url);

// The look after the operator's yes, still without changing the file: refused as Growing when a
// process has it open for writing, or it is not the file `seen` describes, unchanged; when the two
// looks are less than SettledMs apart, it is watched for the rest of that time first. Otherwise
// its facts as it is now (what is catalogued and put in its name comes from here on).
Candidate confirmCandidate(const QString &url, const Candidate &seen);

// A candidate confirmed as `confirmed` (confirmCandidate), made ready to be catalogued: refused as
// Growing when it changed since or a process has it open for writing; else, when it needs it,
// finished (its unfinished tail cut, its length written; see XRecordNote::FinishFile) and read
// again; a file with nothing to finish keeps the facts of `confirmed`, read after the yes. Not for
// the window's thread.
Candidate prepareCandidate(const QString &url, const Candidate &confirmed);

namespace detail {
// The looks at an import candidate.
enum class Look { Choice, Confirmed, Prepare };
// Tests only: runs on the reading thread as every look at an import candidate begins (null: none).
void setCandidateLookHook(std::function<void(Look)> hook);
// Tests only: reads may run again after stopReads().
void resumeReads();
} // namespace detail

} // namespace RecordCheck
