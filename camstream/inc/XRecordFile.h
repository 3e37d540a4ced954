#pragma once

#include <atomic>
#include <functional>
#include <string>

// The recording file's layout: a fragmented MP4. The header (ftyp, then a moov holding the
// streams' parameters and the "comment" tag but no samples) is written at the start; then every
// key-frame interval follows as one fragment (moof + mdat) once it is complete; a normal stop adds
// the random-access index (mfra). Every complete fragment is playable, so a recording that is
// never stopped (the program killed, a crash, a power cut, a full disk) keeps everything up to
// its last complete fragment.
//
// While recording, the header states no duration; FinishRecordingFile writes the movie and track
// durations in for players that read them there. libavformat ignores a fragmented file's header
// durations: it takes the length from the fragments (the longest stream's end), or from index
// boxes (sidx) where a writer put them before its fragments.
//
// A recording lasts as long as its pictures and sound (tracks whose handler is 'vide' or 'soun'):
// text, data and timecode tracks make none longer, and a file without pictures or sound holds no
// recording.
//
// A file whose writer was killed ends after its last flushed fragment, possibly followed by a
// partial fragment (a moof or mdat running past the end of the file); it has no mfra, and its
// header states no duration. A partial moof makes libavformat refuse the whole file until
// FinishRecordingFile has cut it off.
//
// Files of two more layouts can be imported, and are judged by what they hold too (ReadContents),
// never changed: a plain MP4 (a moov whose sample tables place every sample, no mvex) and a moov
// that holds the first samples, followed by their data and then by fragments (an mvex, and samples
// in the moov's tables).
namespace XRecordFile {

// The muxer options of this layout ("movflags" and, for a file without pictures, a fragment
// length), as "key=value:key=value" for av_dict_parse_string.
std::string MuxerOptions(bool hasVideo);

struct Finish
{
    bool ok = false;          // a playable recording: header and a fragment at least, durations written
    bool missing = false;     // there is no file at the path (none is made)
    bool damaged = false;     // boxes inconsistent before the end: left as it is, not a playable recording
    long long cutBytes = 0;   // bytes of an unfinished last fragment that were cut off
    long long durationUs = 0; // the pictures' and sound's length from the first sample, as now
                              // written in the header
    bool stopped = false;     // a stop was asked before it was done (error "stopped")
    std::string error;        // why it is not readable (ok false)
};

// What a recording's header (ftyp and moov, a few hundred bytes at the start of the file) states,
// read without touching the fragments; the cheap way to a finished recording's facts.
struct Header
{
    bool ok = false;          // a complete header was read
    bool fragmented = false;  // this layout: the samples are in fragments (the moov has an mvex and
                              // its sample tables hold none)
    long long durationUs = 0; // the length it states, rounded down (the movie header's, or the longest
                              // its picture and sound tracks state, if shorter); 0 when it states none
    bool hasComment = false;  // a "comment" tag is there
    std::string comment;      // its value (UTF-8, up to a first NUL, as libavformat gives it)
    std::string error;        // why there is no header (ok false)

    // A recording of this layout that FinishRecordingFile (or its normal stop) has finished: its
    // length stands in the header.
    bool finished() const { return ok && fragmented && durationUs > 0; }
};

// Reads the header of the file at `path` (a regular file only). Reads the first boxes, the moov
// (at most 16 MiB; a recording's is about 1.5 KB) and the box header behind it (and those of the
// index boxes, sidx, some writers put before a fragment), nothing else; a length is only taken
// when a complete fragment follows the header. A fragmented file whose header
// states a length has been finished by FinishRecordingFile, or stopped normally and finished
// then: its length is that one, without reading the fragments. One that states none was never
// finished: only its fragments tell its length.
Header ReadHeader(const std::string& path);

// Why the boxes of a file of this layout are not what a writer leaves, interrupted or not; empty
// when they are (ftyp, moov, then fragments whose decode times run on from one to the next, an
// mfra at a normal stop, and possibly an unfinished last box running to the end of the file or a
// moof without its data at the end). Walks the file's top-level boxes (their headers read ahead,
// see ReadContents): for files that were never finished.
std::string LayoutFault(const std::string& path, const std::atomic<bool>* stop = nullptr);

// What a file holds, read from its boxes' headers and its moov's sample tables. For this layout
// (the top-level box headers read ahead: a page where a fragment starts, its moof and the header
// of its data coming with it; reads grow up to 1 MiB while the boxes lie close together, so a long
// recording's walk reads about a page a fragment, and a file of many small boxes a read per MiB;
// box sizes of 32 or 64 bits at every level): what the header states, how
// long the complete fragments last, and what lies behind the last of them; each track's decode
// times must run on from one fragment to the next (a gap or an overlap that could hold a fragment,
// more than half the track's shortest one, as a fragment missing leaves, is damage; less is a
// writer's jitter). For the other layouts (see above):
// whether the samples the moov places lie in the file, and how long they last. Every field is read
// only where the box it lies in holds it, in arithmetic that cannot wrap; one that does not fit is
// damage. What it cannot see: changed bytes inside the pictures and sound.
struct Contents
{
    enum class Layout {
        None,       // no complete header (ftyp and moov) was read: not an MP4 this can judge
        Fragmented, // this recorder's: a moov without samples, then fragments
        Hybrid,     // a moov with mvex holding the first samples, their data, then fragments
        Plain,      // a moov whose sample tables place every sample, without mvex
    };
    Layout layout = Layout::None;
    bool ok = false;           // a header, and boxes behind it as a writer of its layout leaves them
    bool fragmented = false;   // of this recorder's layout (Fragmented; the rest is about it)
    bool damaged = false;      // of a known layout, and not what it holds: boxes inconsistent before the
                               // end, decode times that do not run on, samples placed past the end of
                               // the file, tables that cannot be read, or (but in this layout, which
                               // FinishRecordingFile completes) a cut last fragment
    bool empty = false;        // ok, and not one picture or sound sample in the file: a header alone
    std::string error;         // why not ok: no header, the damage, or "stopped"
    // Lengths are those of the pictures and sound:
    long long statedUs = 0;    // the header's length (as Header::durationUs); 0 when it states none
    long long startUs = 0;     // the decode time of the earliest sample (0 when the moov holds samples)
    long long heldUs = 0;      // from the earliest sample to the end of the last complete one
    long long fragmentUs = 0;  // the longest complete fragment's length (over those tracks)
    int fragments = 0;         // complete fragments
    long long tailBytes = 0;   // bytes behind the last complete fragment (an unfinished one, zeros)

