#pragma once

// Crash report for the whole process.
//
// install() catches SIGSEGV, SIGBUS, SIGILL and SIGFPE on an alternate stack. On a crash the handler
// composes a plain-text report (system, process, fault address and module, code, access, instruction
// bytes, registers, call stack), appends it to "crash.log" in the working directory, appends an "Error:"
// line with the same report to the run log when one is set, echoes it to standard output, and then lets
// the process end by the same signal. It uses only signal-safe calls and a preallocated buffer: no lock,
// no heap, no window. The operator is told about the report at the next start.
class CrashHandler
{
public:
    // Installs the handler (and an alternate signal stack for the calling thread). Call first thing in
    // main(). Returns false when the system refused any part of it.
    static bool install();

    // Absolute path of the run log that gets the "Error:" line; nullptr or "" for none. Call on the main
    // thread before other threads start; the path is copied.
    static void setRunLogFile(const char *path);

    // "crash.log": the report's file name, relative to the working directory.
    static const char *reportFileName();
};
