#include "imaging/dicom/TDICOMToolsClass.h"

#include "imaging/io/DicomPreflight.h"
#include "imaging/io/DicomWriter.h"
#include "imaging/io/FdStreamBuffer.h"
#include "imaging/io/ImageLoader.h"

#include <gdcmDataElement.h>
#include <gdcmDataSet.h>
#include <gdcmFile.h>
#include <gdcmFileMetaInformation.h>
#include <gdcmReader.h>
#include <gdcmTransferSyntax.h>
#include <gdcmVR.h>
#include <gdcmWriter.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <map>
#include <ostream>
#include <streambuf>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kAnonymous = QStringLiteral("Anonymous");
const QString kIdentityRemoved = QStringLiteral("YES");

bool HoldsAnonymousValues(const DicomTagList& tags)
{
    const QString name = TDICOMToolsClass::JoinPersonName(kAnonymous, kAnonymous);
    return tags.GetTagText(0x0010, 0x0010) == name && tags.GetTagText(0x0010, 0xEE97) == name
        && tags.GetTagText(0x0012, 0x0062) == kIdentityRemoved;
}

constexpr const char* kSecondaryCapture = "1.2.840.10008.5.1.4.1.1.7";
// Copies waiting for the common sync are bounded: disk space and open files.
constexpr qint64 kBatchBytes = qint64(256) << 20;
constexpr std::size_t kBatchFiles = 256;

QByteArray ValueOf(const gdcm::DataSet& dataSet, const gdcm::Tag& tag)
{
    if (!dataSet.FindDataElement(tag))
        return QByteArray();
    const gdcm::ByteValue* value = dataSet.GetDataElement(tag).GetByteValue();
    if (!value || !value->GetPointer())
        return QByteArray();
    return QByteArray(value->GetPointer(), qsizetype(value->GetLength()));
}

bool HasValue(const gdcm::DataSet& dataSet, const gdcm::Tag& tag)
{
    const QByteArray text = ValueOf(dataSet, tag).trimmed();
    return !text.isEmpty() && text != QByteArray(text.size(), '\0');
}

gdcm::DataElement UidElement(const gdcm::Tag& tag, QByteArray value)
{
    if (value.size() % 2 != 0)
        value.append('\0');
    gdcm::DataElement element(tag);
    element.SetVR(gdcm::VR::UI);
    element.SetByteValue(value.constData(), gdcm::VL(std::uint32_t(value.size())));
    return element;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { ::close(m_fd); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

private:
    int m_fd;
};

// Appends `length` bytes of `from` at `offset` to `to`, in the kernel where it can.
bool CopyRange(int from, std::uint64_t offset, std::uint64_t length, int to)
{
    loff_t in = loff_t(offset);
    while (length > 0) {
        const ssize_t n = ::copy_file_range(from, &in, to, nullptr, std::size_t(std::min<std::uint64_t>(length, 1u << 30)), 0);
        if (n > 0) {
            length -= std::uint64_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP))
            return false;
        // No kernel copy between these file systems: through a buffer.
        std::vector<char> buffer(std::size_t(1) << 20);
        while (length > 0) {
            const ssize_t got = ::pread(from, buffer.data(), std::size_t(std::min<std::uint64_t>(length, buffer.size())), in);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            ssize_t done = 0;
            while (done < got) {
                const ssize_t put = ::write(to, buffer.data() + done, std::size_t(got - done));
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0)
                    return false;
                done += put;
            }
            in += got;
            length -= std::uint64_t(got);
        }
    }
    return true;
}

// A copy written beside its file, waiting for the common sync.
struct PendingCopy {
    int fd = -1;
    QByteArray temporary;
    QByteArray target;
};

