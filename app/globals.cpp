/*
 * Defines the process-wide values declared in globals.h, with their start values.
 */
#include "globals.h"

QString timePoint;
QString revision = QStringLiteral("1.0.51127");
int languageMode = 0;
QTranslator *translator = nullptr;
QMutex mutex;
