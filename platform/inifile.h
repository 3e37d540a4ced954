#pragma once

#include <QMap>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

// The program's INI files ("IvraMonitor.ini", "IvraServer.ini", "ACCOUNT.ini"), in the settings
// class's INI layout but read by a reader of our own:
// - every value is read as plain text, a text or (split at unquoted commas, as the settings class
//   splits it) a list of texts, the bytes of "@ByteArray(...)" or the text of "@String(...)" (a
//   text with NULs); a leading "@@" stands for one "@" of a text, whatever follows it;
//   "@Variant(...)" encodings are never decoded (a damaged one can abort the
//   settings class's decoder); quoting and escapes are undone as the settings class writes them, so
//   files written by either side read the same;
// - only regular files are opened, never in a way that blocks: a path that exists as anything else
//   (a FIFO, a device, a folder) reads as empty and cannot be written, and so does a file larger
//   than MaxFileBytes; a lock file that is not a regular file leaves the file unwritten;
// - a file is read again only after it changed (its stamp: inode, size, times), however many users
//   open it;
// - a line ends at LF, CR LF or a lone CR, as the settings class reads it;
// - a section header "[general]" in any letter case ("[General]", "[GEneral]") is the General
//   section, as the settings class reads it; "[%general]" in any letter case holds the keys of the
//   section spelled after the "%" ("[%General]": "General/key");
// - a rewrite changes only the lines of the keys set or removed: every other line stays byte for
//   byte as it was; added lines end in the file's LF or CR LF (LF when it has neither).
namespace IniFile {

using Map = QMap<QString, QVariant>;

// Larger files are refused (a configuration file is a few hundred bytes).
constexpr qint64 MaxFileBytes = 1024 * 1024;

// True when `path` is absent or a regular file (symbolic links followed).
bool isUsable(const QString& path);

// Parses INI text into keys ("section/key"; keys of the "General" section without a prefix) and
// plain-text values (QString, or QStringList for a value with unquoted commas). False when a line could not be read (the other keys are kept).
bool parse(const QByteArray& data, Map& map);

// INI text of the keys, escaped as the settings class escapes texts.
QByteArray compose(const Map& map);

// `data` with the keys of `changed` set (on the line that holds each, or added at the end of its
// section) and the keys of `removed` taken out; all other lines as they were.
QByteArray rewrite(const QByteArray& data, const Map& changed, const QStringList& removed);

// How many times an INI file was read from disk in this process (the rest came from the cache).
int fileReads();

} // namespace IniFile

// One of the program's INI files: read when constructed, changes written back by sync() and by the
// destructor, as with the settings class (whose cache it does not share).
class IniSettings
{
public:
    explicit IniSettings(const QString& path);
    ~IniSettings();
    IniSettings(const IniSettings&) = delete;
    IniSettings& operator=(const IniSettings&) = delete;

    QString fileName() const { return m_path; }
    QVariant value(const QString& key, const QVariant& fallback = QVariant()) const;
    bool contains(const QString& key) const { return m_values.contains(key); }
    QStringList allKeys() const { return m_values.keys(); }
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Rewritten files are readable and writable by their owner only (also an existing file).
    void setOwnerOnly(bool ownerOnly) { m_ownerOnly = ownerOnly; }

    // Writes the changes (merged into the file as it is now) and reads the file again.
    void sync();
    // NoError, AccessError (not readable or not writable), FormatError (a line could not be read).
    QSettings::Status status() const { return m_status; }

private:
    bool read(IniFile::Map& into);

    QString m_path;
    IniFile::Map m_values;
    IniFile::Map m_changed;
    QStringList m_removed;
    bool m_ownerOnly = false;
    QSettings::Status m_status = QSettings::NoError;
};
