#pragma once

#include <QIcon>
#include <QString>

#include <atomic>

class QThread;

// The program's entry function: start-up in its fixed order, then the event loop.
// Returns the event loop's exit code; 0 at once when another instance runs; -1 when the maintenance
// tool's files are broken.
int qMain(int argc, char **argv);

// The key of the single-instance lock.
extern const char kSingleInstanceKey[];

// False when the working directory no longer exists (it was removed under the program): relative
// names cannot be resolved, so the configuration file is left alone (creating the log folder simply
// fails).
bool workingDirectoryUsable();

// The program draws nothing with OpenGL, but Qt's X11 platform would load its GL integration (and
// with it the GL stack, tens of megabytes) at start: switched off unless the user chose one in
// QT_XCB_GL_INTEGRATION. Called before the application object exists.
void avoidUnusedGlIntegration();

// Starts finishing the recording noted as being written when the program last ended (see
// XRecordNote.h) on a thread of its own; the caller waits for the thread and deletes it. Setting
// `*stop` (which outlives the thread) ends the finishing at its next step; the note then stays.
QThread *startFinishingInterruptedRecording(const std::atomic<bool> *stop = nullptr);

// The file reads that the pages run off the window's thread (an import's, an upload's checks) are
// stopped at their next step when the program ends (when this goes), and waited for briefly
// before the windows' objects and the single-instance lock go: a read that does not stop does
// not hold the end up.
class ReadsJoin
{
public:
    static constexpr int StopWaitMs = 800;

    ReadsJoin() = default;
    ~ReadsJoin();
    ReadsJoin(const ReadsJoin &) = delete;
    ReadsJoin &operator=(const ReadsJoin &) = delete;
};

// Lets the close guard of the top-level windows read the state of engine controller 0.
void installEngineStatusProvider();

// A standard message box without parent; returns when the operator closed it.
void showStartupMessage(const QString &text);

// Tells the operator about the crash report of an earlier run when "crash.log" is in the working
// directory.
void showCrashNotice();

// The window icon of a picture file, read at once and only when it is a regular file, without
// blocking (a FIFO or device of that name gives no icon instead of stalling the window's start).
QIcon iconFromFile(const QString &fileName);
