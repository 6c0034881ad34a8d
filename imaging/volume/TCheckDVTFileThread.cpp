/*
 * Imports one CT, MR or PT volume on a worker thread: it narrows a folder or DICOMDIR down to one
 * slice, loads that slice, gathers the files of its series, then copies and anonymises them and
 * renames them into the target folder beside a preview. run() wraps Execute() and does the
 * clean-up, so a failing step just leaves a result code and returns. m_source is overwritten on
 * the way, and later steps work on the slice it then names. Once m_targetMade is set, any result
 * but Checked removes the target folder. The stop flag is atomic; the other fields have no lock
 * and belong to the worker until finished().
 */
#include "imaging/volume/TCheckDVTFileThread.h"

#include "imaging/io/DecoderClient.h"

#include "foundation/core/TNewTools.h"
#include "foundation/platform/AtomicFile.h"
#include "foundation/platform/StagingArea.h"
#include "imaging/dicom/TDICOMDIRInfoClassCollection.h"
#include "imaging/dicom/TDICOMToolsClass.h"
#include "imaging/io/DicomPreflight.h"
#include "imaging/io/ImageLoader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QBuffer>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

QString TagText(const DicomTagList& tags, std::uint16_t group, std::uint16_t element)
{
    if (group == 0 && element == 0)
        return {};
    // DICOM pads text values to an even length, so they are trimmed before being compared or
    // parsed.
    return tags.GetTagText(group, element).trimmed();
}

bool IsVolumeModality(const QString& modality)
{
    const QString lower = modality.trimmed().toLower();
    return lower == QLatin1String("ct") || lower == QLatin1String("mr") || lower == QLatin1String("pt");
}

QString CanonicalText(const QString& path)
{
    std::error_code error;
    // weakly_canonical resolves links in the part of the path that exists and appends the rest, so
    // a target folder that is not there yet can be tested too. An error gives an empty string,
    // which LiesStrictlyBelow takes as "not below".
    const fs::path resolved = fs::weakly_canonical(fs::path(QFile::encodeName(path).toStdString()), error);
    return error ? QString() : QFile::decodeName(QByteArray::fromStdString(resolved.native()));
}

bool LiesStrictlyBelow(const QString& path, const QString& folder)
{
    // A relative path would depend on the current directory, so it is refused.
    if (path.isEmpty() || folder.isEmpty() || QDir::isRelativePath(path) || QDir::isRelativePath(folder))
        return false;
    const QString canonicalPath = CanonicalText(path);
    QString canonicalFolder = CanonicalText(folder);
    if (canonicalPath.isEmpty() || canonicalFolder.isEmpty())
        return false;
    // The closing slash makes the prefix test stop at a component border: with "/data/work/", the
    // path "/data/work/x" passes, while "/data/workshop" and "/data/work" itself do not.
    if (!canonicalFolder.endsWith(QLatin1Char('/')))
        canonicalFolder += QLatin1Char('/');
    return canonicalPath.startsWith(canonicalFolder) && canonicalPath.size() > canonicalFolder.size();
}

bool LoadForDisplay(const QString& path, PixelBitmap* bitmap, ImageParams* params, const std::atomic_bool* cancel)
{
    ImageLoader::Options options;
    options.mode = ImageLoader::Mode::Display;
    options.frame = 0;
    options.cancel = cancel;
    // A load that succeeds but yields no width counts as failed. The cancel flag passed in is
    // m_terminate, so a false return can also mean a stop; Execute asks Stopped() to tell the two
    // apart.
    return ImageLoader::Load(path, bitmap, params, options).ok() && bitmap->Width() > 0;
}

} // namespace

TCheckDVTFileThread::TCheckDVTFileThread(QObject* parent) : QThread(parent) {}

TCheckDVTFileThread::~TCheckDVTFileThread()
{
    // The thread must have ended before the members it uses are destroyed. wait() returns at once
    // if the thread was never started.
    Terminate();
    wait();
}

void TCheckDVTFileThread::SetFiles(const QString& source, const QString& targetFolder)
{
    m_source = source;
    m_targetFolder = targetFolder;
}

