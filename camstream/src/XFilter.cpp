/*
 * Prepares camera frames with OpenCV: one filter turns the picture, and another draws a text card,
 * a translucent strip and a logo onto it. Both filters are singletons handed out by XFilter::Get.
 * Their parameters sit in the base class's two maps, numeric values by string key and text values
 * by int key, guarded by paramMutex. Set changes only keys that a constructor or Filter has
 * already created, and each Filter call copies what it needs under the lock before working without
 * it. The strip and logo overlays are cached and rebuilt only when their inputs change, and
 * XBlendOverlay precomputes each blend so that a frame costs one pass.
 */
#include "XFilter.h"

#include <opencv2/freetype.hpp>
#include <opencv2/imgproc.hpp>

#include <QDebug>
#include <QFileInfo>
#include <QImage>
#include <QVector>

#include <vector>

// ---- XFilter --------------------------------------------------------------------------

XFilter* XFilter::Get(XFilterType t)
{
    // Function-local statics: each filter is built on the first call and shared by every caller,
    // so a value set through one pointer is seen through all of them.
    static XRotateFilter rotate;
    static XInfoFilter info;
    switch (t) {
    case ROTATE:
        return &rotate;
    case INFO:
        return &info;
    }
    // A type outside the switch yields nullptr, which callers have to check.
    return nullptr;
}

XFilter::~XFilter() = default;

// The base filter leaves des untouched and reports success.
bool XFilter::Filter(cv::Mat*, cv::Mat*)
{
    return true;
}

// Only keys already present in paras can be set; a new key is refused with a warning and false, so
// a subclass fixes its parameter set by creating the keys in its constructor.
bool XFilter::Set(std::string key, int value)
{
    QMutexLocker lock(&paramMutex);
    auto it = paras.find(key);
    if (it == paras.end()) {
        qWarning().noquote() << QString::fromStdString("para " + key + " is not support!");
        return false;
    }
    it->second = value;
    return true;
}

// Same rule for text parameters: an int key that is not yet in parastring is refused.
bool XFilter::Set(int key, QString value)
{
    QMutexLocker lock(&paramMutex);
    auto it = parastring.find(key);
    if (it == parastring.end()) {
        qWarning().noquote() << "parastring " + QString::number(key) + " is not support!";
        return false;
    }
    it->second = value;
    return true;
}

// Returns a copy taken under the lock, so callers can read it while another thread keeps calling
// Set.
std::map<int, QString> XFilter::TextParams() const
{
    QMutexLocker lock(&paramMutex);
    return parastring;
}

std::map<std::string, int> XFilter::NumParams() const
{
    QMutexLocker lock(&paramMutex);
    return paras;
}

// ---- XRotateFilter --------------------------------------------------------------------

XRotateFilter::XRotateFilter()
{
    // Creates the single numeric key, d, so that Set accepts it.
    paras["d"] = 0;
}

bool XRotateFilter::Set(std::string key, int value)
{
    // An out-of-range direction is still stored after the warning, and Filter then takes its
    // default branch.
    if (key == "d" && (value < UPUP || value > LEFT))
        qWarning() << "rotation" << value << "is no direction; the picture passes unturned";
    return XFilter::Set(key, value);
}

