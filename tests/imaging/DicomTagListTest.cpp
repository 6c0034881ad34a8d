/*
 * Checks how DicomTagList stores, reads, orders, merges and re-encodes DICOM elements, first in
 * memory and at the end through a real file. Most cases write with SetTagString, which parses or
 * encodes a text, or with SetTagBytes, which takes raw bytes and a VR, and then compare
 * GetTagBytes, GetTagText and GetTagVR. Element 0008,0005 is the state that ties the texts
 * together: it decides how their bytes are read, and changing it through SetTagString converts
 * them. Tests with raw non-ASCII bytes therefore store 0008,0005 first. The file test sends a list
 * through DicomWriter and ImageLoader and back.
 */
#include "imaging/io/DicomTagList.h"
#include "imaging/io/DicomTagListImpl.h"
#include "imaging/io/DicomWriter.h"
#include "imaging/io/ImageLoader.h"
#include "imaging/io/ImageParams.h"
#include "imaging/io/PixelBitmap.h"

#include <gtest/gtest.h>

#include <QStringDecoder>
#include <QTemporaryDir>

#include <string_view>

using namespace std::string_view_literals;

namespace {

// Takes literals with non-ASCII characters as UTF-8. QString::fromLatin1 would turn the two bytes
// of "ü" into two characters, so it is used here for ASCII values.
QString Utf(const char* text) { return QString::fromUtf8(text); }

// True when every coded text of the list and of its items is valid UTF-8.
bool AllTextsAreUtf8(const DicomTagList& list)
{
    for (const DicomTagList::Key& key : list.Keys()) {
        // A sequence contributes its items instead of bytes of its own. The same walk runs on each
        // item, so sequences nested inside items are reached too.
        if (list.IsSequence(key.group, key.element)) {
            for (int i = 0; i < list.SequenceItemCount(key.group, key.element); ++i)
                if (!AllTextsAreUtf8(list.SequenceItem(key.group, key.element, i)))
                    return false;
            continue;
        }
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        (void)decoder.decode(list.GetTagBytes(key.group, key.element));
        if (decoder.hasError())
            return false;
    }
    return true;
}

} // namespace

// Stored values have an even length: UI is filled up with a NUL, the other odd-length rows with a
// space. "1.2.3" has 5 characters and becomes 6 bytes, while "Muster^Max" already has 10 and stays
// as it is.
TEST(DicomTagListTest, TextsTakeTheDictionaryVrArePaddedToEvenLengthAndReadBackTrimmed)
{
    struct Case {
        std::uint16_t group;
        std::uint16_t element;
        const char* value;
        const char* vr;
        // A string_view with the sv suffix keeps the length of the literal. Through a const char*
        // the padding NUL of "1.2.3\0" would end the string and the pad byte could not be checked.
        std::string_view bytes; // as stored
        const char* text;  // as read back
    };
    const Case cases[] = {
        { 0x0010, 0x0010, "Muster^Max", "PN", "Muster^Max"sv, "Muster^Max" },
        { 0x0010, 0x0020, "12345", "LO", "12345 "sv, "12345" },
        { 0x0008, 0x0018, "1.2.3", "UI", "1.2.3\0"sv, "1.2.3" },
        { 0x0018, 0x0050, " 1.5 ", "DS", " 1.5  "sv, "1.5" },
        { 0x0028, 0x1050, "40 \\400", "DS", "40 \\400 "sv, "40\\400" },
        { 0x0020, 0x0013, "7", "IS", "7 "sv, "7" },
        { 0x0010, 0xEE97, "Anonymous^Anonymous", "LO", "Anonymous^Anonymous "sv, "Anonymous^Anonymous" },
        { 0x0009, 0x1001, "private", "LO", "private "sv, "private" },
        { 0x0008, 0x0080, "Praxis\\ ", "LO", "Praxis\\ "sv, "Praxis\\" },
    };
    for (const Case& c : cases) {
        DicomTagList list;
        ASSERT_TRUE(list.SetTagString(c.group, c.element, QString::fromLatin1(c.value))) << c.value;
        EXPECT_EQ(list.GetTagVR(c.group, c.element), QString::fromLatin1(c.vr)) << c.value;
        // The size is passed along so that the comparison covers an embedded NUL.
        EXPECT_EQ(list.GetTagBytes(c.group, c.element), QByteArray(c.bytes.data(), qsizetype(c.bytes.size()))) << c.value;
        EXPECT_EQ(list.GetTagText(c.group, c.element), QString::fromLatin1(c.text)) << c.value;
    }
}