void TCheckDVTFileThread::Terminate()
{
    // Nothing sets the flag back, so an object that was terminated cannot be used for another run.
    m_terminate.store(true);
}

bool TCheckDVTFileThread::TerminateRequested() const
{
    return m_terminate.load();
}

bool TCheckDVTFileThread::Stopped() const
{
    return m_terminate.load() || isInterruptionRequested();
}

void TCheckDVTFileThread::run()
{
    // An invalid timer lets the first progress report through without waiting for the interval.
    m_sinceProgress.invalidate();
    // The chosen folder or file is one import.
    const DecoderClient::Import import;
    const DecoderClient::Import::Scope scope(import);
    try {
        Execute();
    } catch (...) {
        // An exception carries no result code, so the stage decides: once the target folder exists
        // it counts as a copy failure, before that as a load failure.
        m_result = m_targetMade ? CopyFailed : LoadFailed;
    }
    try {
        // Tied to m_targetMade, so a target that was refused or never created is not deleted here.
        if (m_result != Checked && m_targetMade)
            RemoveTarget();
        ReportProgress(true);
    } catch (...) {
    }
}

void TCheckDVTFileThread::Execute()
{
    // Stays in force for each early return that sets no other code, which is how a stop ends with
    // 0.
    m_result = NothingDone;
    if (m_targetFolder.isEmpty())
        return;
    m_fileList.clear();

    // The choice replaces m_source, so a DICOMDIR found in the folder goes through the next branch
    // just like one passed in directly.
    if (QFileInfo(m_source).isDir()) {
        const int chosen = ChooseFromFolder();
        if (chosen != Checked) {
            m_result = chosen;
            return;
        }
    }

    if (QFileInfo(m_source).fileName().toLower() == QLatin1String("dicomdir")) {
        TDICOMDIRInfoClassCollection collection;
        collection.ReadDICOMDIR(m_source);
        TDICOMDIRInfoClass entry;
        collection.CopyEntry(&entry, 0);
        QStringList volume;
        entry.GetVolumeFileList(&volume, [this] { return Stopped(); });
        // Asked before the empty test, because a stopped listing may be empty without the medium
        // lacking a volume.
        if (Stopped())
            return;
        if (volume.isEmpty()) {
            m_result = NoVolumeSeries;
            return;
        }
        // Must be taken before the next line replaces m_source with a slice, which may lie in a
        // subfolder of the medium.
        m_mediumRoot = QFileInfo(m_source).absolutePath();
        // The middle of the list, for example index 2 of 5 files.
        m_source = volume.at(volume.size() / 2);
    }

    ImageParams params;
    if (!LoadForDisplay(m_source, &m_bitmap, &params, &m_terminate) || !params.isDicom) {
        m_result = Stopped() ? NothingDone : LoadFailed;
        return;
    }
    m_tags = params.tags;
    if (m_tags.IsEmpty()) {
        m_result = NoTagList;
        return;
    }
    if (!ReadVolumeTags()) {
        m_result = WrongModality;
        return;
    }
    if (!CollectSeries())
        return;

    // Has to come before the deletion below, which would otherwise empty a folder outside "work".
    if (!TargetBelowWork()) {
        m_result = TargetFailed;
        return;
    }
    TNewTools tools;
    // exists() follows links and is false for a dangling one, so the link itself is tested as
    // well.
    if (QFileInfo::exists(m_targetFolder) || QFileInfo(m_targetFolder).isSymLink()) {
        if (tools.DeleteFolder(m_targetFolder) != 0) {
            m_result = TargetFailed;
            return;
        }
    }
    if (!EnsurePrivateDir(m_targetFolder)) {
        m_result = TargetFailed;
        return;
    }
    m_targetMade = true;

    const int copied = CopyAndAnonymize();
    if (copied != Checked) {
        m_result = copied;
        return;
    }
    // A preview that cannot be made does not change the result.
    WritePreview();
    if (Stopped())
        return;
    m_result = Checked;
}

