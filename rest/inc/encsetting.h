#pragma once

// Encoder setting: frame rate, quality factor and picture size. The exam-centre API sends one for
// the live stream and one for the recording per project; the engine turns it into a bit rate.
struct EncSetting
{
    int fps = 0;
    double quality = 0.0;
    int width = 0;
    int height = 0;
};

inline bool operator==(const EncSetting& a, const EncSetting& b)
{
    return a.fps == b.fps && a.quality == b.quality && a.width == b.width && a.height == b.height;
}

inline bool operator!=(const EncSetting& a, const EncSetting& b) { return !(a == b); }

// Bounds of a setting the encoders can run with. Settings from the server outside them are refused
// where the answers are read. Within them the bit rate (quality x width x height x 24) stays below
// 2^31, even as a 32-bit product.
constexpr int MaxEncFps = 240;
constexpr int MaxEncDimension = 8192;
constexpr double MaxEncQuality = 1.0;

// A setting the encoders can run with: every value above zero and within the bounds.
inline bool isUsableEncSetting(const EncSetting& s)
{
    return s.fps > 0 && s.fps <= MaxEncFps && s.quality > 0.0 && s.quality <= MaxEncQuality && s.width > 0
        && s.width <= MaxEncDimension && s.height > 0 && s.height <= MaxEncDimension;
}
