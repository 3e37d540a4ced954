#pragma once

#include <QSqlError>

// Logs the error of a failed catalogue statement and shows "Database Error: " followed by the
// driver's text in a message box.
void showCatalogueError(const QSqlError &err);

// True when a catalogue statement succeeded; otherwise its error goes to `reporter->showError`.
template <typename Reporter>
bool catalogueSucceeded(Reporter *reporter, const QSqlError &err)
{
    if (err.type() == QSqlError::NoError)
        return true;
    reporter->showError(err);
    return false;
}
