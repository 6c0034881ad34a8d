// libFuzzer target: the program's own readers of what comes from outside and
// from the decoder helper: the serialised tag list (DicomTagListCodec, every
// element, item and text walked) and the DICOM preflight. Built only with
// -DTERVAN_BUILD_FUZZ=ON (clang).

#include "imaging/io/DicomPreflight.h"
#include "imaging/io/DicomTagList.h"
#include "imaging/io/DicomTagListCodec.h"
#include "imaging/io/ImagingLibrary.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

namespace {

void Walk(const DicomTagList& tags, int depth)
{
    if (depth > DicomTagListCodec::MaxDepth + 1)
        __builtin_trap();
    for (const DicomTagList::Key& key : tags.Keys()) {
        (void)tags.GetTagText(key.group, key.element);
        (void)tags.GetTagVR(key.group, key.element);
        const QByteArray bytes = tags.GetTagBytes(key.group, key.element);
        // Every value the program holds has even length.
        if (bytes.size() % 2 != 0)
            __builtin_trap();
        const int items = tags.SequenceItemCount(key.group, key.element);
        for (int i = 0; i < items; ++i)
            Walk(tags.SequenceItem(key.group, key.element, i), depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QCoreApplication* app = [] {
        static int argc = 1;
        static char name[] = "imaging_taglist_fuzzer";
        static char* argv[] = { name, nullptr };
        auto* a = new QCoreApplication(argc, argv);
        ImagingLibrary::Initialise();
        return a;
    }();
    (void)app;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)DicomPreflight::CheckBytes(bytes, true);
    // The codec's own form, and the same bytes behind its magic.
    for (const QByteArray& input : { bytes, QByteArray("TTL1") + bytes }) {
        DicomTagList tags;
        if (!DicomTagListCodec::Decode(input, &tags))
            continue;
        Walk(tags, 0);
        // What was read is written back the same way.
        DicomTagList again;
        if (!DicomTagListCodec::Decode(DicomTagListCodec::Encode(tags), &again)
            || DicomTagListCodec::Encode(again) != DicomTagListCodec::Encode(tags))
            __builtin_trap();
    }
    return 0;
}
