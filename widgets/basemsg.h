#pragma once

#include "dropshadowwidget.h"

class PushButton;
class QHBoxLayout;
class QLabel;
class QPaintEvent;

// Base of the modal message boxes: a fixed-size white dialog with a coloured 35-pixel title bar
// holding the title text and a close button (closing counts as a rejection).
class BaseMsg : public DropShadowWidget
{
    Q_OBJECT
public:
    BaseMsg(QWidget *parent, int width, int height);

    QHBoxLayout *title_layout = nullptr;
    QLabel *lblTitle = nullptr;
    PushButton *btnCloseWin = nullptr;
    QWidget *titleWidget = nullptr;

protected:
    void paintEvent(QPaintEvent *event) override;
};
