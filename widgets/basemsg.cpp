/*
 * Builds the base of the message boxes. The constructor fixes the size, applies a style sheet
 * built from the accent colour, and sets a title bar over the top of the dialog: a margin label,
 * the title text, a stretch and the close button. paintEvent then paints the white body and its
 * grey border beneath every child.
 */
#include "basemsg.h"

#include "pushbutton.h"
#include "uistyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {
constexpr int kTitleHeight = 35;

// %1 is the light 14-pixel font shared by the dialog, its labels and its buttons. %2 is the accent
// colour: buttons are outlined in it, and filled with it on hover or focus.
QString dialogStyle()
{
    const QString accent = QString::fromLatin1(UiStyle::accentColor());
    return QStringLiteral("QDialog{background-color:white;}"
                          "QDialog, QLabel, QPushButton{%1}"
                          "QPushButton{color:%2; background-color:white; border:1px solid %2;}"
                          "QPushButton:hover, QPushButton:focus{color:white; background-color:%2; border:none;}")
        .arg(UiStyle::lightFont(14), accent);
}
} // namespace

BaseMsg::BaseMsg(QWidget *parent, int width, int height)
    : DropShadowWidget(parent)
{
    // Equal minimum and maximum sizes keep the dialog from being resized.
    resize(width, height);
    setMinimumSize(width, height);
    setMaximumSize(width, height);
    setStyleSheet(dialogStyle());

    btnCloseWin = new PushButton(this);
    btnCloseWin->setPicName(QStringLiteral(":/resource/close"));
    connect(btnCloseWin, &PushButton::clicked, this, &BaseMsg::close);

    lblTitle = new QLabel(tr("系统提示"), this);
    lblTitle->setStyleSheet(QStringLiteral("color:white; background:transparent; %1").arg(UiStyle::lightFont(14)));
    auto *lblMargin = new QLabel(QStringLiteral("  "), this);
    lblMargin->setStyleSheet(QStringLiteral("background:transparent;"));

    titleWidget = new QWidget(this);
    titleWidget->setObjectName(QStringLiteral("titleWidget"));
    titleWidget->setAttribute(Qt::WA_StyledBackground, true);
    titleWidget->setStyleSheet(QStringLiteral("QWidget#titleWidget{background-color:%1;}").arg(UiStyle::accentColor()));
    // Placed by geometry rather than by a layout, so the bar spans the full given width at the
    // top-left corner.
    titleWidget->setGeometry(0, 0, width, kTitleHeight);

    title_layout = new QHBoxLayout;
    title_layout->addWidget(lblMargin);
    title_layout->addWidget(lblTitle);
    title_layout->addStretch();
    title_layout->addWidget(btnCloseWin, 0, Qt::AlignCenter);
    title_layout->setSpacing(0);
    title_layout->setContentsMargins(0, 0, 5, 0);
    titleWidget->setLayout(title_layout);

    setWindowTitle(tr("Quorvex"));
}

void BaseMsg::paintEvent(QPaintEvent *)
{
    // White body with a 1-pixel #DDDDDD border (a top-level dialog's style sheet draws no border).
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(QColor(QStringLiteral("#DDDDDD")));
    // Shrunk by one pixel on the right and bottom so the pen's last column and row fall inside the
    // widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
