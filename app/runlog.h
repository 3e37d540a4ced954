#pragma once

#include <QString>
#include <QtGlobal>

// The run log: every diagnostic message of every thread is echoed to standard output and appended to
// "log/log<timePoint>.lgt" in the working directory, one line per message. The file is opened, appended
// and closed for each message, so each line is on disk at once and survives a crash.

// The message handler, installed for the whole process when "EnableLOG" is true. Usable from any thread.
void LogMsgOutput(QtMsgType type, const QMessageLogContext &context, const QString &msg);

// "log/log<timePoint>.lgt".
QString runLogFileName(const QString &timePoint);

// The line the run log gets for one message (without the line break that precedes it in the file).
QString composeLogLine(QtMsgType type, const QMessageLogContext &context, const QString &msg);

// Creates "log/" in the working directory when missing and says whether that worked.
// Returns true when the folder exists afterwards.
bool createLogFolder();

// Reads "EnableLOG" from "IvraMonitor.ini" (missing or not a usable value: false).
bool readEnableLog();

// Sets timePoint, writes the run log header and installs LogMsgOutput. An existing file of the same name
// (another start in the same second) is appended to, never truncated.
void startRunLog();
