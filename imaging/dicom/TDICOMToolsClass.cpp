#include "imaging/dicom/TDICOMToolsClass.h"

#include "foundation/platform/StagingArea.h"
#include "imaging/io/DecoderClient.h"
#include "imaging/io/DicomPreflight.h"
#include "imaging/io/DicomSetMessages.h"
#include "imaging/io/DicomTagListCodec.h"
#include "imaging/io/DicomWriter.h"
#include "imaging/io/ImageLoader.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <atomic>
#include <system_error>
#include <thread>
#include <map>
#include <optional>
#include <set>
#include <ostream>
#include <streambuf>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kAnonymous = QStringLiteral("Anonymous");
const QString kIdentityRemoved = QStringLiteral("YES");

// Copies waiting for the common sync are bounded: disk space and open files.
constexpr qint64 kBatchBytes = qint64(256) << 20;
constexpr std::size_t kBatchFiles = 256;

// A copy written to the staging area, waiting for the common sync.
struct PendingCopy {
    int fd = -1;
    QByteArray temporary;
    QByteArray target;
};

// Makes the anonymised copy of `path`: the decoder helper parses the file
// once, changes the values in memory, writes every other element, the
// preamble and the pixel bytes as read, and checks that the copy reads back
// anonymised; its bytes come back in a memfd and go to a temporary file in
// the staging area (never beside the original: a device folder is packed whole).
bool WriteAnonymisedCopy(const TDICOMToolsClass& tools, const QString& path, PendingCopy* copy)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    if (!DicomPreflight::CheckFile(path).ok)
        return false;
    // The values are plain ASCII, the same bytes in every character set a file may declare.
    DicomTagList values;
    if (!tools.AnonymizeTags(&values))
        return false;
    DicomWriteRequest request;
    request.operation = DicomWriteRequest::Operation::Anonymise;
    request.tags = DicomTagListCodec::Encode(values);
    const DecoderClient::InputFile source(path);
    if (!source.IsOpen())
        return false;
    const QByteArray body = request.ToBytes();
    DecoderClient::Reply reply;
    if (!DecoderClient::Call(DecoderRequestKind::WriteDicom, body, source.Fd(), path, nullptr, &reply))
        return false;
    DicomWriteReply written;
    if (!written.FromBytes(reply.body)) {
        reply.Distrust();
        return false;
    }
    if (!written.result)
        return false;
    const std::uint8_t* bytes = nullptr;
    if (written.size > 0 && written.size <= DicomWriteReply::MaxFileBytes(InputBytes(source.Fd()), std::uint64_t(body.size())))
        bytes = reply.Pixels(std::size_t(written.size));
    if (!bytes) {
        reply.Distrust();
        return false;
    }
    QString temporary;
    const int fd = StagingArea::CreateTemporary(info.absoluteFilePath(), &temporary);
    if (fd < 0)
        return false;
    const QByteArray temporaryName = QFile::encodeName(temporary);
    if (!StagingArea::WriteAll(fd, reinterpret_cast<const char*>(bytes), qint64(written.size))) {
        ::close(fd);
        ::unlink(temporaryName.constData());
        return false;
    }
    copy->fd = fd;
    copy->temporary = temporaryName;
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
        // One flush per filesystem the copies are on (they are in the staging
        // folder, on the filesystem of their targets).
        bool synced = true;
        if (pending.size() == 1) {
            synced = ::fsync(pending.front().fd) == 0;
        } else {
            std::set<dev_t> flushed;
            for (const PendingCopy& copy : pending) {
                struct stat info {};
                if (::fstat(copy.fd, &info) != 0) {
                    synced = false;
                    break;
                }
                if (flushed.insert(info.st_dev).second)
                    synced = synced && ::syncfs(copy.fd) == 0;
            }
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

    // The files are one import's (the caller's, else this call's): their
    // requests go to helpers kept for it, not to a new helper for each file.
    std::optional<DecoderClient::Import> ownImport;
    std::uint64_t import = DecoderClient::Import::CurrentId();
    if (import == 0) {
        ownImport.emplace();
        import = ownImport->Id();
    }
    try {
        int prepared = 0;
        // Several files at once through the import's helpers (the round trip,
        // not the work, bounds one file); workers take the next file as soon
        // as they are free, a chunk at a time, so that progress and a stop
        // are seen every few dozen files.
        constexpr int kParallel = 4;
        constexpr int kChunk = 32;
        for (int start = 0; start < paths.size(); start += kChunk) {
            const int count = std::min<int>(kChunk, int(paths.size()) - start);
            std::vector<PendingCopy> made(static_cast<std::size_t>(count), PendingCopy {});
            std::vector<char> madeOk(static_cast<std::size_t>(count), 0);
            std::atomic<int> next { 0 };
            const auto work = [this, &paths, &made, &madeOk, &next, start, count, import] {
                const DecoderClient::Import::Scope scope(import);
                for (int i = next++; i < count; i = next++) {
                    try {
                        madeOk[std::size_t(i)] = WriteAnonymisedCopy(*this, paths[start + i], &made[std::size_t(i)]);
                    } catch (...) {
                        madeOk[std::size_t(i)] = 0; // fails the whole call below
                    }
                }
            };
            std::vector<std::thread> workers;
            for (int w = 1; w < std::min(kParallel, count); ++w) {
                try {
                    workers.emplace_back(work);
                } catch (const std::system_error&) {
                    break; // the rest on this thread
                }
            }
            work();
            for (std::thread& worker : workers)
                worker.join();
            const bool allMade = std::all_of(madeOk.begin(), madeOk.end(), [](char ok) { return ok != 0; });
            for (int i = 0; i < count; ++i) {
                PendingCopy& copy = made[std::size_t(i)];
                if (!allMade || !folders.Add(QFileInfo(paths[start + i]).absolutePath())) {
                    for (PendingCopy& other : made)
                        if (other.fd >= 0)
                            pending.push_back(other), other.fd = -1;
                    discard();
                    return false;
                }
                struct stat written {};
                if (::fstat(copy.fd, &written) == 0)
                    pendingBytes += qint64(written.st_size);
                pending.push_back(copy);
                copy.fd = -1;
                ++prepared;
                if (proceed && !proceed(prepared)) {
                    for (PendingCopy& other : made)
                        if (other.fd >= 0)
                            pending.push_back(other), other.fd = -1;
                    discard();
                    return false;
                }
                if ((pendingBytes >= kBatchBytes || pending.size() >= kBatchFiles) && !commit()) {
                    for (PendingCopy& other : made)
                        if (other.fd >= 0)
                            pending.push_back(other), other.fd = -1;
                    discard();
                    return false;
                }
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