bool XRotateFilter::Filter(cv::Mat* src, cv::Mat* des)
{
    // A null pointer or an empty frame leaves des as it was and still counts as success.
    if (!src || !des || src->empty())
        return true;
    int d = 0;
    {
        QMutexLocker lock(&paramMutex);
        // Read once into a local under the lock, so a concurrent Set cannot change the direction
        // partway through a frame.
        d = paras["d"];
    }
    switch (d) {
    case UPUP:
        // Upright: the output is the picture itself (no copy is made of a whole frame).
        *des = *src;
        break;
    case UPDOWN:
        cv::rotate(*src, *des, cv::ROTATE_180);
        break;
    case RIGHT:
    case LEFT: {
        // A quarter turn is letterboxed into a black canvas of the original size, so downstream
        // stages keep the same width and height. Example: for 640x480 the turned picture is
        // 480x640, newWidth = 480*480/640 = 360, and the box is x 140, width 360, height 480,
        // which keeps the 3:4 shape.
        const int w0 = src->cols;
        const int h0 = src->rows;
        cv::Mat turned;
        cv::rotate(*src, turned, d == RIGHT ? cv::ROTATE_90_CLOCKWISE : cv::ROTATE_90_COUNTERCLOCKWISE);
        *src = turned;
        cv::Mat canvas = cv::Mat::zeros(h0, w0, turned.type());
        cv::Rect box;
        if (h0 <= w0) {
            const int newWidth = h0 * h0 / w0;
            box = cv::Rect((w0 - newWidth) / 2, 0, newWidth, h0);
        } else {
            // A portrait source: the turned picture is fitted by its width instead.
            const int newHeight = w0 * w0 / h0;
            // Example: for 480x640, newHeight = 480*480/640 = 360 and the box starts at y =
            // (640-360)/2 = 140.
            box = cv::Rect(0, (h0 - newHeight) / 2, w0, newHeight);
        }
        // A very small frame can round the box to zero width or height; the canvas then stays all
        // black.
        if (box.width > 0 && box.height > 0) {
            cv::Mat fitted;
            cv::resize(turned, fitted, box.size(), 0, 0, cv::INTER_LINEAR);
            fitted.copyTo(canvas(box));
        }
        *des = canvas;
        break;
    }
    default:
        // Not a direction: the output is left as it is.
        break;
    }
    return true;
}

// ---- blending -------------------------------------------------------------------------

bool cvAdd4cMat_q(cv::Mat& dst, cv::Mat& scr, double scale)
{
    // Blends a 4-channel overlay in place onto a 3-channel frame of the same size, weighted by the
    // overlay's alpha. A pair that is not 3 and 4 channels is left unchanged but reports success,
    // while a scale below 0.01, a size mismatch or a non-8-bit depth reports failure.
    if (dst.channels() != 3 || scr.channels() != 4)
        return true;
    if (scale < 0.01)
        return false;
    if (dst.size() != scr.size() || dst.depth() != CV_8U || scr.depth() != CV_8U)
        return false;
    std::vector<cv::Mat> scrChannels;
    std::vector<cv::Mat> dstChannels;
    cv::split(scr, scrChannels);
    cv::split(dst, dstChannels);
    cv::Mat alpha = scrChannels[3];
    // A scale below 1 is folded into alpha, and the weights then run at scale 1. Example: alpha
    // 100, dst 200, scr 60 gives kept 200*155/255 ≈ 122 and added 60*100/255 ≈ 24, for a result of
    // 146.
    if (scale < 1) {
        alpha = alpha * scale;
        scale = 1;
    }
    for (int i = 0; i < 3; ++i) {
        cv::Mat inverse = 255.0 / scale - alpha;
        cv::Mat kept;
        cv::multiply(dstChannels[i], inverse, kept, scale / 255.0);
        cv::Mat added;
        cv::multiply(scrChannels[i], alpha, added, scale / 255.0);
        cv::add(kept, added, dstChannels[i]);
    }
    cv::merge(dstChannels, dst);
    return true;
}

// ---- XBlendOverlay ---------------------------------------------------------------------

void XBlendOverlay::Clear()
{
    keep.release();
    add.release();
}

// Splits the precomputation from the blend: keep holds 255 - alpha, and add holds each colour
// channel already multiplied by alpha/255. Input that is not CV_8UC4 leaves the overlay empty, and
// BlendOnto then refuses.
void XBlendOverlay::Prepare(const cv::Mat& bgra)
{
    Clear();
    if (bgra.empty() || bgra.type() != CV_8UC4)
        return;
    // The same products as cvAdd4cMat_q at scale 1, taken once.
    std::vector<cv::Mat> channels;
    cv::split(bgra, channels);
    const cv::Mat& alpha = channels[3];
    keep = 255 - alpha;
    std::vector<cv::Mat> added(3);
    for (int i = 0; i < 3; ++i)
        cv::multiply(channels[i], alpha, added[i], 1.0 / 255.0);
    cv::merge(added, add);
}

