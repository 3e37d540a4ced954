/*
 * Builds the two-button box from MsgBoxCommon pieces; the height is fixed first because makeButton
 * places buttons against the box's current height.
 */
#include "confirmmesg.h"

#include "msgbox_common.h"

#include <QLabel>
#include <QPushButton>

ConfirmMesg::ConfirmMesg(int height)
    : BaseMsg(nullptr, MsgBoxCommon::kWidth, MsgBoxCommon::kDefaultHeight)
{
    MsgBoxCommon::applyHeight(this, height);

    lblTipInfo = MsgBoxCommon::makeTipLabel(this, 50);
    lblTipInfo->setWordWrap(true);

    // With width 68, 确认 spans 240 to 308 and 取消 317 to 385.
    btnConfirm = MsgBoxCommon::makeButton(this, tr("确认"), 240);
    btnCancel = MsgBoxCommon::makeButton(this, tr("取消"), 317);
    connect(btnConfirm, &QPushButton::clicked, this, &ConfirmMesg::accept);
    connect(btnCancel, &QPushButton::clicked, this, &ConfirmMesg::reject);
}

void ConfirmMesg::setContentText(const QString &text)
{
    lblTipInfo->setText(text);
}
