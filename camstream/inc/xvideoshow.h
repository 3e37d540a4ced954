#pragma once

#include <QLabel>

#include <opencv2/core.hpp>

// The picture (BGR) of a picture file in the working directory, read only when it is a regular file
// and without blocking (a FIFO or device of that name gives none); empty when there is none.
cv::Mat ReadPictureFile(const QString& path);

// The live picture on the record page: repaints 25 times a second with the camera's newest
// filtered frame scaled to the widget, or, while the camera delivers nothing, a grey field
// with a turning "connecting" image in the middle.
class xvideoshow : public QLabel
{
    Q_OBJECT
public:
    explicit xvideoshow(QWidget* p = nullptr);

protected:
    void timerEvent(QTimerEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
};