bool XBlendOverlay::BlendOnto(cv::Mat& dst) const
{
    // The frame must be 8-bit BGR and exactly the overlay's size. A view cut from a larger Mat
    // works because rows are reached through ptr, which follows the parent's step.
    if (add.empty() || dst.type() != CV_8UC3 || dst.size() != add.size())
        return false;
    for (int r = 0; r < dst.rows; ++r) {
        const uchar* k = keep.ptr<uchar>(r);
        const uchar* a = add.ptr<uchar>(r);
        uchar* p = dst.ptr<uchar>(r);
        for (int x = 0; x < dst.cols; ++x, p += 3, a += 3) {
            // Example: p 200 under keep 155 gives (31000+127)/255 = 122, and add[c] is then added
            // on top.
            const unsigned kept = k[x];
            for (int c = 0; c < 3; ++c) {
                // round(p * kept / 255) + added, saturated: exactly cvAdd4cMat_q's sum.
                const unsigned v = (p[c] * kept + 127) / 255 + a[c];
                p[c] = static_cast<uchar>(v > 255 ? 255 : v);
            }
        }
    }
    return true;
}

// ---- XInfoFilter ----------------------------------------------------------------------

std::atomic<bool> XInfoFilter::custom_flag { false };

// Creates every text key that Set will accept, each with its starting label; RESOLUTION starts
// empty. STARYTIMES is created only by the first Filter call, so setting it before the first frame
// is refused.
XInfoFilter::XInfoFilter()
{
    parastring[TESTCENTER] = QString::fromUtf8("考点名称：");
    parastring[PROJECTNAME] = QString::fromUtf8("项目名称：");
    parastring[TESTPLACE] = QString::fromUtf8("考场：");
    parastring[TESTSESSION] = QString::fromUtf8("场次：");
    parastring[ANLE] = QString::fromUtf8("视角：");
    parastring[STARTTIME] = QString::fromUtf8("开始录制时间：");
    parastring[RESOLUTION] = QString();
}

XInfoFilter::~XInfoFilter() = default;

qint64 XInfoFilter::CurrentMSecsSinceEpoch() const
{
    // Every time reading in Filter and DrawStrip comes through these two methods.
    return QDateTime::currentMSecsSinceEpoch();
}

QDateTime XInfoFilter::CurrentLocalTime() const
{
    return QDateTime::currentDateTime();
}

bool XInfoFilter::LoadFont()
{
    // The load is tried only once: fontTried stays true after a failure, so a missing font is
    // reported once, and later calls go straight to the Hershey fallback without touching the
    // disk.
    if (fontTried)
        return !font.empty();
    fontTried = true;
    if (!QFileInfo::exists(QString::fromLatin1(FontFile))) {
        qWarning() << "overlay font missing, Latin text only:" << FontFile;
        return false;
    }
    try {
        cv::Ptr<cv::freetype::FreeType2> ft = cv::freetype::createFreeType2();
        ft->loadFontData(FontFile, 0);
        font = ft;
    } catch (const std::exception& e) {
        qWarning() << "overlay font could not be loaded:" << e.what();
    }
    return !font.empty();
}

int XInfoFilter::TextWidth(const QString& text, int fontHeight)
{
    if (text.isEmpty())
        return 0;
    if (LoadFont()) {
        int baseline = 0;
        return font->getTextSize(text.toStdString(), fontHeight, -1, &baseline).width;
    }
    int baseline = 0;
    // Fallback measurement with OpenCV's Hershey font, scaled as fontHeight/30; it can only draw
    // Latin text.
    return cv::getTextSize(text.toStdString(), cv::FONT_HERSHEY_SIMPLEX, fontHeight / 30.0, 1, &baseline).width;
}

