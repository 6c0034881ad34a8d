#pragma once

#include <QDateTime>
#include <QString>

// One entry of an archive as listed.
struct SevenZipEntry {
    QString path;          // as stored in the archive
    bool isDirectory = false;
    quint64 size = 0;
    QDateTime modified;    // invalid when the archive holds none
    quint32 attributes = 0;
    // Why this entry would not be extracted (unsafe name, link, device or
    // other special entry); empty for a plain file or folder.
    QString refusal;
};
