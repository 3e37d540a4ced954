#include "inifile.h"

#include "regularfileqt.h"

#include <QByteArrayList>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStringList>

#include <atomic>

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
// between its parentheses, "@String(...)" the text; any other "@" form (an encoded variant above
// all) is kept as the text it is, never decoded.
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
    bool literal = false; // the last item was written with its leading "@" doubled: a text
    auto finishItem = [&] {
        flush();
        int end = out.size();
        while (end > keepTo && (out.at(end - 1) == QLatin1Char(' ') || out.at(end - 1) == QLatin1Char('\t')))
            --end;
        out.truncate(end);
        literal = out.startsWith(QLatin1String("@@"));
        if (literal)
            out.remove(0, 1);
        else if (out.startsWith(QLatin1String("@String(")) && out.endsWith(QLatin1Char(')')))
            out = out.mid(8, out.size() - 9); // a text holding NULs, as the settings class writes it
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
    // A byte array is its bytes, written out between the parentheses; a text that only looks like
    // one was written as "@@ByteArray(...)" and stays a text.
    const QString& text = items.first();
    if (!literal && text.startsWith(QLatin1String("@ByteArray(")) && text.endsWith(QLatin1Char(')')))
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

// A text as the settings class stores it: "@String(...)" when it holds NULs, a leading "@" doubled.
QString storedText(const QString& text)
{
    if (text.contains(QChar(0)))
        return QStringLiteral("@String(") + text + QLatin1Char(')');
    return text.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + text : text;
}

void composeValue(const QVariant& value, QByteArray& out)
{
    if (value.userType() == QMetaType::QStringList) {
        const QStringList list = value.toStringList();
        for (int i = 0; i < list.size(); ++i) {
            if (i > 0)
                out += ", ";
            escapeText(storedText(list.at(i)), out);
        }
        return;
    }
    if (value.userType() == QMetaType::QByteArray) {
        // Every byte, NULs included (the QByteArray overload of fromLatin1 would stop at the first).
        const QByteArray bytes = value.toByteArray();
        escapeText(QStringLiteral("@ByteArray(") + QString::fromLatin1(bytes.constData(), bytes.size())
                       + QLatin1Char(')'),
                   out);
        return;
    }
    const QString text = value.userType() == QMetaType::Bool ? QString::fromLatin1(value.toBool() ? "true" : "false")
                                                              : value.toString();
    escapeText(storedText(text), out);
}

} // namespace

bool isUsable(const QString& path)
{
    return RegularFile::absentOrRegular(path);
}

namespace {

const char Bom[] = "\xEF\xBB\xBF";

// One line of an INI text: where it lies (without and with its line end), the section it is in and,
// for a "key=value" line, its full key and raw parts.
struct Line
{
    enum Kind { Other, Header, Entry, Bad };
    Kind kind = Other;
    int start = 0;
    int contentEnd = 0; // before its line end ("\r\n", "\n" or "\r")
    int next = 0;       // start of the following line
    QString section;    // after a header: the header's section
    QString key;        // Entry: "section/key", or the key alone in the General section
    QByteArray rawKey;  // Entry: the key as it stands in the file
    QByteArray rawValue;
};

QList<Line> scanLines(const QByteArray& text, bool utf8)
{
    QList<Line> lines;
    QString section;
    int pos = 0;
    while (pos < text.size()) {
        Line l;
        l.start = pos;
        // A line ends at CR LF, LF or a lone CR, as the settings class reads it.
        int end = pos;
        while (end < text.size() && text.at(end) != '\n' && text.at(end) != '\r')
            ++end;
        l.contentEnd = end;
        if (end < text.size() && text.at(end) == '\r' && end + 1 < text.size() && text.at(end + 1) == '\n')
            l.next = end + 2;
        else
            l.next = end < text.size() ? end + 1 : end;
        pos = l.next;
        const QByteArray line = text.mid(l.start, l.contentEnd - l.start).trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#')) {
            l.section = section;
        } else if (line.startsWith('[')) {
            const int close = line.indexOf(']');
            if (close < 0) {
                l.kind = Line::Bad;
            } else {
                l.kind = Line::Header;
                // As the settings class reads a header: "general" in any letter case is the
                // General section, and "%general" in any letter case is the section spelled after
                // its "%" ("[%General]" holds the keys "General/...").
                const QByteArray name = line.mid(1, close - 1).trimmed();
                if (name.compare("general", Qt::CaseInsensitive) == 0)
                    section.clear();
                else if (name.compare("%general", Qt::CaseInsensitive) == 0)
                    section = QString::fromLatin1(name.mid(1));
                else
                    section = unescapedKey(name, utf8);
            }
            l.section = section;
        } else {
            l.section = section;
            const int equals = line.indexOf('=');
            const QString key = equals > 0 ? unescapedKey(line.left(equals).trimmed(), utf8) : QString();
            if (key.isEmpty()) {
                l.kind = Line::Bad;
            } else {
                l.kind = Line::Entry;
                l.key = section.isEmpty() ? key : section + QLatin1Char('/') + key;
                l.rawKey = line.left(equals).trimmed();
                l.rawValue = line.mid(equals + 1).trimmed();
            }
        }
        lines << l;
    }
    return lines;
}

