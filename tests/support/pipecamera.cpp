#include "pipecamera.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

PipeCamera::PipeCamera(const QString &path)
    : fifo(QFile::encodeName(path))
{
    ::signal(SIGPIPE, SIG_IGN); // a writer whose readers left gets an error, not the signal
    ::mkfifo(fifo.constData(), 0600);
}

PipeCamera::~PipeCamera()
{
    closing = true;
    finish();
    if (writer.joinable())
        writer.join();
    // A reader that let go of the pipe and opens it again now (GStreamer's file source does, and
    // late on a loaded machine) would wait in its open for ever, no writer coming: it would hang a
    // camera call of a later test. An end of our own, held while the name goes, lets every such
    // open return, and closing it gives the reader the pipe's end; an open after that finds no pipe.
    const int end = ::open(fifo.constData(), O_RDWR | O_NONBLOCK);
    ::unlink(fifo.constData());
    if (end >= 0)
        ::close(end);
}

QByteArray PipeCamera::pipeline() const
{
    return "filesrc location=" + fifo + " ! rawvideoparse width=" + QByteArray::number(W) + " height="
        + QByteArray::number(H) + " format=bgr framerate=25/1 ! videoconvert ! appsink";
}

int PipeCamera::openForWriting()
{
    {
        std::lock_guard<std::mutex> g(lock);
        if (done)
            return -1;
        waitingForReader = true;
    }
    // A signal to the test process (a child ending) interrupts the wait for the reader: the
    // pictures are still owed.
    int fd;
    do
        fd = ::open(fifo.constData(), O_WRONLY);
    while (fd < 0 && errno == EINTR);
    std::lock_guard<std::mutex> g(lock);
    waitingForReader = false;
    changed.notify_all();
    if (fd < 0) {
        std::fprintf(stderr, "camera pipe %s not opened: %s\n", fifo.constData(), std::strerror(errno));
        return -1;
    }
    if (done) {
        ::close(fd);
        return -1;
    }
    opened = true;
    return fd;
}

void PipeCamera::deliver(int frames)
{
    writer = std::thread([this, frames] {
        int fd = openForWriting();
        if (fd < 0)
            return;
        std::vector<char> picture(W * H * 3);
        for (int i = 0; i < frames;) {
            std::fill(picture.begin(), picture.end(), char(i * 7));
            if (!writeAll(fd, picture)) {
                // The reader let go: the picture goes to the next one.
                ::close(fd);
                fd = openForWriting();
                if (fd < 0)
                    return;
                continue;
            }
            written = ++i;
            std::unique_lock<std::mutex> g(lock);
            if (changed.wait_for(g, std::chrono::milliseconds(40), [this] { return done; }))
                break;
        }
        std::unique_lock<std::mutex> g(lock);
        changed.wait(g, [this] { return done; });
        ::close(fd);
    });
}

bool PipeCamera::writeAll(int fd, const std::vector<char> &picture)
{
    size_t sent = 0;
    while (sent < picture.size()) {
        const ssize_t n = ::write(fd, picture.data() + sent, picture.size() - sent);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

void PipeCamera::finish()
{
    bool waiting;
    {
        std::lock_guard<std::mutex> g(lock);
        done = true;
        changed.notify_all();
        waiting = waitingForReader;
    }
    if (writer.joinable()) {
        if (waiting) {
            // deliver's writer waits for a reader: a reader of our own ends its wait (the writer
            // then writes nothing more and closes the pipe).
            const int fd = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0) {
                std::unique_lock<std::mutex> g(lock);
                changed.wait_for(g, std::chrono::seconds(5), [this] { return !waitingForReader; });
                g.unlock();
                ::close(fd);
            }
        }
        return;
    }
    // Nobody ever wrote to it: readers blocked in their open get pictures until they have opened
    // and let go of the pipe. GStreamer's file source opens it, lets go and opens it again: a
    // reader that comes back within a while is served too.
    writer = std::thread([this] {
        using Clock = std::chrono::steady_clock;
        constexpr auto kComeBack = std::chrono::seconds(5);
        const std::vector<char> picture(W * H * 3, 0);
        auto lastReader = Clock::now();
        bool served = false;
        // The first open always: readers blocked in theirs return, even when the end has come.
        for (bool first = true; first || (!closing && Clock::now() - lastReader < kComeBack); first = false) {
            const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) {
                if (!served)
                    return; // no reader
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            served = true;
            // Written without blocking, so that a reader that holds the pipe without reading never
            // holds up the end; a full pipe is waited out.
            size_t sent = 0;
            while (!closing) {
                const ssize_t n = ::write(fd, picture.data() + sent, picture.size() - sent);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                if (n <= 0)
                    break; // every reader is gone
                sent += size_t(n);
                if (sent == picture.size()) {
                    sent = 0;
                    std::this_thread::sleep_for(std::chrono::milliseconds(40));
                }
            }
            ::close(fd);
            lastReader = Clock::now();
        }
    });
}
