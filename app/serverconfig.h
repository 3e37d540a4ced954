#pragma once

#include <QDate>
#include <QString>

#include "serverdefaults.h"

class IniSettings;

// The sign-in window's two configuration files: server groups in "IvraServer.ini" and the remembered
// credentials in "ACCOUNT.ini", both in the working directory.
namespace ServerConfig {

extern const char *const ServerFile;  // "IvraServer.ini"
extern const char *const AccountFile; // "ACCOUNT.ini"

// Index range of the version-text colours (black, green, red, purple, orange).
constexpr int ColourCount = 5;
// Longest value taken from a configuration file; a longer one is ignored with a log line.
constexpr int MaxValueLength = 4096;

// "APIServer%0" and friends with the group index in place of %0.
QString groupKey(const char *templ, int index);

// Text of a key: missing = empty; a value that the INI reader split at commas is joined again; an
// over-long value counts as missing (logged). `present` tells whether the key exists at all.
QString readText(const IniSettings &settings, const QString &key, bool *present = nullptr);

// A built-in address, or the value of the key of the same name in "IvraServer.ini".
QString builtIn(const ServerDefaults::Value &def);

// Address rules for one group value v: empty gives the built-in address, a value starting with
// "http" is taken as it is, any other value is taken for a bare host and wrapped.
QString apiBase(const QString &v);     // "https://%0/v2/"
QString restBase(const QString &v);    // "https://%0/"
QString ossEndpoint(const QString &v); // "https://%0"
QString mqttAddress(const QString &v); // used unchanged; empty gives MqttConfig::defaultInstance()

// Style sheet of the version text for a group; empty when the group has no colour.
QString colourStyle(int index);

struct Addresses {
    QString api;
    QString rest;
    QString oss;
    QString mqtt;
};

// Reads the keys of group `index` and applies the address rules (each address is logged).
Addresses resolveGroup(int index);

// Writes "SessionRestAddr" and "SessionMqttAddr"; false (with a log line) when the file could not be written.
bool writeSessionKeys(const QString &restAddr, const QString &mqttAddr);

struct GroupChoice {
    int index = 0;            // group in force
    bool chosenToday = false; // the stored choice was made on `today`
};

// Group in force at start: the stored choice when it was made on `today` (local date), else group 0.
GroupChoice groupInForce(const QDate &today);

// Records a successful switch: "ServerSelectedTime" := nowSecs, "SeletedServerIndex" := index.
bool recordSwitch(int index, qint64 nowSecs);

// "defaultAutoStreamDomain" / "defaultAppName": true when the key is present (even empty).
bool optionalText(const char *key, QString *value);

// Host and port of the live-ingest service probed before sign-in.
QString ingestHost();
int ingestPort();

// Remembered credentials of "ACCOUNT.ini".
struct Credentials {
    QString tenantName;
    QString centerCode;
    QString password;
    QString saveAcount; // "true" / "false" as stored
};

// Reads "ACCOUNT.ini". Stored values that the sign-in form could not hold (wrong characters or too
// long) are dropped with a log line, so they never reach a request or a file name.
Credentials loadCredentials();

// Writes "ACCOUNT.ini": with saveAcount "true" the three credentials, otherwise the password is
// removed and the tenant name and centre code are left as stored; "SaveAcount" in every case.
// The file is kept readable by its owner only. False (with a log line) when it could not be written.
bool saveCredentials(const Credentials &c);

// The sign-in form's rules for the three fields.
bool validTenantName(const QString &s);
bool validCenterCode(const QString &s);
bool validPassword(const QString &s);

} // namespace ServerConfig
