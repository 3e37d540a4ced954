/*
 * Composes the text of a crash report from the signal and the interrupted x86-64 context, using no
 * heap, locks or stdio. ReportBuffer writes into storage the caller supplies and drops whatever
 * does not fit. CCrashStack fills it in two steps: GetReportHead() gives the system, executable,
 * fault address with its module, signal, access, instruction bytes and registers, then
 * GetCallStack() adds the frames. Module names come from scanning /proc/self/maps with MapsReader,
 * and memory that may be unmapped is read through readOwnMemory(), so a bad address gives a short
 * count rather than a second fault. Several helpers use static buffers, so only one thread may
 * compose a report at a time.
 */
#include "crashstack.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Counts characters by hand instead of calling a library function; the text must be
// NUL-terminated.
size_t textLength(const char *text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

const char *signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// Reads hex digits from p and leaves p on the first non-digit, giving false when there was none.
// Example: "7f3a-" gives 0x7f3a with p on "-". Values longer than 16 digits wrap modulo 2^64.
bool parseHex(const char *&p, uint64_t &value)
{
    const char *start = p;
    value = 0;
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9')
            value = value * 16 + uint64_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + uint64_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value = value * 16 + uint64_t(c - 'A' + 10);
        else
            break;
    }
    return p != start;
}

// Moves past one space-delimited field and the spaces after it, stopping at the terminator.
void skipField(const char *&p)
{
    while (*p && *p != ' ')
        ++p;
    while (*p == ' ')
        ++p;
}

// Reads /proc/self/maps line by line with read() into static storage (only one thread composes a report).
class MapsReader
{
public:
    MapsReader() : m_fd(::open("/proc/self/maps", O_RDONLY | O_CLOEXEC)) {}
    ~MapsReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }

    // The next line without its line end; an over-long line is cut. Returns nullptr at the end.
    const char *nextLine()
    {
        // A last line without a newline is still returned. Once a read returns 0 or an error with
        // nothing collected, the result is nullptr.
        size_t length = 0;
        bool any = false;
        for (;;) {
            if (m_pos == m_len) {
                ssize_t n;
                do {
                    n = ::read(m_fd, s_chunk, sizeof s_chunk);
                } while (n < 0 && errno == EINTR);
                if (n <= 0)
                    break;
                m_len = size_t(n);
                m_pos = 0;
            }
            any = true;
            const char c = s_chunk[m_pos++];
            if (c == '\n')
                break;
            // One byte is kept back for the terminator; the characters beyond it are read and
            // dropped, so the next call starts at the next line.
            if (length + 1 < sizeof s_line)
                s_line[length++] = c;
        }
        if (!any)
            return nullptr;
        s_line[length] = '\0';
        return s_line;
    }

private:
    int m_fd;
    size_t m_len = 0;
    size_t m_pos = 0;
    static char s_chunk[4096];
    static char s_line[CCrashStack::kMaxPath + 256];
};

char MapsReader::s_chunk[4096];
char MapsReader::s_line[CCrashStack::kMaxPath + 256];

} // namespace

ReportBuffer::ReportBuffer(char *data, size_t capacity) : m_data(data), m_capacity(capacity) {}

void ReportBuffer::append(const char *text)
{
    append(text, textLength(text));
}

void ReportBuffer::append(const char *text, size_t length)
{
    // Stops silently at capacity; no terminator is written, so readers use size().
    for (size_t i = 0; i < length && m_size < m_capacity; ++i)
        m_data[m_size++] = text[i];
}

void ReportBuffer::appendHex(uint64_t value, int digits)
{
    static const char hex[] = "0123456789ABCDEF";
    char text[16];
    // Writes exactly digits characters, most significant first, so higher digits are cut. Example:
    // 0x1234 with 2 digits gives "34".
    if (digits > 16)
        digits = 16;
    for (int i = digits - 1; i >= 0; --i) {
        text[i] = hex[value & 0xF];
        value >>= 4;
    }
    append(text, size_t(digits));
}

