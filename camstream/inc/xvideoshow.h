#pragma once

#include <QLabel>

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
