#pragma once

#include "imaging/io/DecoderClient.h"

#include "imaging/io/ImageParams.h"
#include "imaging/io/PixelBitmap.h"

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <memory>

class ImageView;

// One slice of a volume taken as a layer: the frame decoded for display
// (16-bit gray windowed by the header's first window, else by min..max) and
// a tag list that describes exactly these pixels as a new single-frame image.
struct VolumeLayer {
    QString path;
    int frame = 0;
    PixelBitmap bitmap;
    ImageParams params;
    QString error; // empty when the frame was decoded

    bool ok() const { return error.isEmpty() && !bitmap.IsEmpty(); }
};

// Decodes layers off the UI thread, one at a time. Each result comes back to
// LayerReady on the loader's thread; a cancelled request never arrives. The
// destructor stops queued work and waits for the running decode.
class VolumeLayerLoader : public QObject {
    Q_OBJECT
public:
    explicit VolumeLayerLoader(QObject* parent = nullptr);
    ~VolumeLayerLoader() override;

    // Returns the request's id (counting up from 1).
    int Request(const QString& path, int frame);
    // Forgets every pending request.
    void Cancel();
    bool Busy() const { return m_pending > 0; }

    // Decodes on the calling thread.
    static VolumeLayer Load(const QString& path, int frame, const std::atomic_bool* cancel = nullptr);
    // Rewrites the pixel module, drops what no longer fits one 8-bit frame
    // (frame count, functional groups, window, rescale, LUTs) and gives the
    // layer a SOP Instance UID of its own.
    static void DescribePixels(VolumeLayer& layer);
    // Puts the layer into a view (pixels and parameters).
    static void ShowIn(ImageView& view, VolumeLayer&& layer);

signals:
    void LayerReady(int id, const VolumeLayer& layer);

private:
    void Deliver(int generation, int id, const VolumeLayer& layer);

    QThreadPool m_pool;
    std::shared_ptr<std::atomic_bool> m_cancel;
    // The layers of the volume shown now are one import.
    std::shared_ptr<DecoderClient::Import> m_import;
    int m_generation = 0;
    int m_nextId = 0;
    int m_pending = 0;
};
