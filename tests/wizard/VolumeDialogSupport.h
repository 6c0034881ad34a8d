/*
 * Builds small synthetic DICOM volumes on disk and drives Qt widgets by hand, so that dialog tests
 * need neither sample data nor a real mouse. A VolumeSpec is turned into tags and pixels by
 * VolumeFixture, which WriteVolume saves; WriteSliceFolder repeats that once per slice. The mouse
 * helpers deliver events straight to a widget, and WaitFor keeps the event loop turning until
 * background work shows its result.
 */
#pragma once

#include "imaging/io/ImagingLibrary.h"
#include "imaging/view/ThumbList.h"
#include "tests/support/DicomFixtureWriter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>

#include <cstdint>
#include <functional>

// Volumes for the two volume dialogs, written by GDCM through the fixture writer.
namespace volumetest {

// Waits (events running) until the condition holds; false after a generous deadline.
inline bool WaitFor(const std::function<bool()>& condition, int milliseconds = 20000)
{
    QDeadlineTimer deadline(milliseconds);
    // The condition is tested before the deadline, so one that already holds succeeds without any
    // events being processed.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A failed decode counts as done, so a broken slice cannot stall a wait. An empty list is done
// too, so wait for the expected count first.
inline bool AllThumbnailsDone(const ThumbList& list)
{
    for (int i = 0; i < list.Count(); ++i) {
        if (!list.IsDecoded(i) && !list.DecodeFailed(i))
            return false;
    }
    return true;
}

struct VolumeSpec {
    int columns = 16;
    int rows = 16;
    int frames = 1;
    int bits = 16;
    QString modality = QStringLiteral("CT");
    QString seriesUid = QStringLiteral("1.2.276.0.7230010.3.1.3.7");
    int instance = 1;
    QByteArray windowCenter; // with windowWidth: the header's window
    QByteArray windowWidth;
    // Stored value of a pixel; by default each frame is flat at 100 * (frame + 1).
    std::function<std::uint32_t(int x, int y, int frame)> value;
};

inline DicomFixture VolumeFixture(const VolumeSpec& spec)
{
    DicomFixture fixture;
    fixture.columns = spec.columns;
    fixture.rows = spec.rows;
    fixture.frames = spec.frames;
    fixture.bitsAllocated = spec.bits;
    fixture.bitsStored = spec.bits;
    // The fallback gives 100, 200, 300 for frames 0, 1, 2. From the third frame on this exceeds 8
    // bits, so a deeper 8-bit volume needs its own value function.
    const auto value = spec.value ? spec.value : [](int, int, int frame) { return std::uint32_t(100 * (frame + 1)); };
    fixture.pixels = DicomFixtureWriter::GrayPixels(spec.columns, spec.rows, spec.frames, spec.bits, value);
    // The SOP class stays CT Image Storage whatever the modality, so a "DX" spec differs from a CT
    // one only in its Modality tag.
    fixture.Add(0x0008, 0x0016, QStringLiteral("UI"), "1.2.840.10008.5.1.4.1.1.2");
    // Instance 3 of the default series ends in ".3.7". Two series whose UIDs end in the same digit
    // would share instance UIDs.
    fixture.Add(0x0008, 0x0018, QStringLiteral("UI"),
                "1.2.276.0.7230010.3.1.4." + QByteArray::number(spec.instance) + "." + spec.seriesUid.right(1).toLatin1());
    fixture.Add(0x0008, 0x0060, QStringLiteral("CS"), spec.modality.toLatin1());
    fixture.Add(0x0010, 0x0010, QStringLiteral("PN"), "Muster^Max");
    fixture.Add(0x0010, 0x0020, QStringLiteral("LO"), "4711");
    fixture.Add(0x0020, 0x000D, QStringLiteral("UI"), "1.2.276.0.7230010.3.1.2.7");
    fixture.Add(0x0020, 0x000E, QStringLiteral("UI"), spec.seriesUid.toLatin1());
    fixture.Add(0x0020, 0x0013, QStringLiteral("IS"), QByteArray::number(spec.instance));
    // The instance number doubles as the z position, which puts consecutive slices 1 mm apart.
    fixture.Add(0x0020, 0x0032, QStringLiteral("DS"), "0\\0\\" + QByteArray::number(spec.instance));
    fixture.Add(0x0020, 0x0037, QStringLiteral("DS"), "1\\0\\0\\0\\1\\0");
    fixture.Add(0x0020, 0x0052, QStringLiteral("UI"), "1.2.276.0.7230010.3.1.5.7");
    fixture.Add(0x0028, 0x0030, QStringLiteral("DS"), "0.25\\0.25");
    // The centre decides for both tags: a width given alone is not written.
    if (!spec.windowCenter.isEmpty()) {
        fixture.Add(0x0028, 0x1050, QStringLiteral("DS"), spec.windowCenter);
        fixture.Add(0x0028, 0x1051, QStringLiteral("DS"), spec.windowWidth);
    }
    return fixture;
}

inline void WriteVolume(const QString& path, const VolumeSpec& spec)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString error;
    // A failed assertion leaves only this function; the caller carries on with its next statement.
    ASSERT_TRUE(DicomFixtureWriter::WriteFile(VolumeFixture(spec), path, &error)) << error.toStdString();
}

// A folder of single-frame slices of one series, "IM01".. in instance order.
inline void WriteSliceFolder(const QString& folder, int count, const VolumeSpec& base = VolumeSpec())
{
    for (int i = 0; i < count; ++i) {
        // Frames, instance and value of the base are overridden; the series UID is kept, which
        // holds the slices together. IM03 is instance 3, flat at 300.
        VolumeSpec spec = base;
        spec.frames = 1;
        spec.instance = i + 1;
        const std::uint32_t level = std::uint32_t(100 * (i + 1));
        spec.value = [level](int, int, int) { return level; };
        WriteVolume(folder + QStringLiteral("/IM%1.dcm").arg(i + 1, 2, 10, QLatin1Char('0')), spec);
    }
}

inline void MouseUp(QWidget* target, const QPoint& position)
{
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(position), target->mapToGlobal(QPointF(position)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

inline void Click(QWidget* target, const QPoint& position)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(position), target->mapToGlobal(QPointF(position)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    MouseUp(target, position);
}

// Follows Qt's own sequence for a double click: press, release, double click, release.
inline void DoubleClick(QWidget* target, const QPoint& position)
{
    Click(target, position);
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(position), target->mapToGlobal(QPointF(position)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &twice);
    MouseUp(target, position);
}

} // namespace volumetest
