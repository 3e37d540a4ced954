// Picture filters: rotation and pillar-boxing, alpha blending, the information card and the
// caption strip with its logo, and parameters set while frames are filtered.
#include "XFilter.h"
#include "tempworkdir.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QtTest>

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>
#include <type_traits>

namespace {

const qint64 kNowSecs = 1700000000; // fixed "now" of the test clock

class ClockedInfoFilter : public XInfoFilter
{
protected:
    // Half a second past the whole second that CurrentLocalTime gives, so the millisecond clock
    // and the local time disagree by 500 ms.
    qint64 CurrentMSecsSinceEpoch() const override { return kNowSecs * 1000 + 500; }
    QDateTime CurrentLocalTime() const override { return QDateTime::fromSecsSinceEpoch(kNowSecs); }
};

// A filter whose clock the test moves.
class SettableClockFilter : public XInfoFilter
{
public:
    // Public so a test can move the clock between frames; both hooks below read it, with no
    // sub-second part.
    qint64 nowSecs = kNowSecs;

protected:
    qint64 CurrentMSecsSinceEpoch() const override { return nowSecs * 1000; }
    QDateTime CurrentLocalTime() const override { return QDateTime::fromSecsSinceEpoch(nowSecs); }
};

// A picture with a marker in its top-left corner: red block on grey.
cv::Mat Marked(int w, int h)
{
    // Grey BGR picture of h rows and w columns; the red block covers the top-left w/8 by h/8, e.g.
    // 80 x 60 for 640 x 480.
    cv::Mat m(h, w, CV_8UC3, cv::Scalar(100, 100, 100));
    m(cv::Rect(0, 0, w / 8, h / 8)).setTo(cv::Scalar(0, 0, 255));
    return m;
}

bool IsRed(const cv::Vec3b& p)
{
    // Thresholds rather than an exact (0, 0, 255), so the scaled pixels of a turned picture still
    // count as red or not red.
    return p[2] > 200 && p[0] < 50 && p[1] < 50;
}

int ChangedPixels(const cv::Mat& a, const cv::Mat& b, const cv::Rect& r)
{
    cv::Mat diff;
    // a and b must be the same size and type, and each must hold r.
    cv::absdiff(a(r), b(r), diff);
    cv::Mat grey;
    cv::cvtColor(diff, grey, cv::COLOR_BGR2GRAY);
    // Counts pixels whose difference is nonzero after the grey conversion; a difference of 1 in
    // the blue or red channel alone rounds to 0 there, so the count is of visible changes, not of
    // every changed byte.
    return cv::countNonZero(grey);
}

void WritePng(const QString& path, const cv::Mat& image)
{
    // On failure QVERIFY returns from this helper only; the failure is recorded and the calling
    // test carries on.
    QVERIFY(cv::imwrite(path.toStdString(), image));
}

} // namespace

// Each slot is a test; a slot with a _data partner runs once per row added there.
class TestFilter : public QObject
{
    Q_OBJECT
private slots:
    void singletons();
    void setKnownKeysOnly();
    void rotation_data();
    void rotation();
    void quarterTurnOfWideFrame();
    void unknownDirectionLeavesOutput();
    void portraitSourceDoesNotThrow();
    void blend_data();
    void blend();
    void blendRefusals();
    void preparedOverlayBlendsExactly();
    void cardOrStrip_data();
    void cardOrStrip();
    void cardSize_data();
    void cardSize();
    void stripGeometry();
    void chineseTextRenders();
    void cardLineWraps();
    void logo();
    void logoThatDoesNotFit();
    void setWhileFiltering();
    void keptDrawingsFollowEveryChange();
};

void TestFilter::singletons()
{
    // Get hands out one shared object per type: the second call for ROTATE returns the first
    // pointer.
    XFilter* rotate = XFilter::Get(XFilter::ROTATE);
    XFilter* info = XFilter::Get(XFilter::INFO);
    QVERIFY(rotate && info && rotate != info);
    QVERIFY(dynamic_cast<XRotateFilter*>(rotate));
    QVERIFY(dynamic_cast<XInfoFilter*>(info));
    QCOMPARE(XFilter::Get(XFilter::ROTATE), rotate);
    // A number that is no filter type is still a value of the type (its underlying type is
    // fixed), so asking for it is well-defined, and answered with null.
    static_assert(std::is_same<std::underlying_type<XFilter::XFilterType>::type, int>::value,
                  "XFilterType must hold every int");
    // 7 and -1 are ints outside the named types; Get answers them with null.
    QVERIFY(XFilter::Get(static_cast<XFilter::XFilterType>(7)) == nullptr);
    QVERIFY(XFilter::Get(static_cast<XFilter::XFilterType>(-1)) == nullptr);
}

