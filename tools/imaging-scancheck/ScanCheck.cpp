// Opens the scan dialog on SANE's "test" backend for a look by hand:
// a private SANE configuration and data folder in a temporary folder, so
// nothing on the machine is read or changed. With --slow the backend reads
// slowly, so that the percentage can be watched.

#include "foundation/ui/DarkApplicationStyle.h"
#include "foundation/ui/FontSubstitutions.h"
#include "imaging/dialogs/TfmScanDoc.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {

bool Write(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

int main(int argc, char** argv)
{
    bool slow = false;
    for (int i = 1; i < argc; ++i)
        slow = slow || QByteArray(argv[i]) == "--slow";

    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    QByteArray config = "number_of_devices 2\n"
                        "mode Color\n"
                        "depth 8\n"
                        "resolution 50\n"
                        "test-picture \"Color pattern\"\n"
                        "br_x 100.0\n"
                        "br_y 140.0\n";
    if (slow)
        config += "read-limit true\nread-limit-size 512\nread-delay true\nread-delay-duration 20000\n";
    if (!Write(folder.filePath(QStringLiteral("dll.conf")), "test\n")
        || !Write(folder.filePath(QStringLiteral("test.conf")), config)) {
        std::fprintf(stderr, "cannot write the SANE configuration\n");
        return 1;
    }
    // Before anything starts SANE.
    qputenv("SANE_CONFIG_DIR", QFile::encodeName(folder.path()));
    qputenv("TERVAN_COMMON_APPDATA", QFile::encodeName(folder.filePath(QStringLiteral("common"))));
    qputenv("TERVAN_USER_APPDATA", QFile::encodeName(folder.filePath(QStringLiteral("user"))));

    QApplication app(argc, argv);
    InstallFontSubstitutions();
    DarkApplicationStyle::Apply(app);
    TfmScanDoc dialog(nullptr);
    const int result = dialog.exec();
    QTextStream(stdout) << "result " << result << " pages " << dialog.PageCount() << " path " << dialog.ResultPath
                        << " written " << (QFile::exists(dialog.ResultPath) ? "yes" : "no") << "\n";
    return 0;
}
