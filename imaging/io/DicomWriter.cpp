#include "imaging/io/DicomWriter.h"

#include "foundation/core/UiThreadWork.h"
#include "foundation/platform/StagingArea.h"
#include "imaging/io/DecoderClient.h"
#include "imaging/io/DicomPreflight.h"
#include "imaging/io/DicomSetMessages.h"
#include "imaging/io/DicomTagListCodec.h"
#include "imaging/io/ImageLimits.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// No GDCM here: every DICOM file is built by GDCM in the decoder helper
// (imaging/decoder/DicomFileBuilder), even one made from the program's own
// bitmap, whose tag list may hold values read from a user's file.

namespace {

std::atomic<std::uint64_t> g_pixelEncodes { 0 };

ImagingResult WriteFailed(const QString& detail) { return ImagingResult::Failure(ImagingCode::WriteFailed, detail); }

// Writes the finished file's bytes into a temporary file in the staging
// area (never beside the target: a device folder is packed whole), syncs it,
// lets the caller's check look at it and renames it into place. Every write is
// checked: a full disk ends here as a failure, the target as it was.
ImagingResult WriteStaged(const QString& path, const char* data, std::size_t size, const DicomWriter::Options& options)
{
    if (path.isEmpty())
        return WriteFailed(QStringLiteral("Kein Dateiname."));
    const QFileInfo target(path);
    if (target.isDir())
        return WriteFailed(QStringLiteral("Das Ziel ist ein Ordner."));
    QString temporary;
    QString error;
    const int fd = StagingArea::CreateTemporary(target.absoluteFilePath(), &temporary, &error);
    if (fd < 0)
        return WriteFailed(error);
    const QByteArray temporaryName = QFile::encodeName(temporary);
    if (!StagingArea::WriteAll(fd, data, qint64(size), &error)) {
        ::close(fd);
        ::unlink(temporaryName.constData());
        return WriteFailed(error);
    }
    if (!StagingArea::SyncAndClose(fd, &error)) {
        ::unlink(temporaryName.constData());
        return WriteFailed(error);
    }
    if (options.verify && !options.verify(temporary)) {
        ::unlink(temporaryName.constData());
        return WriteFailed(QStringLiteral("Die geschriebene Datei hat die Prüfung nicht bestanden."));
    }
    if (options.finishedTemporary) {
        *options.finishedTemporary = temporary;
        return ImagingResult::Success();
    }
    if (!StagingArea::RenameIntoPlace(temporary, target.absoluteFilePath(), &error))
        return WriteFailed(error);
    return ImagingResult::Success();
}


bool IsLosslessSyntax(const QString& uid)
{
    QString text = uid.trimmed();
    while (text.endsWith(QChar(0)))
        text.chop(1);
    return text == QLatin1String(DicomWriter::Jpeg2000Lossless) || text == QLatin1String(DicomWriter::ExplicitVrLittleEndian)
        || text == QLatin1String("1.2.840.10008.1.2");
}

// A file whose header check refuses it never reaches the helper.
ImagingResult CheckSource(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return ImagingResult::Failure(ImagingCode::FileNotFound, path);
    const DicomPreflight::Result check = DicomPreflight::CheckFile(path);
    if (!check.ok)
        return ImagingResult::Failure(ImagingCode::FormatIncorrect, check.reason);
    return ImagingResult::Success();
}


// Sends the request (with its input descriptor) to the helper, which builds
// the new file; its bytes come back in a sealed memfd and are written here.
// `label` names the input in the log.
ImagingResult BuildThroughHelper(DecoderRequestKind kind, const QByteArray& body, int inputFd, const QString& label,
                                 const QString& path, const DicomWriter::Options& options)
{
    DecoderClient::Reply reply;
    if (ImagingResult called = DecoderClient::Call(kind, body, inputFd, label, nullptr, &reply); !called)
        return called;
    DicomWriteReply written;
    if (!written.FromBytes(reply.body)) {
        reply.Distrust();
        return ImagingResult::Failure(ImagingCode::FormatIncorrect, label);
    }
    if (written.pixelsEncoded)
        g_pixelEncodes.fetch_add(1, std::memory_order_relaxed);
    if (!written.result) {
        // The helper names no file: the path is ours to add.
        if (written.result.detail.isEmpty() && written.result.code == ImagingCode::FormatIncorrect)
            written.result.detail = label;
        return written.result;
    }
    const std::uint8_t* bytes = nullptr;
    if (written.size > 0 && written.size <= DicomWriteReply::MaxFileBytes(InputBytes(inputFd), std::uint64_t(body.size())))
        bytes = reply.Pixels(std::size_t(written.size));
    if (!bytes) {
        reply.Distrust();
        return ImagingResult::Failure(ImagingCode::FormatIncorrect, label);
    }
    return WriteStaged(path, reinterpret_cast<const char*>(bytes), std::size_t(written.size), options);
}

ImagingResult WriteThroughHelper(const QString& sourcePath, const QString& path, const DicomWriteRequest& request,
                                 const DicomWriter::Options& options)
{
    const DecoderClient::InputFile input(sourcePath);
    if (!input.IsOpen())
        return ImagingResult::Failure(ImagingCode::ReadFailed, sourcePath);
    return BuildThroughHelper(DecoderRequestKind::WriteDicom, request.ToBytes(), input.Fd(), sourcePath, path, options);
}

// A memfd holding the pixels for the helper, sealed so neither side can
// change them under the other; -1 on failure. fill() writes `size` bytes.
class PixelInput {
public:
    PixelInput(std::size_t size, const std::function<void(char*)>& fill)
    {
        const int fd = ::memfd_create("tervan-save", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0)
            return;
        if (::ftruncate(fd, off_t(size)) != 0) {
            ::close(fd);
            return;
        }
        void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            ::close(fd);
            return;
        }
        fill(static_cast<char*>(map));
        ::munmap(map, size);
        if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
            ::close(fd);
            return;
        }
        m_fd = fd;
    }
    ~PixelInput()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PixelInput(const PixelInput&) = delete;
    PixelInput& operator=(const PixelInput&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
};

} // namespace

