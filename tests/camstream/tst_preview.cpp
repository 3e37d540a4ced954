// Preview widget: the camera's newest frame scaled to the widget, and the turning placeholder
// while there is no frame.
#include "XVideoCapture.h"
#include "tempworkdir.h"
#include "xvideoshow.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QtTest>

namespace {

// Queues one frame on the camera as the capture loop would.
void PushFrame(const cv::Mat& bgr)
{
    XVideoCapture* cam = XVideoCapture::Get(0);
    cam->width = bgr.cols;
    cam->height = bgr.rows;
    cv::Mat frame = bgr.isContinuous() ? bgr : bgr.clone();
    cam->Push(XData(reinterpret_cast<char*>(frame.data), int(frame.total() * frame.elemSize()), GetCurTime()));
}

QImage Grab(xvideoshow& view, int w, int h)
{
    view.resize(w, h);
    return view.grab().toImage().convertToFormat(QImage::Format_RGB888);
}

cv::Mat HalfBlueHalfRed(int w, int h)
{
    cv::Mat m(h, w, CV_8UC3, cv::Scalar(255, 0, 0));
    m(cv::Rect(w / 2, 0, w - w / 2, h)).setTo(cv::Scalar(0, 0, 255));
    return m;
}

void WriteConnectingImage(TempWorkDir& dir)
{
    // Asymmetric so that a turn changes the middle box.
    cv::Mat icon(200, 200, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::rectangle(icon, cv::Rect(100, 20, 60, 30), cv::Scalar(0, 0, 0), cv::FILLED);
    QVERIFY(cv::imwrite(dir.filePath("connecting.png").toStdString(), icon));
}

} // namespace

class TestPreview : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { XVideoCapture::Get(0)->Clear(); }
    void showsFrameScaled_data();
    void showsFrameScaled();
    void showsNewestFrame();
    void placeholderTurnsWithoutFrame();
    void robustPlaceholder_data();
    void robustPlaceholder();
};

void TestPreview::showsFrameScaled_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::newRow("640x360") << 640 << 360;
    QTest::newRow("641x361 (rows not a multiple of 4 bytes)") << 641 << 361;
    QTest::newRow("320x240") << 320 << 240;
}

void TestPreview::showsFrameScaled()
{
    QFETCH(int, w);
    QFETCH(int, h);
    PushFrame(HalfBlueHalfRed(1280, 720));
    xvideoshow view;
    const QImage shot = Grab(view, w, h);
    QCOMPARE(shot.size(), QSize(w, h));
    // Left half blue, right half red, with a boundary that stays vertical on every row.
    for (int y : { 0, h / 2, h - 1 }) {
        QCOMPARE(shot.pixelColor(2, y), QColor(0, 0, 255));
        QCOMPARE(shot.pixelColor(w / 2 - 3, y), QColor(0, 0, 255));
        QCOMPARE(shot.pixelColor(w / 2 + 3, y), QColor(255, 0, 0));
        QCOMPARE(shot.pixelColor(w - 1, y), QColor(255, 0, 0));
    }
}

void TestPreview::showsNewestFrame()
{
    xvideoshow view;
    PushFrame(cv::Mat(120, 160, CV_8UC3, cv::Scalar(0, 255, 0)));
    QCOMPARE(Grab(view, 160, 120).pixelColor(80, 60), QColor(0, 255, 0));
    PushFrame(cv::Mat(120, 160, CV_8UC3, cv::Scalar(0, 255, 255)));
    const QImage shot = Grab(view, 160, 120);
    QCOMPARE(shot.pixelColor(80, 60), QColor(255, 255, 0));
    // Reading the newest frame takes nothing away from the encoders' queue.
    QCOMPARE(XVideoCapture::Get(0)->Count(), 2);
}

void TestPreview::placeholderTurnsWithoutFrame()
{
    TempWorkDir dir;
    WriteConnectingImage(dir);
    xvideoshow view;
    PushFrame(cv::Mat(120, 160, CV_8UC3, cv::Scalar(0, 255, 0)));
    Grab(view, 400, 300);
    XVideoCapture::Get(0)->Clear(); // as when the preview stops
    const QImage first = Grab(view, 400, 300);
    QCOMPARE(first.pixelColor(0, 0), QColor(142, 142, 147));
    QCOMPARE(first.pixelColor(399, 299), QColor(142, 142, 147));
    const QRect box(200 - 80, 150 - 80, 160, 160);
    QVERIFY(first.pixelColor(200, 150) != QColor(142, 142, 147)); // the image is in the middle
    QCOMPARE(first.pixelColor(box.left() - 1, 150), QColor(142, 142, 147));
    QImage second;
    for (int i = 0; i < 20; ++i) // a few paints turn it by a few degrees
        second = Grab(view, 400, 300);
    QVERIFY(first.copy(box) != second.copy(box));
}

void TestPreview::robustPlaceholder_data()
{
    QTest::addColumn<bool>("withImage");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<bool>("wrongSizeFrame");
    QTest::newRow("no connecting.png") << false << 320 << 240 << false;
    QTest::newRow("widget 100x100") << true << 100 << 100 << false;
    QTest::newRow("widget 1x1") << true << 1 << 1 << false;
    QTest::newRow("widget 0x0") << true << 0 << 0 << false;
    QTest::newRow("frame of the wrong size") << true << 320 << 240 << true;
}

void TestPreview::robustPlaceholder()
{
    QFETCH(bool, withImage);
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(bool, wrongSizeFrame);
    TempWorkDir dir;
    if (withImage)
        WriteConnectingImage(dir);
    if (wrongSizeFrame) {
        PushFrame(cv::Mat(120, 160, CV_8UC3, cv::Scalar(0, 255, 0)));
        XVideoCapture::Get(0)->width = 640; // the camera says 640 x 480: the frame is too small
        XVideoCapture::Get(0)->height = 480;
    }
    xvideoshow view;
    const QImage shot = Grab(view, w, h);
    if (w > 160 && h > 160) // a smaller widget is all placeholder image
        QCOMPARE(shot.pixelColor(0, 0), QColor(142, 142, 147));
    if (w > 0 && h > 0) {
        if (!withImage)
            QCOMPARE(shot.pixelColor(w / 2, h / 2), QColor(142, 142, 147));
    }
}

QTEST_MAIN(TestPreview)
#include "tst_preview.moc"
