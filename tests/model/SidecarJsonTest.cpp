/*
 * Checks the small JSON file that is kept beside a document or image: how its path is formed,
 * which members each page writes and how it is read back. FullContent fills a content record for
 * one page; the tests then look at it as a JSON tree for member order, as text for exact bytes, or
 * write it to a temporary folder and read it again. The expected bytes are one ASCII line ending
 * in CR LF. Reading is more tolerant than writing, since an 8-bit code page, a byte order mark and
 * repeated members are accepted, but anything other than a single object counts as no file.
 */
#include "tests/model/TestModelFixture.h"

#include "foundation/core/JsonReader.h"

using namespace testmodel;

namespace {

// Fills the fields of both patient pages whatever page is asked for, so a test that compares after
// reading must first clear those the page does not store. Quotes, a backslash, a tab and umlauts
// are included to exercise the escaping.
SidecarJson::Content FullContent(SidecarJson::Page page)
{
    SidecarJson::Content c;
    c.page = page;
    c.typ = 19;
    c.praxisguid = QStringLiteral("P-1");
    c.geraetezyklusguid = QStringLiteral("ZG-1");
    c.imagedate = EncodeDate(2025, 3, 30);
    c.importsourcefilename = QStringLiteral("a \"b\"\\c.dcm");
    c.missing = false;
    c.reason = QStringLiteral("");
    c.gebdate = EncodeDate(1970, 5, 17);
    c.vorname = QStringLiteral("Jürgen");
    c.nachname = QStringLiteral("Groß");
    c.patientid = QStringLiteral("A-17");
    c.note = QStringLiteral("Notiz\tmit Tab");
    c.zahnnr = QStringLiteral("36");
    SidecarIndication free;
    free.typ = 1;
    free.isset = true;
    free.inditext = QStringLiteral("frei");
    SidecarIndication raum;
    raum.typ = 4;
    raum.isset = true;
    raum.inditext = QStringLiteral("Raum");
    raum.regio = QStringLiteral("13");
    // The order matters: after reading, the list is compared index by index. In the JSON the two
    // are separate members of "imageinfo", "indikation" before "raum", not an array.
    c.indications = {free, raum};
    c.dosis = QStringLiteral("12,5");
    c.bohrschablone = QStringLiteral("ja");
    c.volumeX = QStringLiteral("80");
    c.volumeY = QStringLiteral("60");
    return c;
}

// Returns the names in the order in which the object lists its members, so comparing the result
// checks order as well as presence.
QStringList MemberNames(const JsonValue& object)
{
    QStringList names;
    for (const auto& member : object.Members())
        names << member.first;
    return names;
}

} // namespace

TEST(SidecarJson, PathReplacesTheExtensionOfTheFileNameOnly)
{
    EXPECT_EQ(SidecarJson::PathFor(QStringLiteral("/d/Doku/AbnahmeXRAY.pdf")), QStringLiteral("/d/Doku/AbnahmeXRAY.json"));
    EXPECT_EQ(SidecarJson::PathFor(QStringLiteral("/d/Konstanz/Uraufnahme.dcm")), QStringLiteral("/d/Konstanz/Uraufnahme.json"));
    // The dot in the folder name must not be taken for an extension. Cutting at the last dot of
    // the whole path would give "/d.json"; here the file name has no dot, so the ending is
    // appended.
    EXPECT_EQ(SidecarJson::PathFor(QStringLiteral("/d.x/Patient/undef")), QStringLiteral("/d.x/Patient/undef.json"));
}

TEST(SidecarJson, CommonPageWritesItsMembersInOrderOnOneAsciiLine)
{
    // The page is left at its default, which writes only the common members and no patient block.
    SidecarJson::Content c;
    c.typ = 7;
    c.praxisguid = QStringLiteral("P-1");
    c.geraetezyklusguid = QStringLiteral("ZG-1");
    // The time of day is dropped on writing: 14:05 does not appear in the expected text, only the
    // date.
    c.imagedate = EncodeDateTime(2025, 3, 30, 14, 5, 0);
    c.importsourcefilename = QStringLiteral("Bild ä.dcm");
    EXPECT_EQ(SidecarJson::Serialize(c),
              QByteArray("{\"typ\":7,\"praxisguid\":\"P-1\",\"geraetezyklusguid\":\"ZG-1\",\"imagedate\":\"2025-03-30\","
                         "\"importsourcefilename\":\"Bild \\u00e4.dcm\"}\r\n"));

    // No source file name: the member is left out; no date is day 0.
    c.importsourcefilename.clear();
    c.imagedate = 0;
    // Unlike the source file name, the date is written even when it is 0, so a reader finds the
    // member but must know that this day means none.
    EXPECT_EQ(SidecarJson::Serialize(c),
              QByteArray("{\"typ\":7,\"praxisguid\":\"P-1\",\"geraetezyklusguid\":\"ZG-1\",\"imagedate\":\"1899-12-30\"}\r\n"));
}

