/*
 * Answers the helper's requests to read DICOM headers, singly or in a batch, and to write DICOM
 * files. A handler unpacks its request from the body, wraps the input descriptor in a DecoderInput
 * and packs a reply. Reads go through ReadOneSet. Writes go through BuildFile or
 * DicomFileBuilder::Save and end in FileReply, which sends the file as a descriptor beside the
 * reply body. Failures travel as an ImagingResult inside the reply, but a batch that does not fit
 * its descriptors throws. Nothing is kept between requests.
 */
#include "imaging/decoder/DicomSetHandlers.h"

#include "imaging/decoder/DecoderHandlerRegistry.h"
#include "imaging/decoder/DecoderInput.h"
#include "imaging/decoder/DicomFileBuilder.h"
#include "imaging/decoder/PixelModuleImage.h"
#include "imaging/io/DicomHeaderReader.h"
#include "imaging/io/DicomSetMessages.h"
#include "imaging/io/DicomTagListCodec.h"
#include "imaging/io/DicomTagListImpl.h"
#include "imaging/io/ImageLimits.h"
#include "imaging/io/ImageLoader.h"
#include "imaging/io/SharedPixels.h"

#include <gdcmItem.h>
#include <gdcmSequenceOfItems.h>

#include <stdexcept>
#include <vector>


