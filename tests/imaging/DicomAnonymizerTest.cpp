/*
 * Anonymises one slice file at a time and checks both what must change and what must stay. The
 * parameterised test runs the same steps for several transfer syntaxes and compares full data set
 * listings with the three written tags taken out. Two tests work in memory on the value limits and
 * the tag list that the tool class offers. The failure tests share a fixture that remembers the
 * file's bytes, so that after a refused or broken run the folder can be compared with its first
 * state.
 */
#include "DicomVolumeFixtures.h"

#include "imaging/dicom/TDICOMToolsClass.h"
#include "imaging/io/ImageLoader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

using namespace DicomVolumeFixtures;

namespace {

// Expected in both (0010,0010) and (0010,ee97).
const QString kAnonymous = QStringLiteral("Anonymous^Anonymous");

// The lines of the data set that anonymising may change.
QStringList WithoutAnonymisedTags(QStringList lines)
{
    // Lines are matched by their leading tag in lower-case hex, so "(0010,ee97)" has to be spelled
    // as the listing spells it. Tags that were absent before simply match nothing.
    lines.removeIf([](const QString& line) {
        return line.startsWith(QLatin1String("(0010,0010)")) || line.startsWith(QLatin1String("(0010,ee97)"))
            || line.startsWith(QLatin1String("(0012,0062)"));
    });
    return lines;
}

// The parameter is the transfer syntax UID the slice is written in. The temporary folder belongs
// to the fixture, so each run starts with an empty one.
class DicomAnonymizerTest : public ::testing::TestWithParam<QString> {
protected:
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
    TDICOMToolsClass m_tools;
};

TEST_P(DicomAnonymizerTest, WritesTheThreeValuesAndKeepsEverythingElse)
{
    Slice slice;
    slice.transferSyntax = GetParam();
    slice.rows = 24;
    slice.columns = 20;
    // These neighbours in the patient group show that only the listed tags are written: even the
    // second person name in (0010,1001) stays as it is.
    slice.extra = { Text(0x0010, 0x1001, QStringLiteral("PN"), QStringLiteral("Other^Name")),
                    Text(0x0010, 0x0040, QStringLiteral("CS"), QStringLiteral("F")),
                    // an element after the pixel data must survive as well
                    Text(0x7FE1, 0x0010, QStringLiteral("LO"), QStringLiteral("TRAILER")) };
    const QString file = Path(QStringLiteral("slice.dcm"));
    QString why;
    ASSERT_TRUE(WriteSlice(file, slice, &why)) << why.toStdString();
    QString syntaxBefore;
    bool preambleBefore = false;
    const QStringList before = DescribeDataSet(file, &syntaxBefore, &preambleBefore);
    // Guards the test itself: if the fixture wrote another syntax, the comparison after the run
    // would prove nothing about this one.
    ASSERT_EQ(syntaxBefore, GetParam());
    // The mode becomes 0444. The call must still succeed, and the result is expected as 0600, so
    // the old mode is not carried over.
    ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));

    ASSERT_TRUE(m_tools.AnonymizeDICOMFile(file));

    DicomTagList tags;
    ASSERT_TRUE(ImageLoader::ReadDicomHeader(file, &tags).ok());
    EXPECT_EQ(tags.GetTagText(0x0010, 0x0010), kAnonymous);
    EXPECT_EQ(tags.GetTagText(0x0010, 0xEE97), kAnonymous);
    EXPECT_EQ(tags.GetTagText(0x0012, 0x0062), QStringLiteral("YES"));
    EXPECT_EQ(tags.GetTagText(0x0010, 0x0020), QStringLiteral("4711"));
    EXPECT_EQ(tags.GetTagText(0x0010, 0x0030), QStringLiteral("19700101"));
    EXPECT_EQ(tags.GetTagText(0x0010, 0x1001), QStringLiteral("Other^Name"));
    // Implicit files store no VR, so the VR of (0010,ee97) can be checked only where the file
    // spells it out.
    if (GetParam() != kImplicitLittle) {
        EXPECT_EQ(tags.GetTagVR(0x0010, 0xEE97), QStringLiteral("LO"));
    }

    QString syntaxAfter;
    bool preambleAfter = false;
    const QStringList after = DescribeDataSet(file, &syntaxAfter, &preambleAfter);
    EXPECT_EQ(syntaxAfter, syntaxBefore);
    EXPECT_EQ(preambleAfter, preambleBefore);
    EXPECT_EQ(WithoutAnonymisedTags(after), WithoutAnonymisedTags(before));
    EXPECT_EQ(ModeOf(file), 0600);
    // The listing includes hidden files and must name the slice alone, so no working copy may
    // remain.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({ QStringLiteral("slice.dcm") }));
}

