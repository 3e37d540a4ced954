#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

// Secrets never reach a log line: the values of secret variables and answer fields are written
// as "***".
namespace SecretMask {

constexpr const char* Mask = "***";

// Password, token, signing key, checksum, authorisation keys (names compared ignoring case).
bool isSecretName(const QString& name);

// "k1=v1&k2=v2" of the pairs, raw, with the values of secret names masked.
QString maskedVars(const QList<QPair<QString, QString>>& vars);

// Free text (a URL, an error text, a form body): every "name=value" of a secret name gets its
// value masked, and so does every JSON member "name":"value" of a secret name.
QString maskedText(const QString& text);

// A JSON document or value with the members of secret names masked, at any depth.
QJsonValue maskedJson(const QJsonValue& value);
QString maskedJsonText(const QByteArray& body);

} // namespace SecretMask