TEST(DicomTagListTest, BinaryNumbersAreStoredLittleEndianAndReadAsDecimalText)
{
    DicomTagList list;
    ASSERT_TRUE(list.SetTagString(0x0028, 0x0010, QStringLiteral("512")));
    // 512 is 0x0200, so the low byte 00 comes first and 02 second. The explicit length of 2 is
    // needed because the first byte is a NUL, which would otherwise end the array at once.
    EXPECT_EQ(list.GetTagBytes(0x0028, 0x0010), QByteArray("\x00\x02", 2));
    EXPECT_EQ(list.GetTagText(0x0028, 0x0010), QStringLiteral("512"));
    // Backslashes separate binary values as well. 70000 does not fit in 16 bits, so the second
    // value also shows that SL is stored in four bytes.
    ASSERT_TRUE(list.SetTagString(0x0018, 0x6020, QStringLiteral("-3\\70000"))); // SL
    EXPECT_EQ(list.GetTagText(0x0018, 0x6020), QStringLiteral("-3\\70000"));
    // An attribute tag may be entered with parentheses, but it reads back without them.
    ASSERT_TRUE(list.SetTagString(0x0028, 0x0009, QStringLiteral("(0018,1063)"))); // AT
    EXPECT_EQ(list.GetTagText(0x0028, 0x0009), QStringLiteral("0018,1063"));

    struct Case {
        const char* vr;
        QByteArray bytes;
        const char* text;
    };
    // -0.1f has no exact binary form. The expected text "-0.1" requires formatting with float
    // precision, since widening to double first and printing all digits would give about
    // -0.10000000149.
    const float fl[] = { 1.5f, -0.1f };
    const double fd = 2.25;
    const std::int16_t ss[] = { -5, 300 };
    // Lies above the signed 32-bit maximum of 2147483647. Read as signed, the same four bytes
    // would give -294967296.
    const std::uint32_t ul = 4000000000u;
    // The bytes are copied straight from host memory, so the expected texts presume a
    // little-endian host, matching the stored order.
    const Case cases[] = {
        { "FL", QByteArray(reinterpret_cast<const char*>(fl), sizeof fl), "1.5\\-0.1" },
        { "FD", QByteArray(reinterpret_cast<const char*>(&fd), sizeof fd), "2.25" },
        { "SS", QByteArray(reinterpret_cast<const char*>(ss), sizeof ss), "-5\\300" },
        { "UL", QByteArray(reinterpret_cast<const char*>(&ul), sizeof ul), "4000000000" },
    };
    for (const Case& c : cases) {
        // Each row overwrites the same tag and brings its own VR along. The last row leaves the
        // tag as UL, and the checks after the loop depend on that, so a new row belongs before it.
        ASSERT_TRUE(list.SetTagBytes(0x0009, 0x1010, QString::fromLatin1(c.vr), c.bytes)) << c.vr;
        EXPECT_EQ(list.GetTagText(0x0009, 0x1010), QString::fromLatin1(c.text)) << c.vr;
        EXPECT_EQ(list.GetTagVR(0x0009, 0x1010), QString::fromLatin1(c.vr));
        // A text set later on the same unknown tag keeps the number VR.
    }
    EXPECT_TRUE(list.SetTagString(0x0009, 0x1010, QStringLiteral("17")));
    EXPECT_EQ(list.GetTagVR(0x0009, 0x1010), QStringLiteral("UL"));
    EXPECT_EQ(list.GetTagText(0x0009, 0x1010), QStringLiteral("17"));
}

