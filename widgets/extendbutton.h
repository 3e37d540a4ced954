#pragma once

#include <QPushButton>

// Push button that draws only its text, shortened at the right with an ellipsis when it does not fit.
class ExtendButton : public QPushButton
{
    Q_OBJECT
public:
    explicit ExtendButton(QWidget *parent = nullptr);

    // What the button draws at its current width and font.
    QString displayText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};
