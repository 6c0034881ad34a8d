/*
 * A worker thread loads one image file and, if asked, runs the chosen filter over it, leaving the
 * picture, its parameters and the outcome in members. Control goes from run to Execute, which
 * loads the file, draws a placeholder if that failed, and then filters. LoadFile decides the later
 * path: when it creates m_filterProcess the picture is treated as gray and processed in that
 * object's buffers, otherwise the steps of ColourProcessing change the bitmap directly. Between
 * stages Stop is called, and a set m_terminate ends the work early with whatever has been done so
 * far.
 */
#include "imaging/load/TLoadBitmapToImageEnThread.h"

#include "foundation/core/TNewTools.h"
#include "foundation/core/TVexoLogFile.h"
#include "imaging/gray/TImageDataFilterProcessClass.h"
#include "imaging/io/ImageLoader.h"
#include "imaging/load/ColourProcessing.h"

#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <exception>
#include <stdexcept>

using namespace MorlatImageProcessingDefine;

namespace {

constexpr int kTiffPhotometricPalette = 3;
constexpr unsigned kWhite = 0xFFFFFF;

HalfOpenRect StepRect(const _MULTIPLE_BIG_WIN_FILTER& step)
{
    return HalfOpenRect(step.Left, step.Top, step.Right, step.Bottom);
}

} // namespace

TLoadBitmapToImageEnThread::TLoadBitmapToImageEnThread(QObject* parent)
    : QThread(parent)
{
}

// The flag must be set before waiting, since wait blocks until run has returned and a running
// thread reacts only at its next checkpoint. A QThread must not be destroyed while it still runs.
TLoadBitmapToImageEnThread::~TLoadBitmapToImageEnThread()
{
    Terminate();
    wait();
}

// Both values are read by the running thread without a lock, so set them before start. A failed
// load appends a mark to m_fileName, so a further run needs the name set again.
void TLoadBitmapToImageEnThread::SetFileName(const QString& fileName, bool applyFilter)
{
    m_fileName = fileName;
    m_applyFilter = applyFilter;
}

// Only requests the end and returns at once. The run does not clear the flag, so a thread started
// with it set leaves Execute at the first checkpoint with m_loadFailed true.
void TLoadBitmapToImageEnThread::Terminate()
{
    m_terminate.store(true);
}

bool TLoadBitmapToImageEnThread::TerminateRequested() const
{
    return m_terminate.load() || isInterruptionRequested();
}

// The hook runs on the worker thread and before the flags are read, so a hook that calls Terminate
// takes effect at this same checkpoint.
bool TLoadBitmapToImageEnThread::Stop(Checkpoint point)
{
    if (m_hook)
        m_hook(point);
    // The loader watches the own flag; an interruption request joins it.
    if (isInterruptionRequested())
        m_terminate.store(true);
    return TerminateRequested();
}

void TLoadBitmapToImageEnThread::Log(const char* method, const QString& message, int level)
{
    if (m_log)
        m_log->WriteLogEntry(kThreadName + QStringLiteral("::") + QLatin1String(method), message, level);
}

void TLoadBitmapToImageEnThread::run()
{
    // Nothing may escape the thread: whatever goes wrong leaves a failed load.
    try {
        Execute();
    } catch (const std::exception& error) {
        // Set again because the exception may come from the filter stage, after LoadFile has
        // already recorded a success.
        m_loadFailed = true;
        Log("Execute", QStringLiteral("Exception. ") + QString::fromLocal8Bit(error.what()), LogLevel::Exception);
    } catch (...) {
        m_loadFailed = true;
        Log("Execute", QStringLiteral("Exception."), LogLevel::Exception);
    }
    // The gray buffers (several times the picture) are freed here, not by
    // the owner's thread that deletes this object.
    m_isGray = m_filterProcess != nullptr;
    m_filterProcess.reset();
}

void TLoadBitmapToImageEnThread::Execute()
{
    m_log = std::make_unique<TVexoLogFile>();
    const QString logName = TNewTools().GetThreadLogFileName(kThreadName);
    if (!logName.isEmpty())
        m_log->OpenLogFile(logName);

    // An early return at the next checkpoint therefore reports a failure, not the state of an
    // earlier run.
    m_loadFailed = true; // until the file's image is in the bitmap
    if (Stop(Checkpoint::BeforeLoad))
        return;

    if (!QFileInfo(m_fileName).isFile()) {
        Log("Execute", QStringLiteral("File not found. ") + m_fileName, LogLevel::Error);
        m_loadResult = ImagingResult::Failure(ImagingCode::FileNotFound, m_fileName);
    } else {
        LoadFile();
    }

    if (Stop(Checkpoint::AfterLoad))
        return;
    // A load that reports success but yields an empty bitmap also counts as failed. Cancelling
    // returns before this point, so a cancelled load gets no placeholder.
    if (m_loadFailed || m_bitmap.IsEmpty()) {
        m_loadFailed = true;
        DrawPlaceholder();
    }

    // DrawPlaceholder clears m_applyFilter, which keeps the filter off the placeholder. Without
    // the filter a gray picture stays as loaded, with no window applied.
    if (m_applyFilter) {
        if (Stop(Checkpoint::BeforeFilter))
            return;
        Log("Execute", QStringLiteral("Apply filter"));
        ApplyFilter(m_bitmap);
    }
    Log("Execute", QStringLiteral("Before Finished"));
    Log("Execute", QStringLiteral("Finished"));
}