void XInfoFilter::DrawText(cv::Mat& img, const QString& text, cv::Point baseline, int fontHeight, const cv::Scalar& color)
{
    if (text.isEmpty())
        return;
    if (LoadFont()) {
        // A thickness of -1 fills the FreeType glyphs. The final true treats baseline as the
        // text's lower-left point, matching cv::putText.
        font->putText(img, text.toStdString(), baseline, fontHeight, color, -1, cv::LINE_AA, true);
        return;
    }
    cv::putText(img, text.toStdString(), baseline, cv::FONT_HERSHEY_SIMPLEX, fontHeight / 30.0, color, 1, cv::LINE_AA);
}

void XInfoFilter::SplitCardLine(const QString& text, QString* first, QString* rest)
{
    // Work on code points so that a character is never cut in half.
    const QVector<uint> points = text.toUcs4();
    // Finds the longest prefix that fits CardTextWidth by dropping one code point at a time from
    // the end and measuring again each time. If not even one character fits, keep reaches 0 and
    // the whole text goes to rest. The rest is drawn as it is, without being measured.
    int keep = points.size();
    while (keep > 0 && TextWidth(QString::fromUcs4(points.constData(), keep), CardFontHeight) > CardTextWidth)
        --keep;
    if (first)
        *first = QString::fromUcs4(points.constData(), keep);
    if (rest)
        *rest = QString::fromUcs4(points.constData() + keep, points.size() - keep);
}

const cv::Mat& XInfoFilter::Card(const std::map<int, QString>& texts, cv::Size size)
{
    // One line per key from TESTCENTER to STARTTIME, in key order; a missing key gives an empty
    // line, so each key keeps its row.
    QStringList lines;
    for (int i = TESTCENTER; i <= STARTTIME; ++i) {
        auto it = texts.find(i);
        lines << (it == texts.end() ? QString() : it->second);
    }
    // The returned reference points into the cache and stays valid until a call with different
    // texts or a different size rebuilds it.
    if (!cardCache.image.empty() && cardCache.size == size && cardCache.texts == lines)
        return cardCache.image;

    cv::Mat card(CardHeight, CardWidth, CV_8UC3, cv::Scalar(51, 51, 51));
    const cv::Scalar white(255, 255, 255);
    for (int i = 0; i < lines.size(); ++i) {
        QString first;
        QString rest;
        SplitCardLine(lines[i], &first, &rest);
        const int y = 30 + 70 * i;
        DrawText(card, first, cv::Point(10, y), CardFontHeight, white);
        if (!rest.isEmpty())
            DrawText(card, rest, cv::Point(10, y + 35), CardFontHeight, white);
    }
    cardCache.texts = lines;
    cardCache.size = size;
    cv::resize(card, cardCache.image, size, 0, 0, cv::INTER_LINEAR);
    return cardCache.image;
}

void XInfoFilter::DrawCard(const std::map<int, QString>& texts, int cardW, int cardH, cv::Mat& src, cv::Mat* des)
{
    // The card takes the size parsed from the resolution text when both values are positive, and
    // the frame's size otherwise.
    cv::Size target = src.size();
    if (cardW > 0 && cardH > 0)
        target = cv::Size(cardW, cardH);
    const cv::Mat& card = Card(texts, target);
    // Otherwise des receives its own card. For example, a resolution of 1280x720 on a 640x480
    // frame gives a 1280x720 des while src is left unchanged.
    if (src.size() == card.size() && src.type() == card.type()) {
        // The frame's own buffer takes the card, so it is not copied once more downstream.
        card.copyTo(src);
        *des = src;
    } else {
        card.copyTo(*des);
    }
}