TEST(DicomTagListTest, RefusesValuesItCannotStoreAndLeavesTheListAsItWas)
{
    DicomTagList list;
    ASSERT_TRUE(list.SetTagString(0x0028, 0x0010, QStringLiteral("64")));
    EXPECT_FALSE(list.SetTagString(0x0028, 0x0010, QStringLiteral("sixty-four")));
    // US ends at 65535. The value is refused rather than cut down to 16 bits, which would have
    // stored 4464.
    EXPECT_FALSE(list.SetTagString(0x0028, 0x0010, QStringLiteral("70000"))); // past US
    EXPECT_EQ(list.GetTagText(0x0028, 0x0010), QStringLiteral("64"));
    EXPECT_FALSE(list.SetTagString(0x7FE0, 0x0010, QStringLiteral("x"))); // pixel data
    EXPECT_FALSE(list.SetTagString(0x0002, 0x0010, QStringLiteral("1.2"))); // meta header
    EXPECT_FALSE(list.SetTagString(0x0008, 0x1115, QStringLiteral("x"))); // a sequence
    // One byte cannot hold a 16-bit US value, so the length is checked against the VR. The next
    // call has a usable length but a VR code that does not exist.
    EXPECT_FALSE(list.SetTagBytes(0x0009, 0x1010, QStringLiteral("US"), QByteArray("\x01", 1)));
    EXPECT_FALSE(list.SetTagBytes(0x0009, 0x1010, QStringLiteral("XX"), QByteArray("ab")));
    // Just the rows element from the start is present: the refused calls left no empty elements
    // behind.
    EXPECT_EQ(list.Count(), 1);
}

TEST(DicomTagListTest, KeepsAnExistingElementUnlessReplacingAndDeletes)
{
    DicomTagList list;
    ASSERT_TRUE(list.SetTagString(0x0010, 0x0010, QStringLiteral("First")));
    // With false as the third argument an existing element is kept and the call still returns
    // true. The result therefore does not tell whether the new value was stored.
    EXPECT_TRUE(list.SetTagString(0x0010, 0x0010, QStringLiteral("Second"), false));
    EXPECT_EQ(list.GetTagText(0x0010, 0x0010), QStringLiteral("First"));
    EXPECT_TRUE(list.SetTagString(0x0010, 0x0010, QStringLiteral("Second"), true));
    EXPECT_EQ(list.GetTagText(0x0010, 0x0010), QStringLiteral("Second"));

    ASSERT_TRUE(list.SetTagString(0x0008, 0x0060, QStringLiteral("DX")));
    ASSERT_TRUE(list.SetTagString(0x0008, 0x0020, QStringLiteral("20240102")));
    // Keys come sorted by group and then element, whatever the order of insertion. The name was
    // set first but comes last, and 0008,0020 precedes 0008,0060 although it was added after it.
    const QList<DicomTagList::Key> keys = list.Keys();
    ASSERT_EQ(keys.size(), 3);
    EXPECT_EQ(keys[0], (DicomTagList::Key { 0x0008, 0x0020 }));
    EXPECT_EQ(keys[2], (DicomTagList::Key { 0x0010, 0x0010 }));

    EXPECT_TRUE(list.DeleteTag(0x0008, 0x0060));
    // Deleting an absent tag reports false, and reading one gives an empty text, so Contains is
    // what tells a missing element from an empty one.
    EXPECT_FALSE(list.DeleteTag(0x0008, 0x0060));
    EXPECT_FALSE(list.Contains(0x0008, 0x0060));
    EXPECT_EQ(list.GetTagText(0x0008, 0x0060), QString());
    EXPECT_EQ(list.Count(), 2);
}

