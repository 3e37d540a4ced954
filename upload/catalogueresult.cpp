#include "catalogueresult.h"

#include "errormesg.h"
#include "questiongate.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLabel>

void showCatalogueError(const QSqlError &err)
{
    qDebug() << err.text();
    // Catalogue statements also run where a read or an answer goes on: not over an unanswered
    // question.
    const QString text = QStringLiteral("Database Error: ") + err.driverText();
    QuestionGate::whenFree(QCoreApplication::instance(), [text] {
        ErrorMesg box(200);
        box.lblTipInfo->setTextFormat(Qt::PlainText);
        box.setContentText(text);
        box.exec();
    });
}
