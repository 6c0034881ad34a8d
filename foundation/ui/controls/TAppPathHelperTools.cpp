/*
 * Builds paths to helper programs below the install folder without checking that they exist, and
 * picks the x64 subfolder only when the caller prefers it, IsWow64() holds and LightEnvironment is
 * off.
 */
#include "foundation/ui/controls/TAppPathHelperTools.h"

#include <QDir>

TAppPathHelperTools::TAppPathHelperTools() : LightEnvironment(IsLightEnvironment()) {}

TAppPathHelperTools::~TAppPathHelperTools() = default;

QString TAppPathHelperTools::GetToolsFolderFile(const QString& fileName, bool prefer64Bit)
{
    const QString dir = GetInstallDir();
    if (dir.isEmpty())
        return QString();
    const QString sub = prefer64Bit && IsWow64() && !LightEnvironment ? QStringLiteral("Tools/x64") : QStringLiteral("Tools");
    return QDir(dir).filePath(sub + QLatin1Char('/') + fileName);
}

QString TAppPathHelperTools::GetSpeechExePath()
{
    return GetToolsFolderFile(QStringLiteral("morSpeech.exe"), false);
}