// Writes the anonymised copy of `path` into a private temporary file beside
// it: the file is parsed once, the three values are changed in memory and
// every other element, the preamble and the pixel bytes go out as read.
bool WriteAnonymisedCopy(const TDICOMToolsClass& tools, const QString& path, PendingCopy* copy)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    const DicomPreflight::Result pre = DicomPreflight::CheckFile(path);
    if (!pre.ok)
        return false;
    // The pixel data and whatever follows it are copied as bytes, never
    // decoded or even held in memory; a deflated set is rewritten whole.
    const bool copyTail = pre.hasPixelData && pre.pixelDataOffset > 0
        && pre.transferSyntax != QLatin1String("1.2.840.10008.1.2.1.99");
    const int sourceFd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (sourceFd < 0)
        return false;
    const FileDescriptor sourceHandle(sourceFd);
    struct stat sourceInfo {};
    if (::fstat(sourceFd, &sourceInfo) != 0)
        return false;
    const std::uint64_t tailOffset = pre.pixelDataOffset;
    if (copyTail) {
        unsigned char tag[4] = {};
        if (tailOffset + 4 > std::uint64_t(sourceInfo.st_size)
            || ::pread(sourceFd, tag, sizeof tag, off_t(tailOffset)) != ssize_t(sizeof tag))
            return false;
        const bool little = tag[0] == 0xE0 && tag[1] == 0x7F && tag[2] == 0x10 && tag[3] == 0x00;
        const bool big = tag[0] == 0x7F && tag[1] == 0xE0 && tag[2] == 0x00 && tag[3] == 0x10;
        if (!little && !big)
            return false;
    }
    gdcm::Reader reader;
    reader.SetFileName(QFile::encodeName(path).constData());
    if (!(copyTail ? reader.ReadUpToTag(gdcm::Tag(0x7FE0, 0x0010)) : reader.Read()))
        return false;
    gdcm::File& source = reader.GetFile();
    const gdcm::TransferSyntax syntax = source.GetHeader().GetDataSetTransferSyntax();
    if (!syntax.IsValid())
        return false;
    gdcm::DataSet& dataSet = source.GetDataSet();
    if (copyTail) {
        // The reader stops at the pixel data but may keep its element header.
        std::vector<gdcm::Tag> fromPixelData;
        for (const gdcm::DataElement& element : dataSet.GetDES())
            if (!(element.GetTag() < gdcm::Tag(0x7FE0, 0x0010)))
                fromPixelData.push_back(element.GetTag());
        for (const gdcm::Tag& tag : fromPixelData)
            dataSet.Remove(tag);
    }
    if (dataSet.IsEmpty())
        return false;

    // The values come from the tag-list rule, encoded by the file's own
    // character set, so there is one rule for lists and files.
    DicomTagList values;
    const QByteArray characterSet = ValueOf(dataSet, gdcm::Tag(0x0008, 0x0005));
    if (!characterSet.isEmpty())
        values.SetTagBytes(0x0008, 0x0005, QStringLiteral("CS"), characterSet);
    if (!tools.AnonymizeTags(&values))
        return false;
    for (const DicomTagList::Key& key : values.Keys()) {
        if (key.group == 0x0008 && key.element == 0x0005)
            continue;
        const QByteArray bytes = values.GetTagBytes(key.group, key.element);
        gdcm::DataElement element(gdcm::Tag(key.group, key.element));
        if (syntax.IsExplicit())
            element.SetVR(gdcm::VR::GetVRType(values.GetTagVR(key.group, key.element).toLatin1().constData()));
        element.SetByteValue(bytes.constData(), gdcm::VL(std::uint32_t(bytes.size())));
        dataSet.Replace(element);
        // A group length would no longer match its group.
        dataSet.Remove(gdcm::Tag(key.group, 0x0000));
    }

    // The meta header is rebuilt from the data set, which needs its UIDs.
    const gdcm::Tag sopClass(0x0008, 0x0016);
    if (!HasValue(dataSet, sopClass)) {
        QByteArray fallback = ValueOf(source.GetHeader(), gdcm::Tag(0x0002, 0x0002));
        while (fallback.endsWith('\0') || fallback.endsWith(' '))
            fallback.chop(1);
        dataSet.Replace(UidElement(sopClass, fallback.isEmpty() ? QByteArray(kSecondaryCapture) : fallback));
    }
    for (const gdcm::Tag& tag : { gdcm::Tag(0x0008, 0x0018), gdcm::Tag(0x0020, 0x000D), gdcm::Tag(0x0020, 0x000E) })
        if (!HasValue(dataSet, tag))
            dataSet.Replace(UidElement(tag, DicomWriter::NewUid().toLatin1()));

    // GDCM writes a zero preamble; the file's own one is put back.
    QByteArray preamble;
    if (!source.GetHeader().GetPreamble().IsEmpty())
        preamble = QByteArray(source.GetHeader().GetPreamble().GetInternal(), 128);

    gdcm::Writer writer;
    gdcm::File& file = writer.GetFile();
    file.SetDataSet(dataSet);
    file.GetHeader().Clear();
    file.GetHeader().SetDataSetTransferSyntax(syntax);
    writer.SetCheckFileMetaInformation(true);

    QByteArray pattern = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()
                                           + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return false;
    auto fail = [&]() {
        ::close(fd);
        ::unlink(pattern.constData());
        return false;
    };
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        return fail();
    FdStreamBuffer buffer(fd);
    std::ostream stream(&buffer);
    writer.SetStream(stream);
    bool wrote = false;
    try {
        wrote = writer.Write();
    } catch (...) {
        wrote = false;
    }
    if (!wrote)
        return fail();
    stream.flush();
    if (buffer.Error() != 0 || !stream)
        return fail();
    if (copyTail && !CopyRange(sourceFd, tailOffset, std::uint64_t(sourceInfo.st_size) - tailOffset, fd))
        return fail();
    if (!preamble.isEmpty() && ::pwrite(fd, preamble.constData(), std::size_t(preamble.size()), 0) != preamble.size())
        return fail();
    // The copy only replaces the original once it reads back anonymised.
    DicomTagList written;
    if (!ImageLoader::ReadDicomHeader(QFile::decodeName(pattern), &written).ok() || !HoldsAnonymousValues(written))
        return fail();
    copy->fd = fd;
    copy->temporary = pattern;
    copy->target = QFile::encodeName(info.absoluteFilePath());
    return true;
}