    // This layout: the header states a length, and the fragments hold it, within one fragment.
    bool holdsStated() const;
};

// Reads what the file at `path` (a regular file only) holds. Walks every fragment: not for the GUI
// thread with long recordings (an 8 h recording: about half a second). `stop`, when given and set
// (by another thread), ends it at its next step, within a few small reads (the read-ahead of the
// fragments, each box of the walk, each box, track and track fragment inside the header and the
// fragments' indexes, each track of the sample tables): it is then not ok and not damaged, with
// the error "stopped", which tells nothing about the file. Its cost follows the file's bytes and
// boxes: tracks are looked up by their id, never compared with each other.
Contents ReadContents(const std::string& path, const std::atomic<bool>* stop = nullptr);

// Makes a recording file of this layout complete, after its writer stopped (normally or not): an
// unfinished last fragment (a box running past the end of the file, or a moof without its data
// at the very end) is cut off, so the file ends with a complete fragment; then the header's movie
// and track durations are set to what the walk found the fragments to hold, from the earliest
// sample on (a file whose decode times start later than 0 states the length it holds, not where
// it ends): the movie's the pictures' and sound's length, each track's where its own samples end
// (never more than the movie's), so that readers which look at the header alone see the length. A file whose fragments hold no
// picture or sound is left as it is. Only what an interrupted writer leaves is
// cut: a file whose boxes are inconsistent elsewhere (a damaged size, a fragment without its data
// in the middle) or whose decode times do not run on from fragment to fragment is left as it is
// and reported damaged. Safe to run again on a finished file (nothing is cut, the same values are
// written). Changes nothing in a file whose header is incomplete or which is not of this layout (a
// plain MP4, or a moov holding samples ahead of fragments). Only ever shortens the file or
// overwrites bytes in place, so it works on a full disk; never makes a file (a missing one is
// reported missing). Walks every fragment: not for the GUI thread with long recordings.
// `stop`, when given and set (by another thread), ends it at its next step: between box reads of
// the walk, before the cut, before the durations are written. It is then not ok,
// `stopped`, and nothing is done after the stop: never cut after it; a file already cut is left
// without its durations, as a program killed then leaves it, which a later finishing completes.
Finish FinishRecordingFile(const std::string& path, const std::atomic<bool>* stop = nullptr);

// For tests: `hook`, when set, is called on the walking thread at every box header a walk of a
// file's boxes reads (ReadContents, LayoutFault, FinishRecordingFile), with the number that walk
// has read so far, so that a test can act at a chosen step. Set and removed (an empty function)
// only while no walk runs.
void SetBoxReadHook(std::function<void(long long reads)> hook);

// For tests: `hook`, when set, is called on the walking thread at every step of the loops that
// take a file's header and its fragments' indexes apart (every box inside them, every track and
// its defaults, every track fragment and track run, the sample tables' tracks and runs of chunks),
// with the number of such steps that walk has taken, so that a test can stop a walk there. Set
// and removed (an empty function) only while no walk runs.
void SetStepHook(std::function<void(long long steps)> hook);

} // namespace XRecordFile
