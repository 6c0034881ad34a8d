#pragma once

#include "imaging/gray/MorlatImageProcessingDefine.h"
#include "imaging/io/ImageParams.h"
#include "imaging/io/ImagingResult.h"
#include "imaging/io/PixelBitmap.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class TImageDataFilterProcessClass;
class TVexoLogFile;

// Loads one image file in the background so that a test page stays
// responsive while large DICOM files are decoded. Gray images (one channel)
// go through the 16-bit gray buffer and end in a window/level mapping taken
// from the DICOM header; colour images get the colour steps of the filter
// record. A missing or undecodable file yields a placeholder picture and
// LoadFailed() — the placeholder looks like an image, so a page must check
// LoadFailed() before it accepts the result.
//
// The owner creates the thread, calls SetFileName (and may change Filter())
// before start(), connects to finished() and reads the results there, on its
// own thread. Terminate() (or requestInterruption()) asks it to stop at its
// next check: before loading, after loading, before the processing chain,
// between filter steps and before the last colour step. A stopped thread
// leaves the bitmap as far as it got; its results mean nothing. The
// destructor asks the thread to stop and waits for it.
class TLoadBitmapToImageEnThread : public QThread {
    Q_OBJECT
public:
    static inline const QString kThreadName = QStringLiteral("TLoadBitmapToImageEnThread");
    static inline const QString kPlaceholderText = QStringLiteral("Die Bilddaten konnten nicht geladen werden.");
    static constexpr int kPlaceholderSide = 300;

    // Points at which a stop request is honoured (see SetCheckpointHook).
    enum class Checkpoint {
        BeforeLoad,
        AfterLoad,
        BeforeFilter,
        FilterBegin,       // start of the processing chain
        BeforeFilterStep,  // before each filter step (gray and colour)
        BeforeGeometry,    // colour: after the steps, before rotation and flips
        BeforeGamma,       // colour: before the last step
        BeforeWindow,      // gray: after the steps, before window/level
    };

    explicit TLoadBitmapToImageEnThread(QObject* parent = nullptr);
    ~TLoadBitmapToImageEnThread() override;

    // The file to load and whether the processing chain runs after loading.
    // Call before start().
    void SetFileName(const QString& fileName, bool applyFilter);
    // Passed to the loader's EXIF/TIFF orientation (default true).
    void SetAutoOrientation(bool autoOrient) { m_autoOrient = autoOrient; }
    // The filter record with the defaults of the image test page; change it
    // only before start(). After a gray image it holds the window used.
    MorlatImageProcessingDefine::_IMAGE_FILTER_STRUCT& Filter() { return m_filter; }
    const MorlatImageProcessingDefine::_IMAGE_FILTER_STRUCT& Filter() const { return m_filter; }

    // Safe from any thread, also before start(); a request made before
    // start() is kept.
    void Terminate();
    bool TerminateRequested() const;

    // For tests: called on the worker at every stop check.
    void SetCheckpointHook(std::function<void(Checkpoint)> hook) { m_hook = std::move(hook); }

    // ---- results, valid once finished() arrived ----
    // The processed image, or the placeholder.
    const PixelBitmap& Bitmap() const { return m_bitmap; }
    PixelBitmap TakeBitmap() { return std::move(m_bitmap); }
    // A copy of the loader's parameters (with the DICOM tags); null when the
    // file was missing or could not be loaded.
    const ImageParams* Params() const { return m_params ? &*m_params : nullptr; }
    bool HasParams() const { return m_params.has_value(); }
    // The name as given, with "(*)" appended when the placeholder was drawn
    // for a non-empty name.
    QString FileName() const { return m_fileName; }
    // True when the bitmap does not hold the file's image: missing file,
    // failed load, empty image (the placeholder was drawn) or a stop before
    // the load completed.
    bool LoadFailed() const { return m_loadFailed; }
    // The loader's outcome (FileNotFound for a missing file).
    const ImagingResult& LoadResult() const { return m_loadResult; }
    bool IsGray() const { return m_isGray; }
    double WindowWidth() const { return m_filter.WindowWidth; }
    double WindowCenter() const { return m_filter.WindowCenter; }

protected:
    void run() override;

private:
    void Execute();
    void LoadFile();
    void DrawPlaceholder();
    void ApplyFilter(PixelBitmap& bitmap);
    void ApplyColourStep(PixelBitmap& bitmap, const MorlatImageProcessingDefine::_MULTIPLE_BIG_WIN_FILTER& step,
                         bool* stop);
    void ApplyFilterWithImageDataClass(PixelBitmap& bitmap);
    bool Stop(Checkpoint point);
    void Log(const char* method, const QString& message, int level = 0);

    QString m_fileName;
    bool m_applyFilter = false;
    bool m_autoOrient = true;
    MorlatImageProcessingDefine::_IMAGE_FILTER_STRUCT m_filter;
    PixelBitmap m_bitmap;
    std::optional<ImageParams> m_params;
    std::unique_ptr<TImageDataFilterProcessClass> m_filterProcess;
    bool m_isGray = false;
    std::unique_ptr<TVexoLogFile> m_log;
    bool m_loadFailed = false;
    ImagingResult m_loadResult;
    std::atomic_bool m_terminate { false };
    std::function<void(Checkpoint)> m_hook;
};
