/*
 * Shared builders: a fixed height is applied first, then the tip label and buttons, which read the
 * box height to place themselves.
 */
#include "msgbox_common.h"

#include "uistyle.h"

#include <QLabel>
#include <QPushButton>

namespace MsgBoxCommon {

void applyHeight(QWidget *box, int height)
{
    // 0 keeps the height given to the BaseMsg constructor.
    if (height == 0)
        return;
    box->setMinimumHeight(height);
    box->setMaximumHeight(height);
    // Equal minimum and maximum stop vertical resizing; the width stays as it was.
    box->resize(box->width(), height);
}

QLabel *makeTipLabel(QWidget *box, int labelHeight)
{
    auto *label = new QLabel(box);
    label->setGeometry(20, 63, 300, labelHeight);
    label->setStyleSheet(QStringLiteral("color:#444444; %1").arg(UiStyle::lightFont(14)));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QPushButton *makeButton(QWidget *box, const QString &text, int x)
{
    auto *button = new QPushButton(text, box);
    // At the default height 155 the button spans 105 to 140, 15 pixels above the bottom edge.
    button->setGeometry(x, box->height() - kButtonBottomOffset, kButtonWidth, kButtonHeight);
    return button;
}

} // namespace MsgBoxCommon