// Handles its own exceptions so that Execute can go on to the placeholder; an exception passed up
// to run would end the work without a picture.
void TLoadBitmapToImageEnThread::LoadFile()
{
    bool loaded = false;
    try {
        Log("Execute", QStringLiteral("Begin load file ") + m_fileName);
        ImageParams params;
        ImageLoader::Options options;
        options.mode = ImageLoader::Mode::Native;
        options.autoOrient = m_autoOrient;
        options.cancel = &m_terminate;
        Log("Execute", QStringLiteral("Load file"));
        m_loadResult = ImageLoader::Load(m_fileName, &m_bitmap, &params, options);
        if (!m_loadResult) {
            Log("Execute", QStringLiteral("Load failed"), LogLevel::Error);
            m_bitmap.Clear();
        } else {
            // Palette TIFFs are kept off the gray path even with one channel, because their
            // samples are indices into a colour table, not intensities.
            const bool paletteTiff = QFileInfo(m_fileName).suffix().toLower() == QLatin1String("tif")
                                     && params.tiffPhotometric == kTiffPhotometricPalette;
            if (m_bitmap.Channels() != 1 || paletteTiff) {
                Log("Execute", QStringLiteral("Use RGB mode"));
            } else {
                // (0028,0004) from the tags; the loader's copy of it where the tags lack it.
                QString photometric = params.tags.GetTagText(0x0028, 0x0004);
                if (photometric.isEmpty() && params.isDicom)
                    photometric = params.photometric;
                // In MONOCHROME1 the lowest value is shown as white, so such data must be
                // inverted. The text is trimmed because DICOM pads values to even length.
                const bool invert = photometric.trimmed().toLower() == QLatin1String("monochrome1");
                Log("Execute", QStringLiteral("Channelcount 1"));
                m_filterProcess = std::make_unique<TImageDataFilterProcessClass>(true, invert);
                // A gray image that cannot be taken into the buffer is a failed load too.
                if (!m_filterProcess->LoadBitmapFromImageData(&m_bitmap, params.bitsPerSample))
                    throw std::runtime_error("gray conversion failed");
            }
            // Set before the parameters are moved, so a failure there costs only m_params and the
            // picture still counts as loaded.
            loaded = true;
            try {
                Log("Execute", QStringLiteral("Get params"));
                m_params = std::move(params);
            } catch (const std::exception& error) {
                m_params.reset();
                Log("Execute", QStringLiteral("Get params failed. ") + QString::fromLocal8Bit(error.what()),
                    LogLevel::Exception);
            }
        }
    } catch (...) {
        // Configuring, loading, reading the photometric interpretation or the
        // gray conversion failed: a failed load, without a line of its own.
        loaded = false;
        // A half-filled gray object must not survive, because its mere presence sends ApplyFilter
        // down the gray path and sets m_isGray.
        m_filterProcess.reset();
    }
    m_loadFailed = !loaded;
    if (!loaded)
        m_params.reset();
}

void TLoadBitmapToImageEnThread::DrawPlaceholder()
{
    if (!m_fileName.isEmpty())
        m_fileName += QStringLiteral("(*)");
    m_filterProcess.reset();
    m_applyFilter = false;

    QImage image(kPlaceholderSide, kPlaceholderSide, QImage::Format_RGB888);
    image.fill(Qt::black);
    {
        // The inner block ends the painter before the image is converted; painting has to be
        // finished before the pixels are read.
        QPainter painter(&image);
        QFont font(QStringLiteral("Segoe UI"));
        font.setPixelSize(11);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.setBrush(Qt::NoBrush);
        const QFontMetrics metrics(font);
        const int x = (image.width() - metrics.horizontalAdvance(kPlaceholderText)) / 2;
        const int y = (image.height() - metrics.height()) / 2;
        // y is the top of the text; QPainter places text by its baseline.
        painter.drawText(QPoint(x, y + metrics.ascent()), kPlaceholderText);
    }
    m_bitmap = PixelBitmap::FromQImage(image);
}

