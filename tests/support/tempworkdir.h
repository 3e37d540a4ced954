#pragma once
// A temporary directory that is also the current working directory while it lives.
// The previous working directory is restored and the directory removed on destruction.
// (The working directory is process-wide: keep one TempWorkDir at a time, on the test thread.)

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class TempWorkDir
{
public:
    TempWorkDir();
    ~TempWorkDir();
    TempWorkDir(const TempWorkDir &) = delete;
    TempWorkDir &operator=(const TempWorkDir &) = delete;

    bool isValid() const;
    QString path() const;
    QString filePath(const QString &name) const;
    // Writes a file (relative names are under path(); parent folders are made).
    bool write(const QString &name, const QByteArray &content);
    QByteArray read(const QString &name) const; // empty when missing
    bool exists(const QString &name) const;
    bool mkdir(const QString &name);

private:
    QTemporaryDir m_dir;
    QString m_oldCwd;
};
