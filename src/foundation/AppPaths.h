#pragma once

#include <QString>

// Folders the application owns. The data folder is private to the application (0700).
namespace AppPaths {

// The application data folder, created with mode 0700 when missing. Empty when it cannot
// be created.
QString applicationSupport();

// Creates `path` and any missing parents; the last component gets mode 0700.
bool ensurePrivateDir(const QString &path);

// Test seam: replaces the application data folder (empty restores the standard one).
void setApplicationSupportOverride(const QString &path);

} // namespace AppPaths
