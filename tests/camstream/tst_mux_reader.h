#pragma once
// Reads a recording or a pulled live stream back with libavformat/libavcodec and collects the
// facts the engine tests check: streams, comment tag, packet times, decoded frames and audio level.

#include <QImage>
#include <QString>

#include <vector>

struct MediaFacts
{
    bool opened = false;
    QString error;
    QString comment;           // container metadata "comment"
    bool hasComment = false;
    double durationSec = 0;    // container duration
    int videoCodec = 0;        // AVCodecID, 0 when there is no video stream
    int audioCodec = 0;
    int width = 0, height = 0;
    double avgFps = 0;
    int sampleRate = 0, channels = 0;
    int videoStreams = 0, audioStreams = 0;
    int videoPackets = 0, audioPackets = 0, keyFrames = 0;
    std::vector<double> videoPts;  // seconds, in packet order
    double videoEndSec = 0, audioEndSec = 0;   // pts + duration of the last packet
    // Start time + duration of each stream as the container states them (what ffprobe shows).
    double videoStreamEndSec = 0, audioStreamEndSec = 0;
    int decodedVideoFrames = 0;
    double audioRms = 0;       // of the decoded samples, 16-bit scale
    QImage frame;              // the decoded video frame number ReadOptions::frameIndex (RGB888)
    // Largest distance between consecutive video times (seconds).
    double maxVideoGap() const;
};

struct ReadOptions
{
    bool decode = true;
    int frameIndex = 0;        // which decoded frame to keep in MediaFacts::frame
    int maxVideoPackets = -1;  // stop after this many video packets (a live stream never ends)
    int rwTimeoutUs = 5000000; // network reads
};

MediaFacts readMedia(const QString &url, const ReadOptions &opt = ReadOptions());

// Seeks to `at` seconds (to the key frame at or before it) and reads the next video packet.
struct SeekResult
{
    bool ok = false;
    double pts = -1; // seconds
    bool key = false;
};
SeekResult seekVideo(const QString &path, double at);

// The length the file's movie header (moov/mvhd) states, in seconds; -1 when there is none.
double movieHeaderSeconds(const QString &path);
