#include "xvideoshow.h"
#include "XVideoCapture.h"
#include "regularfileqt.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <algorithm>

cv::Mat ReadPictureFile(const QString& path)
{
    constexpr qint64 maxBytes = 16 * 1024 * 1024;
    QByteArray data;
    QString why;
    const RegularFile::Result read = RegularFile::read(path, maxBytes, data, nullptr, &why);
    if (read != RegularFile::Result::Ok) {
        if (read != RegularFile::Result::Missing)
            qWarning().noquote() << path << "not used:" << why;
        return cv::Mat();
    }
    return cv::imdecode(cv::Mat(1, data.size(), CV_8UC1, data.data()), cv::IMREAD_COLOR);
}

namespace {

// Shared by every preview (the program has one).
QImage display;
int count = 0;
QElapsedTimer startClock;
bool showingFrame = true;

// "connecting.png" from the working directory, read once (again when the file changes).
const cv::Mat& ConnectingImage()
{
    static cv::Mat image;
    static RegularFile::Stamp loadedStamp;
    static bool tried = false;
    const QString path = QStringLiteral("connecting.png");
    RegularFile::Stamp stamp;
    RegularFile::stampOf(path, stamp);
    if (!tried || stamp != loadedStamp) {
        tried = true;
        loadedStamp = stamp;
        image = ReadPictureFile(path);
    }
    return image;
}

// Grey field with the connecting image turned by `turn` degrees in its middle; the turned
// image's central box (at most 160 x 160, never larger than either picture) is copied.
void DrawPlaceholder(cv::Mat& picture, int turn)
{
    picture.setTo(cv::Scalar(147, 142, 142));
    const cv::Mat& icon = ConnectingImage();
    if (icon.empty())
        return;
    cv::Mat turned;
    const cv::Point2f centre(static_cast<float>(icon.cols / 2), static_cast<float>(icon.rows / 2));
    const cv::Mat rotation = cv::getRotationMatrix2D(centre, turn * -0.5, 1.0);
    cv::warpAffine(icon, turned, rotation, icon.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0));
    const int half = std::min({ 80, turned.cols / 2, turned.rows / 2, picture.cols / 2, picture.rows / 2 });
    if (half <= 0)
        return;
    const cv::Rect from(turned.cols / 2 - half, turned.rows / 2 - half, 2 * half, 2 * half);
    const cv::Rect to(picture.cols / 2 - half, picture.rows / 2 - half, 2 * half, 2 * half);
    turned(from).copyTo(picture(to));
}

} // namespace

xvideoshow::xvideoshow(QWidget* p)
    : QLabel(p)
{
    startTimer(40, Qt::CoarseTimer);
}

void xvideoshow::timerEvent(QTimerEvent*)
{
    update();
}

void xvideoshow::paintEvent(QPaintEvent*)
{
    XVideoCapture* cam = XVideoCapture::Get(0);
    XData vd = cam->GetLast();
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0) {
        vd.Drop();
        return;
    }
    if (display.isNull() || display.width() != w || display.height() != h)
        display = QImage(w, h, QImage::Format_RGB888);
    if (!startClock.isValid())
        startClock.start();

    try {
        cv::Mat picture;
        const int fw = cam->width;
        const int fh = cam->height;
        // A frame that is not width x height BGR pixels is not read: it counts as no frame.
        const bool frameFits = vd.size > 0 && fw > 0 && fh > 0 && static_cast<long long>(fw) * fh * 3 == vd.size;
        if (frameFits) {
            const cv::Mat frame(fh, fw, CV_8UC3, vd.data);
            cv::resize(frame, picture, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
            if (!showingFrame)
                qInfo() << "vd.size is" << vd.size;
            showingFrame = true;
        } else {
            ++count;
            if (showingFrame)
                qInfo() << "vd.size is" << vd.size;
            showingFrame = false;
            picture.create(h, w, CV_8UC3);
            DrawPlaceholder(picture, count);
        }
        // The colour conversion writes straight into the display image, whose rows are padded
        // to 4 bytes.
        cv::Mat shown(h, w, CV_8UC3, display.bits(), static_cast<size_t>(display.bytesPerLine()));
        cv::cvtColor(picture, shown, cv::COLOR_BGR2RGB);
        QPainter painter(this);
        painter.drawImage(0, 0, display);
    } catch (const std::exception& e) {
        qWarning() << "preview paint error:" << e.what();
    }
    vd.Drop();
}
