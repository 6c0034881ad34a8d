/*
 * Sends pictures and DICOM files to the decoder helper and turns its replies into bitmaps,
 * parameters and tag lists. Both ways of loading an image meet in LoadThroughHelper; single header
 * and data set reads meet in ReadSetThroughHelper, once the input has passed a quick DICOM check
 * and is open as a descriptor. ReadDicomHeaders groups files into batches and can fall back on the
 * single read. A reply that does not parse is marked with Distrust() and reported as
 * FormatIncorrect, while a failure the helper reports itself is passed on as it came.
 */
#include "imaging/io/ImageLoader.h"

#include "imaging/io/DecoderClient.h"
#include "foundation/platform/StagingArea.h"
#include "imaging/io/DicomSetMessages.h"
#include "imaging/io/DicomTagListCodec.h"
#include "imaging/io/ImageDecodeMessages.h"
#include "imaging/io/PixelDecodeCounter.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// The decoders themselves (GDCM's image codecs, OpenJPEG, Qt's image
// plugins) run in the decoder helper: see DecoderClient.h and
// imaging/decoder/ImageDecoder.cpp. Here the request is made, the reply
// checked; DICOM tags come back in the helper's replies (DicomTagListCodec).

namespace {

ImagingResult Fail(ImagingCode code, const QString& detail = QString()) { return ImagingResult::Failure(code, detail); }

// Non-null `bytes` selects the memory input and `path` is then ignored. `bitmap` and `params` must
// not be null: both are reset at once, so nothing from an earlier load survives a failure.
ImagingResult LoadThroughHelper(const QByteArray* bytes, const QString& path, const QString& nameHint,
                                PixelBitmap* bitmap, ImageParams* params, const ImageLoader::Options& options)
{
    // Counted on entry, so cancelled and failed loads count as well.
    PixelDecodeCounter::Count();
    *bitmap = PixelBitmap();
    *params = ImageParams();
    if (options.cancel && options.cancel->load())
        return Fail(ImagingCode::Cancelled);
    ImageDecodeRequest request;
    // Declared out here so that the file object outlives the call below, which gets only its
    // descriptor number. It stays empty for memory input, and -1 is passed instead.
    std::optional<DecoderClient::InputFile> file;
    if (bytes) {
        request.hasBytes = true;
        request.bytes = *bytes;
    } else {
        const QFileInfo info(path);
        // Asked before isFile(), which is false for a missing path too; this order tells a missing
        // file from a directory.
        if (!info.exists())
            return Fail(ImagingCode::FileNotFound, path);
        if (!info.isFile())
            return Fail(ImagingCode::ReadFailed, path);
        // The helper opens no file: it reads the descriptor sent with the request.
        file.emplace(path);
        if (!file->IsOpen())
            return Fail(ImagingCode::ReadFailed, path);
    }
    request.nameHint = nameHint;
    request.mode = int(options.mode);
    request.frame = options.frame;
    request.autoOrient = options.autoOrient;

    const QString label = bytes ? (nameHint.isEmpty() ? QStringLiteral("(bytes)") : nameHint) : path;
    DecoderClient::Reply reply;
    if (ImagingResult r = DecoderClient::Call(DecoderRequestKind::DecodeImage, request.ToBytes(),
                                              file ? file->Fd() : -1, label, options.cancel, &reply);
        !r)
        return r;
    ImageDecodeReply decoded;
    if (!decoded.FromBytes(reply.body)) {
        qWarning().noquote() << "Decoder helper: unreadable reply for" << label;
        reply.Distrust();
        return Fail(ImagingCode::FormatIncorrect, QStringLiteral("Die Datei konnte nicht dekodiert werden."));
    }
    // Logged before the result is looked at, so the helper's message is kept for failed decodes
    // too.
    if (!decoded.technical.isEmpty())
        qInfo().noquote() << "Image decoder on" << label << ":" << decoded.technical;
    if (!decoded.result)
        return decoded.result;
    // The dimensions are the helper's claim. They must give a nonzero size, the bitmap must be
    // allocated for them, and that many bytes must be readable from the reply; otherwise the whole
    // reply is rejected.
    const std::size_t size = PixelBitmap::SizeFor(decoded.width, decoded.height, decoded.channels, decoded.bitCount);
    if (size == 0 || !bitmap->Allocate(decoded.width, decoded.height, decoded.channels, decoded.bitCount)
        || !reply.Read(bitmap->Data(), size)) {
        bitmap->Clear();
        qWarning().noquote() << "Decoder helper: pixels do not match the reply for" << label;
        reply.Distrust();
        return Fail(ImagingCode::FormatIncorrect, QStringLiteral("Die Datei konnte nicht dekodiert werden."));
    }
    *params = std::move(decoded.params);
    // A DICOM file's tags come with the decode, read by the helper's GDCM.
    if (params->isDicom && !DicomTagListCodec::Decode(decoded.tags, &params->tags)) {
        qWarning().noquote() << "Decoder helper: unreadable tags for" << label;
        reply.Distrust();
        // The pixels were read before the tags turned out to be unreadable; clearing them keeps a
        // failed load from leaving an image behind.
        bitmap->Clear();
        return Fail(ImagingCode::FormatIncorrect, QStringLiteral("Die Datei konnte nicht dekodiert werden."));
    }
    return ImagingResult::Success();
}

// The helper reads the data set from the descriptor and answers with our
// own form of the tag list; GDCM never reads a user's file here.
ImagingResult ReadSetThroughHelper(int input, const QString& label, DicomTagList* tags, ImageParams* params,
                                   bool wholeSet)
{
    DicomSetReadRequest request;
    request.wholeSet = wholeSet;
    request.withParams = params != nullptr;
    DecoderClient::Reply reply;
    if (ImagingResult r = DecoderClient::Call(DecoderRequestKind::ReadDicomSet, request.ToBytes(), input, label,
                                              nullptr, &reply);
        !r)
        return r;
    DicomSetReadReply read;
    DicomTagList list;
    // Tags are decoded only when the helper reports success. Its own failure is a valid reply and
    // is returned below without Distrust().
    if (!read.FromBytes(reply.body) || (read.result && !DicomTagListCodec::Decode(read.tags, &list))) {
        qWarning().noquote() << "Decoder helper: unreadable data set reply for" << label;
        reply.Distrust();
        return Fail(ImagingCode::FormatIncorrect, QStringLiteral("Der DICOM-Kopf konnte nicht gelesen werden."));
    }
    if (!read.result)
        return read.result;
    // The list is copied here and moved into `tags` afterwards; the other way round the parameters
    // would get an emptied list. On failure neither output is touched.
    if (params) {
        *params = std::move(read.params);
        params->tags = list;
    }
    if (tags)
        *tags = std::move(list);
    return ImagingResult::Success();
}

// What is checked before a file goes to the helper; Success when it may go.
ImagingResult CheckSetPath(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return Fail(ImagingCode::FileNotFound, path);
    if (!info.isFile())
        return Fail(ImagingCode::ReadFailed, path);
    // Looks only at the start of the file, so that other formats are refused without a helper
    // request.
    if (!ImageLoader::IsDicomFile(path))
        return Fail(ImagingCode::FormatIncorrect, QStringLiteral("Die Datei ist keine DICOM-Datei."));
    return ImagingResult::Success();
}

ImagingResult ReadSetFromPath(const QString& path, DicomTagList* tags, ImageParams* params, bool wholeSet)
{
    if (ImagingResult r = CheckSetPath(path); !r)
        return r;
    const DecoderClient::InputFile input(path);
    if (!input.IsOpen())
        return Fail(ImagingCode::ReadFailed, path);
    return ReadSetThroughHelper(input.Fd(), path, tags, params, wholeSet);
}

ImagingResult HeaderReplyDamaged()
{
    return Fail(ImagingCode::FormatIncorrect, QStringLiteral("Der DICOM-Kopf konnte nicht gelesen werden."));
}

// One batched request for the files at `which` (open descriptors in `fds`).
void ReadHeaderBatch(const QStringList& paths, const std::vector<int>& which, const std::vector<int>& fds,
                     const std::atomic_bool* cancel, std::vector<ImageLoader::HeaderRead>* out)
{
    // `which` and `fds` run in parallel: fds[i] belongs to paths[which[i]], and its result goes to
    // (*out)[which[i]]. `which` must not be empty, since the label takes its first entry.
    DicomSetBatchRequest request;
    request.each.withParams = true;
    request.count = quint32(fds.size());
    const QString label = QStringLiteral("%1 (and %2 more)").arg(paths.at(which.front())).arg(which.size() - 1);
    DecoderClient::Reply reply;
    const ImagingResult called
        = DecoderClient::Call(DecoderRequestKind::ReadDicomSetBatch, request.ToBytes(), fds, label, cancel, &reply);
    if (!called) {
        if (called.code == ImagingCode::FormatIncorrect && which.size() > 1) {
            // The helper died or hung on one of them: each file alone, so
            // that only the one it fails on is reported damaged.
            for (std::size_t i = 0; i < which.size(); ++i) {
                ImageLoader::HeaderRead& read = (*out)[std::size_t(which[i])];
                read.result = ReadSetThroughHelper(fds[i], paths.at(which[i]), nullptr, &read.params, false);
            }
            return;
        }
        // Other failures, such as a cancel, concern the whole request, and a batch of one has
        // nothing to split: each file gets the same result.
        for (int index : which)
            (*out)[std::size_t(index)].result = called;
        return;
    }
    DicomSetBatchReply batch;
    std::vector<DicomTagList> lists(which.size());
    // All tag lists are decoded before any result is stored, so one unreadable list rejects the
    // batch as a whole and no file keeps data from a distrusted reply. The expected count is
    // passed along because the loops index items by the position in `which`.
    bool trusted = batch.FromBytes(reply.body, which.size());
    for (std::size_t i = 0; trusted && i < which.size(); ++i)
        if (batch.items[i].result && !DicomTagListCodec::Decode(batch.items[i].tags, &lists[i]))
            trusted = false;
    if (!trusted) {
        qWarning().noquote() << "Decoder helper: unreadable batched data set reply for" << label;
        reply.Distrust();
        for (int index : which)
            (*out)[std::size_t(index)].result = HeaderReplyDamaged();
        return;
    }
    for (std::size_t i = 0; i < which.size(); ++i) {
        ImageLoader::HeaderRead& read = (*out)[std::size_t(which[i])];
        // A file the helper refused keeps its own failure and default parameters; its neighbours
        // are not affected.
        read.result = batch.items[i].result;
        if (!read.result)
            continue;
        read.params = std::move(batch.items[i].params);
        read.params.tags = std::move(lists[i]);
    }
}

ImagingResult ReadSetFromBytes(const QByteArray& bytes, DicomTagList* tags, ImageParams* params, bool wholeSet)
{
    // 256 bytes are plenty, as LooksLikeDicom looks no further than byte 131.
    if (!ImageLoader::LooksLikeDicom(bytes.left(256)))
        return Fail(ImagingCode::FormatIncorrect, QStringLiteral("Die Daten sind keine DICOM-Datei."));
    // The bytes go to the helper as a sealed memfd, like a file.
    const int input = ::memfd_create("tervan-dicom", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (input < 0)
        return Fail(ImagingCode::ReadFailed);
    QString error;
    // The seals must come after the writing, since F_SEAL_WRITE forbids further writes.
    // F_SEAL_SEAL then fixes the set of seals, so the content can no longer change while it is
    // being read.
    if (!StagingArea::WriteAll(input, bytes.constData(), bytes.size(), &error)
        || ::fcntl(input, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        ::close(input);
        return Fail(ImagingCode::ReadFailed, error);
    }
    // Kept in a variable so that the descriptor is closed after the helper call whether it
    // succeeded or not.
    const ImagingResult r = ReadSetThroughHelper(input, QStringLiteral("(bytes)"), tags, params, wholeSet);
    ::close(input);
    return r;
}

} // namespace

// Null outputs are allowed: locals stand in for them, because LoadThroughHelper writes through
// both pointers. The path serves as the name hint too.
ImagingResult ImageLoader::Load(const QString& path, PixelBitmap* bitmap, ImageParams* params, const Options& options)
{
    ImageParams local;
    PixelBitmap localBitmap;
    return LoadThroughHelper(nullptr, path, path, bitmap ? bitmap : &localBitmap, params ? params : &local, options);
}

ImagingResult ImageLoader::LoadFromBytes(const QByteArray& bytes, const QString& nameHint, PixelBitmap* bitmap,
                                         ImageParams* params, const Options& options)
{
    ImageParams local;
    PixelBitmap localBitmap;
    return LoadThroughHelper(&bytes, QString(), nameHint, bitmap ? bitmap : &localBitmap, params ? params : &local,
                             options);
}

ImagingResult ImageLoader::ReadDicomHeader(const QString& path, DicomTagList* tags, ImageParams* params)
{
    return ReadSetFromPath(path, tags, params, false);
}

ImagingResult ImageLoader::ReadDicomHeaderFromBytes(const QByteArray& bytes, DicomTagList* tags, ImageParams* params)
{
    return ReadSetFromBytes(bytes, tags, params, false);
}

// Files that fail the check or cannot be opened get their result at once and take no place in a
// batch. For the rest, which[j] holds the path index of files[j]: with the second of three paths
// missing, `which` is {0, 2}. The files stay open until all batches are done.
std::vector<ImageLoader::HeaderRead> ImageLoader::ReadDicomHeaders(const QStringList& paths,
                                                                    const std::atomic_bool* cancel)
{
    std::vector<HeaderRead> out(std::size_t(paths.size()));
    std::vector<std::unique_ptr<DecoderClient::InputFile>> files;
    std::vector<int> which;
    for (int i = 0; i < paths.size(); ++i) {
        HeaderRead& read = out[std::size_t(i)];
        read.result = CheckSetPath(paths.at(i));
        if (!read.result)
            continue;
        auto file = std::make_unique<DecoderClient::InputFile>(paths.at(i));
        if (!file->IsOpen()) {
            read.result = Fail(ImagingCode::ReadFailed, paths.at(i));
            continue;
        }
        files.push_back(std::move(file));
        which.push_back(i);
    }
    // Steps through the opened files, not the paths. With a limit of 32, for example, 70 files
    // would go out as 32, 32 and 6.
    for (std::size_t start = 0; start < which.size(); start += DecoderClient::MaxInputsPerRequest) {
        const std::size_t end = std::min(which.size(), start + DecoderClient::MaxInputsPerRequest);
        // Finished batches keep their results; every opened file from this batch on is marked
        // cancelled, so no entry is left without an outcome.
        if (cancel && cancel->load()) {
            for (std::size_t i = start; i < which.size(); ++i)
                out[std::size_t(which[i])].result = Fail(ImagingCode::Cancelled);
            break;
        }
        const std::vector<int> chunk(which.begin() + std::ptrdiff_t(start), which.begin() + std::ptrdiff_t(end));
        std::vector<int> fds;
        for (std::size_t i = start; i < end; ++i)
            fds.push_back(files[i]->Fd());
        ReadHeaderBatch(paths, chunk, fds, cancel, &out);
    }
    return out;
}

ImagingResult ImageLoader::ReadDicomDataSet(const QString& path, DicomTagList* tags)
{
    // Null parameters make the request leave out the pixel facts, and `true` asks for the whole
    // set instead of the header.
    return ReadSetFromPath(path, tags, nullptr, true);
}

ImagingResult ImageLoader::ReadDicomDataSetFromBytes(const QByteArray& bytes, DicomTagList* tags)
{
    return ReadSetFromBytes(bytes, tags, nullptr, true);
}

bool ImageLoader::LooksLikeDicom(const QByteArray& head)
{
    // A file with the 128-byte preamble is recognised by its magic alone; the test below is for
    // data sets that start directly with an element.
    if (head.size() >= 132 && head.mid(128, 4) == "DICM")
        return true;
    if (head.size() < 8)
        return false;
    // Tag numbers are read as little-endian: the bytes 08 00 05 00 give group 0x0008, element
    // 0x0005. The casts to quint8 matter because a plain char of 0x80 or more can be negative and
    // would set the upper bits.
    const std::uint16_t group = std::uint16_t(quint8(head[0]) | (quint8(head[1]) << 8));
    const std::uint16_t element = std::uint16_t(quint8(head[2]) | (quint8(head[3]) << 8));
    // The bound on the element narrows the match, as two bytes of group alone would fit much other
    // data: 08 00 FF 01 gives element 0x01FF and is refused.
    return (group == 0x0002 || group == 0x0008) && element < 0x0100;
}

bool ImageLoader::IsDicomFile(const QString& path)
{
    // A file that cannot be opened counts as not DICOM. The 132 bytes read below reach just to the
    // end of the magic.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return LooksLikeDicom(file.read(132));
}