// A folder stands for its DICOMDIR, else for its first file that reads as DICOM.
int TCheckDVTFileThread::ChooseFromFolder()
{
    std::vector<QString> files;
    TNewTools().FindFilesInFolder(m_source, QStringLiteral("*.*"), files);
    // Names are searched first, so a DICOMDIR late in the list still wins over a slice listed
    // before it, and no header is read needlessly.
    for (const QString& file : files) {
        if (QFileInfo(file).fileName().compare(QLatin1String("DICOMDIR"), Qt::CaseInsensitive) == 0) {
            m_source = file;
            return Checked;
        }
    }
    for (const QString& file : files) {
        if (Stopped())
            return NothingDone;
        DicomTagList header;
        if (ImageLoader::ReadDicomHeader(file, &header).ok()) {
            m_source = file;
            return Checked;
        }
    }
    return LoadFailed;
}

// Reads the texts and the image extents from m_tags. The return value depends on the modality
// alone; missing or unusable spacing just leaves both extents at 0.
bool TCheckDVTFileThread::ReadVolumeTags()
{
    m_modality = TagText(m_tags, 0x0008, 0x0060);
    m_reasonText = TagText(m_tags, 0x0040, 0x1002);
    m_doseAreaProduct = TagText(m_tags, 0x0018, 0x115E);

    // Pixel Spacing is preferred, then Imager Pixel Spacing, then Nominal Scanned Pixel Spacing.
    QString spacing = TagText(m_tags, 0x0028, 0x0030);
    if (spacing.isEmpty())
        spacing = TagText(m_tags, 0x0018, 0x1164);
    if (spacing.isEmpty())
        spacing = TagText(m_tags, 0x0018, 0x2010);
    m_extentRows = 0;
    m_extentColumns = 0;
    if (!spacing.isEmpty()) {
        qsizetype split = spacing.indexOf(QLatin1Char('\\'));
        if (split < 0)
            split = spacing.indexOf(QLatin1Char('/'));
        // Without a separator both parts are empty and parse as 0, so the extents stay 0.
        const QString first = split < 0 ? QString() : spacing.left(split);
        const QString second = split < 0 ? QString() : spacing.mid(split + 1);
        const double rowSpacing = ParseDecimal(first);
        const double columnSpacing = ParseDecimal(second);
        const double rows = ParseDecimal(TagText(m_tags, 0x0028, 0x0010));
        const double columns = ParseDecimal(TagText(m_tags, 0x0028, 0x0011));
        if (rowSpacing > 0 && columnSpacing > 0 && rows > 0 && columns > 0) {
            // Spacing in millimetres times the pixel count: "0.2\0.3" with 500 rows and 400
            // columns gives 100 and 120.
            const double extentRows = std::round(rowSpacing * rows);
            const double extentColumns = std::round(columnSpacing * columns);
            // Converting a double beyond the int range is undefined, so such extents stay 0; an
            // infinite product fails this test too.
            if (extentRows < 2147483647.0 && extentColumns < 2147483647.0) {
                m_extentRows = int(extentRows);
                m_extentColumns = int(extentColumns);
            }
        }
    }
    return IsVolumeModality(m_modality);
}

bool TCheckDVTFileThread::IsSameSeries(const QString& file, const QString& studyUid, const QString& seriesUid) const
{
    // The file must pass the preflight and hold pixel data before its header is read, so a
    // DICOMDIR or a report in the same folder is left out.
    const DicomPreflight::Result preflight = DicomPreflight::CheckFile(file);
    if (!preflight.ok || !preflight.hasPixelData)
        return false;
    DicomTagList header;
    ImageParams params;
    if (!ImageLoader::ReadDicomHeader(file, &header, &params).ok() || params.width <= 0 || params.height <= 0)
        return false;
    return TagText(header, 0x0020, 0x000D).compare(studyUid, Qt::CaseInsensitive) == 0
        && TagText(header, 0x0020, 0x000E).compare(seriesUid, Qt::CaseInsensitive) == 0
        && TagText(header, 0x0008, 0x0060).compare(m_modality, Qt::CaseInsensitive) == 0;
}