TEST(DicomTagListTest, SequencesHoldItemsOfTheirOwnAndCopiesStayIndependent)
{
    DicomTagList first;
    first.SetTagString(0x0008, 0x1150, QStringLiteral("1.2.840.10008.5.1.4.1.1.7"));
    first.SetTagString(0x0008, 0x1155, QStringLiteral("1.2.3.4"));
    DicomTagList second;
    second.SetTagString(0x0008, 0x1155, QStringLiteral("1.2.3.5"));

    DicomTagList list;
    ASSERT_TRUE(list.SetSequence(0x0008, 0x1140, { first, second }));
    EXPECT_TRUE(list.IsSequence(0x0008, 0x1140));
    EXPECT_EQ(list.GetTagVR(0x0008, 0x1140), QStringLiteral("SQ"));
    EXPECT_EQ(list.GetTagText(0x0008, 0x1140), QString());
    ASSERT_EQ(list.SequenceItemCount(0x0008, 0x1140), 2);
    EXPECT_EQ(list.SequenceItem(0x0008, 0x1140, 1).GetTagText(0x0008, 0x1155), QStringLiteral("1.2.3.5"));
    // The valid indexes are 0 and 1. An index past the end yields an empty list, so callers must
    // compare with SequenceItemCount if they need to tell that from an empty item.
    EXPECT_TRUE(list.SequenceItem(0x0008, 0x1140, 2).IsEmpty());
    EXPECT_FALSE(list.SetSequence(0x0010, 0x0010, { first })); // a PN tag is no sequence

    DicomTagList copy = list;
    // The item is changed as a separate list and takes effect in the copy when SetSequence stores
    // it back. That call replaces the whole sequence, so the copy goes down to one item while the
    // original must still have two.
    DicomTagList changedItem = copy.SequenceItem(0x0008, 0x1140, 0);
    changedItem.SetTagString(0x0008, 0x1155, QStringLiteral("9.9"));
    copy.SetSequence(0x0008, 0x1140, { changedItem });
    copy.SetTagString(0x0010, 0x0010, QStringLiteral("Copy"));
    EXPECT_EQ(list.SequenceItemCount(0x0008, 0x1140), 2);
    EXPECT_EQ(list.SequenceItem(0x0008, 0x1140, 0).GetTagText(0x0008, 0x1155), QStringLiteral("1.2.3.4"));
    EXPECT_FALSE(list.Contains(0x0010, 0x0010));
}

TEST(DicomTagListTest, MergeReplacesSameTagsAndKeepsTheRest)
{
    DicomTagList list;
    list.SetTagString(0x0010, 0x0010, QStringLiteral("Old"));
    list.SetTagString(0x0008, 0x0060, QStringLiteral("DX"));
    DicomTagList other;
    other.SetTagString(0x0010, 0x0010, QStringLiteral("New"));
    other.SetTagString(0x0010, 0x0020, QStringLiteral("42"));
    // The argument wins where both lists have a tag: the name changes from "Old" to "New". The
    // modality, which the other list lacks, survives.
    list.Merge(other);
    EXPECT_EQ(list.GetTagText(0x0010, 0x0010), QStringLiteral("New"));
    EXPECT_EQ(list.GetTagText(0x0010, 0x0020), QStringLiteral("42"));
    EXPECT_EQ(list.GetTagText(0x0008, 0x0060), QStringLiteral("DX"));
}

TEST(DicomTagListTest, TextsFollowTheCharacterSetAndSwitchingReencodesEveryText)
{
    DicomTagList item;
    item.SetTagString(0x0008, 0x0104, Utf("Größe"));
    DicomTagList list;
    ASSERT_TRUE(list.SetTagString(0x0010, 0x0010, Utf("Müller^Jürgen")));
    ASSERT_TRUE(list.SetSequence(0x0008, 0x1032, { item }));
    EXPECT_EQ(list.CharacterSet(), QString());
    // Without a character set the texts are stored as Latin-1, where "ü" is the single byte FC.
    // The 13 characters take 13 bytes plus one padding space.
    EXPECT_EQ(list.GetTagBytes(0x0010, 0x0010), QByteArray("M\xFCller^J\xFCrgen "));

    // Setting 0008,0005 is more than a plain write: the existing texts are converted along with
    // it, including those inside sequence items. If the element changed alone, the byte FC in the
    // name would no longer be valid under the declared set.
    ASSERT_TRUE(list.SetTagString(0x0008, 0x0005, QStringLiteral("ISO_IR 192")));
    EXPECT_EQ(list.CharacterSet(), QStringLiteral("ISO_IR 192"));
    EXPECT_EQ(list.GetTagText(0x0010, 0x0010), Utf("Müller^Jürgen"));
    EXPECT_EQ(list.GetTagBytes(0x0010, 0x0010), Utf("Müller^Jürgen ").toUtf8()); // 15 bytes, padded
    EXPECT_EQ(list.SequenceItem(0x0008, 0x1032, 0).GetTagText(0x0008, 0x0104), Utf("Größe"));
    EXPECT_TRUE(AllTextsAreUtf8(list));

    // Back to Latin-1 works while every text fits, and fails without a change when one does not.
    DicomTagList latin = list;
    // The way back is tried on a copy, so that the list itself is still in UTF-8 for the failing
    // case below.
    ASSERT_TRUE(latin.SetTagString(0x0008, 0x0005, QStringLiteral("ISO_IR 100")));
    EXPECT_EQ(latin.GetTagBytes(0x0010, 0x0010), QByteArray("M\xFCller^J\xFCrgen "));
    ASSERT_TRUE(list.SetTagString(0x0010, 0x0020, Utf("Łukasz")));
    // "Ł" has no Latin-1 code, so the switch is refused as a whole. The set and the texts must
    // change together or not at all, or a part of the list would be read with the wrong set.
    EXPECT_FALSE(list.SetTagString(0x0008, 0x0005, QStringLiteral("ISO_IR 100")));
    EXPECT_EQ(list.CharacterSet(), QStringLiteral("ISO_IR 192"));
    EXPECT_EQ(list.GetTagText(0x0010, 0x0020), Utf("Łukasz"));
}

