#include "imaging/decoder/DecoderHandlerRegistry.h"

#include "imaging/pdf/PdfDecodeMessages.h"

#include <QString>

#include <cstdlib>

// A user's PDF through qpdf (import: normalise, merge, page count, form
// check) and Poppler (page sizes, render, search); the bodies and the work
// are in imaging/pdf (PdfDecodeMessages), shared with the fuzz target.
void RegisterPdfDecodeHandlers(DecoderHandlerRegistry& registry)
{
    static_assert(std::uint32_t(DecoderRequestKind::PdfInsert) == std::uint32_t(PdfDecodeMessages::Kind::Insert));
    static_assert(std::uint32_t(DecoderRequestKind::PdfCreationDate)
                  == std::uint32_t(PdfDecodeMessages::Kind::CreationDate));
    // Tests see a helper die in the middle of a PDF request: with the test
    // kinds on, a document carrying this comment aborts the helper.
    const bool testKinds = qEnvironmentVariable("TERVAN_DECODER_TEST_KINDS") == QLatin1String("1");
    for (std::uint32_t kind = PdfDecodeMessages::FirstKind; kind <= PdfDecodeMessages::LastKind; ++kind) {
        registry.Add(DecoderRequestKind(kind), [kind, testKinds](const QByteArray& body) {
            if (testKinds && body.contains("%tervan-abort"))
                std::abort();
            DecoderHandlerRegistry::Reply reply;
            reply.body = PdfDecodeMessages::Handle(kind, body);
            return reply;
        });
    }
}
