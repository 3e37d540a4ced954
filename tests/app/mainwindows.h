#pragma once

#include "mainapp.h"

#include <QApplication>
#include <QList>
#include <QPointer>

// The main windows that a sign-in test opened (top-level, not owned by the test).
inline QList<MainApp *> mainWindows()
{
    QList<MainApp *> found;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *m = qobject_cast<MainApp *>(w))
            found.append(m);
    return found;
}

// Deletes every open main window; one window's destructor may take another with it.
inline void deleteMainWindows()
{
    QList<QPointer<MainApp>> windows;
    for (MainApp *m : mainWindows())
        windows.append(m);
    for (const QPointer<MainApp> &m : windows)
        delete m.data();
}
