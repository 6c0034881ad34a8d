/*
 * Writes small media with a DICOMDIR into a temporary folder, reads them into a patient, study and
 * series tree, and checks the tree and the file paths it lists. Some directories come from a
 * generator run over real slices; others are put together record by record to give orders,
 * duplicates and file ids of the test's choosing. One collection serves all reads within a test,
 * so a later read also shows whether the earlier tree is gone. The result code must be checked
 * before the tree: 1 is success, and negative values tell the failures apart.
 */
#include "DicomVolumeFixtures.h"

#include "imaging/dicom/TDICOMDIRInfoClassCollection.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace DicomVolumeFixtures;

namespace {

// The medium is a subfolder of the temporary root, which leaves room beside it for files that a
// directory must not reach.
class DicomDirTest : public ::testing::Test {
protected:
    QString Root() const { return m_dir.path(); }
    QString Medium() const { return m_dir.filePath(QStringLiteral("medium")); }
    // Relative names use forward slashes here, while the records separate their components with
    // backslashes.
    QString At(const QString& relative) const { return QDir(Medium()).filePath(relative); }

    // Slices that should count as one series need the same series UID and different instance
    // numbers. An assertion that fails in here returns from this helper only, not from the test.
    void WriteCt(const QString& relative, bool geometry = true, const QString& seriesUid = QStringLiteral("1.2.3.4"),
                 int instance = 1)
    {
        Slice slice;
        slice.geometry = geometry;
        slice.seriesUid = seriesUid;
        slice.instance = instance;
        QString why;
        ASSERT_TRUE(WriteSlice(At(relative), slice, &why)) << why.toStdString();
    }

    // Overwrites the DICOMDIR of an earlier call and reads it into the same collection. The write
    // is checked with EXPECT because a fatal assertion cannot be used in a function that returns a
    // value.
    int Read(const QList<Record>& records)
    {
        QDir().mkpath(Medium());
        EXPECT_TRUE(WriteDicomDir(At(QStringLiteral("DICOMDIR")), records));
        return m_collection.ReadDICOMDIR(At(QStringLiteral("DICOMDIR")));
    }

    // Each level is tested before the next is asked, so a missing patient, study or series gives
    // an empty list and a readable mismatch instead of a crash.
    QStringList Images(int patient = 0, int study = 0, int series = 0) const
    {
        const TDICOMDIRInfoClass* entry = m_collection.Entry(patient);
        const TDICOMDirSubStudyClass* s = entry ? entry->Study(study) : nullptr;
        const TDICOMDIRSubSeriesClass* se = s ? s->Series(series) : nullptr;
        return se ? se->images : QStringList();
    }

