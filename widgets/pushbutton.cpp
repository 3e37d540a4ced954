#include "pushbutton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

PushButton::PushButton(QWidget *parent)
    : QPushButton(parent)
{
    // Only a mouse click activates the button, never the keyboard or a dialog's default-button key.
    setFocusPolicy(Qt::NoFocus);
    setAutoDefault(false);
}

void PushButton::setPicName(QString name)
{
    pic_name = name;
    setFixedSize(QPixmap(pic_name).size());
}

QString PushButton::currentPicName() const
{
    switch (status) {
    case ENTER:
        return pic_name + QStringLiteral("_hover");
    case PRESS:
        return pic_name + QStringLiteral("_pressed");
    default:
        return pic_name;
    }
}

void PushButton::enterEvent(QEvent *)
{
    status = ENTER;
    update();
}

void PushButton::leaveEvent(QEvent *)
{
    status = NORMAL;
    update();
}

void PushButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    mouse_press = true;
    status = PRESS;
    update();
}

void PushButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (!mouse_press)
        return;
    if (!rect().contains(event->pos())) {
        // No click; the press is over all the same, so a later release (after a press with another
        // button) does not click.
        mouse_press = false;
        return;
    }
    mouse_press = false;
    status = ENTER;
    update();
    emit clicked(false);
}

void PushButton::paintEvent(QPaintEvent *)
{
    // The image file is found by its base name; the loader tries the known image extensions.
    // A button of the picture's size shows it whole; a button given another size (a lower title
    // strip) shows it centred at its own size, cut at the edges, never squeezed.
    QPixmap pixmap(currentPicName());
    QPainter painter(this);
    if (pixmap.size() == size())
        painter.drawPixmap(rect(), pixmap);
    else
        painter.drawPixmap((width() - pixmap.width()) / 2, (height() - pixmap.height()) / 2, pixmap);
}