TEST(DicomTagListTest, ATextOutsideLatin1MovesAListToUtf8InsteadOfLosingCharacters)
{
    DicomTagList list;
    list.SetTagString(0x0010, 0x0010, Utf("Müller"));
    // This write has a side effect on other elements: it adds 0008,0005 and converts the name
    // stored before it, whose "ü" goes from FC to C3 BC.
    ASSERT_TRUE(list.SetTagString(0x0010, 0x0020, Utf("Łukasz")));
    EXPECT_EQ(list.CharacterSet(), QStringLiteral("ISO_IR 192"));
    EXPECT_EQ(list.GetTagText(0x0010, 0x0010), Utf("Müller"));
    EXPECT_EQ(list.GetTagText(0x0010, 0x0020), Utf("Łukasz"));
    EXPECT_TRUE(AllTextsAreUtf8(list));

    // A set the list cannot decode is shown as Latin-1 and is not widened behind its back.
    DicomTagList other;
    other.SetTagBytes(0x0008, 0x0005, QStringLiteral("CS"), QByteArray("ISO_IR 999"));
    other.SetTagBytes(0x0010, 0x0010, QStringLiteral("PN"), QByteArray("\xE4\xE5"));
    EXPECT_EQ(other.GetTagText(0x0010, 0x0010), Utf("äå"));
    // Moving to UTF-8 would mean converting bytes whose meaning is unknown. The write fails
    // instead, and the name keeps E4 E5.
    EXPECT_FALSE(other.SetTagString(0x0010, 0x0020, Utf("Łukasz")));
    EXPECT_EQ(other.GetTagBytes(0x0010, 0x0010), QByteArray("\xE4\xE5"));

    // Bytes that are not UTF-8 under a UTF-8 set are read as Latin-1, not dropped.
    DicomTagList broken;
    broken.SetTagBytes(0x0008, 0x0005, QStringLiteral("CS"), QByteArray("ISO_IR 192"));
    broken.SetTagBytes(0x0010, 0x0010, QStringLiteral("PN"), QByteArray("M\xFCller"));
    EXPECT_EQ(broken.GetTagText(0x0010, 0x0010), Utf("Müller"));
}

TEST(DicomTagListTest, MergeBringsTextsOfAnotherSetIntoThisListsSet)
{
    DicomTagList list;
    list.SetTagString(0x0010, 0x0010, Utf("Jürgen"));
    DicomTagList other;
    other.SetTagString(0x0008, 0x0005, QStringLiteral("ISO_IR 192"));
    other.SetTagString(0x0008, 0x0080, Utf("Zahnärzte Süd"));
    // The receiving list starts in Latin-1 and ends in ISO_IR 192, so its own "Jürgen" has to be
    // converted as well as the other list's text being taken over. Copying bytes alone would leave
    // two encodings under one declared set.
    list.Merge(other);
    EXPECT_EQ(list.CharacterSet(), QStringLiteral("ISO_IR 192"));
    EXPECT_EQ(list.GetTagText(0x0010, 0x0010), Utf("Jürgen"));
    EXPECT_EQ(list.GetTagText(0x0008, 0x0080), Utf("Zahnärzte Süd"));
    EXPECT_TRUE(AllTextsAreUtf8(list));
}