ImagingResult DicomWriter::Save(const QString& path, const PixelBitmap& bitmap, int bitsStored, const DicomTagList& tags,
                                const Options& options)
{
    UiThreadWork::Note();
    if (bitmap.IsEmpty())
        return ImagingResult::Failure(ImagingCode::Empty);
    if (!IsLosslessSyntax(options.transferSyntax))
        return ImagingResult::Failure(ImagingCode::NotSupported, options.transferSyntax);

    DicomSaveRequest request;
    request.width = bitmap.Width();
    request.height = bitmap.Height();
    int maxValue = 0;
    switch (bitmap.BitCount()) {
    case 1:
        // One bit a pixel goes out as 8-bit black and white.
        maxValue = 255;
        bitsStored = 8;
        break;
    case 8:
        for (int y = 0; y < bitmap.Height(); ++y) {
            const std::uint8_t* line = bitmap.Line(y);
            maxValue = std::max(maxValue, int(*std::max_element(line, line + bitmap.Width())));
        }
        break;
    case 16:
        request.bitsAllocated = 16;
        for (int y = 0; y < bitmap.Height(); ++y) {
            const auto* line = reinterpret_cast<const std::uint16_t*>(bitmap.Line(y));
            maxValue = std::max(maxValue, int(*std::max_element(line, line + bitmap.Width())));
        }
        break;
    case 24:
        request.samples = 3;
        bitsStored = 8;
        maxValue = 255;
        break;
    default:
        return ImagingResult::Failure(ImagingCode::NotSupported, QStringLiteral("%1 bit").arg(bitmap.BitCount()));
    }
    if (options.displayValues && request.bitsAllocated == 16)
        bitsStored = 16;
    // Bits Stored never cuts a value off: it grows to hold the largest pixel.
    int needed = 1;
    while (needed < request.bitsAllocated && (maxValue >> needed) != 0)
        ++needed;
    request.bitsStored = std::clamp(bitsStored, needed, int(request.bitsAllocated));
    QString why;
    if (!ImageLimits::Fits(std::uint64_t(request.width), std::uint64_t(request.height),
                           std::uint64_t(request.samples * request.bitsAllocated / 8), 1, &why))
        return ImagingResult::Failure(ImagingCode::TooLarge, why);

    // The pixels as a native pixel data element holds them (little-endian,
    // rows without padding): our own copy, read by the helper.
    const std::size_t width = std::size_t(request.width);
    const PixelInput input(std::size_t(request.PixelBytes()), [&](char* out) {
        for (int y = 0; y < request.height; ++y) {
            const std::uint8_t* line = bitmap.Line(y);
            switch (bitmap.BitCount()) {
            case 1:
                for (int x = 0; x < request.width; ++x)
                    out[std::size_t(y) * width + std::size_t(x)] = bitmap.GrayAt(x, y) ? char(0xFF) : 0;
                break;
            case 8:
                std::memcpy(out + std::size_t(y) * width, line, width);
                break;
            case 16:
                for (std::size_t x = 0; x < width; ++x) {
                    std::uint16_t value;
                    std::memcpy(&value, line + x * 2, 2);
                    qToLittleEndian(value, out + (std::size_t(y) * width + x) * 2);
                }
                break;
            case 24:
                std::memcpy(out + std::size_t(y) * width * 3, line, width * 3);
                break;
            }
        }
    });
    if (input.Fd() < 0)
        return WriteFailed(QString());
    request.tags = DicomTagListCodec::Encode(tags);
    request.transferSyntax = options.transferSyntax;
    request.displayValues = options.displayValues;
    const ImagingResult written
        = BuildThroughHelper(DecoderRequestKind::SaveDicom, request.ToBytes(), input.Fd(), path, path, options);
    // Our own bitmap is no damaged file: a helper that failed on it failed the write.
    if (written.code == ImagingCode::FormatIncorrect)
        return WriteFailed(QStringLiteral("Die DICOM-Daten konnten nicht geschrieben werden."));
    return written;
}

