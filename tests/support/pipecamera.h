#pragma once
// A camera source that is a named pipe: a GStreamer pipeline reads raw BGR pictures from it, and
// the test decides how many it gets. Without a writer the open never returns; a writer that stops
// writing without closing is a camera that stalls without an error; deliver(0) is a camera whose
// open begins (readerOpened) and that never gives a picture.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class PipeCamera
{
public:
    static constexpr int W = 160;
    static constexpr int H = 120;

    // Makes the pipe at `path` (removed again by the destructor).
    explicit PipeCamera(const QString &path);
    // Ends the pipe (finish) and waits for the writer.
    ~PipeCamera();
    PipeCamera(const PipeCamera &) = delete;
    PipeCamera &operator=(const PipeCamera &) = delete;

    // The GStreamer pipeline that reads the pipe (a QUORVEX_CAMERA source text).
    QByteArray pipeline() const;
    // Writes `frames` pictures at 25 a second once a reader has opened the pipe, then keeps the
    // pipe open and silent until finish(). A reader that lets go of the pipe before the pictures
    // are out (GStreamer's file source opens it, closes it and opens it again while it chooses
    // how to read) gets the rest once it is back.
    void deliver(int frames);
    // True once a reader (the camera) has opened the pipe for deliver's writer.
    bool readerOpened() const { return opened; }
    // Ends the pipe: a reader still waiting for a writer or a picture sees its end, and a writer
    // still waiting for a reader stops waiting. When nothing was ever delivered, readers blocked
    // in their open get pictures until they let go of the pipe and have not come back for 5 s.
    void finish();
    // Writes the whole picture, resuming after interruptions and partial writes; false when the
    // readers have gone.
    static bool writeAll(int fd, const std::vector<char> &picture);

    std::atomic<int> written{0};

private:
    QByteArray fifo;
    std::thread writer;
    std::mutex lock;
    std::condition_variable changed; // done, or the writer's wait for a reader ended
    bool done = false;
    bool waitingForReader = false;
    std::atomic<bool> opened{false};
    std::atomic<bool> closing{false}; // the destructor: finish's writer stops at once

    // Opens the pipe for writing, waiting for a reader; -1 once finish() was called.
    int openForWriting();
};
