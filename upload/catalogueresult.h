#pragma once

class QSqlError;

// True when a catalogue statement succeeded; otherwise the database's message is logged and shown
// to the operator in a message box.
bool catalogueSucceeded(const QSqlError &err);