// Each file keeps its own transfer syntax: a deflated file stays deflated.
INSTANTIATE_TEST_SUITE_P(TransferSyntaxes, DicomAnonymizerTest,
                         ::testing::Values(kImplicitLittle, kExplicitLittle, kExplicitBig, kDeflated, kJpeg2000Lossless),
                         [](const ::testing::TestParamInfo<QString>& info) {
                             // Test names may hold only letters, digits and underscores, which
                             // rules out the dotted UIDs themselves. The last branch takes
                             // whatever is left, here JPEG 2000, so a further syntax needs a
                             // branch of its own to keep the names distinct.
                             return info.param == kImplicitLittle   ? std::string("ImplicitVr")
                                 : info.param == kExplicitLittle ? std::string("ExplicitVr")
                                 : info.param == kExplicitBig    ? std::string("ExplicitVrBigEndian")
                                 : info.param == kDeflated       ? std::string("Deflated")
                                                                  : std::string("Jpeg2000");
                         });

TEST(DicomToolsTest, ValuesAreCutToTheirVrLengthByCodePoints)
{
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // one code point, two UTF-16 units
    struct Case {
        TIEDicomTagType vr;
        QString value;
        QString expected;
    };
    // The limit applies to the whole text and grows with the number of values: two PN values may
    // take 2 * 64 = 128 code points including the backslash, so 70 + 1 leaves 57 for the second.
    // Likewise two AS values get 8, which cuts "045Y\046Y9" after "046". A smile counts once, so
    // 15 letters and one smile fill the 16 of SH.
    const QList<Case> cases = {
        { dvPN, QString(70, QLatin1Char('a')), QString(64, QLatin1Char('a')) },
        { dvPN, QString(70, QLatin1Char('a')) + QLatin1Char('\\') + QString(70, QLatin1Char('b')),
          QString(70, QLatin1Char('a')) + QLatin1Char('\\') + QString(57, QLatin1Char('b')) },
        { dvPN, QString(70, QChar(0x00E4)), QString(64, QChar(0x00E4)) },
        { dvLO, smile.repeated(70), smile.repeated(64) },
        { dvSH, QString(15, QLatin1Char('x')) + smile + smile, QString(15, QLatin1Char('x')) + smile },
        { dvTM, QStringLiteral("235959.123456"), QStringLiteral("235959.123456") },
        { dvTM, QStringLiteral("235959.12345678"), QStringLiteral("235959.1234567") },
        { dvCS, QStringLiteral("YES"), QStringLiteral("YES") },
        { dvUT, QString(20000, QLatin1Char('u')), QString(20000, QLatin1Char('u')) },
        { dvOB, QString(300, QLatin1Char('o')), QString(300, QLatin1Char('o')) },
        { dvUnknown, QString(300, QLatin1Char('n')), QString(300, QLatin1Char('n')) },
        { dvAS, QStringLiteral("045Y\\046Y9"), QStringLiteral("045Y\\046") },
        { dvDA, QStringLiteral("2024010233"), QStringLiteral("20240102") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(TDICOMToolsClass::LimitValue(c.vr, c.value), c.expected) << c.vr << " " << c.value.size();

    // A limit of 0 means unlimited, which is why the long UT and unknown values above come back
    // whole.
    const QList<QPair<TIEDicomTagType, int>> limits = { { dvAE, 16 }, { dvAS, 4 },  { dvCS, 16 },     { dvDA, 8 },
                                                        { dvDS, 16 }, { dvDT, 26 }, { dvIS, 12 },     { dvLO, 64 },
                                                        { dvLT, 10240 }, { dvPN, 64 }, { dvSH, 16 },  { dvST, 1024 },
                                                        { dvTM, 14 }, { dvUI, 64 }, { dvUT, 0 },      { dvSQ, 0 },
                                                        { dvUSorSS, 0 }, { dvUnknown, 0 } };
    for (const auto& [vr, limit] : limits)
        EXPECT_EQ(TDICOMToolsClass::GetVRMaxLength(vr), limit) << vr;
    EXPECT_EQ(TDICOMToolsClass::JoinPersonName(QStringLiteral("A"), QStringLiteral("B")), QStringLiteral("A^B"));
}

TEST(DicomToolsTest, SetTagLimitedWritesIntoTheListAndSkipsEmptyValues)
{
    TDICOMToolsClass tools;
    DicomTagList tags;
    EXPECT_FALSE(tools.SetTagLimited(nullptr, 0x0010, 0x0010, true, dvPN, QStringLiteral("X")));
    // An empty value is refused before anything is stored, so the tag does not appear in the list
    // at all.
    EXPECT_FALSE(tools.SetTagLimited(&tags, 0x0010, 0x0010, true, dvPN, QString()));
    EXPECT_FALSE(tags.Contains(0x0010, 0x0010));

    // Declares UTF-8 as the character set of the list, so that the umlauts written next can be
    // represented.
    tags.SetTagString(0x0008, 0x0005, QStringLiteral("ISO_IR 192"));
    ASSERT_TRUE(tools.SetTagLimited(&tags, 0x0010, 0x0010, true, dvPN, QString(70, QChar(0x00F6))));
    EXPECT_EQ(tags.GetTagText(0x0010, 0x0010), QString(64, QChar(0x00F6)));
    // With the flag false a value that is already there is kept, yet the call returns true. A true
    // result therefore does not mean that the value was written.
    EXPECT_TRUE(tools.SetTagLimited(&tags, 0x0010, 0x0010, false, dvPN, QStringLiteral("Other")));
    EXPECT_EQ(tags.GetTagText(0x0010, 0x0010), QString(64, QChar(0x00F6)));

    // Unlike the call before, this one replaces the name that is already set.
    ASSERT_TRUE(tools.AnonymizeTags(&tags));
    EXPECT_EQ(tags.GetTagText(0x0010, 0x0010), kAnonymous);
    EXPECT_EQ(tags.GetTagText(0x0010, 0xEE97), kAnonymous);
    EXPECT_EQ(tags.GetTagText(0x0012, 0x0062), QStringLiteral("YES"));
}

// Each test starts with a valid slice on disk and its bytes in memory, and ends by comparing the
// two.
class DicomAnonymizerFailureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The slice lies in a subfolder, so a test can take away that folder's write permission
        // without touching the temporary root.
        m_file = m_dir.filePath(QStringLiteral("sub/slice.dcm"));
        Slice slice;
        slice.rows = 64;
        slice.columns = 64;
        // A fatal failure in SetUp skips the test body, so no test runs without its slice.
        ASSERT_TRUE(WriteSlice(m_file, slice));
        m_original = ReadAll(m_file);
    }

    void ExpectUntouched()
    {
        // Checks the content byte for byte, and then that nothing else, hidden or not, lies beside
        // it.
        EXPECT_EQ(ReadAll(m_file), m_original);
        EXPECT_EQ(QDir(QFileInfo(m_file).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                  QStringList({ QStringLiteral("slice.dcm") }));
    }

    QTemporaryDir m_dir;
    QString m_file;
    QByteArray m_original;
};

TEST_F(DicomAnonymizerFailureTest, FileThatIsNotDicomIsLeftAlone)
{
    const QByteArray text = QByteArray("no DICOM here\n").repeated(40);
    QFile file(m_file);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    // The slice was just overwritten, so the text becomes the content that must survive.
    m_original = text;
    EXPECT_FALSE(TDICOMToolsClass().AnonymizeDICOMFile(m_file));
    EXPECT_FALSE(TDICOMToolsClass().AnonymizeDICOMFile(m_dir.filePath(QStringLiteral("missing.dcm"))));
    ExpectUntouched();
}

TEST_F(DicomAnonymizerFailureTest, FolderThatCannotBeWrittenLeavesTheOriginal)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "folder permissions do not bind root";
    const QString folder = QFileInfo(m_file).absolutePath();
    // Read and execute still let the file be opened, but no file can be created, renamed or
    // removed in the folder.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    EXPECT_FALSE(TDICOMToolsClass().AnonymizeDICOMFile(m_file));
    // Given back before the check, because the temporary folder could not be emptied otherwise.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ExpectUntouched();
}

TEST_F(DicomAnonymizerFailureTest, FullFileSystemLeavesTheOriginal)
{
    // A file-size limit below the file's size makes every write past it fail
    // as on a full disk; run in a child so the limit stays there.
    const QString file = m_file;
    // Half the original size: anonymising barely changes the length, so a full rewrite must run
    // into the limit.
    const rlim_t limit = rlim_t(m_original.size() / 2);
    const auto anonymiseOnFullDisk = [&] {
        // Crossing the limit raises SIGXFSZ, which ends a process by default. Ignored, it turns
        // into a failed write that the code can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small { limit, limit };
        ::setrlimit(RLIMIT_FSIZE, &small);
        // The result is turned round: the child ends with 0 when anonymising reports failure, and
        // with 1 when it claims success.
        std::_Exit(TDICOMToolsClass().AnonymizeDICOMFile(file) ? 1 : 0);
    };
    // The child works on the same path, so anything it did to the file is visible to the parent's
    // check that follows.
    EXPECT_EXIT(anonymiseOnFullDisk(), ::testing::ExitedWithCode(0), "");
    ExpectUntouched();
}

} // namespace
