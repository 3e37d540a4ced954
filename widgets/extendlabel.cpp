#include "extendlabel.h"

#include <QDir>
#include <QFontMetrics>
#include <QPainter>

ExtendLabel::ExtendLabel(QWidget *parent)
    : QLabel(parent)
{
}

void ExtendLabel::setText(const QString &text)
{
    fullText = text;
    update();
}

QString ExtendLabel::displayText() const
{
    // Only the shown copy gets native separators: callers build file paths from text().
    return fontMetrics().elidedText(QDir::toNativeSeparators(fullText), Qt::ElideRight, width());
}

void ExtendLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawFrame(&painter);
    const int baseline = (fontMetrics().ascent() + height()) / 2;
    painter.drawText(QPoint(0, baseline), displayText());
}
