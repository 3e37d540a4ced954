#pragma once

class QWidget;
class QLabel;
class QPushButton;
class QString;

// Helpers shared by ConfirmMesg and ErrorMesg.
namespace MsgBoxCommon {

constexpr int kWidth = 400;
constexpr int kDefaultHeight = 155;
constexpr int kButtonWidth = 68;
constexpr int kButtonHeight = 35;
constexpr int kButtonBottomOffset = 50; // button top sits this far above the bottom edge

// Fixes the box height when `height` is not 0 (the width stays).
void applyHeight(QWidget *box, int height);
QLabel *makeTipLabel(QWidget *box, int labelHeight);
QPushButton *makeButton(QWidget *box, const QString &text, int x);

} // namespace MsgBoxCommon
