/*
 * Reads the MQTT endpoint settings from the ini file, using built-in defaults for missing keys;
 * each call opens the file anew, so it reflects the file at that moment.
 */
#include "mqttconfig.h"

#include "inifile.h"

namespace MqttConfig {

namespace {
QString text(const IniSettings& settings, const char* key, const char* fallback)
{
    return settings.value(QLatin1String(key), QLatin1String(fallback)).toString();
}
} // namespace

QString Endpoint::hostFor(const QString& instance) const
{
    // An explicit broker host wins for every instance; otherwise instance "a" with suffix
    // "b.invalid" gives "a.b.invalid".
    if (!brokerHost.isEmpty())
        return brokerHost;
    return instance + QLatin1Char('.') + domainSuffix;
}

Endpoint readEndpoint()
{
    const IniSettings settings{QString(QLatin1String(File))};
    Endpoint e;
    e.defaultInstance = text(settings, DefaultInstanceKey, DefaultInstance);
    e.streamInstance = text(settings, StreamInstanceKey, StreamInstance);
    e.domainSuffix = text(settings, DomainSuffixKey, DomainSuffix);
    e.brokerHost = text(settings, BrokerHostKey, "");
    bool ok = false;
    // A non-numeric value fails toInt and, like 0 or 70000, falls back to Port (1883).
    const int port = settings.value(QLatin1String(PortKey), Port).toInt(&ok);
    e.port = (ok && port > 0 && port <= 65535) ? port : Port;
    // The four keys default to empty, so an unset key yields an empty QByteArray.
    e.accessKey = text(settings, AccessKeyKey, "").toUtf8();
    e.secretKey = text(settings, SecretKeyKey, "").toUtf8();
    e.streamAccessKey = text(settings, StreamAccessKeyKey, "").toUtf8();
    e.streamSecretKey = text(settings, StreamSecretKeyKey, "").toUtf8();
    return e;
}

QString defaultInstance()
{
    const IniSettings settings{QString(QLatin1String(File))};
    return text(settings, DefaultInstanceKey, DefaultInstance);
}

} // namespace MqttConfig