TEST(DicomTagListTest, ImplicitVrElementsAreReadWithTheDictionaryVr)
{
    // As read from an implicit-VR file: no VR on the elements.
    gdcm::DataSet dataSet;
    const std::uint16_t rows = 300;
    // The element is built from a tag alone and gets a value but no VR. The list has to find US in
    // the dictionary to read the two bytes as the number 300 instead of as text.
    gdcm::DataElement rowsElement(gdcm::Tag(0x0028, 0x0010));
    rowsElement.SetByteValue(reinterpret_cast<const char*>(&rows), 2);
    dataSet.Insert(rowsElement);
    gdcm::DataElement name(gdcm::Tag(0x0010, 0x0010));
    name.SetByteValue("Doe^John", 8);
    dataSet.Insert(name);
    gdcm::DataElement unknown(gdcm::Tag(0x0010, 0xEE97));
    unknown.SetByteValue("Anon", 4);
    dataSet.Insert(unknown);

    DicomTagList list = DicomTagListFromDataSet(dataSet);
    EXPECT_EQ(list.GetTagVR(0x0028, 0x0010), QStringLiteral("US"));
    EXPECT_EQ(list.GetTagText(0x0028, 0x0010), QStringLiteral("300"));
    EXPECT_EQ(list.GetTagVR(0x0010, 0x0010), QStringLiteral("PN"));
    EXPECT_EQ(list.GetTagText(0x0010, 0x0010), QStringLiteral("Doe^John"));
    EXPECT_EQ(list.GetTagText(0x0010, 0xEE97), QStringLiteral("Anon"));

    const gdcm::DataSet explicitSet = DicomWithExplicitVr(DataSetOf(list));
    EXPECT_EQ(explicitSet.GetDataElement(gdcm::Tag(0x0028, 0x0010)).GetVR(), gdcm::VR::US);
    // A tag without a dictionary entry is still readable as text in the list, but the explicit-VR
    // data set marks it as UN and does not claim a text VR for it.
    EXPECT_EQ(explicitSet.GetDataElement(gdcm::Tag(0x0010, 0xEE97)).GetVR(), gdcm::VR::UN);

    ASSERT_TRUE(list.SetTagString(0x0010, 0x0010, QStringLiteral("Roe^Jane")));
    EXPECT_EQ(list.GetTagVR(0x0010, 0x0010), QStringLiteral("PN"));
}

