/*
 * Makes a uniquely named directory under the system temp path from a template and switches the
 * working directory to it while the object lives. On destruction the previous working directory is
 * restored, and QTemporaryDir removes the directory. Every name-taking method resolves through
 * filePath.
 */
#include "tempworkdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TempWorkDir::TempWorkDir() : m_dir(QDir::tempPath() + QStringLiteral("/quorvex-test-XXXXXX"))
{
    // Saved even when the directory could not be made, so the destructor restores it either way.
    m_oldCwd = QDir::currentPath();
    if (m_dir.isValid())
        QDir::setCurrent(m_dir.path());
}

TempWorkDir::~TempWorkDir()
{
    QDir::setCurrent(m_oldCwd);
}

bool TempWorkDir::isValid() const
{
    return m_dir.isValid();
}

QString TempWorkDir::path() const
{
    return m_dir.path();
}

QString TempWorkDir::filePath(const QString &name) const
{
    // Absolute names pass through unchanged, so they can reach outside the directory. Relative
    // names resolve under it.
    return QDir::isAbsolutePath(name) ? name : m_dir.filePath(name);
}

bool TempWorkDir::write(const QString &name, const QByteArray &content)
{
    const QString p = filePath(name);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(content) == content.size();
}

QByteArray TempWorkDir::read(const QString &name) const
{
    QFile f(filePath(name));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

bool TempWorkDir::exists(const QString &name) const
{
    return QFileInfo::exists(filePath(name));
}

bool TempWorkDir::mkdir(const QString &name)
{
    return QDir().mkpath(filePath(name));
}
