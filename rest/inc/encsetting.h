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

// A setting the encoders can run with: every value above zero.
inline bool isUsableEncSetting(const EncSetting& s)
{
    return s.fps > 0 && s.quality > 0.0 && s.width > 0 && s.height > 0;
}
