/*
 * A combo box with a flat button laid over it as a placeholder while nothing is chosen, and a
 * word-wrapped hint label below it that stays hidden until shown. Both extra widgets are children
 * of the combo's parent, so synGeometry must be called whenever the combo moves or resizes.
 * Clicking the placeholder opens the popup, and choosing an item hides the placeholder.
 */
#include "combobox.h"

#include "uistyle.h"

#include <QLabel>
#include <QPushButton>

ComboBox::ComboBox(QWidget *parent)
    : ComboBoxExtend(parent)
{
    // Made a child of the parent so it can sit over the combo, and the hint can sit below the
    // combo's rectangle.
    lblPlaceHolder = new QPushButton(parent);
    lblPlaceHolder->setFlat(true);
    lblPlaceHolder->setStyleSheet(QStringLiteral("QPushButton{background-color:white; border:none; color:#333333;"
                                                 " text-align:left; %1}")
                                      .arg(UiStyle::lightFont(14)));
    if (parent) // without a parent it would become a window of its own
        lblPlaceHolder->setVisible(true);

    lblTips = new QLabel(parent);
    lblTips->hide();
    lblTips->setWordWrap(true);

    connect(this, QOverload<int>::of(&QComboBox::activated), this, &ComboBox::set_placeholder_text);
    connect(lblPlaceHolder, &QPushButton::clicked, this, &ComboBox::on_lblPlaceHolder_clicked);

    setFocusPolicy(Qt::NoFocus);
}

ComboBox::~ComboBox()
{
    // Placeholder and hint belong to this combo even though its parent holds them.
    delete lblPlaceHolder.data();
    delete lblTips.data();
}

void ComboBox::setPlaceHolderText(QString txt)
{
    lblPlaceHolder->setText(txt);
    lblTips->setText(txt);
    lblTips->setStyleSheet(QStringLiteral("font:12px;color:red;background-color:transparent;"));
}

void ComboBox::setTipVisible(bool visible)
{
    lblTips->setVisible(visible);
}

void ComboBox::setIndex(int index)
{
    setCurrentIndex(index);
    // An index of -1 (no item) shows and enables the placeholder. Any real item hides and disables
    // it.
    const bool none = index < 0;
    lblPlaceHolder->setEnabled(none);
    lblPlaceHolder->setVisible(none);
    update();
}

void ComboBox::setPlaceHolderVisible()
{
    // Shown again, it must also react to a click (setIndex may have disabled it).
    lblPlaceHolder->setEnabled(true);
    lblPlaceHolder->setVisible(true);
}

void ComboBox::synGeometry()
{
    const QRect g = geometry();
    // For a combo at (100,50) sized 200×30, the placeholder gets (110,55) at 168×20 and the hint
    // gets (110,80) at 172×20.
    lblPlaceHolder->setGeometry(g.x() + 10, g.y() + 5, g.width() - 32, g.height() - 10);
    lblTips->setGeometry(g.x() + 10, g.y() + g.height(), g.width() - 28, g.height() - 10);
}

void ComboBox::set_placeholder_text(int index)
{
    lblPlaceHolder->setVisible(index == -1);
}

void ComboBox::on_lblPlaceHolder_clicked()
{
    showPopup();
}
