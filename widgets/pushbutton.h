#pragma once

#include <QPushButton>
#include <QString>

// Image button: draws "<name>", "<name>_hover" or "<name>_pressed" over its whole area depending on
// the mouse, and emits clicked(false) on a left-button release inside it. It takes no keyboard focus.
class PushButton : public QPushButton
{
    Q_OBJECT
public:
    enum ButtonStatus { NORMAL = 0, ENTER = 1, PRESS = 2, NOSTATUS = 3 };

    explicit PushButton(QWidget *parent = nullptr);

    // Stores the image base path (no extension) and fixes the button to that image's size.
    void setPicName(QString name);
    QString picName() const { return pic_name; }

    ButtonStatus buttonStatus() const { return status; }
    // The image path drawn in the current state.
    QString currentPicName() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    ButtonStatus status = NORMAL;
    QString pic_name;
    bool mouse_press = false;
};