void XInfoFilter::DrawStrip(cv::Mat& src, const QString& resolution)
{
    // The strip height scales as 35 rows per 480: 720 rows give 52. Fewer than 14 rows give 0, and
    // nothing is drawn.
    const int stripHeight = src.rows * 35 / 480;
    if (stripHeight <= 0 || src.cols <= 0)
        return;
    // The text includes the time to the second, so the cached overlay is rebuilt at most about
    // once a second, or whenever the resolution text or frame size changes.
    const QString text = resolution + "  " + CurrentLocalTime().toString("yyyy-MM-dd hh:mm:ss");
    const cv::Size size(src.cols, stripHeight);
    if (stripCache.overlay.Empty() || stripCache.text != text || stripCache.size != size) {
        // The strip is white at alpha 100; its text is opaque grey. The text is rendered once as
        // a coverage mask so that its antialiased edges blend like the rest of the strip.
        cv::Mat drawn(35, 640, CV_8UC3, cv::Scalar(0, 0, 0));
        // The strip's text is ASCII (size and time): OpenCV's Hershey font at scale 0.6, thickness 2.
        cv::putText(drawn, text.toStdString(), cv::Point(290, 20), cv::FONT_HERSHEY_SIMPLEX, 0.6,
                    cv::Scalar(255, 255, 255), 2, cv::LINE_AA);
        cv::Mat coverage;
        cv::cvtColor(drawn, coverage, cv::COLOR_BGR2GRAY);
        cv::Mat strip(35, 640, CV_8UC4);
        for (int r = 0; r < strip.rows; ++r) {
            const uchar* c = coverage.ptr<uchar>(r);
            cv::Vec4b* p = strip.ptr<cv::Vec4b>(r);
            for (int x = 0; x < strip.cols; ++x) {
                const int k = c[x];
                // Coverage k moves grey from 255 (plain strip) to 60 (text) and alpha from 100 to
                // 255. Checks: k 0 gives grey 255 and alpha 100; k 255 gives grey 60 and alpha
                // 255.
                const uchar grey = static_cast<uchar>((255 * (255 - k) + 60 * k + 127) / 255);
                const uchar alpha = static_cast<uchar>((100 * (255 - k) + 255 * k + 127) / 255);
                p[x] = cv::Vec4b(grey, grey, grey, alpha);
            }
        }
        cv::Mat sized;
        cv::resize(strip, sized, size, 0, 0, cv::INTER_CUBIC);
        stripCache.overlay.Prepare(sized);
        stripCache.text = text;
        stripCache.size = size;
    }
    // The blend goes through a view of the bottom rows, so the strip lands in src's own buffer.
    cv::Mat bottom = src(cv::Rect(0, src.rows - stripHeight, src.cols, stripHeight));
    stripCache.overlay.BlendOnto(bottom);
}

const cv::Mat& XInfoFilter::Logo()
{
    // custom_flag picks the file. The logo is reloaded when the path or the stamp from
    // RegularFile::stampOf changes.
    const QString path = custom_flag ? QStringLiteral("./custom/VideoLogo.png") : QStringLiteral("ivralogo.png");
    RegularFile::Stamp modified;
    const bool present = RegularFile::stampOf(path, modified);
    if (path != logoPath || modified != logoModified) {
        logoPath = path;
        logoModified = modified;
        logo.release();
        // Bumping the generation makes DrawLogo rebuild its sized overlay, and clearing logoWarned
        // lets a new logo report its own placement problem once.
        ++logoGeneration;
        logoWarned = false;
        // Read only as a regular file and without blocking (a FIFO of that name would stall the
        // camera's thread); through QImage: 8-bit BGRA when the file has alpha, BGR otherwise.
        QByteArray data;
        // The read is capped at 16 MiB, and any result other than Ok leaves logo empty.
        if (present && RegularFile::read(path, 16 * 1024 * 1024, data) == RegularFile::Result::Ok) {
            QImage image = QImage::fromData(data);
            if (image.isNull()) {
                qWarning() << "logo could not be read:" << path;
            } else if (image.hasAlphaChannel()) {
                image = image.convertToFormat(QImage::Format_ARGB32); // B, G, R, A in memory (little-endian)
                // The cv::Mat wraps QImage's buffer without owning it, so clone takes a copy that
                // outlives image.
                logo = cv::Mat(image.height(), image.width(), CV_8UC4, image.bits(), size_t(image.bytesPerLine())).clone();
            } else {
                image = image.convertToFormat(QImage::Format_BGR888);
                logo = cv::Mat(image.height(), image.width(), CV_8UC3, image.bits(), size_t(image.bytesPerLine())).clone();
            }
        }
    }
    return logo;
}

