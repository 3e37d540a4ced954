/*
 * Turns SIGTERM, SIGINT and SIGHUP into the Qt signal quitRequested through a socket pair.
 * install() fills both ends, builds the one object whose notifier watches the read end, and only
 * then swaps in the handlers, saving the old ones in previous. The handler writes one byte per
 * signal, readSignals() drains them in the event loop, and the destructor restores the saved
 * handlers before closing both ends.
 */
#include "quitsignals.h"

#include <QDebug>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// [0] written by the handler, [1] read by the notifier; -1 while nothing is installed.
std::atomic<int> writeEnd{-1};
int readEnd = -1;
struct sigaction previous[kSignalCount];
QuitSignals *instance = nullptr;

void onSignal(int signalNumber)
{
    // errno is saved and restored so the interrupted code never sees a value changed by write().
    const int savedErrno = errno;
    // Loaded atomically because the handler may run while install() or the destructor changes it;
    // -1 means there is nowhere to write.
    const int fd = writeEnd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // Signal-safe; when the pair is full the program is already ending, so a lost byte is harmless.
        ssize_t written = ::write(fd, &byte, 1);
        (void)written;
    }
    errno = savedErrno;
}

} // namespace

QuitSignals *QuitSignals::install(QObject *parent)
{
    if (instance)
        return nullptr;
    int fds[2];
    // Non-blocking, so the handler's write never stalls on a full buffer and reads in
    // readSignals() stop with an error instead of waiting.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
        qWarning() << "quit signals not installed: socketpair failed, errno" << errno;
        return nullptr;
    }
    writeEnd = fds[0];
    readEnd = fds[1];
    // readEnd must be set before this, as the constructor builds the notifier on it; the handlers
    // go in only once the object exists.
    instance = new QuitSignals(parent);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i) {
        // A failure for one signal is logged and the loop goes on; the instance is returned either
        // way.
        if (::sigaction(kSignals[i], &action, &previous[i]) != 0)
            qWarning() << "handler for signal" << kSignals[i] << "not installed, errno" << errno;
    }
    return instance;
}

QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
{
    notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &QuitSignals::readSignals);
}

QuitSignals::~QuitSignals()
{
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &previous[i], nullptr);
    delete notifier;
    // writeEnd is cleared before closing, so a late handler finds -1 rather than a closed or
    // reused descriptor.
    const int fd = writeEnd.exchange(-1);
    ::close(fd);
    ::close(readEnd);
    readEnd = -1;
    instance = nullptr;
}

void QuitSignals::readSignals()
{
    unsigned char bytes[16];
    for (;;) {
        // Loops until the non-blocking socket is empty or closed; several signals may arrive in
        // one read of up to 16 bytes.
        const ssize_t n = ::read(readEnd, bytes, sizeof bytes);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            qWarning() << "signal" << int(bytes[i]) << "received: ending the program in order";
            emit quitRequested(int(bytes[i]));
        }
    }
}
