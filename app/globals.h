#pragma once

#include <QMutex>
#include <QString>

class QTranslator;

// Process-wide values of the program, created before main() runs and alive until the process ends.

// Start time of this run as "yyyy-MM-dd-hh-mm-ss" (local time); set only when the run log is enabled.
// It names the run log file "log/log<timePoint>.lgt".
extern QString timePoint;

// The program's version text: run log header, sign-in window, settings page, log archive key.
extern QString revision;

// User-interface language: 0 Chinese (built-in texts), 1 English (translation loaded). Written only on
// the GUI thread.
extern int languageMode;

// The English translator, owned here (no parent); installed only in language mode 1.
extern QTranslator *translator;

// Serialises the run-log message handler across threads. Non-recursive.
extern QMutex mutex;
