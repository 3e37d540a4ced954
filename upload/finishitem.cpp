/*
 * Builds one row of the finished list from the values passed in, formats the size for display, and
 * shades the row through applyRowShade, always starting from the style sheet the form had when it
 * was built.
 */
#include "finishitem.h"
#include "ui_finishitem.h"

#include "rowstyle.h"

#include <QDebug>

FinishItem::FinishItem(int id, QString fName, QString fPath, QString fTime, qint64 fSize, QWidget *parent)
    : QFrame(parent)
    , ui(new Ui::FinishItem)
    , sqlid(id)
    , reItem(fName, fPath, QString())
    , finishTime(fTime)
{
    qDebug() << "FinishItem::FinishItem";
    ui->setupUi(this);
    // Taken right after setupUi, so each later call to setAlternateBackcolor starts from the
    // form's own sheet.
    baseStyle = styleSheet();
    setAlternateBackcolor(false);
    ui->lblName->setText(fName);
    ui->lblName->setToolTip(fName);
    qFileSize = sizeText(fSize);
    ui->lblFileSize->setText(qFileSize);
    ui->lblFinishTime->setText(finishTime);
}

FinishItem::~FinishItem()
{
    delete ui;
}

QString FinishItem::sizeText(qint64 sizeKB)
{
    // For example, 1536 gives "1.50MB", while 1023 gives "1023KB".
    if (sizeKB > 1023)
        return QString::number(sizeKB / 1024.0, 'f', 2) + QLatin1String("MB");
    return QString::number(sizeKB) + QLatin1String("KB");
}

void FinishItem::setAlternateBackcolor(bool odd)
{
    applyRowShade(this, baseStyle, odd);
}