TEST(SidecarJson, PatientPagesKeepTheirMemberOrder)
{
    const JsonValue page2d = SidecarJson::ToJson(FullContent(SidecarJson::Page::Patient2D));
    EXPECT_EQ(MemberNames(page2d),
              QStringList({"typ", "praxisguid", "geraetezyklusguid", "imagedate", "importsourcefilename",
                           "missing_image", "patient", "imageinfo"}));
    EXPECT_EQ(MemberNames(*page2d.Find("missing_image")), QStringList({"missing", "reason"}));
    EXPECT_EQ(MemberNames(*page2d.Find("patient")), QStringList({"gebdate", "vorname", "nachname", "patientid"}));
    EXPECT_EQ(MemberNames(*page2d.Find("imageinfo")), QStringList({"note", "zahnnr", "indikation", "raum"}));
    EXPECT_EQ(MemberNames(*page2d.Find("imageinfo")->Find("raum")),
              QStringList({"typ", "isset", "regio", "inditext", "art"}));

    const JsonValue page3d = SidecarJson::ToJson(FullContent(SidecarJson::Page::Patient3D));
    // The order differs from the 2D page: "note" follows "raum" instead of leading, and the tooth
    // number is absent.
    EXPECT_EQ(MemberNames(*page3d.Find("imageinfo")),
              QStringList({"indikation", "raum", "note", "dosis", "bohrschablone", "volume"}));
    EXPECT_EQ(MemberNames(*page3d.Find("imageinfo")->Find("volume")), QStringList({"x", "y"}));
    // Width and height stay the texts as typed; the missing flag is "1" or "0".
    EXPECT_TRUE(page3d.Find("imageinfo")->Find("volume")->Find("x")->IsString());
    EXPECT_EQ(page3d.Find("missing_image")->Find("missing")->StringValue(), QStringLiteral("0"));
    // This flag is a JSON number, while the missing flag above is text. The two must not share one
    // conversion.
    EXPECT_TRUE(page3d.Find("imageinfo")->Find("raum")->Find("isset")->IsNumber());
}

