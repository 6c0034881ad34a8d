/*
 * Turns the flat record sequence of a DICOMDIR into a tree of patients, studies and series with
 * file paths. Both ReadDICOMDIR overloads set path, empty the collection, parse the data set and
 * pass it to ReadDataSet, which walks the records in order and remembers the latest patient, study
 * and series. Image and raw data records go through ReferencedFilePath, which checks the file ID,
 * matches it to the names on disk and drops results outside the folder. The directory listings and
 * the canonical folder are cached in members during a read.
 */
#include "imaging/dicom/TDICOMDIRInfoClassCollection.h"

#include "imaging/io/ImageLoader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kDirectoryGroup = 0x0004;
constexpr std::uint16_t kRecordSequence = 0x1220;
constexpr std::uint16_t kRecordType = 0x1430;
constexpr std::uint16_t kReferencedFileId = 0x1500;

// Uses Qt's file name encoding, so std::filesystem gets the same bytes as Qt's own file classes;
// FromPath is the way back.
fs::path ToPath(const QString& text)
{
    return fs::path(QFile::encodeName(text).toStdString());
}

QString FromPath(const fs::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

// DICOM pads values to an even length with a space or a NUL, and QString::trimmed would leave the
// NUL. Blanks inside the text stay.
QString TrimSpacesAndNuls(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QChar(0); };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Refusing empty components also refuses file IDs with a leading, trailing or doubled backslash. A
// slash would smuggle several path steps into one component, and ".." would climb out of the
// folder.
bool IsPlainComponent(const QString& component)
{
    if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
        return false;
    for (const QChar c : component) {
        if (c == QLatin1Char('/') || c == QLatin1Char(':') || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    return true;
}

// True when the path, with the symbolic links of its existing part resolved,
// lies strictly below the (already canonical) folder.
bool LiesBelow(const QString& path, const QString& canonicalFolder)
{
    if (canonicalFolder.isEmpty())
        return false;
    std::error_code error;
    // The weak form also accepts a path whose last parts do not exist, so a reference to an absent
    // file can still be judged.
    const fs::path resolved = fs::weakly_canonical(ToPath(path), error);
    if (error)
        return false;
    const QString text = FromPath(resolved);
    // The closing slash keeps "/media/cd2/x" from passing as lying below "/media/cd". The root
    // folder already ends with one.
    const QString prefix = canonicalFolder.endsWith(QLatin1Char('/')) ? canonicalFolder
                                                                      : canonicalFolder + QLatin1Char('/');
    return text.startsWith(prefix) && text.size() > prefix.size();
}

} // namespace

TDICOMDIRInfoClassCollection::~TDICOMDIRInfoClassCollection()
{
    Clear();
}

void TDICOMDIRInfoClassCollection::Clear()
{
    entries.clear();
}

TDICOMDIRInfoClass* TDICOMDIRInfoClassCollection::Entry(int index) const
{
    return index >= 0 && index < EntryCount() ? entries[std::size_t(index)].get() : nullptr;
}

// Names are compared exactly, so patient records with the same name, even an empty one, share one
// entry.
TDICOMDIRInfoClass* TDICOMDIRInfoClassCollection::FindOrAddEntry(const QString& patientName)
{
    for (const auto& each : entries) {
        if (each->patientName == patientName)
            return each.get();
    }
    auto added = std::make_unique<TDICOMDIRInfoClass>();
    added->patientName = patientName;
    entries.push_back(std::move(added));
    return entries.back().get();
}

void TDICOMDIRInfoClassCollection::CopyEntry(TDICOMDIRInfoClass* target, int index) const
{
    const TDICOMDIRInfoClass* entry = Entry(index);
    if (!target || !entry)
        return;
    // Assign also copies the entry's own path, so the DICOMDIR's path has to be set after it.
    target->Assign(entry);
    target->path = path;
}

int TDICOMDIRInfoClassCollection::ReadDICOMDIR(const QString& dicomdirPath)
{
    // Set before any check: after a failed read the collection is empty and path names the file
    // that was tried.
    path = dicomdirPath;
    Clear();
    const QFileInfo info(dicomdirPath);
    if (dicomdirPath.isEmpty() || !info.exists())
        return FileMissing;
    if (!info.isFile() || info.size() > MaxFileSize)
        return NotDicom;
    DicomTagList dataSet;
    if (!ImageLoader::ReadDicomDataSet(dicomdirPath, &dataSet))
        return NotDicom;
    return ReadDataSet(dataSet, info.absolutePath());
}

int TDICOMDIRInfoClassCollection::ReadDICOMDIR(const QByteArray& bytes, const QString& folder)
{
    // Only a nominal path, as the data comes from memory; folder is the base for the referenced
    // files.
    path = QDir(folder).filePath(QStringLiteral("DICOMDIR"));
    Clear();
    if (bytes.size() > MaxFileSize)
        return NotDicom;
    DicomTagList dataSet;
    if (!ImageLoader::ReadDicomDataSetFromBytes(bytes, &dataSet))
        return NotDicom;
    return ReadDataSet(dataSet, QFileInfo(folder).absoluteFilePath());
}

int TDICOMDIRInfoClassCollection::ReadDataSet(const DicomTagList& dataSet, const QString& folder)
{
    // Drops what an earlier read cached, as the files on disk may have changed since.
    m_listings.clear();
    m_canonicalFolderOf.clear();
    m_canonicalFolder.clear();

    if (!dataSet.Contains(kDirectoryGroup, kRecordSequence))
        return NoRecordSequence;
    const int count = dataSet.SequenceItemCount(kDirectoryGroup, kRecordSequence);
    if (count <= 0) {
        // An element of that tag that is not a sequence at all is no record sequence.
        const bool emptyOrSequence = dataSet.IsSequence(kDirectoryGroup, kRecordSequence)
            || dataSet.GetTagBytes(kDirectoryGroup, kRecordSequence).isEmpty();
        return emptyOrSequence ? NoRecords : NoRecordSequence;
    }

    // The branch under construction. Records that arrive before a parent of their level exists are
    // skipped.
    TDICOMDIRInfoClass* entry = nullptr;
    TDICOMDirSubStudyClass* study = nullptr;
    TDICOMDIRSubSeriesClass* series = nullptr;
    for (int i = 0; i < count; ++i) {
        const DicomTagList item = dataSet.SequenceItem(kDirectoryGroup, kRecordSequence, i);
        const QString type = TrimSpacesAndNuls(item.GetTagText(kDirectoryGroup, kRecordType)).toLower();
        if (type == QLatin1String("patient")) {
            entry = FindOrAddEntry(item.GetTagText(0x0010, 0x0010));
            // A repeated patient name replaces the tags of the earlier record.
            entry->AssignTags(item);
        } else if (type == QLatin1String("study")) {
            if (entry)
                study = entry->FindOrAddStudy(item.GetTagText(0x0008, 0x0020));
        } else if (type == QLatin1String("series")) {
            const QString modality = item.GetTagText(0x0008, 0x0060);
            // Modality "CT" with series number "3" gives the key "CT3"; without a number it is
            // just "CT".
            QString key = modality;
            if (item.Contains(0x0020, 0x0011))
                key += item.GetTagText(0x0020, 0x0011);
            if (study)
                series = study->FindOrAddSeries(key, modality);
        } else if (type == QLatin1String("image") || type == QLatin1String("raw data")) {
            if (!series)
                continue;
            const QString file = ReferencedFilePath(folder, item);
            // An unusable reference costs this one record; reading goes on with the next.
            if (file.isEmpty())
                continue;
            if (type == QLatin1String("image"))
                series->AddImage(file);
            else
                series->AddRawData(file);
        }
    }
    m_listings.clear();
    return Read;
}

QString TDICOMDIRInfoClassCollection::ResolveComponent(const QString& folder, const QString& component)
{
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    const QString exact = prefix + component;
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link counts as present and is left to
    // LiesBelow. An exact name wins over one that differs in case.
    if (fs::symlink_status(ToPath(exact), error).type() != fs::file_type::not_found && !error)
        return exact;

    // The folder is listed once per read and then searched by case-folded name, so "IMG1" finds
    // "img1" without a new directory scan for each image.
    auto listing = m_listings.find(folder);
    if (listing == m_listings.end()) {
        QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                   QDir::NoSort);
        // Makes the choice independent of directory order: of "A.dcm" and "a.dcm", which fold to
        // the same key, "A.dcm" sorts first and is kept.
        std::sort(names.begin(), names.end());
        QHash<QString, QString> byFolded;
        for (const QString& name : std::as_const(names)) {
            const QString folded = name.toCaseFolded();
            if (!byFolded.contains(folded))
                byFolded.insert(folded, name);
        }
        listing = m_listings.emplace(folder, std::move(byFolded)).first;
    }
    const auto match = listing->second.constFind(component.toCaseFolded());
    // Without a match the name from the record is used, so files absent from disk still get a
    // path.
    return match == listing->second.constEnd() ? exact : prefix + match.value();
}

QString TDICOMDIRInfoClassCollection::ReferencedFilePath(const QString& folder, const DicomTagList& record)
{
    if (!record.Contains(kDirectoryGroup, kReferencedFileId))
        return {};
    const QString id = TrimSpacesAndNuls(record.GetTagText(kDirectoryGroup, kReferencedFileId));
    const QStringList components = id.split(QLatin1Char('\\'));
    if (components.size() > MaxPathComponents)
        return {};
    for (const QString& component : components) {
        if (!IsPlainComponent(component))
            return {};
    }

    const QString base = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // Resolving the folder touches the disk, so it is done once per folder. A failure is
    // remembered too: the empty canonical folder then makes LiesBelow refuse all references.
    if (m_canonicalFolderOf != base) {
        std::error_code error;
        const fs::path canonical = fs::weakly_canonical(ToPath(base), error);
        m_canonicalFolder = error ? QString() : FromPath(canonical);
        m_canonicalFolderOf = base;
    }
    // Each step searches the folder found by the step before: for "DICOM\IM1" below "/cd", the
    // disk names may lead to "/cd/dicom" and then "/cd/dicom/im1".
    QString result = base;
    for (const QString& component : components)
        result = ResolveComponent(result, component);
    // Checked after matching, because plain components can still run through a symbolic link that
    // leads elsewhere. The path returned keeps its links unresolved.
    if (!LiesBelow(result, m_canonicalFolder))
        return {};
    return result;
}
