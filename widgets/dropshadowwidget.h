#pragma once

#include <QDialog>
#include <QPoint>

class QMouseEvent;

// Base of every window and dialog of the program: frameless, moved by dragging its body with the
// left mouse button.
class DropShadowWidget : public QDialog
{
    Q_OBJECT
public:
    explicit DropShadowWidget(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

    QPoint move_point;        // last press position relative to the window's top-left corner (screen coordinates)
    bool mouse_press = false; // a left-button drag is in progress
};