TEST(DicomTagListTest, SingleByteSetsAreDecodedAndMoveToUtf8WithoutLoss)
{
    struct Case {
        const char* set;
        QByteArray bytes;
        const char* text; // UTF-8
    };
    // Some literals are split, as in "\xE8" "ek", because a hex escape takes in every hex digit
    // that follows and "e" is one. The "ISO 2022 IR" rows contain no escape sequences and decode
    // like their ISO_IR counterparts. The UTF-8 and GB18030 rows cover characters of more than one
    // byte.
    const Case cases[] = {
        {"", QByteArray("M\xFCller"), "Müller"},
        {"ISO_IR 100", QByteArray("M\xFCller"), "Müller"},
        {"ISO_IR 101", QByteArray("\xA3ukasz \xA9ime\xE8" "ek"), "Łukasz Šimeček"},
        {"ISO_IR 109", QByteArray("\xA6\xB6\xFE"), "Ĥĥŝ"},
        {"ISO_IR 110", QByteArray("\xA9\xBD\xEA"), "ŠŊę"},
        {"ISO_IR 144", QByteArray("\xB8\xD2\xD0\xDD\xDE\xD2\xD0^\xB0\xDD\xDD\xD0"), "Иванова^Анна"},
        {"ISO_IR 127", QByteArray("\xC7\xE4\xD9\xE4"), "العل"},
        {"ISO_IR 126", QByteArray("\xC1\xE8\xE7\xED\xE1"), "Αθηνα"},
        {"ISO_IR 138", QByteArray("\xF9\xF8\xE4"), "שרה"},
        {"ISO_IR 148", QByteArray("\xDE\xFEk\xFC"), "Şşkü"},
        {"ISO_IR 166", QByteArray("\xCA\xC1\xAA\xD2\xC2"), "สมชาย"},
        {"ISO_IR 13", QByteArray("\xD4\xCF\xC0\xDE^\xC0\xDB\xB3"), "ﾔﾏﾀﾞ^ﾀﾛｳ"},
        {"ISO 2022 IR 144", QByteArray("\xB0\xDD\xDD\xD0"), "Анна"},
        {"ISO 2022 IR 100", QByteArray("Gr\xF6\xDF" "e"), "Größe"},
        {"ISO_IR 192", QByteArray("Zahn\xC3\xA4rztin"), "Zahnärztin"},
        {"GB18030", QByteArray("\xCD\xF5^\xD0\xA1\xB6\xAB"), "王^小东"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        DicomTagList list;
        if (*c.set) {
            ASSERT_TRUE(list.SetTagBytes(0x0008, 0x0005, QStringLiteral("CS"), QByteArray(c.set)));
        }
        ASSERT_TRUE(list.SetTagBytes(0x0010, 0x0010, QStringLiteral("PN"), c.bytes));
        EXPECT_EQ(list.GetTagText(0x0010, 0x0010), Utf(c.text));
        EXPECT_TRUE(list.CanReencodeTexts());

        // A text written in the list's own set comes back as the same bytes.
        DicomTagList written = list;
        // The extra text goes into a copy, so the conversion below starts from the raw bytes of
        // the row alone.
        ASSERT_TRUE(written.SetTagString(0x0010, 0x0020, Utf(c.text)));
        EXPECT_EQ(written.GetTagText(0x0010, 0x0020), Utf(c.text));

        ASSERT_TRUE(list.SetTagString(0x0008, 0x0005, QStringLiteral("ISO_IR 192")));
        EXPECT_EQ(list.GetTagText(0x0010, 0x0010), Utf(c.text));
        EXPECT_TRUE(AllTextsAreUtf8(list));
    }
}

TEST(DicomTagListTest, TextsItCannotDecodeKeepTheirBytesAndAreNeverReencoded)
{
    // Code extensions with escape sequences, an unknown set, a byte the set leaves undefined.
    struct Case {
        const char* set;
        QByteArray bytes;
    };
    // The first two rows contain escape sequences (byte 1B), which switch character sets in the
    // middle of a text. The third names an unknown set. In the last two the set is known, but the
    // bytes have no character in it.
    const Case cases[] = {
        {"\\ISO 2022 IR 87", QByteArray("\x1B$B;3ED\x1B(B^\x1B$B B\x1B(B")},
        {"ISO 2022 IR 100", QByteArray("A\x1B-AB")},
        {"ISO_IR 999", QByteArray("\xE4\xE5")},
        {"ISO_IR 126", QByteArray("\xFF")},
        {"ISO_IR 13", QByteArray("\x81\x40")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        DicomTagList list;
        list.SetTagBytes(0x0008, 0x0005, QStringLiteral("CS"), QByteArray(c.set));
        list.SetTagBytes(0x0010, 0x0010, QStringLiteral("PN"), c.bytes);
        // An ASCII element sits beside the undecodable one to show that a single unreadable text
        // blocks the conversion of the list, but not the use of its other elements.
        list.SetTagBytes(0x0010, 0x0020, QStringLiteral("LO"), QByteArray("ID-1"));
        // Read back from the list rather than taken from the row, so the later comparison does not
        // depend on how an odd length, such as the single byte FF, is stored.
        const QByteArray before = list.GetTagBytes(0x0010, 0x0010);
        EXPECT_FALSE(list.CanReencodeTexts());
        EXPECT_FALSE(list.GetTagText(0x0010, 0x0010).isEmpty());
        EXPECT_FALSE(list.SetTagString(0x0008, 0x0005, QStringLiteral("ISO_IR 192")));
        // Removing the set would change how the remaining bytes are read just as replacing it
        // would, so it is refused on the same grounds.
        EXPECT_FALSE(list.DeleteTag(0x0008, 0x0005));
        EXPECT_EQ(list.CharacterSet(), QString::fromLatin1(c.set).trimmed());
        EXPECT_EQ(list.GetTagBytes(0x0010, 0x0010), before);
        // Plain ASCII still reads and writes.
        EXPECT_EQ(list.GetTagText(0x0010, 0x0020), QStringLiteral("ID-1"));
        EXPECT_TRUE(list.SetTagString(0x0010, 0x0020, QStringLiteral("ID-2")));
    }

    // Elements without an escape sequence are in the first set, and those lists may move.
    DicomTagList extended;
    // The set has two values. The name has no escape sequence, so its bytes belong to the first
    // one, IR 13, and every text can be decoded. That is why the switch to UTF-8 succeeds here,
    // unlike in the rows above.
    extended.SetTagBytes(0x0008, 0x0005, QStringLiteral("CS"), QByteArray("ISO 2022 IR 13\\ISO 2022 IR 87"));
    extended.SetTagBytes(0x0010, 0x0010, QStringLiteral("PN"), QByteArray("\xD4\xCF\xC0\xDE"));
    EXPECT_EQ(extended.GetTagText(0x0010, 0x0010), Utf("ﾔﾏﾀﾞ"));
    ASSERT_TRUE(extended.SetTagString(0x0008, 0x0005, QStringLiteral("ISO_IR 192")));
    EXPECT_EQ(extended.GetTagText(0x0010, 0x0010), Utf("ﾔﾏﾀﾞ"));
}

TEST(DicomTagListTest, AFileInACyrillicSetKeepsItsNameWhenRewrittenAsUtf8)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("cyrillic.dcm"));
    DicomTagList tags;
    tags.SetTagBytes(0x0008, 0x0005, QStringLiteral("CS"), QByteArray("ISO_IR 144"));
    tags.SetTagBytes(0x0010, 0x0010, QStringLiteral("PN"), QByteArray("\xB8\xD2\xD0\xDD\xDE\xD2\xD0^\xB0\xDD\xDD\xD0"));
    tags.SetTagString(0x0008, 0x0060, QStringLiteral("OT"));
    PixelBitmap bitmap;
    ASSERT_TRUE(bitmap.Allocate(4, 4, 1, 16));
    ASSERT_TRUE(DicomWriter::Save(path, bitmap, 12, tags).ok());

    PixelBitmap read;
    ImageParams params;
    ASSERT_TRUE(ImageLoader::Load(path, &read, &params).ok());
    // Saving and loading leave the set and the text as they were. The conversion to UTF-8 happens
    // later, in the list, when the caller asks for it.
    EXPECT_EQ(params.tags.CharacterSet(), QStringLiteral("ISO_IR 144"));
    EXPECT_EQ(params.tags.GetTagText(0x0010, 0x0010), Utf("Иванова^Анна"));

    // What the patient pages do before they write: move the file's texts to UTF-8.
    DicomTagList rewritten = params.tags;
    ASSERT_TRUE(rewritten.SetTagString(0x0008, 0x0005, QStringLiteral("ISO_IR 192")));
    ASSERT_TRUE(rewritten.SetTagString(0x0010, 0x0020, Utf("Пациент-1")));
    // Writes into the existing file at the same path. The name was converted in the list
    // beforehand, so it and the new patient ID reach the file under one set.
    ASSERT_TRUE(DicomWriter::InjectTags(path, rewritten).ok());

    ImageParams again;
    // Loads into a fresh ImageParams, so the checks see what is on disk and not the tags from the
    // first load.
    ASSERT_TRUE(ImageLoader::Load(path, &read, &again).ok());
    EXPECT_EQ(again.tags.CharacterSet(), QStringLiteral("ISO_IR 192"));
    EXPECT_EQ(again.tags.GetTagText(0x0010, 0x0010), Utf("Иванова^Анна"));
    EXPECT_EQ(again.tags.GetTagText(0x0010, 0x0020), Utf("Пациент-1"));
    // Eleven Cyrillic letters of two bytes each and the "^" make 23 bytes, and one space brings
    // them to 24. In the single-byte set the same name took 12 bytes and needed no padding.
    EXPECT_EQ(again.tags.GetTagBytes(0x0010, 0x0010), Utf("Иванова^Анна ").toUtf8()); // padded to even length
}