// Chooses the gray or the colour path. In the colour path the filter steps come first, so their
// rectangles refer to the picture before it is turned or flipped. An early return leaves the
// bitmap with the steps done up to then.
void TLoadBitmapToImageEnThread::ApplyFilter(PixelBitmap& bitmap)
{
    if (Stop(Checkpoint::FilterBegin))
        return;
    Log("ApplyFilter", QStringLiteral("Begin"));
    if (bitmap.IsEmpty())
        return;
    if (m_filterProcess) {
        ApplyFilterWithImageDataClass(bitmap);
        return;
    }

    for (const _MULTIPLE_BIG_WIN_FILTER& step : m_filter.FilterSteps) {
        // Leaving the loop is enough to end the filter, as the stop flag stays set and the next
        // checkpoint returns.
        if (Stop(Checkpoint::BeforeFilterStep))
            break;
        bool stop = false;
        ApplyColourStep(bitmap, step, &stop);
        if (stop)
            return;
    }

    if (Stop(Checkpoint::BeforeGeometry))
        return;
    // No ToEightBit here or for the flips: they keep 16-bit gray, and reducing it early would lose
    // precision for nothing.
    if (m_filter.RotationAngle != 0)
        ColourProcessing::Rotate(bitmap, m_filter.RotationAngle, kWhite);
    if (m_filter.FlipHorizontal)
        ColourProcessing::FlipHorizontal(bitmap);
    if (m_filter.FlipVertical)
        ColourProcessing::FlipVertical(bitmap);

    // Neutral values are skipped, so the defaults leave the pixels as loaded.
    if (m_filter.CropRotationAngle != 0) {
        ColourProcessing::ToEightBit(bitmap);
        ColourProcessing::RotateAndCrop(bitmap, m_filter.CropRotationAngle, m_filter.CropRate);
    }
    if (m_filter.Hue != 0 || m_filter.Saturation != 0 || m_filter.Luminance != 0) {
        ColourProcessing::ToEightBit(bitmap);
        ColourProcessing::HslVariation(bitmap, m_filter.Hue, m_filter.Saturation, m_filter.Luminance);
    }
    if (m_filter.Temperature > 0) {
        ColourProcessing::ToEightBit(bitmap);
        ColourProcessing::AdjustTemperature(bitmap, m_filter.Temperature);
    }
    if (m_filter.Brightness != 0 || m_filter.Contrast != 0) {
        ColourProcessing::ToEightBit(bitmap);
        ColourProcessing::BrightnessContrast(bitmap, m_filter.Brightness, m_filter.Contrast);
    }
    if (Stop(Checkpoint::BeforeGamma))
        return;
    if (m_filter.Gamma != 1.0) {
        ColourProcessing::ToEightBit(bitmap);
        ColourProcessing::Gamma(bitmap, m_filter.Gamma);
    }
    Log("ApplyFilter", QStringLiteral("Finished"));
}

// Applies one step to the whole bitmap or to its rectangle. Only a cancelled false-colour walk
// sets stop; the other kinds run to their end, and an unknown kind returns before the pixel format
// is touched.
void TLoadBitmapToImageEnThread::ApplyColourStep(PixelBitmap& bitmap, const _MULTIPLE_BIG_WIN_FILTER& step, bool* stop)
{
    // Both kernels sum to 1, so flat areas keep their value with divisor 1. A pixel of 100 among
    // neighbours of 90 becomes 500 − 360 = 140 here and 900 − 720 = 180 with the stronger kernel.
    static constexpr int kSharpen[9] = { 0, -1, 0, -1, 5, -1, 0, -1, 0 };
    static constexpr int kSharpenMore[9] = { -1, -1, -1, -1, 9, -1, -1, -1, -1 };
    const int kind = step.Kind;
    if (kind == 10) {
        // False colour works on the image itself, on the step's rectangle.
        if (!ColourProcessing::FalseColour(bitmap, StepRect(step), &m_terminate))
            *stop = true;
        return;
    }
    if (kind != 1 && kind != 2 && kind != 3 && kind != 5 && kind != 7 && kind != 8 && kind != 11)
        return;
    // Converted before the rectangle is copied, so that the part and the bitmap share one format
    // when the part is written back.
    ColourProcessing::ToEightBit(bitmap);
    const bool onRect = step.UsesRectangle(bitmap.Width(), bitmap.Height());
    PixelBitmap part;
    if (onRect) {
        part = ColourProcessing::CopyRect(bitmap, StepRect(step));
        if (part.IsEmpty())
            return;
    }
    PixelBitmap& target = onRect ? part : bitmap;
    switch (kind) {
    case 1: ColourProcessing::AutoEnhance(target); break;
    case 2: ColourProcessing::Convolve3x3(target, kSharpen, 1); break;
    case 3: ColourProcessing::Convolve3x3(target, kSharpenMore, 1); break;
    case 5: ColourProcessing::Median5x5(target); break;
    case 7: ColourProcessing::BumpMap(target, target.Width() / 2, target.Height() / 2, 40); break;
    case 8: ColourProcessing::Negative(target); break;
    // A 5×5 neighbourhood with M = 127.5, S = 64, g = 5 and b = 0.1. For v = 110, m = 100 and s =
    // 16 this gives 10·320/144 + 12.75 + 90, about 125.
    case 11: ColourProcessing::Wallis(target, 2, 50, 50, 50, 10, 50); break;
    default: break;
    }
    // CopyRect clamps the rectangle, so the part starts at the clamped corner. With Left = −5 and
    // Right = 20 it is 20 pixels wide and belongs at 0; drawing it at −5 would shift it.
    if (onRect)
        ColourProcessing::DrawAt(bitmap, part, std::max(0, step.Left), std::max(0, step.Top));
}

