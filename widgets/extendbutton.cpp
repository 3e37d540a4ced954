#include "extendbutton.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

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
    // Drawn through the style, so that the style sheet's states (the hover colour) apply; only the
    // text is shortened to the button's width.
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = displayText();
    style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
}
