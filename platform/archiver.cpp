#include "archiver.h"

#include <QStandardPaths>

namespace {
QString &chosenProgram()
{
    static QString program;
    return program;
}
} // namespace

QString Archiver::program()
{
    if (!chosenProgram().isEmpty())
        return chosenProgram();
    for (const char *name : {"7z", "7zz"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

void Archiver::setProgram(const QString &program)
{
    chosenProgram() = program;
}

QStringList Archiver::zipArguments(const QString &archive, const QString &pattern)
{
    // "-snl": a symbolic link goes in as the link itself, never as the file or folder it points to.
    return {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-snl"), QStringLiteral("--"), archive, pattern};
}
