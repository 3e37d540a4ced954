#include "catalogueresult.h"

#include "questiongate.h"

#include <QCoreApplication>
#include <QDebug>

void showCatalogueError(const QSqlError &err)
{
    qDebug() << err.text();
    // Catalogue statements also run where a read or an answer goes on: not over an unanswered
    // question.
    QuestionGate::tellWhenFree(QCoreApplication::instance(), 200,
                               QStringLiteral("Database Error: ") + err.driverText(), QString(), Qt::PlainText);
}