void TestFilter::setKnownKeysOnly()
{
    XRotateFilter rotate;
    // Rotation has one number parameter, "d"; an unknown name is refused with a warning and leaves
    // the map at one entry.
    QVERIFY(rotate.Set("d", 1));
    QCOMPARE(rotate.NumParams().at("d"), 1);
    QTest::ignoreMessage(QtWarningMsg, "para x is not support!");
    QVERIFY(!rotate.Set("x", 1));
    QCOMPARE(rotate.NumParams().size(), size_t(1));
    QTest::ignoreMessage(QtWarningMsg, "parastring 0 is not support!");
    // The text overload is refused by the rotate filter; the warning prints the key as a number, 0
    // for TESTCENTER.
    QVERIFY(!rotate.Set(XFilter::TESTCENTER, "a"));

    ClockedInfoFilter info;
    QVERIFY(info.Set(XFilter::TESTCENTER, QString::fromUtf8("考点名称：一中")));
    QVERIFY(info.Set(XFilter::RESOLUTION, "640X480"));
    QTest::ignoreMessage(QtWarningMsg, "parastring 6 is not support!");
    // END is refused as a text key and printed as 6.
    QVERIFY(!info.Set(XFilter::END, "x"));
    // STARYTIMES exists only from the first filtered frame on.
    QTest::ignoreMessage(QtWarningMsg, "parastring 8 is not support!");
    QVERIFY(!info.Set(XFilter::STARYTIMES, "1"));
    cv::Mat src(48, 64, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::Mat des;
    // The first filtered frame creates the STARYTIMES entry, after which Set accepts that key.
    QVERIFY(info.Filter(&src, &des));
    QVERIFY(info.TextParams().count(XFilter::STARYTIMES));
    QVERIFY(info.Set(XFilter::STARYTIMES, "1"));
    QTest::ignoreMessage(QtWarningMsg, "parastring 6 is not support!");
    QVERIFY(!info.Set(XFilter::END, "x"));
    // The refused and late keys left the test-centre text as it was first set.
    QCOMPARE(info.TextParams().at(XFilter::TESTCENTER), QString::fromUtf8("考点名称：一中"));
}

void TestFilter::rotation_data()
{
    // Directions 0 to 3, as the row names give them; other values are covered by
    // unknownDirectionLeavesOutput.
    QTest::addColumn<int>("d");
    QTest::newRow("upright") << 0;
    QTest::newRow("right") << 1;
    QTest::newRow("upside down") << 2;
    QTest::newRow("left") << 3;
}

void TestFilter::rotation()
{
    QFETCH(int, d);
    XRotateFilter rotate;
    QVERIFY(rotate.Set("d", d));
    const cv::Mat original = Marked(640, 480);
    // A clone, because a quarter turn replaces src with the turned picture, as checked at the end.
    cv::Mat src = original.clone();
    cv::Mat des;
    QVERIFY(rotate.Filter(&src, &des));
    // Every direction keeps the output at the 640 x 480 frame size and 8-bit BGR type.
    QCOMPARE(des.cols, 640);
    QCOMPARE(des.rows, 480);
    QCOMPARE(des.type(), CV_8UC3);
    const cv::Vec3b black(0, 0, 0);
    switch (d) {
    case 0:
        // Direction 0 copies the picture unchanged: no pixel differs.
        QCOMPARE(cv::norm(des, original, cv::NORM_INF), 0.0);
        break;
    case 2:
        QVERIFY(IsRed(des.at<cv::Vec3b>(479, 639))); // the corner went to the opposite one
        QVERIFY(!IsRed(des.at<cv::Vec3b>(0, 0)));
        break;
    case 1:
    case 3:
        // 360 x 480 upright picture in columns 140..499, black bars at both sides.
        for (int y : { 0, 240, 479 }) {
            // A quarter turn gives 480 x 640; scaled to 480 rows it is 360 wide and centred at
            // (640 - 360) / 2 = 140, so columns 0..139 and 500..639 are black on every row.
            QCOMPARE(des.at<cv::Vec3b>(y, 0), black);
            QCOMPARE(des.at<cv::Vec3b>(y, 139), black);
            QCOMPARE(des.at<cv::Vec3b>(y, 500), black);
            QCOMPARE(des.at<cv::Vec3b>(y, 639), black);
            QVERIFY(des.at<cv::Vec3b>(y, 320) != black);
        }
        // Both edge columns of the picture itself are not black, which pins each bar at exactly
        // 140 columns.
        QVERIFY(des.at<cv::Vec3b>(240, 140) != black);
        QVERIFY(des.at<cv::Vec3b>(240, 499) != black);
        if (d == 1) { // clockwise: the top-left corner is now top-right
            // The 80 x 60 red block turns into 60 x 80 and scales by 0.75 to 45 x 60. Clockwise,
            // it fills columns 455..499 and rows 0..59, so (10, 490) lies inside it.
            QVERIFY(IsRed(des.at<cv::Vec3b>(10, 490)));
            QVERIFY(!IsRed(des.at<cv::Vec3b>(470, 150)));
        } else { // counter-clockwise: bottom-left
            QVERIFY(IsRed(des.at<cv::Vec3b>(470, 150)));
            QVERIFY(!IsRed(des.at<cv::Vec3b>(10, 490)));
        }
        // src was 640 wide; after the turn it holds the 480-wide upright picture.
        QCOMPARE(src.cols, 480); // the source became the turned picture
        break;
    }
}

void TestFilter::quarterTurnOfWideFrame()
{
    XRotateFilter rotate;
    rotate.Set("d", 1);
    // 1280 x 720 turned to 720 x 1280 and scaled to 720 rows is 720 * 720 / 1280 = 405 columns
    // wide.
    cv::Mat src(720, 1280, CV_8UC3, cv::Scalar(100, 100, 100));
    cv::Mat des;
    rotate.Filter(&src, &des);
    QCOMPARE(des.size(), cv::Size(1280, 720));
    const cv::Vec3b black(0, 0, 0);
    const cv::Vec3b grey(100, 100, 100);
    // (1280 - 405) / 2 = 437.5, and the picture starts at column 437, so 436 is the last bar
    // column and 841 = 437 + 405 - 1 is the last picture column.
    QCOMPARE(des.at<cv::Vec3b>(360, 436), black);
    QCOMPARE(des.at<cv::Vec3b>(360, 437), grey); // 405 wide from x 437
    QCOMPARE(des.at<cv::Vec3b>(360, 841), grey);
    QCOMPARE(des.at<cv::Vec3b>(360, 842), black);
}

void TestFilter::unknownDirectionLeavesOutput()
{
    XRotateFilter rotate;
    // 4 is not a direction, yet Set accepts it and Filter reports success.
    QVERIFY(rotate.Set("d", 4));
    cv::Mat src = Marked(64, 48);
    // des is pre-filled as a 10 x 10 marker to show that Filter leaves it untouched for this
    // direction.
    cv::Mat des(10, 10, CV_8UC3, cv::Scalar(1, 2, 3));
    QVERIFY(rotate.Filter(&src, &des));
    QCOMPARE(des.size(), cv::Size(10, 10));
    QCOMPARE(des.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
}

void TestFilter::portraitSourceDoesNotThrow()
{
    for (int d : { 1, 3 }) {
        XRotateFilter rotate;
        rotate.Set("d", d);
        // 480 wide and 640 tall, it turns into 640 x 480, which fits the 480-wide frame as 480 x
        // 360. That leaves black bars in rows 0..139 and 500..639.
        cv::Mat src = Marked(480, 640);
        cv::Mat des;
        rotate.Filter(&src, &des);
        QCOMPARE(des.size(), cv::Size(480, 640));
        QCOMPARE(des.at<cv::Vec3b>(0, 240), cv::Vec3b(0, 0, 0)); // letterboxed top and bottom
        QVERIFY(des.at<cv::Vec3b>(320, 240) != cv::Vec3b(0, 0, 0));
    }
    // An empty matrix with a quarter turn set: Filter still returns true.
    XRotateFilter rotate; // an empty frame passes without an exception
    rotate.Set("d", 1);
    cv::Mat empty;
    cv::Mat des;
    QVERIFY(rotate.Filter(&empty, &des));
}

void TestFilter::blend_data()
{
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("s");
    QTest::addColumn<int>("alpha");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("expected");
    // 200 moves towards 50 by 100/255 of the way: 200 - 150 * 100 / 255 is about 141.2, and the
    // row pins the result at 142.
    QTest::newRow("alpha 100") << 200 << 50 << 100 << 1.0 << 142;
    QTest::newRow("transparent") << 200 << 50 << 0 << 1.0 << 200;
    // Alpha 255 replaces the picture with the overlay; alpha 0 keeps the picture.
    QTest::newRow("opaque") << 200 << 50 << 255 << 1.0 << 50;
    // 0 + 255 * 100 / 255 = 100.
    QTest::newRow("white strip on black") << 0 << 255 << 100 << 1.0 << 100;
    // scale multiplies alpha: 100 * 0.5 = 50, and 200 - 150 * 50 / 255 is about 170.6, given as
    // 171.
    QTest::newRow("scale 0.5 halves alpha") << 200 << 50 << 100 << 0.5 << 171;
}

void TestFilter::blend()
{
    QFETCH(int, c);
    QFETCH(int, s);
    QFETCH(int, alpha);
    QFETCH(double, scale);
    QFETCH(int, expected);
    // dst is the 3-channel picture, blended in place; scr is the 4-channel overlay whose fourth
    // channel is alpha.
    cv::Mat dst(4, 4, CV_8UC3, cv::Scalar(c, c, c));
    cv::Mat scr(4, 4, CV_8UC4, cv::Scalar(s, s, s, alpha));
    QVERIFY(cvAdd4cMat_q(dst, scr, scale));
    // Blue and red are checked; all channels start equal, so both must give the same value.
    QCOMPARE(int(dst.at<cv::Vec3b>(2, 2)[0]), expected);
    QCOMPARE(int(dst.at<cv::Vec3b>(2, 2)[2]), expected);
}

void TestFilter::blendRefusals()
{
    cv::Mat dst(4, 4, CV_8UC3, cv::Scalar(200, 200, 200));
    cv::Mat scr(4, 4, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    // A scale of 0.005 is refused with false and leaves dst untouched, even though the overlay is
    // opaque.
    QVERIFY(!cvAdd4cMat_q(dst, scr, 0.005));
    QCOMPARE(dst.at<cv::Vec3b>(0, 0), cv::Vec3b(200, 200, 200));
    cv::Mat three(4, 4, CV_8UC3, cv::Scalar(0, 0, 0));
    QVERIFY(cvAdd4cMat_q(dst, three, 1.0)); // no alpha: nothing to blend
    QCOMPARE(dst.at<cv::Vec3b>(0, 0), cv::Vec3b(200, 200, 200));
    cv::Mat bigger(8, 8, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    QVERIFY(!cvAdd4cMat_q(dst, bigger, 1.0)); // sizes differ
    QCOMPARE(dst.at<cv::Vec3b>(0, 0), cv::Vec3b(200, 200, 200));
}

void TestFilter::preparedOverlayBlendsExactly()
{
    // Every picture value against every alpha, with varied overlay colours: the prepared
    // overlay gives exactly what cvAdd4cMat_q gives.
    cv::Mat overlay(256, 256, CV_8UC4);
    cv::Mat picture(256, 256, CV_8UC3);
    for (int r = 0; r < 256; ++r) {
        for (int c = 0; c < 256; ++c) {
            // Alpha equals the column, so each column is one alpha from 0 to 255.
            overlay.at<cv::Vec4b>(r, c) = cv::Vec4b(uchar((r * 7 + c) & 255), uchar((r * 13 + 5 * c) & 255), uchar(255 - r), uchar(c));
            // The blue channel equals the row, so every column meets every picture value 0..255 in
            // that channel.
            picture.at<cv::Vec3b>(r, c) = cv::Vec3b(uchar(r), uchar((r + c * 3) & 255), uchar(255 - ((r * c) & 255)));
        }
    }
    cv::Mat expected = picture.clone();
    QVERIFY(cvAdd4cMat_q(expected, overlay, 1.0));
    XBlendOverlay prepared;
    // Prepare takes the overlay once; BlendOnto then applies it to a picture of the same size.
    prepared.Prepare(overlay);
    QVERIFY(!prepared.Empty());
    cv::Mat blended = picture.clone();
    QVERIFY(prepared.BlendOnto(blended));
    // The results must agree exactly across all 65536 pixels, not just come close.
    QCOMPARE(cv::norm(blended, expected, cv::NORM_INF), 0.0);

    cv::Mat other(10, 10, CV_8UC3, cv::Scalar(9, 9, 9));
    QVERIFY(!prepared.BlendOnto(other)); // another size: unchanged
    QCOMPARE(other.at<cv::Vec3b>(5, 5), cv::Vec3b(9, 9, 9));
    XBlendOverlay noAlpha;
    // A 3-channel overlay has no alpha, so the prepared overlay stays empty and BlendOnto refuses.
    noAlpha.Prepare(cv::Mat(10, 10, CV_8UC3, cv::Scalar(0, 0, 0)));
    QVERIFY(noAlpha.Empty());
    QVERIFY(!noAlpha.BlendOnto(other));
    QCOMPARE(other.at<cv::Vec3b>(5, 5), cv::Vec3b(9, 9, 9));
}

void TestFilter::cardOrStrip_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("card");
    // The card shows when the start time is at most 5 s back or lies in the future. A start 6 s
    // back, or one that is not a number, gives the strip.
    QTest::newRow("5 s ago") << QString::number(kNowSecs - 5) << true;
    QTest::newRow("now") << QString::number(kNowSecs) << true;
    QTest::newRow("6 s ago") << QString::number(kNowSecs - 6) << false;
    QTest::newRow("10 s ahead") << QString::number(kNowSecs + 10) << true;
    QTest::newRow("not a number") << "abc" << false;
    QTest::newRow("empty") << "" << false;
}

void TestFilter::cardOrStrip()
{
    QFETCH(QString, start);
    QFETCH(bool, card);
    // The directory holds no ivralogo.png, so no logo is drawn near the checked corner.
    TempWorkDir dir; // no logo here
    ClockedInfoFilter info;
    cv::Mat src(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::Mat des;
    // The first frame brings STARYTIMES into being, so the Set below is accepted.
    info.Filter(&src, &des);
    QVERIFY(info.Set(XFilter::STARYTIMES, start));
    // Reset to black, so the checked frame starts from the same picture whatever the first call
    // left in it.
    src.setTo(0);
    des.release();
    info.Filter(&src, &des);
    QCOMPARE(des.size(), cv::Size(640, 480));
    const cv::Vec3b corner = des.at<cv::Vec3b>(5, 5);
    if (card) {
        // Grey 51 at (5, 5) marks the card covering the picture.
        QCOMPARE(corner, cv::Vec3b(51, 51, 51));
    } else {
        QCOMPARE(corner, cv::Vec3b(0, 0, 0)); // picture kept
        QCOMPARE(des.at<cv::Vec3b>(470, 5), cv::Vec3b(100, 100, 100)); // strip at the bottom
    }
}

void TestFilter::cardSize_data()
{
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::newRow("lower-case x") << "1280x720" << 1280 << 720;
    // Only a lower-case x is read as a size. "1280X720", empty, non-numeric or oversized text
    // leaves the output at the 320 x 240 source size.
    QTest::newRow("upper-case X") << "1280X720" << 320 << 240;
    QTest::newRow("empty") << "" << 320 << 240;
    QTest::newRow("not numbers") << "axb" << 320 << 240;
    QTest::newRow("absurd size") << "100000x100000" << 320 << 240;
}

void TestFilter::cardSize()
{
    QFETCH(QString, resolution);
    QFETCH(int, w);
    QFETCH(int, h);
    ClockedInfoFilter info;
    cv::Mat src(240, 320, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::Mat des;
    info.Filter(&src, &des);
    // The start equals now, so this frame shows the card.
    info.Set(XFilter::STARYTIMES, QString::number(kNowSecs));
    info.Set(XFilter::RESOLUTION, resolution);
    info.Filter(&src, &des);
    QCOMPARE(des.size(), cv::Size(w, h));
    // Grey 51 near the corner shows that the card filled the whole output, whatever its size.
    QCOMPARE(des.at<cv::Vec3b>(1, 1), cv::Vec3b(51, 51, 51));
}

void TestFilter::stripGeometry()
{
    TempWorkDir dir;
    ClockedInfoFilter info;
    // With the upper-case X this text does not resize the output, which stays at the 1280 x 720
    // source size.
    info.Set(XFilter::RESOLUTION, "1280X720");
    const cv::Mat black(720, 1280, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::Mat src = black.clone();
    cv::Mat des;
    info.Filter(&src, &des);
    QCOMPARE(des.size(), cv::Size(1280, 720));
    // 720 * 35 / 480 = 52 rows: 668..719 change, nothing above.
    QCOMPARE(ChangedPixels(des, black, cv::Rect(0, 0, 1280, 668)), 0);
    // Every pixel of those 52 rows differs from black: the strip spans the full width.
    QCOMPARE(ChangedPixels(des, black, cv::Rect(0, 668, 1280, 52)), 1280 * 52);
    QCOMPARE(des.at<cv::Vec3b>(690, 10), cv::Vec3b(100, 100, 100));
    // The caption text (from x = 290 of the 640-wide strip, so 580 here) is darker than the
    // blank strip.
    cv::Mat textArea;
    // 700 columns from x 580 reach the right edge, since 580 + 700 = 1280.
    cv::cvtColor(des(cv::Rect(580, 668, 700, 52)), textArea, cv::COLOR_BGR2GRAY);
    // Grey below 90 is darker than the strip's 100, so only text counts.
    cv::Mat dark = textArea < 90;
    QVERIFY(cv::countNonZero(dark) > 100);
    cv::Mat leftArea;
    // The left 560 columns, which end before the text starts, hold no dark pixel.
    cv::cvtColor(des(cv::Rect(0, 668, 560, 52)), leftArea, cv::COLOR_BGR2GRAY);
    QCOMPARE(cv::countNonZero(leftArea < 90), 0);
}

void TestFilter::chineseTextRenders()
{
    // The card's Chinese lines render as glyphs: not blank, and not the '?' a Latin-only font
    // draws in their place.
    auto cardOf = [](const QString& text) {
        ClockedInfoFilter info;
        cv::Mat src(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
        cv::Mat des;
        info.Filter(&src, &des);
        info.Set(XFilter::STARYTIMES, QString::number(kNowSecs));
        info.Set(XFilter::TESTCENTER, text);
        info.Filter(&src, &des);
        return des;
    };
    // The first card line: rows 0..44.
    const cv::Rect line0(0, 0, 640, 45);
    // A card with empty test-centre text is the baseline; the nine '?' have as many characters as
    // the Chinese text.
    const cv::Mat blank = cardOf(QString());
    const cv::Mat chinese = cardOf(QString::fromUtf8("考点名称：第一考点"));
    const cv::Mat questionMarks = cardOf("?????????");
    QVERIFY(ChangedPixels(chinese, blank, line0) > 200);
    QVERIFY(ChangedPixels(chinese, questionMarks, line0) > 200);
    // Rows other than the line's own stay untouched.
    QCOMPARE(ChangedPixels(chinese, blank, cv::Rect(0, 60, 640, 420)), 0);
}

void TestFilter::cardLineWraps()
{
    ClockedInfoFilter info;
    // Five prefix characters plus 42 repeated ones, far wider than CardTextWidth at
    // CardFontHeight.
    const QString longLine = QString::fromUtf8("考点名称：") + QString::fromUtf8("第一中学实验楼").repeated(6);
    QVERIFY(info.TextWidth(longLine, XInfoFilter::CardFontHeight) > XInfoFilter::CardTextWidth);
    QString first;
    QString rest;
    // The checks below pin both ends of the split. first fits CardTextWidth, and adding one more
    // character would not. rest holds the remainder unchanged.
    info.SplitCardLine(longLine, &first, &rest);
    QVERIFY(!rest.isEmpty());
    QCOMPARE(first + rest, longLine);
    QVERIFY(info.TextWidth(first, XInfoFilter::CardFontHeight) <= XInfoFilter::CardTextWidth);
    QVERIFY(info.TextWidth(first + rest.left(1), XInfoFilter::CardFontHeight) > XInfoFilter::CardTextWidth);

    QString shortFirst;
    QString shortRest;
    // A line that fits comes back whole, with rest empty.
    info.SplitCardLine(QString::fromUtf8("考场：101"), &shortFirst, &shortRest);
    QCOMPARE(shortFirst, QString::fromUtf8("考场：101"));
    QVERIFY(shortRest.isEmpty());

    // A wrapped line draws a second row 35 pixels lower; a text needing three rows keeps all
    // of its remainder on that row.
    auto cardOf = [&](const QString& text) {
        ClockedInfoFilter f;
        cv::Mat src(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
        cv::Mat des;
        f.Filter(&src, &des);
        f.Set(XFilter::STARYTIMES, QString::number(kNowSecs));
        f.Set(XFilter::TESTCENTER, text);
        f.Filter(&src, &des);
        return des;
    };
    const cv::Mat blank = cardOf(QString());
    // Rows 48..72, where the second card row lies, 35 pixels below the first.
    const cv::Rect secondRow(0, 48, 640, 25);
    QCOMPARE(ChangedPixels(cardOf(QString::fromUtf8("考场：101")), blank, secondRow), 0);
    QVERIFY(ChangedPixels(cardOf(longLine), blank, secondRow) > 200);
    const QString threeRows = longLine + longLine;
    // With three rows' worth of text, the second row carries the entire remainder, so it runs past
    // x 600 to the frame edge.
    QVERIFY(ChangedPixels(cardOf(threeRows), blank, cv::Rect(600, 48, 40, 25)) > 0); // runs to the edge
    // Rows 75..89 stay as on the blank card: no third row is drawn.
    QCOMPARE(ChangedPixels(cardOf(threeRows), blank, cv::Rect(0, 75, 640, 15)), 0); // no third row
}

void TestFilter::logo()
{
    TempWorkDir dir;
    // The default logo is red and fully opaque; the green one under custom/ is used while
    // custom_flag is set.
    WritePng(dir.filePath("ivralogo.png"), cv::Mat(32, 64, CV_8UC4, cv::Scalar(0, 0, 255, 255)));
    QVERIFY(dir.mkdir("custom"));
    WritePng(dir.filePath("custom/VideoLogo.png"), cv::Mat(32, 64, CV_8UC4, cv::Scalar(0, 255, 0, 255)));
    ClockedInfoFilter info;
    auto filtered = [&] {
        cv::Mat src(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
        cv::Mat des;
        info.Filter(&src, &des);
        return des;
    };
    // 64 x 32 at x = 640 - 64 - 30 = 546, y = 30.
    XInfoFilter::custom_flag = false;
    cv::Mat des = filtered();
    // (40, 560) lies inside the logo; column 545 is just left of x 546, and row 62 just below 30 +
    // 32.
    QCOMPARE(des.at<cv::Vec3b>(40, 560), cv::Vec3b(0, 0, 255));
    QCOMPARE(des.at<cv::Vec3b>(40, 545), cv::Vec3b(0, 0, 0));
    QCOMPARE(des.at<cv::Vec3b>(62, 560), cv::Vec3b(0, 0, 0));
    XInfoFilter::custom_flag = true;
    des = filtered();
    QCOMPARE(des.at<cv::Vec3b>(40, 560), cv::Vec3b(0, 255, 0));
    XInfoFilter::custom_flag = false;
    // A logo without alpha is not blended; a missing logo leaves the corner as it was.
    WritePng(dir.filePath("ivralogo.png"), cv::Mat(32, 64, CV_8UC3, cv::Scalar(255, 0, 0)));
    {
        QFile f(dir.filePath("ivralogo.png")); // a new time stamp, whatever the file system's resolution
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime));
    }
    des = filtered();
    // The blue 3-channel logo has no alpha and is not blended, so the corner stays black.
    QCOMPARE(des.at<cv::Vec3b>(40, 560), cv::Vec3b(0, 0, 0));
    QVERIFY(QFile::remove(dir.filePath("ivralogo.png")));
    des = filtered();
    QCOMPARE(des.at<cv::Vec3b>(40, 560), cv::Vec3b(0, 0, 0));
    // A FIFO in its place is never opened (it would stall the camera's thread): no logo.
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("ivralogo.png")).constData(), 0600), 0);
    des = filtered();
    QCOMPARE(des.at<cv::Vec3b>(40, 560), cv::Vec3b(0, 0, 0));
}

void TestFilter::logoThatDoesNotFit()
{
    TempWorkDir dir;
    // 700 columns are wider than the 640-wide frame, so the logo's region cannot be placed.
    WritePng(dir.filePath("ivralogo.png"), cv::Mat(100, 700, CV_8UC4, cv::Scalar(0, 0, 255, 255)));
    ClockedInfoFilter info;
    cv::Mat src(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::Mat des;
    QTest::ignoreMessage(QtWarningMsg, "Logo ROI erro .....");
    // Filter still succeeds with only a warning, and draws the strip without the logo.
    QVERIFY(info.Filter(&src, &des));
    QCOMPARE(des.at<cv::Vec3b>(470, 5), cv::Vec3b(100, 100, 100)); // the strip is still there
    QCOMPARE(des.at<cv::Vec3b>(40, 300), cv::Vec3b(0, 0, 0));
}

void TestFilter::setWhileFiltering()
{
    TempWorkDir dir;
    ClockedInfoFilter info;
    XRotateFilter rotate;
    cv::Mat first(48, 64, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::Mat out;
    info.Filter(&first, &out);
    std::atomic<bool> running { true };
    // Sets all three info keys and the direction over and over while the main thread filters.
    // STARYTIMES flips between empty and now, which switches between card and strip.
    std::thread setter([&] {
        int i = 0;
        while (running) {
            info.Set(XFilter::TESTCENTER, QString::fromUtf8("考点名称：") + QString::number(i));
            info.Set(XFilter::STARYTIMES, (i % 2) ? QString::number(kNowSecs) : QString());
            // Both spellings name 64 x 48, the source size, so the output stays 64 x 48 whichever
            // way the text is read.
            info.Set(XFilter::RESOLUTION, (i % 3) ? "64X48" : "64x48");
            rotate.Set("d", i % 4);
            ++i;
        }
    });
    // 300 frames go through rotate, then info, each checked for size; the test passes if every
    // frame keeps 64 x 48 and nothing crashes.
    for (int n = 0; n < 300; ++n) {
        cv::Mat src(48, 64, CV_8UC3, cv::Scalar(n % 255, 0, 0));
        cv::Mat turned;
        cv::Mat des;
        rotate.Filter(&src, &turned);
        info.Filter(&turned, &des);
        QCOMPARE(des.size(), cv::Size(64, 48));
    }
    // Stop and join before the filters go out of scope, since the setter thread uses them by
    // reference.
    running = false;
    setter.join();
}

void TestFilter::keptDrawingsFollowEveryChange()
{
    // The filter keeps what it drew (card, strip, sized logo) for the next frames. Whatever
    // changes between frames, its output is the one a new filter draws for the same frame.
    TempWorkDir dir;
    WritePng(dir.filePath("ivralogo.png"), cv::Mat(32, 64, CV_8UC4, cv::Scalar(0, 0, 255, 180)));
    SettableClockFilter kept;
    // Runs the same set-up on the long-lived filter and on a new one. It then filters clones of
    // picture with both and returns both outputs for comparison.
    auto filterBoth = [&](const cv::Mat& picture, const std::function<void(SettableClockFilter&)>& setUp) {
        SettableClockFilter fresh;
        cv::Mat warm(48, 64, CV_8UC3, cv::Scalar(0, 0, 0));
        cv::Mat ignored;
        fresh.Filter(&warm, &ignored); // brings STARYTIMES into being
        setUp(kept);
        setUp(fresh);
        cv::Mat a = picture.clone();
        cv::Mat b = picture.clone();
        cv::Mat outKept;
        cv::Mat outFresh;
        kept.Filter(&a, &outKept);
        fresh.Filter(&b, &outFresh);
        // Deep copies, independent of the filters that produced them.
        return std::make_pair(outKept.clone(), outFresh.clone());
    };
    auto same = [](const std::pair<cv::Mat, cv::Mat>& r) {
        // Sizes are checked first because cv::norm needs matching sizes.
        return r.first.size() == r.second.size() && cv::norm(r.first, r.second, cv::NORM_INF) == 0.0;
    };
    cv::Mat first(48, 64, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::Mat ignored;
    // The kept filter's first frame makes STARYTIMES exist, like the warm frame of each fresh
    // filter.
    kept.Filter(&first, &ignored);

    const cv::Mat grey(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
    const cv::Mat wide(720, 1280, CV_8UC3, cv::Scalar(30, 60, 90));
    auto strip = [](const QString& res, qint64 secs) {
        return [=](SettableClockFilter& f) {
            // An empty start time gives the strip.
            f.Set(XFilter::STARYTIMES, QString());
            f.Set(XFilter::RESOLUTION, res);
            f.nowSecs = secs;
        };
    };
    const auto s1 = filterBoth(grey, strip("640X480", kNowSecs));
    QVERIFY(same(s1));
    const auto s2 = filterBoth(grey, strip("640X480", kNowSecs + 1)); // the next second
    QVERIFY(same(s2));
    // Kept outputs one second apart differ, so the kept strip is redrawn with the new time.
    QVERIFY(cv::norm(s1.first, s2.first, cv::NORM_INF) > 0); // the time on the strip moved on
    QVERIFY(same(filterBoth(grey, strip("1280X720", kNowSecs + 1)))); // another resolution text
    QVERIFY(same(filterBoth(wide, strip("1280X720", kNowSecs + 1)))); // another frame size
    QVERIFY(same(filterBoth(grey, strip("1280X720", kNowSecs + 1)))); // and back

    auto card = [](const QString& centre) {
        return [=](SettableClockFilter& f) {
            f.nowSecs = kNowSecs;
            // The start equals now, so the card is shown.
            f.Set(XFilter::STARYTIMES, QString::number(kNowSecs));
            f.Set(XFilter::TESTCENTER, centre);
        };
    };
    const auto c1 = filterBoth(grey, card(QString::fromUtf8("考点名称：一中")));
    QVERIFY(same(c1));
    const auto c2 = filterBoth(grey, card(QString::fromUtf8("考点名称：二中")));
    QVERIFY(same(c2));
    QVERIFY(cv::norm(c1.first, c2.first, cv::NORM_INF) > 0); // the new text is on the card
    QVERIFY(same(filterBoth(wide, card(QString::fromUtf8("考点名称：二中")))));
    auto cardSized = [](SettableClockFilter& f) {
        f.nowSecs = kNowSecs;
        f.Set(XFilter::STARYTIMES, QString::number(kNowSecs));
        f.Set(XFilter::TESTCENTER, QString::fromUtf8("考点名称：二中"));
        // The lower-case x sizes the card output at 320 x 240 while the source is 1280 x 720.
        f.Set(XFilter::RESOLUTION, "320x240");
    };
    QVERIFY(same(filterBoth(wide, cardSized)));

    // A new logo file (a new time stamp, whatever the file system's resolution).
    WritePng(dir.filePath("ivralogo.png"), cv::Mat(40, 40, CV_8UC4, cv::Scalar(255, 0, 0, 255)));
    {
        QFile f(dir.filePath("ivralogo.png"));
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime));
    }
    const auto l = filterBoth(grey, strip("640X480", kNowSecs + 20));
    QVERIFY(same(l));
    // The 40 x 40 logo sits at x = 640 - 40 - 30 = 570, y = 30. (40, 580) inside it is blue, so
    // the kept logo was replaced by the new file.
    QCOMPARE(l.first.at<cv::Vec3b>(40, 580), cv::Vec3b(255, 0, 0)); // 40 x 40 at x = 570, y = 30
}

// QTEST_MAIN builds main, which runs every private slot of TestFilter; the moc include supplies
// its meta-object.
QTEST_MAIN(TestFilter)
#include "tst_filter.moc"