// False when stopped (result stays 0).
bool TCheckDVTFileThread::CollectSeries()
{
    bool framesOk = false;
    int frames = TagText(m_tags, 0x0028, 0x0008).toInt(&framesOk);
    if (!framesOk)
        frames = 0;
    // A multi-frame file is a whole volume by itself, so its folder is not searched. Its total of
    // 2 is one step for the copy and one for anonymising.
    if (frames >= 2) {
        m_fileList.append(m_source);
        m_total = 2;
        return true;
    }

    const QString studyUid = TagText(m_tags, 0x0020, 0x000D);
    const QString seriesUid = TagText(m_tags, 0x0020, 0x000E);
    const QFileInfo sourceInfo(m_source);
    const QString mask = sourceInfo.suffix().toLower() == QLatin1String("dcm") ? QStringLiteral("*.dcm")
                                                                                : QStringLiteral("*.*");
    std::vector<QString> candidates;
    TNewTools().FindFilesInFolder(sourceInfo.absolutePath(), mask, candidates);
    const int count = int(candidates.size());
    // Provisional, as if each candidate belonged to the series: one step to test it, one to copy
    // it and one to anonymise it.
    m_total = count * 3;
    for (const QString& file : candidates) {
        if (Stopped())
            return false;
        // Files from a medium stay on it, also through symbolic links.
        const bool onMedium = m_mediumRoot.isEmpty() || LiesStrictlyBelow(file, m_mediumRoot);
        if (onMedium && IsSameSeries(file, studyUid, seriesUid))
            m_fileList.append(file);
        ++m_done;
        ReportProgress(false);
    }
    // When no candidate matches, the chosen slice stands alone, so later steps always have a file
    // to work on.
    if (m_fileList.isEmpty())
        m_fileList.append(m_source);
    // Corrects the total to the real matches: 10 candidates with 4 matches go from 30 to 18, of
    // which 10 are already done.
    m_total = count + 2 * int(m_fileList.size());
    return true;
}

bool TCheckDVTFileThread::TargetBelowWork() const
{
    const QString dataDir = TNewTools().GetClientDataDir(false);
    if (dataDir.isEmpty())
        return false;
    // "." and ".." are refused rather than resolved: after a symbolic link the
    // kernel and a lexical clean-up disagree about where they lead.
    const QStringList components = m_targetFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.contains(QStringLiteral(".")) || components.contains(QStringLiteral("..")))
        return false;
    return LiesStrictlyBelow(m_targetFolder, dataDir + QStringLiteral("/work"));
}

