#pragma once

#include "basemsg.h"

class QPushButton;

// Two-button question box: exec() returns 1 for "确认", 0 for "取消", the close button or Escape.
// Height 0 keeps 400 by 155 pixels; any other height fixes the box to 400 by that height.
class ConfirmMesg : public BaseMsg
{
    Q_OBJECT
public:
    explicit ConfirmMesg(int height);

    void setContentText(const QString &text);

    QPushButton *btnConfirm = nullptr;
    QPushButton *btnCancel = nullptr;
    QLabel *lblTipInfo = nullptr;
};
