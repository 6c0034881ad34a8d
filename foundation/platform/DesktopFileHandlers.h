#pragma once

#include <QString>

// Whether the desktop has a program that opens files of a MIME type, read from
// the freedesktop.org association files (mimeapps.list, mimeinfo.cache and the
// applications' .desktop entries) in the XDG config and data folders. Opening
// through xdg-open reports success even when nothing is associated, so the
// caller asks first and otherwise tells the user where the file lies.
class DesktopFileHandlers {
public:
    // True when some application is associated with mimeType and not removed again.
    static bool HasHandlerFor(const QString& mimeType);
    // The MIME type of a file by its name (e.g. "application/pdf").
    static QString MimeTypeOfFile(const QString& fileName);
};