// Open folders of a batch; their descriptors sync the copies and the renames.
class FolderHandles {
public:
    ~FolderHandles()
    {
        for (const auto& folder : m_fds)
            ::close(folder.second);
    }
    bool Add(const QString& folder)
    {
        if (m_fds.count(folder) != 0)
            return true;
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        m_fds.emplace(folder, fd);
        return true;
    }
    const std::map<QString, int>& Fds() const { return m_fds; }

private:
    std::map<QString, int> m_fds;
};

} // namespace

QString TDICOMToolsClass::JoinPersonName(const QString& family, const QString& given)
{
    return family + QLatin1Char('^') + given;
}

int TDICOMToolsClass::GetVRMaxLength(TIEDicomTagType vr)
{
    switch (vr) {
    case dvAE:
    case dvCS:
    case dvDS:
    case dvSH:
        return 16;
    case dvAS:
        return 4;
    case dvDA:
        return 8;
    case dvDT:
        return 26;
    case dvIS:
        return 12;
    case dvLO:
    case dvPN:
    case dvUI:
        return 64;
    case dvLT:
        return 10240;
    case dvST:
        return 1024;
    case dvTM:
        return 14;
    default:
        return 0;
    }
}

QString TDICOMToolsClass::LimitValue(TIEDicomTagType vr, const QString& value)
{
    const int limit = GetVRMaxLength(vr);
    if (limit == 0)
        return value;
    const qsizetype values = value.count(QLatin1Char('\\')) + 1;
    const qsizetype maxCodePoints = qsizetype(limit) * values;
    qsizetype codePoints = 0;
    qsizetype i = 0;
    while (i < value.size() && codePoints < maxCodePoints) {
        const bool pair = value.at(i).isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate();
        i += pair ? 2 : 1;
        ++codePoints;
    }
    return value.left(i);
}

bool TDICOMToolsClass::SetTagLimited(DicomTagList* tags, std::uint16_t group, std::uint16_t element,
                                     bool replaceIfExists, TIEDicomTagType vr, const QString& value) const
{
    if (!tags || value.isEmpty())
        return false;
    return tags->SetTagString(group, element, LimitValue(vr, value), replaceIfExists);
}

bool TDICOMToolsClass::AnonymizeTags(DicomTagList* tags) const
{
    if (!tags)
        return false;
    const QString name = JoinPersonName(kAnonymous, kAnonymous);
    bool ok = SetTagLimited(tags, 0x0010, 0x0010, true, dvPN, name);
    ok = SetTagLimited(tags, 0x0012, 0x0062, true, dvCS, kIdentityRemoved) && ok;
    ok = SetTagLimited(tags, 0x0010, 0xEE97, true, dvUnknown, name) && ok;
    return ok;
}

bool TDICOMToolsClass::AnonymizeDICOMFile(const QString& path) const
{
    return AnonymizeDICOMFiles(QStringList { path });
}

bool TDICOMToolsClass::AnonymizeDICOMFiles(const QStringList& paths, const std::function<bool(int prepared)>& proceed) const
{
    FolderHandles folders;
    std::vector<PendingCopy> pending;
    qint64 pendingBytes = 0;
    auto discard = [&]() {
        for (const PendingCopy& copy : pending) {
            if (copy.fd >= 0)
                ::close(copy.fd);
            ::unlink(copy.temporary.constData());
        }
        pending.clear();
        pendingBytes = 0;
    };
    // Every copy is on the disk before any of them replaces its original, so
    // a crash leaves each file either as it was or anonymised.
    auto commit = [&]() {
        bool synced = true;
        if (pending.size() == 1) {
            synced = ::fsync(pending.front().fd) == 0;
        } else {
            for (const auto& folder : folders.Fds())
                synced = synced && ::syncfs(folder.second) == 0;
        }
        for (PendingCopy& copy : pending) {
            synced = ::close(copy.fd) == 0 && synced;
            copy.fd = -1;
        }
        if (!synced)
            return false;
        std::size_t renamedCount = 0;
        for (; renamedCount < pending.size(); ++renamedCount) {
            const PendingCopy& copy = pending[renamedCount];
            if (::rename(copy.temporary.constData(), copy.target.constData()) != 0)
                break;
        }
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(renamedCount));
        if (!pending.empty())
            return false;
        pendingBytes = 0;
        // The renames themselves must reach the disk too.
        bool renamed = true;
        for (const auto& folder : folders.Fds())
            renamed = ::fsync(folder.second) == 0 && renamed;
        return renamed;
    };

    try {
        int prepared = 0;
        for (const QString& path : paths) {
            PendingCopy copy;
            if (!folders.Add(QFileInfo(path).absolutePath()) || !WriteAnonymisedCopy(*this, path, &copy)) {
                discard();
                return false;
            }
            struct stat written {};
            if (::fstat(copy.fd, &written) == 0)
                pendingBytes += qint64(written.st_size);
            pending.push_back(copy);
            ++prepared;
            if (proceed && !proceed(prepared)) {
                discard();
                return false;
            }
            if ((pendingBytes >= kBatchBytes || pending.size() >= kBatchFiles) && !commit()) {
                discard();
                return false;
            }
        }
        if (!commit()) {
            discard();
            return false;
        }
        return true;
    } catch (...) {
        discard();
        return false;
    }
}