// Here geometry comes before the filter steps, so their rectangles refer to the turned picture,
// unlike in the colour path. The bitmap is written only at the end; a stop before that leaves it
// as loaded.
void TLoadBitmapToImageEnThread::ApplyFilterWithImageDataClass(PixelBitmap& bitmap)
{
    Log("ApplyFilterWithImageDataClass", QStringLiteral("Begin"));
    TImageDataClass* source = m_filterProcess->Source();

    if (m_filter.RotationAngle != 0)
        source->Rotate(false, m_filter.RotationAngle);
    if (m_filter.FlipHorizontal)
        source->FlipHorizontal();
    if (m_filter.FlipVertical)
        source->FlipVertical();

    // RotateAndCrop needs a PixelBitmap, so the gray data makes a round trip through one at its
    // own bit depth. The source pointer is used again below, which relies on the reload keeping
    // the same object.
    if (m_filter.CropRotationAngle != 0) {
        PixelBitmap turned;
        m_filterProcess->ImageDataToBitmap(&turned);
        ColourProcessing::RotateAndCrop(turned, m_filter.CropRotationAngle, m_filter.CropRate);
        m_filterProcess->LoadBitmapFromImageData(&turned, turned.BitCount());
    }

    for (const _MULTIPLE_BIG_WIN_FILTER& step : m_filter.FilterSteps) {
        if (Stop(Checkpoint::BeforeFilterStep))
            break;
        // The region is set or reset for every step, so that one step's rectangle does not carry
        // over to the next.
        if (step.UsesRectangle(source->Width(), source->Height()))
            source->SetRoi(step.Left, step.Top, step.Right, step.Bottom);
        else
            source->ResetRoi();
        // The same numbers select other operations than in the colour path: 5 is a 3×3 mean here
        // and a 5×5 median there. Kinds without a case are ignored.
        switch (step.Kind) {
        case 1: source->Equalize(); break;
        case 5: source->Mean3x3(); break;
        case 8: source->Invert(); break;
        case 12: source->Stretch(); break;
        default: break;
        }
    }
    source->ResetRoi();

    if (Stop(Checkpoint::BeforeWindow))
        return;

    // The window is kept in the stored units of the buffer: a header window
    // is used when it fits the image's range once the intercept is taken
    // off; otherwise the whole range 0..M is shown.
    if (m_params)
        m_filter.RescaleIntercept = m_params->rescaleIntercept;
    const double maximum = m_filterProcess->Result()->GetMax();
    const double intercept = m_filter.RescaleIntercept;
    double width = m_filter.WindowWidth;
    double centre = m_filter.WindowCenter;
    // A width below 2 means no window was chosen. With intercept −1024 and maximum 4095, a header
    // window of width 400 and centre 40 fits, as 40 + 1024 = 1064. A centre of 4000 gives 5024 and
    // does not, so width 4095 and centre 2047.5 − 1024 = 1023.5 are used.
    if (width < 2) {
        bool fromHeader = false;
        if (m_params && m_params->windowWidth > 0) {
            width = m_params->windowWidth;
            centre = m_params->windowCenter;
            fromHeader = width <= maximum && centre - intercept <= maximum;
        }
        if (!fromHeader) {
            width = maximum;
            centre = maximum / 2 + intercept;
        }
    }
    if (m_filter.UnsharpRadius >= 1)
        m_filterProcess->ApplyUnsharpMask(m_filter.UnsharpRadius);
    m_filterProcess->ApplyWindowLevel(intercept, centre, width);
    // The window really applied is stored back, so m_filter also shows values taken from the
    // header or the full range.
    m_filter.WindowWidth = width;
    m_filter.WindowCenter = centre;

    m_filterProcess->ImageDataToBitmap(&bitmap);
    Log("ApplyFilterWithImageDataClass", QStringLiteral("Finished"));
}
