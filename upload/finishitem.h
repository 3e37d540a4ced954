#pragma once

#include "recorditem.h"

#include <QFrame>

namespace Ui {
class FinishItem;
}

// One row of the upload page's finished list. What it shows comes from the catalogue, not from the
// file, so it stays the same after the file has been moved or deleted.
class FinishItem : public QFrame
{
    Q_OBJECT
public:
    FinishItem(int id, QString fName, QString fPath, QString fTime, qint64 fSize, QWidget *parent);
    ~FinishItem() override;

    int getSqlid() const { return sqlid; }
    void setAlternateBackcolor(bool odd);

    // Size in KB as shown: "x.xxMB" above 1023 KB, else "nKB".
    static QString sizeText(qint64 sizeKB);

    Ui::FinishItem *ui = nullptr;

private:
    int sqlid = -1;
    RecordItem reItem;
    QString baseStyle; // the form's style sheet, before the shading
    QString finishTime;
    QString qFileSize;
};