int TCheckDVTFileThread::CopyAndAnonymize()
{
    // Each slice is copied to a temporary in the staging area and anonymised
    // there; only then are they renamed into the volume folder, so a crash
    // never leaves a cut or unanonymised slice where packing finds it.
    const QDir target(m_targetFolder);
    QStringList temporaries;
    QStringList finals;
    // Removes the temporaries from an index on. Entry i of temporaries belongs to entry i of
    // finals.
    const auto discard = [&temporaries](int from) {
        for (int i = from; i < temporaries.size(); ++i)
            QFile::remove(temporaries[i]);
    };
    for (const QString& file : std::as_const(m_fileList)) {
        if (Stopped()) {
            discard(0);
            return NothingDone;
        }
        const QString final = target.filePath(QFileInfo(file).fileName());
        QString temporary;
        const int fd = StagingArea::CreateTemporary(final, &temporary);
        if (fd < 0) {
            discard(0);
            return CopyFailed;
        }
        // Listed before the copy starts, so that discard also removes a half-written one.
        temporaries.append(temporary);
        finals.append(final);
        if (!CopyFileChunked(file, fd)) {
            discard(0);
            return Stopped() ? NothingDone : CopyFailed;
        }
        ++m_done;
        ReportProgress(false);
    }
    if (Stopped()) {
        discard(0);
        return NothingDone;
    }
    // All copies at once: they are synced together rather than one by one.
    const bool anonymised = TDICOMToolsClass().AnonymizeDICOMFiles(temporaries, [this](int) {
        ++m_done;
        ReportProgress(false);
        // Returning false asks the anonymiser to stop.
        return !Stopped();
    });
    if (!anonymised) {
        discard(0);
        return Stopped() ? NothingDone : CopyFailed;
    }
    for (int i = 0; i < temporaries.size(); ++i) {
        if (::rename(QFile::encodeName(temporaries[i]).constData(), QFile::encodeName(finals[i]).constData()) != 0) {
            // Slices before i already lie in the target folder and go when run() removes it; the
            // temporaries from i on are removed here.
            discard(i);
            return CopyFailed;
        }
    }
    // The renames themselves reach the disk with one flush of the folder.
    const int folder = ::open(QFile::encodeName(m_targetFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return CopyFailed;
    const bool synced = ::fsync(folder) == 0;
    ::close(folder);
    return synced ? Checked : CopyFailed;
}

bool TCheckDVTFileThread::CopyFileChunked(const QString& from, int fd) const
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(static_cast<std::size_t>(CopyChunkSize));
    qint64 copied = 0;
    while (ok) {
        if (Stopped()) {
            ok = false;
            break;
        }
        const qint64 read = source.read(buffer.data(), CopyChunkSize);
        if (read < 0) {
            ok = false;
            break;
        }
        if (read == 0)
            break;
        ok = StagingArea::WriteAll(fd, buffer.data(), read);
        copied += read;
        // Runs after the chunk is written, with the running total: a file of 2.5 MiB normally
        // reports 1048576, 2097152 and 2621440. A stop requested here takes effect at the top of
        // the loop.
        if (ok && m_chunkObserver)
            m_chunkObserver(copied);
    }
    // Some file systems report a failed write only on close, so its result counts.
    if (::close(fd) != 0)
        ok = false;
    return ok;
}

void TCheckDVTFileThread::WritePreview()
{
    // A single file is already loaded. Otherwise the middle slice is read from its original, not
    // from the copy, so m_tags holds the values from before anonymising.
    if (m_fileList.size() > 1) {
        PixelBitmap middle;
        ImageParams params;
        if (LoadForDisplay(m_fileList.at(m_fileList.size() / 2), &middle, &params, &m_terminate) && params.isDicom) {
            // Bitmap and tags change together, so they describe the same slice; if loading fails,
            // both stay those of the source.
            m_bitmap = std::move(middle);
            m_tags = params.tags;
        }
    }
    const QImage image = m_bitmap.ToQImage();
    if (image.isNull())
        return;
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return;
    // Through the staging area, never a temporary beside it in the volume folder.
    WriteFileAtomically(QDir(m_targetFolder).filePath(QStringLiteral("thumb.tmb")), png, nullptr, true);
}

void TCheckDVTFileThread::RemoveTarget()
{
    TNewTools().DeleteFolder(m_targetFolder);
    m_targetMade = false;
}

void TCheckDVTFileThread::ReportProgress(bool final)
{
    // Drops reports that follow the last one too closely; the final one always passes, so the
    // closing counts arrive.
    if (!final && m_sinceProgress.isValid() && m_sinceProgress.elapsed() < ProgressIntervalMs)
        return;
    m_sinceProgress.start();
    emit ProgressChanged(m_done, m_total);
}

QString TCheckDVTFileThread::GetDoseAreaProductText() const
{
    double value = 0;
    if (m_doseAreaProduct.isEmpty() || !TryParseDecimal(m_doseAreaProduct, &value))
        return {};
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // 1 dGy is 100 mGy, so "1,5" becomes 150. Fifteen digits hide binary rounding: 0.07 * 100
    // prints as 7.
    return locale.toString(value * 100.0, 'g', 15);
}

bool TCheckDVTFileThread::TryParseDecimal(const QString& text, double* value)
{
    QByteArray bytes = text.trimmed().toLatin1();
    // Text with both separators fails: "1,234.5" becomes "1.234.5", where parsing stops at the
    // second point and not at the end.
    bytes.replace(',', '.');
    if (bytes.isEmpty())
        return false;
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    // from_chars does not accept a leading plus sign.
    if (*begin == '+')
        ++begin;
    double parsed = 0;
    const std::from_chars_result result = std::from_chars(begin, end, parsed);
    // from_chars also reads "inf" and "nan", which are refused here. On failure *value is left
    // untouched.
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(parsed))
        return false;
    if (value)
        *value = parsed;
    return true;
}

double TCheckDVTFileThread::ParseDecimal(const QString& text)
{
    double value = 0;
    // A 0 may mean "no number" or a real zero; ReadVolumeTags treats both as missing.
    return TryParseDecimal(text, &value) ? value : 0.0;
}
