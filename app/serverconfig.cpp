/*
 * Reads and writes the sign-in window's two INI files through IniSettings, and each function opens
 * its own settings object, so no state is shared between calls. Every value goes through readText,
 * which caps its length and joins comma-split lists again. The address helpers then turn a group's
 * raw value into a full address, falling back to a ServerDefaults value that IvraServer.ini may
 * itself override. Writers mark the file owner-only and report failure through syncAndCheck.
 * Stored credentials are filtered by the same rules the sign-in form uses.
 */
#include "serverconfig.h"

#include "inifile.h"
#include "mqttconfig.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

namespace ServerConfig {

const char *const ServerFile = "IvraServer.ini";
const char *const AccountFile = "ACCOUNT.ini";

namespace {

// Indexed by the number that colourStyle receives; its length is ColourCount, so a new colour
// needs both an entry here and a larger ColourCount.
const char *const VersionColours[ColourCount] = {
    "color:black;", "color:green;", "color:red;", "color:purple;", "color:orange;",
};

// Logs a file that could not be read as a whole; the keys that were read are used anyway.
void reportReadStatus(const IniSettings &s, const char *name)
{
    // Only the two error states are logged; in either case the caller goes on with whatever keys
    // the object holds.
    if (s.status() == QSettings::AccessError)
        qWarning() << name << "could not be read; built-in values are used";
    else if (s.status() == QSettings::FormatError)
        qWarning() << name << "is not a valid INI file; the keys that could be read are used";
}

bool syncAndCheck(IniSettings &s, const char *name)
{
    // setValue only stages a change; sync writes it, and the status read after it tells whether
    // that write worked.
    s.sync();
    if (s.status() != QSettings::NoError) {
        qWarning() << name << "could not be written";
        return false;
    }
    return true;
}

QString wrapUnlessUrl(const QString &v, const QString &empty, const QString &pattern)
{
    // An empty value returns `empty` unwrapped, so a fallback must already be a full address. The
    // prefix test is case-sensitive and covers both http and https.
    if (v.isEmpty())
        return empty;
    if (v.startsWith(QLatin1String("http")))
        return v;
    return pattern.arg(v);
}

bool matches(const QString &s, const char *pattern)
{
    return QRegularExpression(QLatin1String(pattern)).match(s).hasMatch();
}

} // namespace

QString groupKey(const char *templ, int index)
{
    // Every "%0" is replaced: for index 3, "APIServer%0" becomes "APIServer3".
    return QString::fromLatin1(templ).replace(QLatin1String("%0"), QString::number(index));
}

QString readText(const IniSettings &settings, const QString &key, bool *present)
{
    // Presence is reported before the length check, so an over-long value gives present = true
    // with empty text.
    const bool has = settings.contains(key);
    if (present)
        *present = has;
    if (!has)
        return QString();
    const QVariant v = settings.value(key);
    // QSettings reads an unquoted value containing commas as a string list; joining with ','
    // restores it, so a stored a,b comes back as "a,b".
    QString text = v.type() == QVariant::StringList ? v.toStringList().join(QLatin1Char(',')) : v.toString();
    if (text.size() > MaxValueLength) {
        qWarning() << "value of" << key << "is too long (" << text.size() << "characters) and is ignored";
        return QString();
    }
    return text;
}

QString builtIn(const ServerDefaults::Value &def)
{
    IniSettings s(QString::fromLatin1(ServerFile));
    const QString v = readText(s, QString::fromLatin1(def.key));
    // An empty or over-long override in the file counts as none, so the built-in value wins.
    return v.isEmpty() ? QString::fromLatin1(def.value) : v;
}

QString apiBase(const QString &v)
{
    // builtIn is evaluated as an argument even when v is not empty, so the file is read again on
    // every call.
    return wrapUnlessUrl(v, builtIn(ServerDefaults::DefaultAPIServer), QStringLiteral("https://%1/v2/"));
}

QString restBase(const QString &v)
{
    return wrapUnlessUrl(v, builtIn(ServerDefaults::DefaultRestServer), QStringLiteral("https://%1/"));
}

QString ossEndpoint(const QString &v)
{
    return wrapUnlessUrl(v, builtIn(ServerDefaults::DefaultOssServer), QStringLiteral("https://%1"));
}

QString mqttAddress(const QString &v)
{
    return v.isEmpty() ? MqttConfig::defaultInstance() : v;
}

QString colourStyle(int index)
{
    // Any index outside 0 to ColourCount-1 gets an empty style sheet and the version text keeps
    // its default look.
    if (index < 0 || index >= ColourCount)
        return QString();
    return QString::fromLatin1(VersionColours[index]);
}

Addresses resolveGroup(int index)
{
    IniSettings s(QString::fromLatin1(ServerFile));
    reportReadStatus(s, ServerFile);
    Addresses a;
    // For index 1 these read APIServer1, RestServer1, OssServer1 and MqttServer1; a missing key
    // falls back to the built-in address, not to group 0's value.
    a.api = apiBase(readText(s, groupKey("APIServer%0", index)));
    a.rest = restBase(readText(s, groupKey("RestServer%0", index)));
    a.oss = ossEndpoint(readText(s, groupKey("OssServer%0", index)));
    a.mqtt = mqttAddress(readText(s, groupKey("MqttServer%0", index)));
    // CdnServer is read only to be logged; it is not part of Addresses.
    const QString cdn = readText(s, groupKey("CdnServer%0", index));
    qDebug() << "server group" << index << "api" << a.api << "rest" << a.rest << "oss" << a.oss
             << "mqtt" << a.mqtt << "cdn" << cdn;
    return a;
}

bool writeSessionKeys(const QString &restAddr, const QString &mqttAddr)
{
    IniSettings s(QString::fromLatin1(ServerFile));
    s.setOwnerOnly(true); // the file holds the MQTT key pairs
    s.setValue(QStringLiteral("SessionRestAddr"), restAddr);
    s.setValue(QStringLiteral("SessionMqttAddr"), mqttAddr);
    return syncAndCheck(s, ServerFile);
}

GroupChoice groupInForce(const QDate &today)
{
    GroupChoice choice;
    IniSettings s(QString::fromLatin1(ServerFile));
    bool present = false;
    const QString timeText = readText(s, QStringLiteral("ServerSelectedTime"), &present);
    if (!present)
        return choice;
    bool ok = false;
    const qint64 secs = timeText.trimmed().toLongLong(&ok);
    if (!ok) {
        qWarning() << "ServerSelectedTime is not a number; the default server group is used";
        return choice;
    }
    // Compared as local dates: a choice stored yesterday gives diff 1, a stored time ahead of
    // today gives a negative diff, and both keep group 0.
    const qint64 diff = QDateTime::fromSecsSinceEpoch(secs).date().daysTo(today);
    qDebug() << "date diff is " << diff;
    if (diff != 0)
        return choice;
    // Set before the index is checked, so a bad index still reports a choice made today, with
    // index 0.
    choice.chosenToday = true;
    const int index = readText(s, QStringLiteral("SeletedServerIndex")).trimmed().toInt(&ok);
    if (!ok || index < 0) {
        qWarning() << "SeletedServerIndex is not a valid group; the default server group is used";
        return choice;
    }
    choice.index = index;
    return choice;
}

bool recordSwitch(int index, qint64 nowSecs)
{
    IniSettings s(QString::fromLatin1(ServerFile));
    s.setOwnerOnly(true); // the file holds the MQTT key pairs
    s.setValue(QStringLiteral("ServerSelectedTime"), nowSecs);
    s.setValue(QStringLiteral("SeletedServerIndex"), index);
    return syncAndCheck(s, ServerFile);
}

bool optionalText(const char *key, QString *value)
{
    IniSettings s(QString::fromLatin1(ServerFile));
    bool present = false;
    *value = readText(s, QString::fromLatin1(key), &present);
    // Returns presence, not content: a key stored empty, or too long to be read, gives true with
    // an empty value.
    return present;
}

QString ingestHost()
{
    return builtIn(ServerDefaults::LiveIngestHost);
}

int ingestPort()
{
    bool ok = false;
    const int port = builtIn(ServerDefaults::LiveIngestPort).trimmed().toInt(&ok);
    if (!ok || port <= 0 || port > 65535) {
        qWarning() << "LiveIngestPort is not a port number; 1935 is used";
        // The fallback parses ServerDefaults' own value, not the file's, so a broken override
        // cannot reach it.
        return QString::fromLatin1(ServerDefaults::LiveIngestPort.value).toInt();
    }
    return port;
}

bool validTenantName(const QString &s)
{
    // \z anchors at the very end, so a trailing line break fails, and + rejects an empty string.
    // Example: "ab12" passes, "ab-1" and any seven-character name fail.
    return s.size() <= 6 && matches(s, "^[a-zA-Z0-9]+\\z");
}

bool validCenterCode(const QString &s)
{
    return s.size() <= 15 && matches(s, "^[a-zA-Z0-9]+\\z");
}

bool validPassword(const QString &s)
{
    return s.size() <= 6 && matches(s, "^[0-9]+\\z");
}

Credentials loadCredentials()
{
    IniSettings s(QString::fromLatin1(AccountFile));
    reportReadStatus(s, AccountFile);
    Credentials c;
    c.tenantName = readText(s, QStringLiteral("TenantName"));
    c.centerCode = readText(s, QStringLiteral("CenterCode"));
    c.password = readText(s, QStringLiteral("Password"));
    c.saveAcount = readText(s, QStringLiteral("SaveAcount"));
    // Empty values stay empty; only a non-empty value that breaks its rule is cleared, each field
    // on its own.
    if (!c.tenantName.isEmpty() && !validTenantName(c.tenantName)) {
        qWarning() << "ACCOUNT.ini: the stored TenantName is not a valid tenant name and is ignored";
        c.tenantName.clear();
    }
    if (!c.centerCode.isEmpty() && !validCenterCode(c.centerCode)) {
        qWarning() << "ACCOUNT.ini: the stored CenterCode is not a valid centre code and is ignored";
        c.centerCode.clear();
    }
    if (!c.password.isEmpty() && !validPassword(c.password)) {
        qWarning() << "ACCOUNT.ini: the stored password is not valid and is ignored";
        c.password.clear();
    }
    return c;
}

bool saveCredentials(const Credentials &c)
{
    const QString path = QString::fromLatin1(AccountFile);
    // Only the exact lower-case "true" turns remembering on; "True" or "1" count as off.
    const bool remember = c.saveAcount == QLatin1String("true");
    // Never put the password into a file that others may read: the file is written owner-only, or
    // not at all.
    IniSettings s(path);
    s.setOwnerOnly(true);
    if (remember) {
        s.setValue(QStringLiteral("TenantName"), c.tenantName);
        s.setValue(QStringLiteral("CenterCode"), c.centerCode);
        s.setValue(QStringLiteral("Password"), c.password);
    } else {
        s.remove(QStringLiteral("Password"));
    }
    // Stored in both cases, so the next loadCredentials sees the choice.
    s.setValue(QStringLiteral("SaveAcount"), c.saveAcount);
    return syncAndCheck(s, AccountFile);
}

} // namespace ServerConfig
