#include "catalogueresult.h"

#include "errormesg.h"

#include <QDebug>
#include <QSqlError>

bool catalogueSucceeded(const QSqlError &err)
{
    if (err.type() == QSqlError::NoError)
        return true;
    qDebug() << err.text();
    ErrorMesg box(200);
    box.setContentText(QStringLiteral("Database Error: ") + err.text());
    box.exec();
    return false;
}