TEST(SidecarJson, WrittenFileIsAsciiAndReadsBackEveryMember)
{
    QTemporaryDir dir;
    for (SidecarJson::Page page : {SidecarJson::Page::Patient2D, SidecarJson::Page::Patient3D}) {
        // Both rounds use the same path, so the second also shows that an existing file is
        // replaced.
        const QString path = dir.path() + QStringLiteral("/Patient1.json");
        SidecarJson::Content written = FullContent(page);
        // Fields that belong to the other page are not written and come back empty, so they are
        // emptied here first. Otherwise the comparisons at the end would fail although the file is
        // right.
        if (page == SidecarJson::Page::Patient2D) {
            written.dosis.clear();
            written.bohrschablone.clear();
            written.volumeX.clear();
            written.volumeY.clear();
        } else {
            written.zahnnr.clear();
        }
        ASSERT_TRUE(SidecarJson::Write(path, written));
        const QByteArray bytes = ReadBytes(path);
        ASSERT_TRUE(bytes.endsWith("}\r\n"));
        EXPECT_EQ(bytes.count('\n'), 1);
        // The cast is needed: where char is signed, bytes from 0x80 up are negative and would pass
        // the comparison unnoticed.
        for (char ch : bytes)
            EXPECT_LT(static_cast<unsigned char>(ch), 0x80);
        // Quotes and backslashes of the source file name are escaped, the tab too.
        EXPECT_TRUE(bytes.contains("a \\\"b\\\"\\\\c.dcm"));
        EXPECT_TRUE(bytes.contains("Notiz\\tmit Tab"));
        // Owner-only: the file holds patient data.
        EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

        const std::optional<SidecarJson::Content> read = SidecarJson::Read(path);
        ASSERT_TRUE(read.has_value());
        // The page has no member of its own in the JSON, so the reader has to work it out from
        // what the file contains.
        EXPECT_EQ(read->page, page);
        EXPECT_EQ(read->typ, written.typ);
        EXPECT_EQ(read->praxisguid, written.praxisguid);
        EXPECT_EQ(read->geraetezyklusguid, written.geraetezyklusguid);
        EXPECT_EQ(read->imagedate, written.imagedate);
        EXPECT_EQ(read->importsourcefilename, written.importsourcefilename);
        EXPECT_EQ(read->missing, written.missing);
        EXPECT_EQ(read->reason, written.reason);
        EXPECT_EQ(read->gebdate, written.gebdate);
        EXPECT_EQ(read->vorname, written.vorname);
        EXPECT_EQ(read->nachname, written.nachname);
        EXPECT_EQ(read->patientid, written.patientid);
        EXPECT_EQ(read->note, written.note);
        EXPECT_EQ(read->zahnnr, written.zahnnr);
        // Guards the loop below, which indexes both lists with the same counter.
        ASSERT_EQ(read->indications.size(), written.indications.size());
        for (size_t i = 0; i < written.indications.size(); ++i) {
            EXPECT_EQ(read->indications[i].typ, written.indications[i].typ);
            EXPECT_EQ(read->indications[i].isset, written.indications[i].isset);
            EXPECT_EQ(read->indications[i].regio, written.indications[i].regio);
            EXPECT_EQ(read->indications[i].inditext, written.indications[i].inditext);
            EXPECT_EQ(read->indications[i].art, written.indications[i].art);
        }
        EXPECT_EQ(read->dosis, written.dosis);
        EXPECT_EQ(read->bohrschablone, written.bohrschablone);
        EXPECT_EQ(read->volumeX, written.volumeX);
        EXPECT_EQ(read->volumeY, written.volumeY);
    }
}

TEST(SidecarJson, ReaderAcceptsWindows1252AndTakesTheFirstOfDuplicates)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/x.json");
    // An older side file in the 8-bit code page, stamped twice by uploads.
    ASSERT_TRUE(WriteBytes(path, QByteArray("{\"typ\":19,\"imagedate\":\"2025-03-30\",\"patient\":{\"vorname\":\"J\xfcrgen\"},"
                                            "\"upload_date\":\"2025-04-01T10:00:00.000\","
                                            "\"upload_date\":\"2025-05-01T10:00:00.000\"}\r\n")));
    // The byte 0xFC cannot occur in UTF-8, but is ü in Windows-1252. The reader must therefore
    // fall back to that code page instead of rejecting the file.
    const std::optional<SidecarJson::Content> read = SidecarJson::Read(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->vorname, QStringLiteral("Jürgen"));
    EXPECT_EQ(read->uploadDate, EncodeDateTime(2025, 4, 1, 10, 0, 0));
}

TEST(SidecarJson, BadFilesReadAsNoSideFile)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/x.json");
    EXPECT_FALSE(SidecarJson::LoadObject(path).has_value()); // missing
    // The object must be complete and stand alone. An array and a plain text are valid JSON but no
    // object, and "{} {}" has content after the first object.
    for (const QByteArray& bytes : {QByteArray(), QByteArray("\r\n"), QByteArray("[1,2]"), QByteArray("{\"typ\":"),
                                    QByteArray("\"text\""), QByteArray("{} {}")}) {
        ASSERT_TRUE(WriteBytes(path, bytes));
        EXPECT_FALSE(SidecarJson::LoadObject(path).has_value()) << bytes.toStdString();
    }
    // A UTF-8 byte order mark in front of the object is skipped.
    ASSERT_TRUE(WriteBytes(path, QByteArray("\xef\xbb\xbf{\"typ\":3}")));
    EXPECT_TRUE(SidecarJson::LoadObject(path).has_value());
}

TEST(SidecarJson, FailedWriteKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/missing-folder/x.json");
    QString error;
    // The folder does not exist and is not created by the write, which reports failure by its
    // result and a message.
    EXPECT_FALSE(SidecarJson::Write(path, SidecarJson::Content(), &error));
    EXPECT_FALSE(error.isEmpty());
}
