/*
 * Replaces the list pop-up with a modal ConfirmMesg holding one exclusive radio button per entry,
 * the current one checked; on confirm the checked entry becomes the current index and the
 * placeholder text follows it.
 */
#include "comboboxproject.h"

#include "confirmmesg.h"
#include "uistyle.h"
#include "ui_projectname.h"

#include <QButtonGroup>
#include <QDebug>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

ComboBoxProject::ComboBoxProject(QWidget *parent)
    : ComboBox(parent)
{
}

void ComboBoxProject::showPopup()
{
    ConfirmMesg box(420);
    box.lblTitle->setText(tr(" 考试名称"));

    auto *frame = new QFrame(&box);
    frame->setGeometry(10, 40, 380, 360);
    Ui::ProjectName ui;
    ui.setupUi(frame);
    // The layout moves into the scroll contents, and with a fixed size constraint those contents
    // grow with each radio button, so the scroll area can scroll a long list.
    ui.scrollAreaWidgetContents->setLayout(ui.itemlLayout);
    ui.itemlLayout->setSizeConstraint(QLayout::SetFixedSize);
    ui.itemlLayout->setSpacing(5);
    ui.itemlLayout->setContentsMargins(5, 5, 5, 5);
    // The frame reaches down over the buttons' row: keep the buttons on top so they can be clicked.
    box.btnConfirm->raise();
    box.btnCancel->raise();

    auto *group = new QButtonGroup(&box);
    group->setExclusive(true);
    const QString radioStyle =
        QStringLiteral("QRadioButton{border:none; color:#444444; %1}").arg(UiStyle::lightFont(14));
    for (int i = 0; i < count(); ++i) {
        auto *radio = new QRadioButton(itemText(i));
        radio->setStyleSheet(radioStyle);
        radio->setChecked(i == currentIndex());
        group->addButton(radio, i);
        ui.itemlLayout->addWidget(radio);
    }

    // With no entries the box shows a notice instead of an empty list.
    if (group->buttons().isEmpty()) {
        qDebug() << "radioList.isEmpty()";
        box.lblTipInfo->setText(tr("当前无考试项目"));
        box.lblTipInfo->setGeometry(50, 100, 300, 50);
        box.lblTipInfo->raise();
    }

    if (box.exec() != QDialog::Accepted)
        return;

    // checkedId() is -1 when no button is checked, for instance when there was no current index
    // and none was picked.
    const int chosen = group->checkedId();
    if (chosen < 0)
        return;
    qDebug() << "get it at " << chosen;
    // Going through -1 first makes the second call change the index, and so emit its change
    // signals, even when the same entry is chosen again.
    setCurrentIndex(-1);
    setCurrentIndex(chosen);
    set_placeholder_text(chosen);
}
