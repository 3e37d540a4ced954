#pragma once

#include <QString>

class IniSettings;

// A boolean key of an INI file: true for any text other than empty, "0" and "false" (letter case
// ignored). Missing gives `fallback`; a value that is not plain text (a comma-separated list, say) gives
// `fallback` too, with a log line naming the key.
bool readIniBool(const IniSettings &settings, const QString &key, bool fallback);
