#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ucontext.h>

// Fixed-capacity text buffer for composing inside a signal handler: no allocation; text beyond the
// capacity is dropped.
class ReportBuffer
{
public:
    ReportBuffer(char *data, size_t capacity);

    void append(const char *text);
    void append(const char *text, size_t length);
    // Upper-case hexadecimal, zero-padded to `digits`.
    void appendHex(uint64_t value, int digits);
    void appendDec(int64_t value);

    const char *data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    char *m_data;
    size_t m_capacity;
    size_t m_size = 0;
};

// Composes the crash report from what the kernel handed to the signal handler. Every member is
// async-signal-safe apart from the call-stack walk, which relies on backtrace() having been used once
// before (CrashHandler::install does that).
class CCrashStack
{
public:
    static constexpr int kMaxFrames = 64;
    static constexpr size_t kMaxPath = 1024;

    CCrashStack(int signalNumber, const siginfo_t *info, ucontext_t *context);

    // The whole report, without a line break after its last line.
    void GetExceptionInfo(ReportBuffer &out);
    // The report up to and including the "Call Stack:" heading (everything but the stack lines).
    void GetReportHead(ReportBuffer &out);
    // "<system>:  <release>, <version>, <machine>\n" from uname().
    static void GetVersionStr(ReportBuffer &out);
    // The stack lines (without the heading): the fault address first, then the return addresses of
    // the frames above it, at most kMaxFrames lines.
    void GetCallStack(ReportBuffer &out);
    // Full path of the mapped file holding the address, copied into `path`; its load address through
    // `Module_Addr`. Returns the path's length, 0 (and `Module_Addr` untouched) when no file holds it.
    static size_t GetModuleByRetAddr(const unsigned char *Ret_Addr, const unsigned char *&Module_Addr,
                                     char *path, size_t pathSize);

    // Copies up to `length` bytes of this process's memory at `address` without faulting; returns how
    // many could be read.
    static size_t readOwnMemory(uintptr_t address, void *out, size_t length);

private:
    void appendFrame(ReportBuffer &out, uintptr_t address);

    int m_signal;
    const siginfo_t *m_info;
    ucontext_t *m_pException;
};
