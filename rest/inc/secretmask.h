#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Secrets never reach a log line: the values of secret variables and answer fields are written
// as "***".
namespace SecretMask {

constexpr const char* Mask = "***";

// Password, token, signing key, checksum, authorisation keys (names compared ignoring case).
bool isSecretName(const QString& name);

// "k1=v1&k2=v2" of the pairs, raw, with the values of secret names masked.
QString maskedVars(const QList<QPair<QString, QString>>& vars);

// Text the program composed itself (a request URL, the network layer's error text naming it):
// every "name=value" of a secret name gets its value masked. Not for answers: their text is only
// shown through answerText().
QString maskedText(const QString& text);

// `text` with every occurrence of each of `secrets` masked, also in its percent-encoded forms: for
// texts that may carry a secret without a "name=" before it or cut at a blank (the network layer's
// error text names the request URL with its variables decoded).
QString maskedValues(const QString& text, const QStringList& secrets);

// A JSON document or value with the members of secret names masked, at any depth, whatever their
// type (texts, numbers, booleans, lists, objects: the whole value goes).
QJsonValue maskedJson(const QJsonValue& value);
QString maskedDocumentText(const QJsonDocument& doc);

// An answer as it may be shown in a log line: a JSON document is masked from its parsed form; any
// other answer (cut off, plain text, HTML) is given by its length only, as secrets in it cannot be
// found reliably. Empty for an empty answer.
QString answerText(const QByteArray& body);

} // namespace SecretMask
