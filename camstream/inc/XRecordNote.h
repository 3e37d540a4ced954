#pragma once

#include "XRecordFile.h"

#include <string>

// Which recording file is being written, kept on disk so that the next start can finish a
// recording whose program died (kill, crash, power cut) whatever the mode it was made in: the file
// "recording.unfinished" in the working directory (beside "IvraMonitor.ini" and the catalogue)
// holds the recording's absolute path. The recording muxer notes its file when it opens it and
// clears the note once the file is finished at a normal stop.
//
// Every finishing of a recording file outside the muxer goes through FinishFile: finishings are
// done one at a time, and the file this process is writing is never touched.
namespace XRecordNote {

// Name of the note in the working directory.
extern const char kNoteFileName[];

// Notes `path` as the recording being written (replacing any earlier note).
void Begin(const std::string& path);
// The recording at `path` is finished: the note goes, unless it names another file by now.
void End(const std::string& path);
// Whether this process is still writing the recording at `path` (opened and not yet finished).
bool BeingWritten(const std::string& path);

// FinishRecordingFile for a file written before (an interrupted recording, an import), one at a
// time. A file this process is writing, a missing path or anything but a regular file (a link, a
// folder, a FIFO) is left alone and reported not ok. `stop`: see FinishRecordingFile.
XRecordFile::Finish FinishFile(const std::string& path, const std::atomic<bool>* stop = nullptr);

// At start: the recording the note names, finished, and the note cleared. The note is outside
// input: only a regular file of a recording's name is finished, never created. Returns the path
// that was finished (empty when there was none or it was refused). A finishing ended by `stop`
// (the program quits) leaves the note, so the next start finishes the file.
std::string FinishNoted(const std::atomic<bool>* stop = nullptr);

} // namespace XRecordNote
