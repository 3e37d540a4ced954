#pragma once

#include "recorditem.h"

#include <QFrame>

namespace Ui {
class WaitingItem;
}

// One row of the upload page's waiting list: a finished recording not yet sent, with its size and
// playing time read from the file. The page connects the upload and delete buttons to its slots.
class WaitingItem : public QFrame
{
    Q_OBJECT
public:
    WaitingItem(int id, QString fName, QString fPath, QWidget *parent);
    ~WaitingItem() override;

    int getSqlid() const { return sqlid; }
    // Shows the file as damaged (no player can read it); the page does not upload such a row.
    void markDamaged();
    bool isDamaged() const { return damaged; }
    void setAlternateBackcolor(bool odd);

    // Playing time as shown in the row: "%02d:%02d:%02d", or the translated "未知" when 0 or less.
    static QString durationText(int seconds);

    Ui::WaitingItem *ui = nullptr;

public slots:
    void on_btnPlay_clicked();

private:
    int sqlid = -1;
    bool damaged = false;
    RecordItem reItem;
    QString baseStyle; // the form's style sheet, before the shading
};
