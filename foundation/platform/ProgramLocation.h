#pragma once

#include <QString>

// Full path of this program's executable (from /proc/self/exe, so it works before
// and without a QCoreApplication). Empty when it cannot be read.
QString CurrentExecutablePath();

// Tests stand in a different executable path (folder rules depend on the program's
// name and location). An empty text restores the real one.
void SetExecutablePathForTesting(const QString& path);
