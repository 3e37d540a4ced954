#pragma once

#include <QString>

// Checks and repairs the maintenance tool's component list before any window opens.
// `fileName` is the program's folder + "/components.xml"; "network.xml" is the file beside it.
// Returns true when the program may go on; false after a message box told the operator why not.
bool updateMaintainanceConfig(QString fileName);
