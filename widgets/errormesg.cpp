/*
 * Builds the one-button error box after fixing its height, so the button, placed from the current
 * height, ends up 50 pixels above the final bottom edge.
 */
#include "errormesg.h"

#include "msgbox_common.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>

ErrorMesg::ErrorMesg(int height)
    : BaseMsg(nullptr, MsgBoxCommon::kWidth, MsgBoxCommon::kDefaultHeight)
{
    MsgBoxCommon::applyHeight(this, height);

    lblErrorIcon = new QLabel(this);
    lblErrorIcon->setGeometry(20, 63, 50, 50);
    lblErrorIcon->setPixmap(QPixmap(QStringLiteral(":/resource/error.png")));
    // The icon shares the tip label's position at 20, 63 and stays hidden until shown.
    lblErrorIcon->hide();

    lblTipInfo = MsgBoxCommon::makeTipLabel(this, 100);

    // The single button takes x 317, the right-hand spot 取消 takes in ConfirmMesg.
    btnConfirm = MsgBoxCommon::makeButton(this, tr("确认"), 317);
    connect(btnConfirm, &QPushButton::clicked, this, &ErrorMesg::accept);

    lblTitle->setText(tr("错误提示"));
}

void ErrorMesg::setContentText(const QString &text)
{
    lblTipInfo->setWordWrap(true);
    lblTipInfo->setText(text);
}
