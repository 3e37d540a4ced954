#pragma once

#include <QMap>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

// The program's INI files ("IvraMonitor.ini", "IvraServer.ini", "ACCOUNT.ini"), in the settings
// class's INI layout but read by a reader of our own:
// - every value is read as plain text, a text or (split at unquoted commas, as the settings class
//   splits it) a list of texts, or the bytes of "@ByteArray(...)"; "@Variant(...)" encodings are
//   never decoded (a damaged one can abort the settings class's decoder); quoting and escapes are undone as the
//   settings class writes them, so files written by either side read the same;
// - only regular files are opened: a path that exists as anything else (a FIFO, a device, a
//   folder) reads as empty and cannot be written, instead of blocking the program.
namespace IniFile {

using Map = QMap<QString, QVariant>;

// True when `path` is absent or a regular file (symbolic links followed).
bool isUsable(const QString& path);

// Parses INI text into keys ("section/key"; keys of the "General" section without a prefix) and
// plain-text values (QString, or QStringList for a value with unquoted commas). False when a line could not be read (the other keys are kept).
bool parse(const QByteArray& data, Map& map);

// INI text of the keys, escaped as the settings class escapes texts.
QByteArray compose(const Map& map);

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
