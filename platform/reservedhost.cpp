/*
 * Recognises names under the reserved "invalid" domain and refuses them with one log line.
 */
#include "reservedhost.h"

#include <QDebug>
#include <QUrl>

bool isReservedInvalidHost(const QString& host)
{
    QString name = host;
    // Trailing dots go first, so "Example.INVALID." matches like "example.invalid".
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return name.compare(QLatin1String("invalid"), Qt::CaseInsensitive) == 0
        || name.endsWith(QLatin1String(".invalid"), Qt::CaseInsensitive);
}

QString hostOfUrl(const QString& url)
{
    return QUrl(url, QUrl::TolerantMode).host();
}

bool refuseReservedHost(const QString& host)
{
    if (!isReservedInvalidHost(host))
        return false;
    // At most 253 characters of the host are logged.
    qWarning().noquote() << host.left(253) << "is a reserved .invalid name; not looked up";
    return true;
}
