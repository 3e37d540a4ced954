#pragma once

#include <QString>

class QTranslator;

// Chooses languageMode from "IvraMonitor.ini" (and, on a first install, from the system locale) and
// prepares the English translator, installed in mode 1 when "translate_en.qm" loads. Call once, on the
// GUI thread, after the application object exists.
void loadLanguageMode();

// Loads the compiled translation `fileName` into `translator` when it is a regular file (read without
// blocking; a FIFO or device of that name counts as missing). The bytes stay in memory for as long
// as the process runs, as the translator reads its texts from them. False when nothing was loaded.
bool loadTranslationFile(QTranslator *translator, const QString &fileName);
