#include "secretmask.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace SecretMask {

namespace {

const QSet<QString>& secretNames()
{
    static const QSet<QString> names{
        "password", "token", "checksum", "key", "secret", "authkey", "auth_key",
        "tokenkey", "tokensecret", "accesskeysecret", "accesskeyid"};
    return names;
}

const QString secretAlternatives()
{
    return QStringLiteral("password|token|checksum|key|secret|authkey|auth_key|tokenkey|tokensecret"
                          "|accesskeysecret|accesskeyid");
}

} // namespace

bool isSecretName(const QString& name)
{
    return secretNames().contains(name.toLower());
}

QString maskedVars(const QList<QPair<QString, QString>>& vars)
{
    QStringList parts;
    for (const auto& var : vars)
        parts << var.first + "=" + (isSecretName(var.first) ? QString(Mask) : var.second);
    return parts.join('&');
}

QString maskedText(const QString& text)
{
    static const QRegularExpression pair(
        "(^|[?&\\s;,])(" + secretAlternatives() + ")=([^&\\s#;,\"]*)",
        QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.replace(pair, QStringLiteral("\\1\\2=") + Mask);
    return out;
}

QJsonValue maskedJson(const QJsonValue& value)
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (isSecretName(it.key()) && !it.value().isObject() && !it.value().isArray())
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

QString maskedDocumentText(const QJsonDocument& doc)
{
    if (doc.isObject())
        return QString::fromUtf8(QJsonDocument(maskedJson(doc.object()).toObject()).toJson(QJsonDocument::Compact));
    if (doc.isArray())
        return QString::fromUtf8(QJsonDocument(maskedJson(doc.array()).toArray()).toJson(QJsonDocument::Compact));
    return QString();
}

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