    QTemporaryDir m_dir;
    TDICOMDIRInfoClassCollection m_collection;
};

TEST_F(DicomDirTest, GeneratedDicomDirGivesPatientStudySeriesAndImagePaths)
{
    const QStringList files = { QStringLiteral("DICOM/IM1"), QStringLiteral("DICOM/IM2"), QStringLiteral("DICOM/IM3") };
    // Instance numbers follow the order of the list, which is also the order expected from the
    // directory.
    for (int i = 0; i < files.size(); ++i)
        WriteCt(files.at(i), true, QStringLiteral("1.2.3.4"), i + 1);
    QString why;
    ASSERT_TRUE(GenerateDicomDir(Medium(), files, &why)) << why.toStdString();

    // The 1 is the success code, not the number of patients; a directory with two patients returns
    // 1 as well.
    ASSERT_EQ(m_collection.ReadDICOMDIR(At(QStringLiteral("DICOMDIR"))), 1);
    ASSERT_EQ(m_collection.EntryCount(), 1);
    const TDICOMDIRInfoClass* entry = m_collection.Entry(0);
    EXPECT_EQ(entry->patientName, QStringLiteral("Muster^Max"));
    EXPECT_EQ(entry->tags.GetTagText(0x0004, 0x1430), QStringLiteral("PATIENT"));
    ASSERT_EQ(entry->StudyCount(), 1);
    // A study is keyed by its date, and a series by its modality followed by its number, so CT and
    // 1 give "CT1".
    EXPECT_EQ(entry->Study(0)->key, QStringLiteral("20240102"));
    ASSERT_EQ(entry->Study(0)->SeriesCount(), 1);
    EXPECT_EQ(entry->Study(0)->Series(0)->key, QStringLiteral("CT1"));
    EXPECT_EQ(entry->Study(0)->Series(0)->modality, QStringLiteral("CT"));
    QStringList expected;
    for (const QString& file : files)
        expected << At(file);
    EXPECT_EQ(Images(), expected);

    TDICOMDIRInfoClass copy;
    // The copy carries the path of the directory it came from and can list its volume without the
    // collection.
    m_collection.CopyEntry(&copy, 0);
    EXPECT_EQ(copy.path, At(QStringLiteral("DICOMDIR")));
    QStringList volume;
    copy.GetVolumeFileList(&volume);
    EXPECT_EQ(volume, expected);
}

TEST_F(DicomDirTest, EqualKeysMergeAndPathsAreListedOnceIgnoringCase)
{
    WriteCt(QStringLiteral("A/IM1"));
    WriteCt(QStringLiteral("A/IM2"));
    // Records attach to whatever patient, study and series came last. The second 20240102 and CT
    // reopen the existing nodes, so "a\im1" is dropped as a repeat and IM2 is added. The PRIVATE
    // record gives nothing although its file exists, while "raw data" counts in spite of its lower
    // case. Series CT 7 follows a patient record directly and still lands in study 20240102.
    const QList<Record> records = {
        Image(QStringLiteral("A\\IM1")), // before any series: no path
        Patient(QStringLiteral("Muster^Max")),
        Study(QStringLiteral("20240102")),
        Series(QStringLiteral("CT")),
        Image(QStringLiteral("A\\IM1")),
        Record { QStringLiteral("PRIVATE"), { Text(0x0004, 0x1500, QStringLiteral("CS"), QStringLiteral("A\\IM2")) } },
        Record { QStringLiteral("raw data"), { Text(0x0004, 0x1500, QStringLiteral("CS"), QStringLiteral("A\\IM2")) } },
        Study(QStringLiteral("20240102")),
        Series(QStringLiteral("CT")),
        Image(QStringLiteral("a\\im1")),
        Image(QStringLiteral("A\\IM2")),
        Patient(QStringLiteral("Muster^Max")),
        Series(QStringLiteral("CT"), QStringLiteral("7")),
        Study(QStringLiteral("20240103")),
        Patient(QStringLiteral("Other^Eva")),
    };
    ASSERT_EQ(Read(records), 1);
    // Two patients from seven kinds of steps: the repeated Muster^Max merges with the first, and
    // only Other^Eva adds an entry.
    ASSERT_EQ(m_collection.EntryCount(), 2);
    EXPECT_EQ(m_collection.Entry(1)->patientName, QStringLiteral("Other^Eva"));
    const TDICOMDIRInfoClass* entry = m_collection.Entry(0);
    ASSERT_EQ(entry->StudyCount(), 2);
    const TDICOMDirSubStudyClass* study = entry->Study(0);
    ASSERT_EQ(study->SeriesCount(), 2);
    EXPECT_EQ(study->Series(0)->key, QStringLiteral("CT"));
    EXPECT_EQ(study->Series(1)->key, QStringLiteral("CT7"));
    // Paths are given as first listed and as spelled on disk, not in the lower case of the repeat.
    EXPECT_EQ(study->Series(0)->images, QStringList({ At(QStringLiteral("A/IM1")), At(QStringLiteral("A/IM2")) }));
    // The same file may stand in both lists, since repeats are dropped within a list and not
    // across the two.
    EXPECT_EQ(study->Series(0)->rawData, QStringList({ At(QStringLiteral("A/IM2")) }));
    EXPECT_EQ(entry->Study(1)->key, QStringLiteral("20240103"));
    // A study record without series still makes a node.
    EXPECT_EQ(entry->Study(1)->SeriesCount(), 0);
}

TEST_F(DicomDirTest, ResultCodesAndAReusedCollectionKeepsNoOldTree)
{
    WriteCt(QStringLiteral("A/IM1"));
    // Fills the tree first, so that the failing reads below have something to clear.
    ASSERT_EQ(Read({ Patient(QStringLiteral("P")), Study(QStringLiteral("1")), Series(QStringLiteral("CT")),
                     Image(QStringLiteral("A\\IM1")) }),
              1);
    ASSERT_EQ(m_collection.EntryCount(), 1);

    // A failed read clears the collection as well, so callers never see the previous medium after
    // an error.
    EXPECT_EQ(m_collection.ReadDICOMDIR(At(QStringLiteral("MISSING"))), -144);
    EXPECT_EQ(m_collection.EntryCount(), 0);

    QFile text(At(QStringLiteral("TEXT")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write(QByteArray("this is no DICOM file at all, just words").repeated(10));
    text.close();
    EXPECT_EQ(m_collection.ReadDICOMDIR(text.fileName()), -4);

    // A data set without the record sequence: a slice.
    EXPECT_EQ(m_collection.ReadDICOMDIR(At(QStringLiteral("A/IM1"))), -237);
    // The directory is well formed but has no records, which has a code of its own, distinct from
    // a missing sequence.
    EXPECT_EQ(Read({}), -73);
    EXPECT_EQ(m_collection.EntryCount(), 0);

    // The same from memory.
    EXPECT_EQ(m_collection.ReadDICOMDIR(DicomDirBytes({}), Medium()), -73);
    // The four letters alone are too short for a preamble, and the result is the same code as for
    // the text file.
    EXPECT_EQ(m_collection.ReadDICOMDIR(QByteArray("DICM"), Medium()), -4);
    // Bytes in memory have no location, so the second argument names the folder that the file ids
    // are resolved against.
    EXPECT_EQ(m_collection.ReadDICOMDIR(DicomDirBytes({ Patient(QStringLiteral("P")), Study(QStringLiteral("1")),
                                                        Series(QStringLiteral("CT")), Image(QStringLiteral("A\\IM1")) }),
                                        Medium()),
              1);
    EXPECT_EQ(Images(), QStringList({ At(QStringLiteral("A/IM1")) }));
}

TEST_F(DicomDirTest, HostileReferencedFileIdsAreNeverListed)
{
    WriteCt(QStringLiteral("A/IM1"));
    // Lies beside the medium folder, so one ".." from the medium leads here.
    QDir().mkpath(Root() + QStringLiteral("/outside/SUB"));
    Slice outsideSlice;
    // Valid slices are put outside on purpose: a path that is left out cannot be explained by a
    // missing or unreadable target.
    ASSERT_TRUE(WriteSlice(Root() + QStringLiteral("/outside/SECRET"), outsideSlice));
    ASSERT_TRUE(WriteSlice(Root() + QStringLiteral("/outside/SUB/IM9"), outsideSlice));
    // The links lie inside the medium and have plain names, so only following them shows that they
    // lead outside, once to a file and once to a folder.
    ASSERT_TRUE(QFile::link(Root() + QStringLiteral("/outside/SECRET"), At(QStringLiteral("A/LINK"))));
    ASSERT_TRUE(QFile::link(Root() + QStringLiteral("/outside/SUB"), At(QStringLiteral("LINKDIR"))));

    // Covers parent steps, absolute paths, forward slashes, a drive letter, a dot component, an
    // empty component and a control character. The long id has nine components where DICOM allows
    // eight, and the links are named like ordinary files.
    const QStringList hostile = {
        QStringLiteral("..\\outside\\SECRET"),
        QStringLiteral("A\\..\\..\\outside\\SECRET"),
        QStringLiteral("/etc/passwd"),
        QStringLiteral("A/IM1"),
        QStringLiteral("C:\\A\\IM1"),
        QStringLiteral("A\\.\\IM1"),
        QStringLiteral("A\\\\IM1"),
        QStringLiteral("A\\IM1\x01"),
        QStringLiteral("A\\B\\C\\D\\E\\F\\G\\H\\IM1"),
        QStringLiteral("A\\LINK"),
        QStringLiteral("LINKDIR\\IM9"),
        Root() + QStringLiteral("/outside/SECRET"),
    };
    QList<Record> records = { Patient(QStringLiteral("P")), Study(QStringLiteral("1")), Series(QStringLiteral("CT")) };
    for (const QString& id : hostile)
        records.append(Image(id));
    // A proper id comes last, which shows that the refused ones neither end the reading nor spoil
    // the series.
    records.append(Image(QStringLiteral("A\\IM1")));
    ASSERT_EQ(Read(records), 1);
    EXPECT_EQ(Images(), QStringList({ At(QStringLiteral("A/IM1")) }));
}

TEST_F(DicomDirTest, MediumCopiedWithLowerCaseNamesResolves)
{
    const QStringList files = { QStringLiteral("DICOM/ST1/IM1"), QStringLiteral("DICOM/ST1/IM2") };
    for (int i = 0; i < files.size(); ++i)
        WriteCt(files.at(i), true, QStringLiteral("1.2.3.4"), i + 1);
    QString why;
    ASSERT_TRUE(GenerateDicomDir(Medium(), files, &why)) << why.toStdString();
    ASSERT_TRUE(QFile::rename(At(QStringLiteral("DICOMDIR")), At(QStringLiteral("dicomdir"))));
    // Renamed from the innermost name outwards, because each step still uses the upper-case names
    // of the folders above it.
    ASSERT_TRUE(QFile::rename(At(QStringLiteral("DICOM/ST1/IM1")), At(QStringLiteral("DICOM/ST1/im1"))));
    ASSERT_TRUE(QFile::rename(At(QStringLiteral("DICOM/ST1/IM2")), At(QStringLiteral("DICOM/ST1/im2"))));
    ASSERT_TRUE(QDir().rename(At(QStringLiteral("DICOM/ST1")), At(QStringLiteral("DICOM/st1"))));
    ASSERT_TRUE(QDir().rename(At(QStringLiteral("DICOM")), At(QStringLiteral("dicom"))));

    // The records still name DICOM, ST1 and IM1 in upper case. The result must carry the names
    // found on disk, or the files could not be opened on a case-sensitive system.
    ASSERT_EQ(m_collection.ReadDICOMDIR(At(QStringLiteral("dicomdir"))), 1);
    EXPECT_EQ(Images(), QStringList({ At(QStringLiteral("dicom/st1/im1")), At(QStringLiteral("dicom/st1/im2")) }));
}

TEST_F(DicomDirTest, VolumeSeriesNeedsCtMrOrPtWithGeometry)
{
    // Folder A has no geometry, B is a series of two slices with geometry, and C is a single slice
    // with geometry.
    WriteCt(QStringLiteral("A/IM1"), false, QStringLiteral("1.2.3.1"));
    WriteCt(QStringLiteral("B/IM1"), true, QStringLiteral("1.2.3.2"));
    WriteCt(QStringLiteral("B/IM2"), true, QStringLiteral("1.2.3.2"), 2);
    WriteCt(QStringLiteral("C/IM1"), true, QStringLiteral("1.2.3.3"));

    struct Case {
        const char* name;
        QList<Record> records;
        QStringList expected;
    };
    // The first case passes over the CT series in A and takes the next one, whose modality "Mr"
    // matches in mixed case. The second shows that geometry alone is not enough, since B and C
    // have it but are listed as OT and DX. The last uses a usable slice and fails only for want of
    // a study date.
    const QList<Case> cases = {
        { "series without geometry passed over",
          { Patient(QStringLiteral("P")), Study(QStringLiteral("1")), Series(QStringLiteral("CT"), QStringLiteral("1")),
            Image(QStringLiteral("A\\IM1")), Series(QStringLiteral("Mr"), QStringLiteral("2")),
            Image(QStringLiteral("B\\IM1")), Image(QStringLiteral("B\\IM2")) },
          { At(QStringLiteral("B/IM1")), At(QStringLiteral("B/IM2")) } },
        { "no volume modality",
          { Patient(QStringLiteral("P")), Study(QStringLiteral("1")), Series(QStringLiteral("OT")),
            Image(QStringLiteral("C\\IM1")), Series(QStringLiteral("DX")), Image(QStringLiteral("B\\IM1")) },
          {} },
        { "listed file missing", 
          { Patient(QStringLiteral("P")), Study(QStringLiteral("1")), Series(QStringLiteral("PT")),
            Image(QStringLiteral("NONE\\IM1")) },
          {} },
        { "study without date",
          { Patient(QStringLiteral("P")), Study(QString()), Series(QStringLiteral("CT")), Image(QStringLiteral("C\\IM1")) },
          {} },
    };
    for (const Case& c : cases) {
        // Reading succeeds in every case; whether there is a volume is decided later, when the
        // list is asked for.
        ASSERT_EQ(Read(c.records), 1) << c.name;
        // A fresh entry and list for each case, so nothing from the one before can pass as a
        // result.
        TDICOMDIRInfoClass entry;
        m_collection.CopyEntry(&entry, 0);
        QStringList volume;
        entry.GetVolumeFileList(&volume);
        EXPECT_EQ(volume, c.expected) << c.name;
    }
}

TEST_F(DicomDirTest, CopyEntryIsDeepAndIgnoresBadIndexes)
{
    WriteCt(QStringLiteral("A/IM1"));
    ASSERT_EQ(Read({ Patient(QStringLiteral("P")), Study(QStringLiteral("1")), Series(QStringLiteral("CT")),
                     Image(QStringLiteral("A\\IM1")) }),
              1);
    TDICOMDIRInfoClass copy;
    // A marker value: bad indexes must leave the target alone rather than empty it.
    copy.patientName = QStringLiteral("kept");
    // The collection holds one entry, so 1 is the first index past the end.
    m_collection.CopyEntry(&copy, 1);
    m_collection.CopyEntry(&copy, -1);
    m_collection.CopyEntry(nullptr, 0);
    EXPECT_EQ(copy.patientName, QStringLiteral("kept"));

    m_collection.CopyEntry(&copy, 0);
    // Clearing the source before the checks means that the copy must own its studies and series.
    m_collection.Clear();
    EXPECT_EQ(copy.patientName, QStringLiteral("P"));
    ASSERT_EQ(copy.StudyCount(), 1);
    EXPECT_EQ(copy.Study(0)->Series(0)->images, QStringList({ At(QStringLiteral("A/IM1")) }));
}

} // namespace
