/*
 * Moves the frameless dialog by dragging: a press stores the offset from the window corner, moves
 * keep it while the flag is set, release clears it.
 */
#include "dropshadowwidget.h"

#include <QMouseEvent>

DropShadowWidget::DropShadowWidget(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
}

void DropShadowWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        mouse_press = true;
    // The offset is stored on every press, but only a left press starts a drag.
    move_point = event->screenPos().toPoint() - pos();
}

void DropShadowWidget::mouseReleaseEvent(QMouseEvent *)
{
    mouse_press = false;
}

void DropShadowWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (mouse_press)
        move(event->screenPos().toPoint() - move_point);
}
