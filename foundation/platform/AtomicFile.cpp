#include "foundation/platform/AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

bool WriteFileAtomically(const QString& path, const QByteArray& data, QString* error, bool privateFile)
{
    auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    if (path.isEmpty())
        return fail(QStringLiteral("No file name"));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    if (privateFile && ::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0) {
        file.cancelWriting();
        return fail(QStringLiteral("Cannot restrict the permissions of %1").arg(path));
    }
    if (file.write(data) != data.size()) {
        const QString message = file.errorString();
        file.cancelWriting();
        return fail(message);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

bool EnsurePrivateDir(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString cleaned = QDir::cleanPath(path);
    if (!QDir().mkpath(cleaned))
        return false;
    QFileInfo info(cleaned);
    if (!info.isDir())
        return false;
    return ::chmod(QFile::encodeName(cleaned).constData(), S_IRWXU) == 0;
}
