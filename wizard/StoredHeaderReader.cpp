#include "wizard/StoredHeaderReader.h"

#include "foundation/core/BackgroundTask.h"
#include "foundation/core/TNewTools.h"
#include "imaging/io/DecoderClient.h"
#include "imaging/io/ImageLoader.h"

#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>

namespace {

// Runs on the worker: folders are listed there too (a volume has hundreds of slices).
std::vector<StoredHeaderReader::Header> ReadAll(const std::vector<StoredHeaderReader::Source>& sources)
{
    std::vector<StoredHeaderReader::Header> headers(sources.size());
    QStringList files;
    std::vector<std::size_t> owners;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        StoredHeaderReader::Header& header = headers[i];
        if (!sources[i].volumeFolder) {
            header.file = sources[i].path;
        } else {
            std::vector<QString> found;
            TNewTools tools;
            tools.FindDicomFiles(sources[i].path, found, false);
            header.slices = QStringList(found.begin(), found.end());
            // The middle slice of the series, whatever order the folder lists.
            std::sort(header.slices.begin(), header.slices.end(), [](const QString& a, const QString& b) {
                return QString::compare(QFileInfo(a).fileName(), QFileInfo(b).fileName(), Qt::CaseInsensitive) < 0;
            });
            if (!header.slices.isEmpty())
                header.file = header.slices.at(header.slices.size() / 2);
        }
        if (header.file.isEmpty()) {
            header.result = ImagingResult::Failure(ImagingCode::FileNotFound);
            continue;
        }
        files << header.file;
        owners.push_back(i);
    }
    // One import: the device's headers go to one helper in one request.
    DecoderClient::Import import;
    const DecoderClient::Import::Scope scope(import);
    std::vector<ImageLoader::HeaderRead> read = ImageLoader::ReadDicomHeaders(files);
    for (std::size_t k = 0; k < owners.size() && k < read.size(); ++k) {
        headers[owners[k]].result = read[k].result;
        headers[owners[k]].params = std::move(read[k].params);
    }
    return headers;
}

} // namespace

StoredHeaderReader& StoredHeaderReader::Instance()
{
    // Lives as long as the program: answers may arrive until its end.
    static auto* reader = new StoredHeaderReader;
    return *reader;
}

void StoredHeaderReader::Request(const Source& source, QObject* context, Done done)
{
    m_waiting.push_back({ source, QPointer<QObject>(context), std::move(done) });
    if (m_sendQueued)
        return;
    m_sendQueued = true;
    // The other pages bound in this turn join the request.
    QMetaObject::invokeMethod(this, [this] { Send(); }, Qt::QueuedConnection);
}

void StoredHeaderReader::Send()
{
    m_sendQueued = false;
    std::vector<Waiting> waiting;
    waiting.swap(m_waiting);
    // A requester gone before the request left needs nothing read.
    std::erase_if(waiting, [](const Waiting& w) { return !w.context; });
    if (waiting.empty())
        return;
    std::vector<Source> sources;
    for (const Waiting& w : waiting)
        sources.push_back(w.source);
    auto shared = std::make_shared<std::vector<Waiting>>(std::move(waiting));
    BackgroundTask::Run(
        this, [sources] { return ReadAll(sources); },
        [shared](TaskResult<std::vector<Header>> result) {
            for (std::size_t i = 0; i < shared->size(); ++i) {
                Waiting& w = (*shared)[i];
                if (!w.context)
                    continue;
                Header header;
                if (result.ok && i < result.value.size()) {
                    header = result.value[i];
                } else {
                    header.result = ImagingResult::Failure(ImagingCode::ReadFailed, result.error);
                }
                w.done(header);
            }
        });
}
