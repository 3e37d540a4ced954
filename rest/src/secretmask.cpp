/*
 * Hides secret values before text is logged or shown. A fixed set of parameter names, compared
 * without regard to case, marks a value as secret. maskedVars and maskedText replace such values
 * in query pairs and in free text. maskedJson walks a JSON tree and replaces whole values under
 * those keys, and maskedValues replaces known secret strings wherever they occur. answerText turns
 * a response body into masked compact JSON, or into a note of its size when the body is not JSON.
 */
#include "secretmask.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace SecretMask {

namespace {

// Built once, on the first call. isSecretName lower-cases the name before looking it up, so every
// entry here must be lower case.
const QSet<QString>& secretNames()
{
    static const QSet<QString> names{
        "password", "token", "checksum", "key", "secret", "authkey", "auth_key",
        "tokenkey", "tokensecret", "accesskeysecret", "accesskeyid"};
    return names;
}

// Holds the same names as secretNames, written as one regular-expression alternation for
// maskedText. The two lists have to be changed together.
const QString secretAlternatives()
{
    return QStringLiteral("password|token|checksum|key|secret|authkey|auth_key|tokenkey|tokensecret"
                          "|accesskeysecret|accesskeyid");
}

} // namespace

bool isSecretName(const QString& name)
{
    // Only whole names match: "apikey" and "password2" are not secret, while "Token" and "TOKEN"
    // both are.
    return secretNames().contains(name.toLower());
}

QString maskedVars(const QList<QPair<QString, QString>>& vars)
{
    QStringList parts;
    // Pairs keep their order and nothing is percent-encoded. For example, ("user","a") and
    // ("Token","x") give "user=a&Token=" followed by Mask.
    for (const auto& var : vars)
        parts << var.first + "=" + (isSecretName(var.first) ? QString(Mask) : var.second);
    return parts.join('&');
}

QString maskedText(const QString& text)
{
    // A name counts only at the start of the text or after one of ?, &, a blank, ; or a comma, so
    // "monkey=1" stays as it is even though it ends in "key". The value runs up to the next &,
    // blank, #, ;, comma or double quote.
    static const QRegularExpression pair(
        "(^|[?&\\s;,])(" + secretAlternatives() + ")=([^&\\s#;,\"]*)",
        QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    // Groups 1 and 2 put back the separator and the name as written, so only the value changes.
    // "?Password=abc&x=1" becomes "?Password=" followed by Mask and then "&x=1".
    out.replace(pair, QStringLiteral("\\1\\2=") + Mask);
    return out;
}

QString maskedValues(const QString &text, const QStringList &secrets)
{
    // Each secret as it may stand in a text: as it is, percent-encoded as sent, and with only the
    // characters a URL shows encoded; the longest first, so a secret inside another goes with it.
    QStringList forms;
    for (const QString &secret : secrets) {
        // An empty secret is skipped, because an empty pattern would match at every position of
        // the text.
        if (secret.isEmpty())
            continue;
        // The second form encodes every character outside the unreserved set, and the third leaves
        // the listed characters unencoded. For example, "a b+c" gives "a%20b%2Bc" as the second
        // form and "a b+c" as the third.
        forms << secret << QString::fromLatin1(QUrl::toPercentEncoding(secret))
              << QString::fromLatin1(QUrl::toPercentEncoding(secret, " !$'()*+,;:@/?"));
    }
    std::sort(forms.begin(), forms.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    // Forms that are the same text are removed. A secret with nothing to encode yields the same
    // string three times and is then replaced only once.
    forms.removeDuplicates();
    QString out = text;
    for (const QString &form : forms)
        out.replace(form, QLatin1String(Mask));
    return out;
}

// Works on copies and returns the masked copy, recursing into objects and arrays, while scalars
// come back unchanged. Keys are checked at every depth, so {"a":{"Token":[1,2]}} gives
// {"a":{"Token":Mask}}.
QJsonValue maskedJson(const QJsonValue& value)
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // A secret is masked whole, whatever it holds (text, number, list, object).
            if (isSecretName(it.key()))
                it.value() = QString(Mask);
            else
                it.value() = maskedJson(it.value());
        }
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (int i = 0; i < array.size(); ++i)
            array[i] = maskedJson(array[i]);
        return array;
    }
    return value;
}

// Gives compact masked JSON for an object or an array document. Any other document, such as a null
// one, gives an empty string.
QString maskedDocumentText(const QJsonDocument& doc)
{
    if (doc.isObject())
        return QString::fromUtf8(QJsonDocument(maskedJson(doc.object()).toObject()).toJson(QJsonDocument::Compact));
    if (doc.isArray())
        return QString::fromUtf8(QJsonDocument(maskedJson(doc.array()).toArray()).toJson(QJsonDocument::Compact));
    return QString();
}

// An empty body gives an empty string. A body that is not JSON is reduced to its length: 12 bytes
// of HTML give "(answer of 12 bytes, not JSON)", so none of its content is returned.
QString answerText(const QByteArray& body)
{
    if (body.isEmpty())
        return QString();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error == QJsonParseError::NoError && !doc.isNull())
        return maskedDocumentText(doc);
    return QStringLiteral("(answer of %1 bytes, not JSON)").arg(body.size());
}

} // namespace SecretMask
