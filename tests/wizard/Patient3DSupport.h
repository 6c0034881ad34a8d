#pragma once

#include "tests/imaging/DicomVolumeFixtures.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

namespace patient3d {

// The source patient's name, with umlauts, as the fixtures store it (UTF-8).
inline const QString kFamily = QStringLiteral("Müller");
inline const QString kGiven = QStringLiteral("Jörg");

inline DicomVolumeFixtures::Slice VolumeSlice(int instance)
{
    DicomVolumeFixtures::Slice slice;
    slice.patientName = kFamily + QLatin1Char('^') + kGiven;
    slice.characterSet = QStringLiteral("ISO_IR 192");
    slice.instance = instance;
    slice.seed = std::uint16_t(instance);
    slice.rows = 32;
    slice.columns = 24;
    slice.pixelSpacing = QStringLiteral("2.5\\2"); // rows × 2.5 = 80 mm, columns × 2 = 48 mm
    slice.doseAreaProduct = QStringLiteral("12.5");
    slice.reason = QStringLiteral("Verdacht auf Zyste");
    return slice;
}

// Eight slices "IM1" .. "IM8" in folder; the file paths.
inline QStringList WriteEightSlices(const QString& folder, const QString& suffix = QString())
{
    QStringList files;
    for (int i = 1; i <= 8; ++i) {
        const QString path = folder + QStringLiteral("/IM%1").arg(i) + suffix;
        if (!DicomVolumeFixtures::WriteSlice(path, VolumeSlice(i)))
            return {};
        files << path;
    }
    return files;
}

inline bool WriteMultiFrame(const QString& path, int frames = 5)
{
    DicomVolumeFixtures::Slice slice = VolumeSlice(1);
    slice.frames = frames;
    return DicomVolumeFixtures::WriteSlice(path, slice);
}

// A medium: root/DICOM/IM1..IM8 and root/DICOMDIR; the DICOMDIR's path.
inline QString WriteDicomDirMedium(const QString& root)
{
    if (WriteEightSlices(root + QStringLiteral("/DICOM")).isEmpty())
        return {};
    QStringList relative;
    for (int i = 1; i <= 8; ++i)
        relative << QStringLiteral("DICOM/IM%1").arg(i);
    if (!DicomVolumeFixtures::GenerateDicomDir(root, relative))
        return {};
    return root + QStringLiteral("/DICOMDIR");
}

// Files below folder whose bytes hold the source's name in UTF-8 or Latin-1.
inline QStringList FilesHoldingTheName(const QString& folder)
{
    QStringList found;
    const QList<QByteArray> needles = { kFamily.toUtf8(), kFamily.toLatin1(), kGiven.toUtf8(), kGiven.toLatin1() };
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        for (const QByteArray& needle : needles) {
            if (bytes.contains(needle)) {
                found << path;
                break;
            }
        }
    }
    return found;
}

// Processes events until done() or a generous limit; false on the limit.
inline bool WaitFor(const std::function<bool()>& done, int limitMs = 60000)
{
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

} // namespace patient3d
