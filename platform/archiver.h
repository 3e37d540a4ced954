#pragma once

#include <QString>
#include <QStringList>

// The 7-Zip command-line program that packs files into a zip archive: "7z" when it is on the
// PATH, else "7zz" (Debian's "7zip" package installs only that one).
class Archiver
{
public:
    // The program to start: the one set with setProgram, else "7z" or "7zz" as found on the PATH.
    // Empty when none is there.
    static QString program();
    // Another program (an absolute path or a name on the PATH); empty restores the lookup.
    static void setProgram(const QString &program);

    // Arguments that add every file matching `pattern` (7-Zip expands the wildcard itself, no
    // shell takes part) to the zip archive `archive`. Switch parsing stops before the names, so no
    // name is ever read as a switch or a list file. Symbolic links are stored as links: nothing
    // outside the packed folder comes in through one.
    static QStringList zipArguments(const QString &archive, const QString &pattern);
};
