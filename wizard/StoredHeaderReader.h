#pragma once

#include "imaging/io/ImageParams.h"
#include "imaging/io/ImagingResult.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// Headers of the pages' stored DICOM files, read on a worker: the window's
// thread never waits for the decoder helper. Requests made in one turn of
// the event loop (a device frame binding all its pages) go to the helper
// together, in one batched request inside one import. Each answer is
// delivered on the window's thread to its requester, and dropped when the
// requester is gone.
class StoredHeaderReader : public QObject {
public:
    struct Source {
        QString path;
        // A stored volume: a folder of slices, read through its middle slice.
        bool volumeFolder = false;
    };
    struct Header {
        QString file;       // the file read (a volume's middle slice); empty when the folder has none
        QStringList slices; // a volume's slices, sorted by name
        ImagingResult result;
        ImageParams params; // with the tags
    };
    using Done = std::function<void(const Header&)>;

    // The reader of the window's thread (created on first use there).
    static StoredHeaderReader& Instance();

    void Request(const Source& source, QObject* context, Done done);

private:
    StoredHeaderReader() = default;
    void Send();

    struct Waiting {
        Source source;
        QPointer<QObject> context;
        Done done;
    };
    std::vector<Waiting> m_waiting;
    bool m_sendQueued = false;
};