// A section named "general" in any letter case is written as "[%General]" in that spelling, so that
// neither reader takes it for the General section and both read it back as it was named.
void sectionHeader(const QString& section, QByteArray& out)
{
    out += '[';
    if (section.isEmpty()) {
        out += "General";
    } else {
        QByteArray name;
        escapeKey(section, name);
        if (name.compare("general", Qt::CaseInsensitive) == 0)
            out += '%';
        out += name;
    }
    out += ']';
}

// Section and key of a full key: everything before its last "/" is the section.
QPair<QString, QString> splitKey(const QString& fullKey)
{
    const int slash = fullKey.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? qMakePair(QString(), fullKey) : qMakePair(fullKey.left(slash), fullKey.mid(slash + 1));
}

QByteArray entryLine(const QString& key, const QVariant& value)
{
    QByteArray out;
    escapeKey(key, out);
    out += '=';
    composeValue(value, out);
    return out;
}

} // namespace

bool parse(const QByteArray& data, Map& map)
{
    bool ok = true;
    const bool utf8 = data.startsWith(Bom);
    const QByteArray text = utf8 ? data.mid(3) : data;
    for (const Line& line : scanLines(text, utf8)) {
        if (line.kind == Line::Bad)
            ok = false;
        else if (line.kind == Line::Entry)
            map.insert(line.key, unescapedValue(line.rawValue, utf8));
    }
    return ok;
}

QByteArray compose(const Map& map)
{
    return rewrite(QByteArray(), map, QStringList());
}

QByteArray rewrite(const QByteArray& data, const Map& changed, const QStringList& removed)
{
    const bool utf8 = data.startsWith(Bom);
    const QByteArray text = utf8 ? data.mid(3) : data;
    const QList<Line> lines = scanLines(text, utf8);

    // Added lines end as the file's lines do: LF or CR LF (a lone CR, which some readers take for
    // no line end at all, is never taken over).
    QByteArray eol = "\n";
    for (const Line& line : lines) {
        if (line.next > line.contentEnd && text.at(line.next - 1) == '\n') {
            eol = text.mid(line.contentEnd, line.next - line.contentEnd);
            break;
        }
    }

    // The line that counts for a key is its last one (as when reading); a changed key is written
    // there, its other lines go, as do all lines of a removed key.
    QHash<QString, int> lastLine;
    QHash<QString, int> sectionEnd; // last header or entry line of each section
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).kind == Line::Entry)
            lastLine.insert(lines.at(i).key, i);
        if (lines.at(i).kind == Line::Entry || lines.at(i).kind == Line::Header)
            sectionEnd.insert(lines.at(i).section, i);
    }

    // New keys, grouped by section in the order of the keys.
    QStringList newSections;
    QHash<QString, QByteArray> added;
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        if (lastLine.contains(it.key()))
            continue;
        const auto parts = splitKey(it.key());
        if (!added.contains(parts.first))
            newSections << parts.first;
        added[parts.first] += entryLine(parts.second, it.value()) + eol;
    }
    QHash<int, QByteArray> insertAfter;
    QByteArray atTop;
    QByteArray atEnd;
    QList<QByteArray> endBlocks;
    for (const QString& section : newSections) {
        if (sectionEnd.contains(section)) {
            insertAfter[sectionEnd.value(section)] += added.value(section);
            continue;
        }
        QByteArray block;
        sectionHeader(section, block);
        block += eol + added.value(section);
        if (section.isEmpty()) {
            // The General section comes first, as the settings class writes it.
            atTop = block + (lines.isEmpty() ? QByteArray() : eol);
        } else {
            endBlocks << block;
        }
    }
    if (!endBlocks.isEmpty())
        atEnd = (lines.isEmpty() && atTop.isEmpty() ? QByteArray() : eol) + endBlocks.join(eol);

    QByteArray out = utf8 ? QByteArray(Bom) : QByteArray();
    out += atTop;
    for (int i = 0; i < lines.size(); ++i) {
        const Line& line = lines.at(i);
        const bool isEntry = line.kind == Line::Entry;
        const bool drop = isEntry
                       && (removed.contains(line.key) || (changed.contains(line.key) && lastLine.value(line.key) != i));
        if (!drop) {
            if (isEntry && changed.contains(line.key)) {
                out += line.rawKey + '=';
                composeValue(changed.value(line.key), out);
            } else {
                out += text.mid(line.start, line.contentEnd - line.start);
            }
            out += text.mid(line.contentEnd, line.next - line.contentEnd);
        }
        const bool more = insertAfter.contains(i) || (i == lines.size() - 1 && !atEnd.isEmpty());
        if (more && !out.endsWith('\n') && !out.endsWith('\r'))
            out += eol;
        out += insertAfter.value(i);
    }
    out += atEnd;
    return out;
}

} // namespace IniFile

