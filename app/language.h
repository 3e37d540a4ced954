#pragma once

// Chooses languageMode from "IvraMonitor.ini" (and, on a first install, from the system locale) and
// prepares the English translator, installed in mode 1 when "translate_en.qm" loads. Call once, on the
// GUI thread, after the application object exists.
void loadLanguageMode();
