/*
 * Decodes single image frames on a one-thread pool and hands each finished layer back to the
 * loader's own thread through a queued call. A request carries copies of the current cancel flag,
 * import and generation, so the worker never reads the members that a cancel replaces. The cancel
 * flag stops work early, while the generation number filters out results that were already queued.
 * After a successful decode, the parameters and DICOM tags are rewritten to match the 8-bit
 * pixels. Failed decodes are delivered too, with their error text set.
 */
#include "wizard/VolumeLayerLoader.h"

#include "imaging/io/DicomWriter.h"
#include "imaging/io/ImageLoader.h"
#include "imaging/view/ImageView.h"

#include <QRunnable>

#include <cstdint>
#include <utility>

namespace {

// Elements that describe a multi-frame or stored-value image and would lie
// about one windowed 8-bit frame.
constexpr std::uint16_t kDropped[][2] = {
    { 0x0028, 0x0006 }, // Planar Configuration (set again for colour)
    { 0x0028, 0x0008 }, // Number of Frames
    { 0x0028, 0x0009 }, // Frame Increment Pointer
    { 0x0028, 0x0106 }, { 0x0028, 0x0107 }, // Smallest/Largest Image Pixel Value
    { 0x0028, 0x1050 }, { 0x0028, 0x1051 }, { 0x0028, 0x1055 }, // Window
    { 0x0028, 0x1052 }, { 0x0028, 0x1053 }, { 0x0028, 0x1054 }, // Rescale
    { 0x0028, 0x1101 }, { 0x0028, 0x1102 }, { 0x0028, 0x1103 }, // Palette descriptors
    { 0x0028, 0x1201 }, { 0x0028, 0x1202 }, { 0x0028, 0x1203 }, // Palette data
    { 0x0028, 0x2110 }, { 0x0028, 0x2112 }, { 0x0028, 0x2114 }, // Lossy compression
    { 0x0028, 0x3000 }, { 0x0028, 0x3010 }, // Modality and VOI LUT
    { 0x2050, 0x0020 }, // Presentation LUT Shape
    { 0x5200, 0x9229 }, { 0x5200, 0x9230 }, // Shared and per-frame functional groups
};

} // namespace

VolumeLayerLoader::VolumeLayerLoader(QObject* parent)
    : QObject(parent)
    , m_cancel(std::make_shared<std::atomic_bool>(false))
    , m_import(std::make_shared<DecoderClient::Import>())
{
    m_pool.setMaxThreadCount(1);
}

VolumeLayerLoader::~VolumeLayerLoader()
{
    // The worker uses this object to post its result, so it must have ended before the members and
    // the QObject base go away.
    m_cancel->store(true);
    m_pool.clear();
    m_pool.waitForDone();
}

int VolumeLayerLoader::Request(const QString& path, int frame)
{
    const int id = ++m_nextId;
    const int generation = m_generation;
    const std::shared_ptr<std::atomic_bool> cancel = m_cancel;
    const std::shared_ptr<DecoderClient::Import> import = m_import;
    // The counters are plain ints without a lock: requests, cancels and deliveries must all run on
    // the loader's thread.
    ++m_pending;
    m_pool.start(QRunnable::create([this, id, generation, path, frame, cancel, import] {
        if (cancel->load())
            return;
        // The captured shared pointer keeps this import alive for the whole decode, even if Cancel
        // has replaced m_import meanwhile.
        const DecoderClient::Import::Scope scope(*import);
        VolumeLayer layer = Load(path, frame, cancel.get());
        if (cancel->load())
            return;
        // Queued: the result is taken on the loader's thread; a loader that is
        // destroyed first waits for this worker and the call is dropped.
        QMetaObject::invokeMethod(
            this, [this, generation, id, layer = std::move(layer)] { Deliver(generation, id, layer); },
            Qt::QueuedConnection);
    }));
    return id;
}

