#pragma once

#include "combobox.h"

// Project choice: opens a dialog with one radio button per entry instead of the list pop-up.
class ComboBoxProject : public ComboBox
{
    Q_OBJECT
public:
    explicit ComboBoxProject(QWidget *parent = nullptr);

    void showPopup() override;
};
