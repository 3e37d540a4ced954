#include "inifile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStringList>

namespace IniFile {

namespace {

const char HexDigits[] = "0123456789ABCDEF";

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QString decode(const QByteArray& bytes, bool utf8)
{
    return utf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

// Key text as the settings class writes it: "%XX" and "%UXXXX" escapes, "\" for "/".
QString unescapedKey(const QByteArray& key, bool utf8)
{
    QString out;
    QByteArray plain;
    auto flush = [&] {
        out += decode(plain, utf8);
        plain.clear();
    };
    for (int i = 0; i < key.size(); ++i) {
        const char c = key.at(i);
        if (c == '\\') {
            flush();
            out += QLatin1Char('/');
        } else if (c == '%') {
            const bool wide = i + 1 < key.size() && key.at(i + 1) == 'U';
            const int digits = wide ? 4 : 2;
            const int start = i + (wide ? 2 : 1);
            uint value = 0;
            bool ok = start + digits <= key.size();
            for (int j = 0; ok && j < digits; ++j) {
                const int h = hexValue(key.at(start + j));
                ok = h >= 0;
                value = value * 16 + uint(h);
            }
            if (!ok) {
                plain += c;
                continue;
            }
            flush();
            out += QChar(ushort(value));
            i = start + digits - 1;
        } else {
            plain += c;
        }
    }
    flush();
    return out;
}

// A value as the settings class reads it, but only ever as text: quotes and escapes undone, a ";"
// outside quotes starts a comment, a "," outside quotes separates the texts of a list (as the
// settings class splits it). "@@" at the start stands for one "@"; "@ByteArray(...)" gives the bytes
// between its parentheses; any other "@" form (an encoded variant above all) is kept as the text it
// is, never decoded.
QVariant unescapedValue(const QByteArray& v, bool utf8)
{
    QStringList items;
    QString out;
    QByteArray plain;
    auto flush = [&] {
        out += decode(plain, utf8);
        plain.clear();
    };
    bool quoted = false;
    bool isList = false;
    int keepTo = 0; // characters of `out` that trailing-space trimming must keep
    auto finishItem = [&] {
        flush();
        int end = out.size();
        while (end > keepTo && (out.at(end - 1) == QLatin1Char(' ') || out.at(end - 1) == QLatin1Char('\t')))
            --end;
        out.truncate(end);
        if (out.startsWith(QLatin1String("@@")))
            out.remove(0, 1);
        items << out;
        out.clear();
        keepTo = 0;
    };
    int i = 0;
    while (i < v.size()) {
        const char c = v.at(i);
        if (c == '\\') {
            flush();
            ++i;
            if (i >= v.size())
                break;
            const char e = v.at(i++);
            switch (e) {
            case 'a': out += QLatin1Char('\a'); break;
            case 'b': out += QLatin1Char('\b'); break;
            case 'f': out += QLatin1Char('\f'); break;
            case 'n': out += QLatin1Char('\n'); break;
            case 'r': out += QLatin1Char('\r'); break;
            case 't': out += QLatin1Char('\t'); break;
            case 'v': out += QLatin1Char('\v'); break;
            case '"':
            case '?':
            case '\'':
            case '\\': out += QLatin1Char(e); break;
            case 'x': {
                uint value = 0;
                int n = 0;
                while (i < v.size() && hexValue(v.at(i)) >= 0 && n < 8) {
                    value = value * 16 + uint(hexValue(v.at(i++)));
                    ++n;
                }
                out += QChar(ushort(value & 0xFFFF));
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    uint value = uint(e - '0');
                    int n = 1;
                    while (i < v.size() && v.at(i) >= '0' && v.at(i) <= '7' && n < 6) {
                        value = value * 8 + uint(v.at(i++) - '0');
                        ++n;
                    }
                    out += QChar(ushort(value & 0xFFFF));
                }
                break; // any other escaped character is dropped, as the settings class does
            }
            keepTo = out.size();
        } else if (c == '"') {
            flush();
            quoted = !quoted;
            keepTo = out.size();
            ++i;
        } else if (c == ';' && !quoted) {
            break;
        } else if (c == ',' && !quoted) {
            isList = true;
            finishItem();
            ++i;
            while (i < v.size() && (v.at(i) == ' ' || v.at(i) == '\t'))
                ++i;
        } else {
            plain += c;
            if (quoted) {
                flush();
                keepTo = out.size();
            }
            ++i;
        }
    }
    finishItem();
    if (isList)
        return items;
    // A byte array is its bytes, written out between the parentheses.
    const QString& text = items.first();
    if (text.startsWith(QLatin1String("@ByteArray(")) && text.endsWith(QLatin1Char(')')))
        return text.mid(11, text.size() - 12).toLatin1();
    return text;
}

void escapeKey(const QString& key, QByteArray& out)
{
    for (const QChar qc : key) {
        const ushort ch = qc.unicode();
        if (ch == '/') {
            out += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'
                   || ch == '-' || ch == '.') {
            out += char(ch);
        } else if (ch <= 0xFF) {
            out += '%';
            out += HexDigits[ch / 16];
            out += HexDigits[ch % 16];
        } else {
            out += "%U";
            out += HexDigits[(ch >> 12) & 0xF];
            out += HexDigits[(ch >> 8) & 0xF];
            out += HexDigits[(ch >> 4) & 0xF];
            out += HexDigits[ch & 0xF];
        }
    }
}

// One text as the settings class writes it without a text codec.
void escapeText(const QString& text, QByteArray& out)
{
    const int start = out.size();
    bool needsQuotes = false;
    bool escapeNextIfHex = false;
    for (const QChar qc : text) {
        const ushort ch = qc.unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        if (escapeNextIfHex && ch < 0x80 && hexValue(char(ch)) >= 0) {
            out += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfHex = false;
        switch (ch) {
        case 0: out += "\\0"; escapeNextIfHex = true; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '"':
        case '\\':
            out += '\\';
            out += char(ch);
            break;
        default:
            if (ch <= 0x1F || ch >= 0x7F) {
                out += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfHex = true;
            } else {
                out += char(ch);
            }
        }
    }
    if (needsQuotes || (out.size() > start && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

void composeValue(const QVariant& value, QByteArray& out)
{
    if (value.userType() == QMetaType::QStringList) {
        const QStringList list = value.toStringList();
        for (int i = 0; i < list.size(); ++i) {
            if (i > 0)
                out += ", ";
            escapeText(list.at(i).startsWith(QLatin1Char('@')) ? QLatin1Char('@') + list.at(i) : list.at(i), out);
        }
        return;
    }
    if (value.userType() == QMetaType::QByteArray) {
        escapeText(QStringLiteral("@ByteArray(") + QString::fromLatin1(value.toByteArray()) + QLatin1Char(')'), out);
        return;
    }
    QString text = value.userType() == QMetaType::Bool ? QString::fromLatin1(value.toBool() ? "true" : "false")
                                                        : value.toString();
    if (text.startsWith(QLatin1Char('@')))
        text.prepend(QLatin1Char('@'));
    escapeText(text, out);
}

} // namespace

bool isUsable(const QString& path)
{
    const QFileInfo info(path);
    return !info.exists() || info.isFile();
}

bool parse(const QByteArray& data, Map& map)
{
    bool ok = true;
    const bool utf8 = data.startsWith("\xEF\xBB\xBF");
    const QByteArray text = utf8 ? data.mid(3) : data;
    QString section;
    int pos = 0;
    while (pos < text.size()) {
        int end = text.indexOf('\n', pos);
        if (end < 0)
            end = text.size();
        QByteArray line = text.mid(pos, end - pos);
        pos = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            const int close = line.indexOf(']');
            if (close < 0) {
                ok = false;
                continue;
            }
            const QByteArray name = line.mid(1, close - 1).trimmed();
            if (name == "General")
                section.clear();
            else if (name == "%General")
                section = QStringLiteral("General");
            else
                section = unescapedKey(name, utf8);
            continue;
        }
        const int equals = line.indexOf('=');
        if (equals <= 0) {
            ok = false;
            continue;
        }
        const QString key = unescapedKey(line.left(equals).trimmed(), utf8);
        if (key.isEmpty()) {
            ok = false;
            continue;
        }
        const QString fullKey = section.isEmpty() ? key : section + QLatin1Char('/') + key;
        map.insert(fullKey, unescapedValue(line.mid(equals + 1).trimmed(), utf8));
    }
    return ok;
}

QByteArray compose(const Map& map)
{
    // Sections in the order of their first key; keys without a section under "General".
    QMap<QString, QList<QPair<QString, QVariant>>> sections;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const int slash = it.key().lastIndexOf(QLatin1Char('/'));
        const QString section = slash < 0 ? QString() : it.key().left(slash);
        const QString key = slash < 0 ? it.key() : it.key().mid(slash + 1);
        sections[section].append(qMakePair(key, it.value()));
    }
    QByteArray out;
    for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
        if (!out.isEmpty())
            out += '\n';
        out += '[';
        if (it.key().isEmpty())
            out += "General";
        else if (it.key() == QLatin1String("General"))
            out += "%General";
        else
            escapeKey(it.key(), out);
        out += "]\n";
        for (const auto& entry : it.value()) {
            escapeKey(entry.first, out);
            out += '=';
            composeValue(entry.second, out);
            out += '\n';
        }
    }
    return out;
}

} // namespace IniFile

IniSettings::IniSettings(const QString& path) : m_path(path)
{
    read(m_values);
}

IniSettings::~IniSettings()
{
    if (!m_changed.isEmpty() || !m_removed.isEmpty())
        sync();
}

QVariant IniSettings::value(const QString& key, const QVariant& fallback) const
{
    return m_values.value(key, fallback);
}

void IniSettings::setValue(const QString& key, const QVariant& value)
{
    m_values.insert(key, value);
    m_changed.insert(key, value);
    m_removed.removeAll(key);
}

void IniSettings::remove(const QString& key)
{
    m_values.remove(key);
    m_changed.remove(key);
    if (!m_removed.contains(key))
        m_removed << key;
}

bool IniSettings::read(IniFile::Map& into)
{
    into.clear();
    m_status = QSettings::NoError;
    if (!IniFile::isUsable(m_path)) {
        qWarning().noquote() << m_path << "is not a regular file and is not used";
        m_status = QSettings::AccessError;
        return false;
    }
    QFile file(m_path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        m_status = QSettings::AccessError;
        return false;
    }
    if (!IniFile::parse(file.readAll(), into))
        m_status = QSettings::FormatError;
    return true;
}

void IniSettings::sync()
{
    if (m_changed.isEmpty() && m_removed.isEmpty()) {
        read(m_values);
        return;
    }
    const IniFile::Map changed = m_changed;
    const QStringList removed = m_removed;
    m_changed.clear();
    m_removed.clear();

    QLockFile lock(m_path + QStringLiteral(".lock"));
    IniFile::Map merged;
    const bool readable = IniFile::isUsable(m_path) && lock.tryLock(5000) && read(merged);
    if (!readable) {
        qWarning().noquote() << m_path << "could not be written";
        m_status = QSettings::AccessError;
        return;
    }
    for (auto it = changed.cbegin(); it != changed.cend(); ++it)
        merged.insert(it.key(), it.value());
    for (const QString& key : removed)
        merged.remove(key);

    QSaveFile file(m_path);
    file.setDirectWriteFallback(false);
    bool written = file.open(QIODevice::WriteOnly);
    if (written && m_ownerOnly)
        written = file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (written) {
        const QByteArray text = IniFile::compose(merged);
        written = file.write(text) == text.size() && file.commit();
    }
    if (!written) {
        qWarning().noquote() << m_path << "could not be written:" << file.errorString();
        m_status = QSettings::AccessError;
        return;
    }
    lock.unlock();
    read(m_values);
}