void VolumeLayerLoader::Cancel()
{
    m_cancel->store(true);
    m_pool.clear();
    // A new flag is needed, as resetting the old one to false would let a decode still running
    // carry on and post its layer.
    m_cancel = std::make_shared<std::atomic_bool>(false);
    m_import = std::make_shared<DecoderClient::Import>();
    // A call already queued can't be withdrawn. If it was made under generation 0 and this raises
    // the count to 1, Deliver drops it. Ids keep counting, so none is reused.
    ++m_generation;
    m_pending = 0;
}

void VolumeLayerLoader::Deliver(int generation, int id, const VolumeLayer& layer)
{
    if (generation != m_generation)
        return;
    // Lowered before the signal, so a slot handling the last layer already sees Busy() as false.
    --m_pending;
    emit LayerReady(id, layer);
}

VolumeLayer VolumeLayerLoader::Load(const QString& path, int frame, const std::atomic_bool* cancel)
{
    VolumeLayer layer;
    layer.path = path;
    layer.frame = frame;
    ImageLoader::Options options;
    options.mode = ImageLoader::Mode::Display;
    options.frame = frame;
    options.cancel = cancel;
    const ImagingResult result = ImageLoader::Load(path, &layer.bitmap, &layer.params, options);
    if (!result) {
        layer.error = result.ErrorText();
        layer.bitmap.Clear();
        return layer;
    }
    if (layer.bitmap.IsEmpty()) {
        // A load that succeeds without pixels still gets an error text, so an empty error always
        // comes with a bitmap.
        layer.error = ImagingCodeText(ImagingCode::Empty);
        return layer;
    }
    DescribePixels(layer);
    return layer;
}

void VolumeLayerLoader::DescribePixels(VolumeLayer& layer)
{
    ImageParams& params = layer.params;
    const PixelBitmap& bitmap = layer.bitmap;
    const bool colour = bitmap.Channels() >= 3;
    params.width = bitmap.Width();
    params.height = bitmap.Height();
    params.samplesPerPixel = colour ? 3 : 1;
    params.bitsPerSample = 8;
    params.isSigned = false;
    params.frameCount = 1;
    params.frameIndex = 0;
    params.photometric = colour ? QStringLiteral("RGB") : QStringLiteral("MONOCHROME2");
    params.windowWidth = 0;
    params.windowCenter = 0;
    params.rescaleIntercept = 0;
    params.rescaleSlope = 1;
    // Slope 1 and intercept 0 leave values as they are: 200 stays 200 * 1 + 0 = 200.
    params.signedOffset = 0;
    if (!params.isDicom || params.tags.IsEmpty())
        return;

    DicomTagList& tags = params.tags;
    // Deletion comes first, because Planar Configuration is on the list and is written again below
    // for colour.
    for (const auto& tag : kDropped)
        tags.DeleteTag(tag[0], tag[1]);
    tags.SetTagString(0x0028, 0x0002, QString::number(params.samplesPerPixel));
    tags.SetTagString(0x0028, 0x0004, params.photometric);
    if (colour)
        tags.SetTagString(0x0028, 0x0006, QStringLiteral("0"));
    tags.SetTagString(0x0028, 0x0010, QString::number(bitmap.Height()));
    tags.SetTagString(0x0028, 0x0011, QString::number(bitmap.Width()));
    tags.SetTagString(0x0028, 0x0100, QStringLiteral("8"));
    tags.SetTagString(0x0028, 0x0101, QStringLiteral("8"));
    // High Bit counts from zero, so 8 stored bits end at bit 7.
    tags.SetTagString(0x0028, 0x0102, QStringLiteral("7"));
    tags.SetTagString(0x0028, 0x0103, QStringLiteral("0"));
    // Two layers of one multi-frame file must not look like the same image.
    tags.SetTagString(0x0008, 0x0018, DicomWriter::NewUid());
}

void VolumeLayerLoader::ShowIn(ImageView& view, VolumeLayer&& layer)
{
    // The pixels are moved out, so the caller must not rely on layer.bitmap or ok() afterwards.
    view.SetBitmap(std::move(layer.bitmap));
    view.SetParams(layer.params);
}
