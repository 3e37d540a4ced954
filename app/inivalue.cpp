/*
 * Reads a key as a boolean.
 */
#include "inivalue.h"

#include <QDebug>
#include "inifile.h"

bool readIniBool(const IniSettings &settings, const QString &key, bool fallback)
{
    const QVariant value = settings.value(key);
    // Validity is checked first, so a missing key falls back without a log line; only string or
    // bool variants reach QVariant::toBool.
    if (!value.isValid())
        return fallback;
    if (value.type() != QVariant::String && value.type() != QVariant::Bool) {
        qDebug() << key << "holds no usable value, using" << fallback << ":" << value;
        return fallback;
    }
    return value.toBool();
}
