#include "catalogueresult.h"

#include "errormesg.h"

#include <QDebug>
#include <QLabel>

void showCatalogueError(const QSqlError &err)
{
    qDebug() << err.text();
    ErrorMesg box(200);
    box.lblTipInfo->setTextFormat(Qt::PlainText);
    box.setContentText(QStringLiteral("Database Error: ") + err.driverText());
    box.exec();
}
