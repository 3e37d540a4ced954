#pragma once

#include "comboboxextend.h"

#include <QPointer>

class QLabel;
class QPushButton;

// Combo box with a placeholder shown while nothing is selected and a red hint under it. Placeholder
// and hint are siblings of the combo (created with its parent); the owner places them with
// synGeometry() after placing the combo or changing its selection from code.
class ComboBox : public ComboBoxExtend
{
    Q_OBJECT
public:
    explicit ComboBox(QWidget *parent = nullptr);
    ~ComboBox() override;

    void setPlaceHolderText(QString txt);
    void setTipVisible(bool visible);
    void setIndex(int index);
    void setPlaceHolderVisible();
    void synGeometry();

    QPointer<QPushButton> lblPlaceHolder;
    QPointer<QLabel> lblTips;

public slots:
    void set_placeholder_text(int index);
    void on_lblPlaceHolder_clicked();
};
