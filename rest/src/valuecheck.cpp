/*
 * Checks that a whole text has the shape expected of an identifier, a host with an optional port,
 * a URL word or an http(s) address. Each check only answers yes or no and never changes the text.
 */
#include "valuecheck.h"

#include <QRegularExpression>
#include <QUrl>

namespace ValueCheck {

// Every pattern ends in "\z": "$" would also match before a final line feed.

bool isIdentifier(const QString& value)
{
    // Allows letters, digits and _ . { } -, but not a leading dot. Because of "*", the empty
    // string also passes.
    static const QRegularExpression re("^(?!\\.)[A-Za-z0-9_.{}-]*\\z");
    return re.match(value).hasMatch();
}

bool isHost(const QString& value)
{
    // A host is made of labels of letters, digits, _ and -, joined by dots, with an optional
    // trailing dot and an optional port of up to five digits. For "a.b:8080", group 1 is "a.b" and
    // group 4 is "8080".
    static const QRegularExpression re(
        "^([A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)*)\\.?(:([0-9]{1,5}))?\\z");
    const QRegularExpressionMatch m = re.match(value);
    // The host name is limited to 253 characters. The port is then checked by value, so ":0" and
    // ":99999" fail even though they match the pattern.
    if (!m.hasMatch() || m.captured(1).size() > 253)
        return false;
    if (m.capturedLength(4) > 0) {
        const int port = m.captured(4).toInt();
        if (port < 1 || port > 65535)
            return false;
    }
    return true;
}

bool isUrlWord(const QString& value)
{
    // Like isIdentifier, but allows ~ instead of braces and needs at least one character.
    static const QRegularExpression re("^(?!\\.)[A-Za-z0-9_.~-]+\\z");
    return re.match(value).hasMatch();
}

bool isWebUrl(const QString& value)
{
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

} // namespace ValueCheck
