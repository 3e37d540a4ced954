#pragma once

#include "basemsg.h"

class QPushButton;

// One-button error box titled "错误提示". Height 0 keeps 400 by 155 pixels; any other height fixes
// the box to 400 by that height.
class ErrorMesg : public BaseMsg
{
    Q_OBJECT
public:
    explicit ErrorMesg(int height);

    // Turns word wrap on and shows the text.
    void setContentText(const QString &text);

    QLabel *lblTipInfo = nullptr;
    QPushButton *btnConfirm = nullptr;
    QLabel *lblErrorIcon = nullptr;
};