namespace {

// Parsed contents of each INI file as last read, with the stamp of the file they came from: every
// user of a file opens it afresh, but the file is read again only after it changed.
struct CacheEntry
{
    RegularFile::Stamp stamp;
    IniFile::Map values;
    bool formatOk = true;
    bool refused = false; // too large: refused, and said so once for this stamp
};

QMutex& cacheMutex()
{
    static QMutex mutex;
    return mutex;
}

QHash<QString, CacheEntry>& cache()
{
    static QHash<QString, CacheEntry> entries;
    return entries;
}

std::atomic<int> fileReads{0};

// How long after its last change a file's stamp is trusted to show any further change.
constexpr qint64 SettleMs = 100;

QString cacheKey(const QString& path)
{
    return QFileInfo(path).absoluteFilePath();
}

void forget(const QString& key)
{
    QMutexLocker locker(&cacheMutex());
    cache().remove(key);
}

} // namespace

int IniFile::fileReads()
{
    return ::fileReads.load();
}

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
    const QString key = cacheKey(m_path);
    RegularFile::Stamp stamp;
    if (RegularFile::stampOf(m_path, stamp)) {
        QMutexLocker locker(&cacheMutex());
        const auto it = cache().constFind(key);
        if (it != cache().constEnd() && it->stamp == stamp) {
            if (it->refused) {
                m_status = QSettings::AccessError;
                return false;
            }
            into = it->values;
            if (!it->formatOk)
                m_status = QSettings::FormatError;
            return true;
        }
    }

    QByteArray data;
    QString why;
    switch (RegularFile::read(m_path, IniFile::MaxFileBytes, data, &stamp, &why)) {
    case RegularFile::Result::Missing:
        forget(key);
        return true;
    case RegularFile::Result::NotRegular:
        forget(key);
        qWarning().noquote() << m_path << "is not a regular file and is not used";
        m_status = QSettings::AccessError;
        return false;
    case RegularFile::Result::TooLarge: {
        qWarning().noquote() << m_path << "is larger than" << IniFile::MaxFileBytes << "bytes and is not used";
        CacheEntry refused;
        refused.refused = true;
        if (RegularFile::stampOf(m_path, refused.stamp)) {
            QMutexLocker locker(&cacheMutex());
            cache().insert(key, refused);
        }
        m_status = QSettings::AccessError;
        return false;
    }
    case RegularFile::Result::Failed:
        forget(key);
        qWarning().noquote() << m_path << "could not be read:" << why;
        m_status = QSettings::AccessError;
        return false;
    case RegularFile::Result::Ok:
        break;
    }
    ++::fileReads;
    CacheEntry entry;
    entry.stamp = stamp;
    entry.formatOk = IniFile::parse(data, entry.values);
    into = entry.values;
    if (!entry.formatOk)
        m_status = QSettings::FormatError;
    // A file changed within the file system's time resolution of now may change again without its
    // stamp showing it: such a file is read again next time.
    const qint64 settledNs = (QDateTime::currentMSecsSinceEpoch() - SettleMs) * 1000000;
    QMutexLocker locker(&cacheMutex());
    if (stamp.modifiedNs < settledNs && stamp.changedNs < settledNs)
        cache().insert(key, entry);
    else
        cache().remove(key);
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

    // The lock is taken only on a regular file (or none): the lock class would read a FIFO put
    // there and wait for ever. A lock that cannot be taken leaves the file unwritten.
    const QString lockPath = m_path + QStringLiteral(".lock");
    if (!RegularFile::absentOrRegular(lockPath)) {
        qWarning().noquote() << lockPath << "is not a regular file: the lock cannot be taken and" << m_path
                             << "is not written";
        m_status = QSettings::AccessError;
        return;
    }
    QLockFile lock(lockPath);
    if (!lock.tryLock(5000)) {
        qWarning().noquote() << lockPath << "could not be taken:" << m_path << "is not written";
        m_status = QSettings::AccessError;
        return;
    }
    // The changes go into the file as it is now; every other line stays as it stands.
    QByteArray current;
    QString why;
    const RegularFile::Result got = RegularFile::read(m_path, IniFile::MaxFileBytes, current, nullptr, &why);
    if (got != RegularFile::Result::Ok && got != RegularFile::Result::Missing) {
        qWarning().noquote() << m_path << "could not be written:" << why;
        m_status = QSettings::AccessError;
        return;
    }

    QSaveFile file(m_path);
    file.setDirectWriteFallback(false);
    bool written = file.open(QIODevice::WriteOnly);
    if (written && m_ownerOnly)
        written = file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (written) {
        const QByteArray text = IniFile::rewrite(current, changed, removed);
        written = file.write(text) == text.size() && file.commit();
    }
    forget(cacheKey(m_path));
    if (!written) {
        qWarning().noquote() << m_path << "could not be written:" << file.errorString();
        m_status = QSettings::AccessError;
        return;
    }
    lock.unlock();
    read(m_values);
}
