#pragma once

#include <cstdint>

// Request kinds and reply states of the decoder helper's protocol (see
// DecoderProcess.h for the wire format). Numbers are fixed: the program and
// the helper are built together, but a kind is never renumbered.
enum class DecoderRequestKind : std::uint32_t {
    // Image files and bytes through ImageDecoder (ImageDecodeHandlers.cpp).
    DecodeImage = 1,
    // A DICOM file's pixel module decoded raw, all frames (for DicomWriter::Transcode).
    DecodePixelModule = 2,
    // A gray JPEG 2000 DICOM decoded at a reduced resolution for the transfer report.
    DecodeReducedPicture = 3,
    // A DICOM file's data set as a tag list (DicomSetHandlers.cpp; input as a descriptor).
    ReadDicomSet = 4,
    // A DICOM file written from the input file (transcode, new tags, anonymised copy).
    WriteDicom = 5,
    // A DICOM file built from the program's pixels (input: a sealed memfd) and a tag list (DicomWriter::Save).
    SaveDicom = 6,
    // Several DICOM files' headers in one request: one descriptor per file,
    // one DicomSetReadReply per file in the reply (DicomSetBatchReply).
    ReadDicomSetBatch = 7,
    // 20..39: PDF documents (PdfDecodeHandlers.cpp; bodies in imaging/pdf/PdfDecodeMessages.h).
    PdfInsert = 20,
    PdfDeletePages = 21,
    PdfPageCount = 22,
    PdfHasAcroForm = 23,
    PdfNormalise = 24,
    PdfPageSizes = 25,
    PdfRenderPage = 26,
    PdfSearch = 27,
    PdfCreationDate = 28,
    // 40..49: the layout process (tervan-decoder --layout; DocumentLayoutHandlers.cpp, bodies in
    // imaging/io/DocumentLayoutMessages.h).
    LayoutParseHtml = 40,
    LayoutPrintHtml = 41,
    LayoutPrintText = 42,
    // 90..99: only when the helper runs with TERVAN_DECODER_TEST_KINDS=1 (DiagnosticDecodeHandlers.cpp).
    TestHang = 90,
    TestAbort = 91,
    TestProbe = 92,
    TestPayload = 93, // body: QString action, QStringList arguments; reply: qint32 errno (0: it worked)
};

enum class DecoderReplyStatus : std::uint32_t {
    Ok = 0,
    UnknownKind = 1,
    HandlerFailed = 2, // the handler threw; the body is empty
    Hello = 100,       // the helper's first frame: body is the sandbox report
};

namespace DecoderProtocol {
// No frame (request or reply) may be larger: a lying length prefix must not
// make either side allocate without bound. Pixels travel in a memfd instead.
constexpr std::uint32_t MaxFrameBytes = 1u << 30;
// CPU seconds one request may use (on top of what the helper used before):
// the 30 s the program waits, on each of the up to 8 threads OpenJPEG uses,
// so that the limit never ends a decode the program would still wait for.
constexpr unsigned CpuSecondsPerRequest = 30 * 8;
// The helper's hard CPU limit, set once at its start; the program retires a
// helper that could not finish one more request within it.
constexpr unsigned CpuSecondsPerHelper = CpuSecondsPerRequest * 4;
// The channel's descriptor number in the helper.
constexpr int HelperChannelFd = 3;
} // namespace DecoderProtocol
