#include "extendbutton.h"

#include <QFontMetrics>
#include <QPainter>

ExtendButton::ExtendButton(QWidget *parent)
    : QPushButton(parent)
{
}

QString ExtendButton::displayText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, width());
}

void ExtendButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int baseline = (fontMetrics().ascent() + height()) / 2;
    painter.drawText(QPoint(0, baseline), displayText());
}