void XInfoFilter::DrawLogo(cv::Mat& src)
{
    const cv::Mat& raw = Logo();
    if (raw.empty())
        return;
    // The cached overlay is keyed on the logo generation and the frame size, so a steady stream
    // resizes the logo only once.
    if (logoCache.generation != logoGeneration || logoCache.frameSize != src.size()) {
        logoCache.generation = logoGeneration;
        logoCache.frameSize = src.size();
        logoCache.fits = false;
        logoCache.overlay.Clear();
        try {
            // The logo is scaled for a 640x480 design frame and placed 30 pixels from the top and
            // right edges. Example: a 100x50 logo on 1280x720 becomes 200x75 at x 1050, y 30.
            const int w = src.cols * raw.cols / 640;
            const int h = src.rows * raw.rows / 480;
            const int x = src.cols - w - 30;
            const int y = 30;
            if (w > 0 && h > 0 && x >= 0 && y + h <= src.rows) {
                cv::Mat sized;
                cv::resize(raw, sized, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
                // A logo without alpha is not blended (as cvAdd4cMat_q leaves it).
                logoCache.overlay.Prepare(sized);
                logoCache.region = cv::Rect(x, y, w, h);
                logoCache.fits = true;
            }
        } catch (const std::exception&) {
            // Any exception from resizing or preparing marks the logo as not fitting, so later
            // frames skip it until the generation or frame size changes.
            logoCache.fits = false;
        }
    }
    if (!logoCache.fits) {
        // The warning is given once per logo generation, not once per frame.
        if (!logoWarned) {
            qWarning() << "Logo ROI erro .....";
            logoWarned = true;
        }
        return;
    }
    if (!logoCache.overlay.Empty()) {
        cv::Mat region = src(logoCache.region);
        logoCache.overlay.BlendOnto(region);
    }
}

bool XInfoFilter::Filter(cv::Mat* src, cv::Mat* des)
{
    if (!src || !des || src->empty())
        return true;
    std::map<int, QString> texts;
    {
        QMutexLocker lock(&paramMutex);
        parastring[STARYTIMES]; // comes into being with the first frame
        // Copying the whole map under the lock lets the rest of the frame run without holding
        // paramMutex.
        texts = parastring;
    }
    const QString start = texts[STARYTIMES];
    const QString resolution = texts[RESOLUTION];

    int cardW = 0;
    int cardH = 0;
    if (!resolution.isEmpty()) {
        // For example, "1280x720" gives 1280 and 720. Text that is not a number becomes 0, so the
        // card falls back to the frame's size.
        const QStringList parts = resolution.split(QLatin1Char('x'), Qt::KeepEmptyParts);
        if (parts.size() == 2) {
            cardW = parts[0].toInt();
            cardH = parts[1].toInt();
        }
        // A size no picture can have is ignored; the card then takes the frame's size.
        if (cardW > 8192 || cardH > 8192) {
            cardW = 0;
            cardH = 0;
        }
    }

    if (!start.isEmpty()) {
        const qint64 nowSecs = CurrentMSecsSinceEpoch() / 1000;
        // The start is read as whole seconds since the epoch. Text that is not a number gives 0,
        // so the card never shows. A start in the future also gives a difference of at most 5, so
        // the card shows.
        const qint64 startSecs = start.toLongLong();
        if (nowSecs - startSecs <= 5) {
            DrawCard(texts, cardW, cardH, *src, des);
            return true;
        }
    }

    // The strip and logo are drawn only on 8-bit BGR frames; other types pass through unstamped.
    if (src->type() == CV_8UC3) {
        DrawStrip(*src, resolution);
        DrawLogo(*src);
    }
    // The stamped picture is the output (drawn in place, not copied).
    *des = *src;
    return true;
}
