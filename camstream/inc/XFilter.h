#pragma once

#include <opencv2/core.hpp>

#include "regularfileqt.h"

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>
#include <string>

namespace cv {
namespace freetype {
class FreeType2;
}
}

// A picture filter run over every camera frame on the camera thread. Parameters are set from
// the GUI thread through Set while frames are filtered; each filter guards its parameters
// with its own lock and reads a copy of them once per frame.
class XFilter
{
public:
    // The underlying type is fixed, so that any int names a value of the type: Get answers a
    // number it does not know with null.
    enum XFilterType : int {
        ROTATE = 0,
        INFO = 1,
    };
    enum ParamInfo {
        TESTCENTER = 0,
        PROJECTNAME = 1,
        TESTPLACE = 2,
        TESTSESSION = 3,
        ANLE = 4,
        STARTTIME = 5,
        END = 6,
        RESOLUTION = 7,
        STARYTIMES = 8,
    };

    // ROTATE: the rotation filter; INFO: the information filter; anything else null.
    static XFilter* Get(XFilterType t);

    virtual bool Filter(cv::Mat* src, cv::Mat* des);
    // Stores `value` under an existing numeric key; false (and a log line) for another key.
    virtual bool Set(std::string key, int value);
    // Stores `value` under an existing text key; false (and a log line) for another key.
    virtual bool Set(int key, QString value);
    virtual ~XFilter();

    // Copies of the parameters, taken under the filter's lock.
    std::map<int, QString> TextParams() const;
    std::map<std::string, int> NumParams() const;

protected:
    std::map<int, QString> parastring;
    std::map<std::string, int> paras;
    mutable QMutex paramMutex; // guards parastring and paras
};

// Turns the picture to match how the camera is mounted ("d": 0 upright, 1 right, 2 upside
// down, 3 left); quarter turns are pillar-boxed into the source's size.
class XRotateFilter : public XFilter
{
public:
    enum Direction {
        UPUP = 0,
        RIGHT = 1,
        UPDOWN = 2,
        LEFT = 3,
    };

    XRotateFilter();
    bool Filter(cv::Mat* src, cv::Mat* des) override;
    bool Set(std::string key, int value) override;
    using XFilter::Set;
};

// An image with alpha blended at scale 1 onto many frames, as cvAdd4cMat_q blends it: the
// image's own share of every pixel (colour x alpha / 255, rounded) and the share kept of the
// picture (255 - alpha) are worked out once, so each frame only costs the blend itself.
class XBlendOverlay
{
public:
    // Takes a 4-channel 8-bit image; anything else leaves the overlay empty (blends nothing,
    // as cvAdd4cMat_q leaves a picture unchanged for an image without alpha).
    void Prepare(const cv::Mat& bgra);
    void Clear();
    bool Empty() const { return add.empty(); }
    cv::Size Size() const { return add.size(); }
    // Blends onto a 3-channel 8-bit picture of the overlay's size; false (nothing changed)
    // for another size or type.
    bool BlendOnto(cv::Mat& dst) const;

private:
    cv::Mat keep; // 255 - alpha, 1 channel
    cv::Mat add; // colour x alpha / 255, 3 channels
};

// Stamps the exam's facts onto the picture: an information card for the first seconds of a
// recording, afterwards a caption strip with the resolution and the time, and a logo.
class XInfoFilter : public XFilter
{
public:
    // Chooses the logo: "./custom/VideoLogo.png" when set, "ivralogo.png" otherwise. The main
    // window sets it from "custom.ini".
    static std::atomic<bool> custom_flag;

    // Font for the text drawn on the picture (renders Chinese).
    static constexpr const char* FontFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
    static constexpr int CardWidth = 640;
    static constexpr int CardHeight = 480;
    static constexpr int CardTextWidth = 620;
    static constexpr int CardFontHeight = 20;

    XInfoFilter();
    ~XInfoFilter() override;
    bool Filter(cv::Mat* src, cv::Mat* des) override;

    // Splits a card line where it stops fitting into CardTextWidth pixels: `first` is the
    // longest prefix that fits, `rest` the remainder (empty when the whole text fits).
    void SplitCardLine(const QString& text, QString* first, QString* rest);
    // Rendered width of `text` at `fontHeight` pixels.
    int TextWidth(const QString& text, int fontHeight);

protected:
    // Clocks, replaceable in tests.
    virtual qint64 CurrentMSecsSinceEpoch() const;
    virtual QDateTime CurrentLocalTime() const;

private:
    cv::Ptr<cv::freetype::FreeType2> font;
    bool fontTried = false;
    QString logoPath;
    RegularFile::Stamp logoModified;
    cv::Mat logo;
    int logoGeneration = 0; // counts the logo images read
    bool logoWarned = false;

    // What was drawn for the last frames, kept while what it shows stays the same: the card
    // until a text or the size changes, the strip until its text (the time, once a second)
    // or the frame size changes, the sized logo until the file or the frame size changes.
    struct CardCache {
        QStringList texts;
        cv::Size size;
        cv::Mat image;
    } cardCache;
    struct StripCache {
        QString text;
        cv::Size size;
        XBlendOverlay overlay;
    } stripCache;
    struct LogoCache {
        int generation = -1;
        cv::Size frameSize;
        cv::Rect region;
        bool fits = false;
        XBlendOverlay overlay;
    } logoCache;

    bool LoadFont();
    void DrawText(cv::Mat& img, const QString& text, cv::Point baseline, int fontHeight, const cv::Scalar& color);
    void DrawCard(const std::map<int, QString>& texts, int cardW, int cardH, cv::Mat& src, cv::Mat* des);
    const cv::Mat& Card(const std::map<int, QString>& texts, cv::Size size);
    void DrawStrip(cv::Mat& src, const QString& resolution);
    void DrawLogo(cv::Mat& src);
    const cv::Mat& Logo();
};

// Alpha-blends the 4-channel image `scr` onto the 3-channel image `dst` of the same size:
// c = c * (255 - a) / 255 + s * a / 255 at scale 1 (a scale below 1 fades the alpha).
// True when blended or when the channel counts do not fit (nothing changed); false for a
// scale below 0.01 or images of different sizes (nothing changed).
bool cvAdd4cMat_q(cv::Mat& dst, cv::Mat& scr, double scale);