void ReportBuffer::appendDec(int64_t value)
{
    char text[24];
    int i = sizeof text;
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also handles INT64_MIN, whose magnitude has no int64 form;
    // 24 bytes hold the 20 digits plus a sign.
    uint64_t magnitude = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    do {
        text[--i] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (negative)
        text[--i] = '-';
    append(text + i, sizeof text - size_t(i));
}

CCrashStack::CCrashStack(int signalNumber, const siginfo_t *info, ucontext_t *context)
    : m_signal(signalNumber), m_info(info), m_pException(context)
{
}

size_t CCrashStack::readOwnMemory(uintptr_t address, void *out, size_t length)
{
    iovec local{out, length};
    iovec remote{reinterpret_cast<void *>(address), length};
    // Reading through the kernel returns an error for an unmapped address instead of raising a
    // signal inside the handler.
    const ssize_t n = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    if (n > 0)
        return size_t(n);
    // process_vm_readv may be filtered (containers); /proc/self/mem gives the same without faulting.
    const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const ssize_t m = ::pread(fd, out, length, off_t(address));
    ::close(fd);
    // Returns the number of bytes copied, 0 when nothing could be read; a partial count means the
    // range ran into unreadable memory.
    return m > 0 ? size_t(m) : 0;
}

void CCrashStack::GetVersionStr(ReportBuffer &out)
{
    utsname name;
    if (::uname(&name) != 0) {
        out.append("Linux:  unknown\n");
        return;
    }
    out.append(name.sysname);
    out.append(":  ");
    out.append(name.release);
    out.append(", ");
    out.append(name.version);
    out.append(", ");
    out.append(name.machine);
    out.append("\n");
}

size_t CCrashStack::GetModuleByRetAddr(const unsigned char *Ret_Addr, const unsigned char *&Module_Addr,
                                       char *path, size_t pathSize)
{
    const uint64_t address = reinterpret_cast<uintptr_t>(Ret_Addr);
    MapsReader maps;
    if (!maps.isOpen() || pathSize == 0)
        return 0;
    // Each line: "start-end perms offset dev inode   path".
    while (const char *line = maps.nextLine()) {
        const char *p = line;
        uint64_t start = 0;
        uint64_t end = 0;
        uint64_t offset = 0;
        if (!parseHex(p, start) || *p++ != '-' || !parseHex(p, end))
            continue;
        // One unsigned comparison rejects both sides. An address below start wraps to a huge
        // difference, and an address at or past end is at least end - start.
        if (address - start >= end - start)
            continue;
        while (*p == ' ')
            ++p;
        skipField(p); // perms
        // A line that matched the address but cannot be parsed ends the search with no module.
        if (!parseHex(p, offset))
            return 0;
        while (*p == ' ')
            ++p;
        skipField(p); // device
        skipField(p); // inode
        if (*p != '/')
            return 0; // anonymous memory, stack, heap, vdso: no module
        size_t length = 0;
        // The path is cut to pathSize - 1 characters so the terminator always fits.
        while (p[length] && length + 1 < pathSize) {
            path[length] = p[length];
            ++length;
        }
        path[length] = '\0';
        // start - offset is where byte 0 of the file would sit. Example: start 0x7f0000401000 with
        // offset 0x1000 gives 0x7f0000400000.
        Module_Addr = reinterpret_cast<const unsigned char *>(uintptr_t(start - offset));
        return length;
    }
    return 0;
}

void CCrashStack::appendFrame(ReportBuffer &out, uintptr_t address)
{
    // Static, so the handler's stack stays small; this is one reason a report may be composed by
    // one thread at a time.
    static char path[kMaxPath];
    const unsigned char *base = nullptr;
    out.append("\n");
    out.appendHex(address, 16);
    out.append("  ");
    // A frame outside any file-backed mapping shows only its address.
    if (GetModuleByRetAddr(reinterpret_cast<const unsigned char *>(address), base, path, sizeof path))
        out.append(path);
}

void CCrashStack::GetCallStack(ReportBuffer &out)
{
    greg_t *regs = m_pException->uc_mcontext.gregs;
    const uintptr_t faultAddress = uintptr_t(regs[REG_RIP]);
    appendFrame(out, faultAddress);
    int printed = 1;

    // The unwinder reads the interrupted frame's code; at an unmapped address (a call through a bad
    // pointer) it would fault inside this handler. Unwind from the caller instead: its return address
    // is on top of the stack. The context is put back before the handler ends.
    uintptr_t resumeAt = faultAddress;
    const greg_t savedRip = regs[REG_RIP];
    const greg_t savedRsp = regs[REG_RSP];
    unsigned char probe;
    // Probed here because the existing comment's case, a jump to an unmapped address, is detected
    // by the fault address itself being unreadable.
    if (readOwnMemory(faultAddress, &probe, 1) != 1) {
        uintptr_t returnAddress = 0;
        // When neither the stack top nor the code at the return address can be read, only the
        // fault frame is reported. The context is left unchanged in that case.
        if (readOwnMemory(uintptr_t(regs[REG_RSP]), &returnAddress, sizeof returnAddress) != sizeof returnAddress
            || readOwnMemory(returnAddress, &probe, 1) != 1)
            return;
        regs[REG_RIP] = greg_t(returnAddress);
        regs[REG_RSP] += greg_t(sizeof returnAddress);
        resumeAt = returnAddress;
        appendFrame(out, returnAddress);
        ++printed;
    }

    static void *frames[kMaxFrames + 16];
    // The extra 16 slots hold the handler's and the trampoline's own frames, which are skipped
    // below.
    const int count = ::backtrace(frames, kMaxFrames + 16);
    regs[REG_RIP] = savedRip;
    regs[REG_RSP] = savedRsp;

    // The first frames are this handler and the kernel's signal trampoline; the interrupted frame
    // follows with its exact address.
    int first = 0;
    // If resumeAt is never found, first stays 0 and the handler's own frames are printed as well.
    for (int i = 0; i < count; ++i) {
        if (reinterpret_cast<uintptr_t>(frames[i]) == resumeAt) {
            first = i + 1;
            break;
        }
    }
    // printed already counts the one or two frames written above, so the report holds at most
    // kMaxFrames frames in all.
    for (int i = first; i < count && printed < kMaxFrames; ++i, ++printed)
        appendFrame(out, reinterpret_cast<uintptr_t>(frames[i]));
}

void CCrashStack::GetExceptionInfo(ReportBuffer &out)
{
    // Without a context there are no registers, so only the system and process lines and the "Call
    // Stack:" heading are written.
    GetReportHead(out);
    if (m_pException)
        GetCallStack(out);
}

void CCrashStack::GetReportHead(ReportBuffer &out)
{
    static char path[kMaxPath];

    GetVersionStr(out);

    out.append("Process:  ");
    // readlink writes no terminator, so the returned length is used. The sizeof - 1 limit leaves
    // the buffer's last byte unused.
    const ssize_t exeLength = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (exeLength > 0)
        out.append(path, size_t(exeLength));
    out.append("\n");

    if (m_pException) {
        const greg_t *regs = m_pException->uc_mcontext.gregs;
        const uintptr_t faultAddress = uintptr_t(regs[REG_RIP]);

        out.append("Exception Addr:  ");
        out.appendHex(faultAddress, 16);
        out.append("  ");
        const unsigned char *base = nullptr;
        if (GetModuleByRetAddr(reinterpret_cast<const unsigned char *>(faultAddress), base, path, sizeof path)) {
            out.append(" Module: ");
            out.append(path);
        }

        out.append("\nException Code:  ");
        // The signal number is written as eight hex digits; for example, signal 11 is shown as
        // "0000000B".
        out.appendHex(uint32_t(m_signal), 8);
        out.append("  (");
        out.append(signalName(m_signal));
        out.append(", si_code ");
        out.appendDec(m_info ? m_info->si_code : 0);
        out.append(")\n");

        // A fault the kernel raised for a memory access; bit 1 of the page-fault error code marks a write.
        if (m_signal == SIGSEGV && m_info && m_info->si_code > 0) {
            out.append((regs[REG_ERR] & 2) ? "Write" : "Read");
            out.append(" Address:  ");
            out.appendHex(reinterpret_cast<uintptr_t>(m_info->si_addr), 16);
            out.append("\n");
        }

        out.append("Instruction: ");
        unsigned char bytes[16];
        const size_t readable = readOwnMemory(faultAddress, bytes, sizeof bytes);
        for (size_t i = 0; i < sizeof bytes; ++i) {
            out.append(" ");
            if (i < readable)
                out.appendHex(bytes[i], 2);
            else
                out.append("??");
        }

        struct Named { const char *label; int reg; };
        // Four rows of four registers each; the first label of each row begins with a newline. RIP
        // and EFlags follow on a line of their own.
        static const Named lines[][4] = {
            {{"\nRAX: ", REG_RAX}, {"  RBX: ", REG_RBX}, {"  RCX: ", REG_RCX}, {"  RDX: ", REG_RDX}},
            {{"\nRSI: ", REG_RSI}, {"  RDI: ", REG_RDI}, {"  RSP: ", REG_RSP}, {"  RBP: ", REG_RBP}},
            {{"\nR8:  ", REG_R8}, {"  R9:  ", REG_R9}, {"  R10: ", REG_R10}, {"  R11: ", REG_R11}},
            {{"\nR12: ", REG_R12}, {"  R13: ", REG_R13}, {"  R14: ", REG_R14}, {"  R15: ", REG_R15}},
        };
        out.append("\nRegisters: ");
        for (const auto &line : lines) {
            for (const Named &named : line) {
                out.append(named.label);
                out.appendHex(uint64_t(regs[named.reg]), 16);
            }
        }
        out.append("\nRIP: ");
        out.appendHex(uint64_t(regs[REG_RIP]), 16);
        out.append("  EFlags: ");
        out.appendHex(uint64_t(regs[REG_EFL]), 16);
    }

    out.append("\nCall Stack:");
}