namespace {

// Rebuilds the sequences of a data set as parsed items and calls itself for the nested sets, with
// depth 0 for the outermost set. Replacements are gathered in `changed` and put in after the loop,
// because Replace alters the set that the loop is walking.
void ParseSequences(gdcm::DataSet& dataSet, int depth)
{
    std::vector<gdcm::DataElement> changed;
    for (const gdcm::DataElement& element : dataSet.GetDES()) {
        if (element.IsEmpty())
            continue;
        gdcm::SmartPointer<gdcm::SequenceOfItems> sequence;
        // A sequence that is already parsed is used directly. The const_cast only satisfies the
        // smart pointer: the items are copied below and the stored sequence is not changed.
        if (auto* stored = dynamic_cast<const gdcm::SequenceOfItems*>(&element.GetValue())) {
            sequence = const_cast<gdcm::SequenceOfItems*>(stored);
        } else if (DicomEffectiveVr(element) == gdcm::VR::SQ) {
            try {
                // Parsing raw bytes as a sequence can throw on malformed content. The element is
                // then left in the set as it was read.
                sequence = element.GetValueAsSQ();
            } catch (...) {
                sequence = nullptr;
            }
            if (!sequence)
                continue;
        } else {
            continue;
        }
        // Bounds the recursion: sequences at depth MaxDepth or deeper are not rebuilt and stay in
        // the form they had.
        if (depth >= DicomTagListCodec::MaxDepth)
            continue;
        auto copy = gdcm::SequenceOfItems::New();
        for (const gdcm::Item& item : sequence->Items) {
            gdcm::Item nested;
            // A copy by value, so the recursive call changes this set and not the one inside the
            // source item.
            gdcm::DataSet set = item.GetNestedDataSet();
            ParseSequences(set, depth + 1);
            nested.SetNestedDataSet(set);
            copy->AddItem(nested);
        }
        gdcm::DataElement replaced(element.GetTag());
        replaced.SetVR(gdcm::VR::SQ);
        replaced.SetValue(*copy);
        // With an undefined length no byte count has to match the rebuilt items, whose encoded
        // size may differ from the stored one.
        replaced.SetVLToUndefined();
        changed.push_back(replaced);
    }
    for (const gdcm::DataElement& element : changed)
        dataSet.Replace(element);
}

// The result only points at `bytes`, so the array must outlive it and any stream opened from it.
DicomHeaderReader::DicomInput InputOf(const QByteArray& bytes)
{
    DicomHeaderReader::DicomInput input;
    input.bytes = &bytes;
    return input;
}

// Reads one file's tags and, if asked, its image parameters. The descriptor is checked first, then
// the first 256 bytes, which cover the 128-byte preamble and the DICM mark behind it, and only
// then is the header parsed.
DicomSetReadReply ReadOneSet(const DicomSetReadRequest& request, int inputFd)
{
    DicomSetReadReply reply;
    const DecoderInput input(inputFd);
    if (!input.IsValid()) {
        reply.result = ImagingResult::Failure(ImagingCode::ReadFailed);
    } else if (!ImageLoader::LooksLikeDicom(input.Bytes().left(256))) {
        reply.result = ImagingResult::Failure(ImagingCode::FormatIncorrect, QStringLiteral("Die Datei ist keine DICOM-Datei."));
    } else {
        DicomTagList tags;
        reply.result = DicomHeaderReader::ReadHeader(InputOf(input.Bytes()), &tags,
                                                     request.withParams ? &reply.params : nullptr, request.wholeSet);
        // Tags are encoded only after a successful read; on failure the reply carries the result
        // without them.
        if (reply.result)
            reply.tags = EncodeTagsForProgram(tags);
        // The tag list travels encoded in reply.tags, so the copy inside params is emptied before
        // the reply is packed.
        reply.params.tags.Clear();
    }
    return reply;
}

// One result per descriptor, each read on its own: a file that fails costs
// only its own result.
DecoderHandlerRegistry::Reply ReadDicomSetBatch(const QByteArray& body, const std::vector<int>& inputFds)
{
    DicomSetBatchRequest request;
    // Results are matched to files by position, so a request for 3 files that arrives with 2
    // descriptors is refused as a whole.
    if (!request.FromBytes(body) || request.count != inputFds.size())
        throw std::runtime_error("batch does not match its inputs");
    DicomSetBatchReply reply;
    reply.items.reserve(inputFds.size());
    for (int fd : inputFds) {
        try {
            reply.items.push_back(ReadOneSet(request.each, fd));
        } catch (const std::exception&) {
            // A failed entry takes the place of the missing one, so that item i still belongs to
            // descriptor i.
            DicomSetReadReply failed;
            failed.result = ImagingResult::Failure(ImagingCode::FormatIncorrect);
            reply.items.push_back(failed);
        }
    }
    DecoderHandlerRegistry::Reply out;
    out.body = reply.ToBytes();
    return out;
}

// Unlike the batch, an unreadable body is answered here with a ReadFailed reply, not an exception.
DecoderHandlerRegistry::Reply ReadDicomSet(const QByteArray& body, int inputFd)
{
    DicomSetReadRequest request;
    DicomSetReadReply reply;
    if (!request.FromBytes(body))
        reply.result = ImagingResult::Failure(ImagingCode::ReadFailed);
    else
        reply = ReadOneSet(request, inputFd);
    DecoderHandlerRegistry::Reply out;
    out.body = reply.ToBytes();
    return out;
}

// The source's pixel module decoded raw, all frames, as GDCM lays them out.
ImagingResult DecodePixels(const gdcm::File& file, DicomFileBuilder::RawPixels* pixels)
{
    PixelModuleImage image;
    if (!image.Read(file))
        return ImagingResult::Failure(ImagingCode::FormatIncorrect);
    const gdcm::Image& source = image.Image();
    const gdcm::PixelFormat& format = source.GetPixelFormat();
    pixels->width = int(source.GetColumns());
    pixels->height = int(source.GetRows());
    // GDCM reports a third dimension only for multi-frame images; with two dimensions there is one
    // frame.
    pixels->frames = source.GetNumberOfDimensions() > 2 ? int(source.GetDimension(2)) : 1;
    pixels->samples = format.GetSamplesPerPixel();
    pixels->allocated = format.GetBitsAllocated();
    pixels->stored = format.GetBitsStored();
    pixels->isSigned = format.GetPixelRepresentation() == 1;
    pixels->planar = int(source.GetPlanarConfiguration());
    pixels->photometric = source.GetPhotometricInterpretation();
    const std::uint64_t length = source.GetBufferLength();
    // Checked before the buffer is allocated, so a huge declared size costs no memory. A length of
    // zero gets the same code.
    if (length == 0 || length > ImageLimits::MaxDecodedBytes)
        return ImagingResult::Failure(ImagingCode::TooLarge);
    pixels->data.assign(std::size_t(length), 0);
    // GetBuffer writes the whole buffer length through the bare pointer, so the vector must
    // already have that size.
    if (!source.GetBuffer(pixels->data.data()))
        return ImagingResult::Failure(ImagingCode::FormatIncorrect);
    return ImagingResult::Success();
}

// Builds the output file for one write request. Anonymise works on the raw bytes and returns
// early; the other operations share the preflight and the GDCM parse. `encoded` is set just before
// Transcode runs, so it tells that re-encoding was reached, not that it succeeded.
ImagingResult BuildFile(const DicomWriteRequest& request, const QByteArray& bytes, std::string* file, bool* encoded)
{
    DicomTagList tags;
    if (!DicomTagListCodec::Decode(request.tags, &tags))
        return ImagingResult::Failure(ImagingCode::FormatIncorrect);
    if (request.operation == DicomWriteRequest::Operation::Anonymise)
        return DicomFileBuilder::Anonymise(bytes, tags,
                                           [&tags](const DicomTagList& written) {
                                               // Compares only the elements that were asked for. A
                                               // single one that reads back with different text
                                               // rejects the copy.
                                               for (const DicomTagList::Key& key : tags.Keys())
                                                   if (written.GetTagText(key.group, key.element)
                                                       != tags.GetTagText(key.group, key.element))
                                                       return false;
                                               return true;
                                           },
                                           file);
    DicomHeaderReader::DicomInput input = InputOf(bytes);
    DicomPreflight::Result pre;
    // Runs before GDCM sees the bytes, and its result is needed again below to find the stored
    // transfer syntax.
    if (ImagingResult r = DicomHeaderReader::Preflight(&input, &pre); !r)
        return r;
    DicomHeaderReader::DicomInput::Stream stream;
    if (!input.Open(&stream))
        return ImagingResult::Failure(ImagingCode::ReadFailed);
    gdcm::Reader reader;
    DicomHeaderReader::CountUserDataRead();
    // The reader uses the stream without owning it, so `stream` has to stay alive until Read has
    // returned.
    reader.SetStream(*stream.stream);
    if (!reader.Read())
        return ImagingResult::Failure(ImagingCode::FormatIncorrect);
    if (request.operation == DicomWriteRequest::Operation::InjectTags) {
        // 128 bytes of preamble plus the 4-byte mark make 132 the shortest input that can have
        // one. Without the mark the preamble is passed on empty.
        const QByteArray preamble = bytes.size() >= 132 && bytes.mid(128, 4) == "DICM" ? bytes.left(128) : QByteArray();
        return DicomFileBuilder::InjectTags(reader.GetFile(), DicomHeaderReader::StoredSyntax(pre, reader.GetFile()),
                                            preamble, tags, file);
    }
    // Reached for operations other than Anonymise and InjectTags: the pixels are decoded here and
    // encoded anew.
    DicomFileBuilder::RawPixels pixels;
    if (ImagingResult r = DecodePixels(reader.GetFile(), &pixels); !r)
        return r;
    DicomWriter::Options options;
    options.transferSyntax = request.transferSyntax;
    options.displayValues = request.displayValues;
    *encoded = true;
    return DicomFileBuilder::Transcode(reader.GetFile().GetDataSet(), std::move(pixels), tags, options, file);
}

// The built file goes back in a sealed memfd.
DecoderHandlerRegistry::Reply FileReply(DicomWriteReply reply, const std::string& file)
{
    DecoderHandlerRegistry::Reply out;
    if (reply.result) {
        // The descriptor is made before the body is packed, so a failed memfd can still turn the
        // result into TooLarge.
        out.fd = SharedPixels::Write(file.data(), file.size());
        if (out.fd < 0)
            reply.result = ImagingResult::Failure(ImagingCode::TooLarge);
        else
            reply.size = file.size();
    }
    out.body = reply.ToBytes();
    return out;
}

// An unreadable request or input skips BuildFile; FileReply then sends the failure with no
// descriptor, as it does when BuildFile itself fails.
DecoderHandlerRegistry::Reply WriteDicom(const QByteArray& body, int inputFd)
{
    DicomWriteRequest request;
    DicomWriteReply reply;
    const DecoderInput input(inputFd);
    std::string file;
    if (!request.FromBytes(body) || !input.IsValid())
        reply.result = ImagingResult::Failure(ImagingCode::ReadFailed);
    else
        reply.result = BuildFile(request, input.Bytes(), &file, &reply.pixelsEncoded);
    return FileReply(reply, file);
}

// The program's pixels (the input memfd) and its tag list into a new file.
DecoderHandlerRegistry::Reply SaveDicom(const QByteArray& body, int inputFd)
{
    DicomSaveRequest request;
    DicomWriteReply reply;
    const DecoderInput input(inputFd);
    DicomTagList tags;
    std::string file;
    // The conditions run left to right, so PixelBytes is asked only of a request that was parsed.
    // The input must have exactly that many bytes, or the size fields would not describe the data
    // handed to Save.
    if (!request.FromBytes(body) || !input.IsValid() || !DicomTagListCodec::Decode(request.tags, &tags)
        || std::uint64_t(input.Bytes().size()) != request.PixelBytes()) {
        reply.result = ImagingResult::Failure(ImagingCode::FormatIncorrect);
    } else {
        // Frames, sign and planar layout keep the RawPixels defaults: one frame, unsigned, samples
        // interleaved.
        DicomFileBuilder::RawPixels pixels;
        pixels.width = request.width;
        pixels.height = request.height;
        pixels.samples = request.samples;
        pixels.allocated = request.bitsAllocated;
        pixels.stored = request.bitsStored;
        pixels.photometric = request.samples == 3 ? gdcm::PhotometricInterpretation::RGB
                                                  : gdcm::PhotometricInterpretation::MONOCHROME2;
        pixels.data.assign(input.Bytes().constBegin(), input.Bytes().constEnd());
        DicomWriter::Options options;
        options.transferSyntax = request.transferSyntax;
        options.displayValues = request.displayValues;
        reply.result = DicomFileBuilder::Save(pixels, tags, options, &file);
        // Set from the outcome, so here it is true only if Save succeeded.
        reply.pixelsEncoded = reply.result.ok();
    }
    return FileReply(reply, file);
}

} // namespace

// Changes the caller's list: its sequences are replaced by their parsed form before the list is
// encoded.
QByteArray EncodeTagsForProgram(DicomTagList& tags)
{
    ParseSequences(DataSetOf(tags), 0);
    return DicomTagListCodec::Encode(tags);
}

void RegisterDicomSetHandlers(DecoderHandlerRegistry& registry)
{
    registry.Add(DecoderRequestKind::ReadDicomSet, ReadDicomSet);
    // The batch handler takes a vector of descriptors where the others take one, hence the
    // wrapper.
    registry.Add(DecoderRequestKind::ReadDicomSetBatch, DecoderHandlerRegistry::BatchHandler(ReadDicomSetBatch));
    registry.Add(DecoderRequestKind::WriteDicom, WriteDicom);
    registry.Add(DecoderRequestKind::SaveDicom, SaveDicom);
}
