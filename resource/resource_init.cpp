/*
 * Registers the compiled-in resource bundle once per process; any later call does nothing.
 */
#include "resource_init.h"

#include <QtCore/QtGlobal>
#include <QDir>

static void initInGlobalNamespace()
{
    Q_INIT_RESOURCE(resource);
}

void initQuorvexResources()
{
    static bool done = false;
    if (!done) {
        initInGlobalNamespace();
        done = true;
    }
}