ImagingResult DicomWriter::Transcode(const QString& sourcePath, const QString& path, const DicomTagList& tags,
                                     const Options& options)
{
    UiThreadWork::Note();
    if (!IsLosslessSyntax(options.transferSyntax))
        return ImagingResult::Failure(ImagingCode::NotSupported, options.transferSyntax);
    if (ImagingResult check = CheckSource(sourcePath); !check)
        return check;
    // The source is read, decoded, re-encoded and written by GDCM in the
    // decoder helper; the file comes back as bytes.
    DicomWriteRequest request;
    request.operation = DicomWriteRequest::Operation::Transcode;
    request.tags = DicomTagListCodec::Encode(tags);
    request.transferSyntax = options.transferSyntax;
    request.displayValues = options.displayValues;
    return WriteThroughHelper(sourcePath, path, request, options);
}

ImagingResult DicomWriter::InjectTags(const QString& path, const DicomTagList& tags, const Options& options)
{
    if (ImagingResult check = CheckSource(path); !check)
        return check;
    DicomWriteRequest request;
    request.operation = DicomWriteRequest::Operation::InjectTags;
    request.tags = DicomTagListCodec::Encode(tags);
    return WriteThroughHelper(path, path, request, options);
}

std::uint64_t DicomWriter::PixelEncodeCount()
{
    return g_pixelEncodes.load(std::memory_order_relaxed);
}

QString DicomWriter::NewUid()
{
    const QByteArray bytes = QUuid::createUuid().toRfc4122();
    unsigned __int128 value = 0;
    for (char c : bytes)
        value = (value << 8) | static_cast<unsigned char>(c);
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + int(value % 10)));
        value /= 10;
    } while (value != 0);
    return QStringLiteral("2.25.") + QString::fromLatin1(digits.c_str());
}
