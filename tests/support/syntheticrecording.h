#pragma once
// Recordings in the recorder's layout (see XRecordFile.h), made without the engine and fast: one
// tiny 64x64 H.264 key frame per second, so one fragment per second; an 8 h recording (28,800
// fragments, about 25 MB) takes well under a second. For what depends on a recording's length (the
// walk of its fragments), not on its pictures. Needs libx264 in libavcodec.
//
//   QVERIFY(SyntheticRecording::write(path, 8 * 3600, SyntheticRecording::Killed));
//
// Link the `testrecording` library (tests/support/CMakeLists.txt).

#include <QByteArray>
#include <QString>

namespace SyntheticRecording {

enum Ending {
    Stopped, // stopped normally (the random-access index at the end), never finished: the header
             // states no length
    Killed   // as a writer killed in the middle of its last fragment leaves it: no index, that
             // fragment's data cut off in the middle (so `seconds` - 1 complete fragments)
};

// The comment tag written unless another is given (the record page's JSON).
extern const char kComment[];

// Writes a recording of `seconds` (1 or more) to `path`, replacing any file there. False, with why
// on stderr, when it cannot. `bytesPerSecond` above the picture's own size pads each picture with
// zeros to that size, for a file as large as a real recording of that length.
bool write(const QString &path, int seconds, Ending ending = Stopped, const QByteArray &comment = kComment,
           int bytesPerSecond = 0);

// Writes the file's dirty pages out and drops its pages from the cache, so that the next read of it
// comes from the disk (benchmarks' cold runs).
void dropFromCache(const QString &path);

} // namespace SyntheticRecording
