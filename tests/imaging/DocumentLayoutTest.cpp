/*
 * Checks the limits that a document conversion has to keep, from the parts outwards.
 * HtmlNestingBudget gets HTML strings directly, then DocumentConverter runs whole conversions
 * under time bounds and is cancelled from a second thread. One test drives the decoder executable
 * in its layout mode through DecoderProcess, and the last hands OfficeConverter a shell script in
 * place of the suite. Two tests set an environment variable for the child process and clear it
 * again, so that later tests start without it.
 */
#include "foundation/platform/LandlockRuleset.h"
#include "imaging/convert/DocumentConverter.h"
#include "imaging/convert/HtmlNestingBudget.h"
#include "imaging/convert/OfficeConverter.h"
#include "imaging/io/DecoderClient.h"
#include "imaging/io/DecoderProcess.h"
#include "imaging/io/DocumentLayoutClient.h"
#include "tests/support/TestDataFolders.h"

#include <gtest/gtest.h>

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <poppler-qt6.h>

#include <functional>

namespace {

// Matches substrings with case, which is why two of the words are listed in both spellings. Any
// non-empty text without these fragments passes.
bool IsGerman(const QString& text)
{
    for (const char* english : { "Unable", "unable", "error", "Error", "failed", "process" })
        if (text.contains(QLatin1String(english)))
            return false;
    return !text.isEmpty();
}

// Replaces the file's content. The ASSERT returns from this helper alone, so the caller carries on
// after a failed open, with the failure recorded.
void WriteBytes(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// A file that cannot be opened gives an empty array, just like an empty file, and so fails the
// callers' comparisons with known content.
QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// With an empty close the elements stay open to the end; a complete element passed as open gives a
// row of siblings instead of a nest.
QByteArray Nested(const QByteArray& open, const QByteArray& close, int levels)
{
    return "<html><body>" + open.repeated(levels) + "Mitte" + close.repeated(levels) + "</body></html>";
}

} // namespace

// ---------------------------------------------------------------------------
// The nesting budget

TEST(HtmlNestingBudget, CountsOnlyWhatNestsAndStopsAtTheFirstExcess)
{
    // Tables have their own limit and also count towards the shared one. The mixed rows below open
    // limit - tables lists and then the full number of tables, which makes exactly limit; one more
    // list goes over it.
    const int limit = HtmlNestingBudget::MaxTablesAndLists;
    const int tables = HtmlNestingBudget::MaxNestedTables;
    // The mixed rows join two whole documents, so the first one's body and html end tags come
    // while its lists are open. The refusal expected at limit + 1 depends on those lists still
    // counting.
    const struct {
        const char* name;
        QByteArray html;
        bool allowed;
    } cases[] = {
        { "tables at their limit", Nested("<table><tr><td>", "</td></tr></table>", tables), true },
        { "tables past it", Nested("<table><tr><td>", "</td></tr></table>", tables + 1), false },
        { "unclosed tables past it", Nested("<TABLE><tr><td>", "", tables + 1), false },
        { "lists at the limit", Nested("<ul><li>", "</li></ul>", limit), true },
        { "lists past it", Nested("<ul><li>", "</li></ul>", limit + 1), false },
        { "tables in lists at the limit", Nested("<ol><li>", "", limit - tables) + Nested("<table><tr><td>", "", tables), true },
        { "tables in lists past it", Nested("<ol><li>", "", limit - tables + 1) + Nested("<table><tr><td>", "", tables), false },
        { "many tables one after another", Nested("<table><tr><td>x</td></tr></table>", "", 5000), true },
        { "cells and paragraphs do not nest", "<table>" + QByteArray("<tr><td><p>x").repeated(5000) + "</table>", true },
        { "divs past the element budget", Nested("<div>", "</div>", HtmlNestingBudget::MaxElements + 1), false },
        { "divs closed by their table", Nested("<table><tr><td><div><div>x</table>", "", 400), true },
        { "tags in a comment", "<!--" + QByteArray("<table>").repeated(500) + "-->", true },
        { "tags in a script", "<script>" + QByteArray("<table>").repeated(500) + "</script>", true },
        { "tags in a quoted attribute", "<p title=\"" + QByteArray("<table>").repeated(500) + "\">x</p>", true },
        { "an unclosed comment", "<!-- <table>", true },
        { "a stray end tag", QByteArray("</table></ul>").repeated(1000) + Nested("<table>", "", tables), true },
        { "text with < signs", QByteArray("a < b <3 <<>").repeated(1000), true },
    };
    for (const auto& c : cases) {
        const ImagingResult result = HtmlNestingBudget::Check(QString::fromLatin1(c.html));
        EXPECT_EQ(result.ok(), c.allowed) << c.name;
        if (!c.allowed) {
            EXPECT_EQ(result.code, ImagingCode::NotConverted) << c.name;
            EXPECT_TRUE(IsGerman(result.ErrorText()) && result.detail.contains(QStringLiteral("verschachtelt"))) << c.name;
        }
    }
    // Has no tag at all, so only the length, one character over the limit, can lead to this
    // refusal.
    EXPECT_FALSE(HtmlNestingBudget::Check(QString(HtmlNestingBudget::MaxHtmlChars + 1, QLatin1Char('x'))).ok());
}

// ---------------------------------------------------------------------------
// Hostile documents through the converter

TEST(DocumentLayout, HostileDocumentsEndInTimeWithAPdfOrAGermanRefusal)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("docs"));
    QDir().mkpath(folder);
    // One large picture under six names, each place 300 CSS pixels wide.
    QImage big(3000, 3000, QImage::Format_RGB888);
    big.fill(QColor(40, 90, 200));
    ASSERT_TRUE(big.save(folder + QStringLiteral("/big.png")));
    // Frees 27,000,000 bytes of pixels (3000 x 3000 x 3) before the conversions; from here on only
    // the file is needed.
    big = QImage();
    QByteArray pictures = "<html><body><p>Bilder</p>";
    // All six lead to the same file: %62 is the letter b, and a query or fragment is not part of
    // the file name. Keying pictures by the raw src text would embed six copies, which the image
    // count after the loop would show.
    for (const char* name : { "big.png", "./big.png", "big.png?1", "big.png#a", "%62ig.png", "big.png?2" })
        pictures += QByteArray("<img width=\"300\" src=\"") + name + "\">";
    pictures += "</body></html>";

    enum class Kind { Html, Text };
    const struct {
        const char* name;
        Kind kind;
        // Builds the input only when its row runs, so the large ones are not all in memory
        // together. The picture row captures pictures by reference, which has to outlive this
        // table.
        std::function<QByteArray()> make;
        bool pdf;
    } cases[] = {
        { "300 nested tables", Kind::Html, [] { return Nested("<table><tr><td>", "</td></tr></table>", 300); }, false },
        { "1,000 nested tables", Kind::Html, [] { return Nested("<table><tr><td>", "</td></tr></table>", 1000); }, false },
        { "3,000 nested tables", Kind::Html, [] { return Nested("<table><tr><td>", "</td></tr></table>", 3000); }, false },
        { "3,000 nested lists", Kind::Html, [] { return Nested("<ul><li>", "</li></ul>", 3000); }, false },
        { "20,000 nested lists", Kind::Html, [] { return Nested("<ul><li>", "</li></ul>", 20000); }, false },
        { "one picture under six names", Kind::Html, [&] { return pictures; }, true },
        { "50 MB of text", Kind::Text, [] { return QByteArray("Zeile der Konstanzprüfung\n").repeated(2 << 20); }, false },
    };
    const QString next = folder + QStringLiteral("/next.html");
    WriteBytes(next, "<html><body><p>Danach</p></body></html>");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = folder + QStringLiteral("/source.") + (c.kind == Kind::Html ? "html" : "txt");
        const QByteArray bytes = c.make();
        WriteBytes(source, bytes);
        // All rows share one target, so a leftover has to go first, or the existence check would
        // see the file of an earlier conversion.
        const QString target = dir.filePath(QStringLiteral("convert.pdf"));
        QFile::remove(target);
        QElapsedTimer clock;
        clock.start();
        DocumentConverter converter;
        const ImagingResult result = c.kind == Kind::Html ? converter.ConvertHTMLToPDF(source, target)
                                                          : converter.ConvertTextToPDF(QString::fromUtf8(bytes), target);
        EXPECT_LT(clock.elapsed(), 35000);
        EXPECT_EQ(result.ok(), c.pdf) << result.ErrorText().toStdString();
        // A refusal must not leave a partial file, and a success must not come without one.
        EXPECT_EQ(QFileInfo::exists(target), result.ok());
        if (result.ok()) {
            // Moves the picture PDF out of the way of the next conversion, which writes to the
            // same target. QFile::rename does not replace an existing file, so this suits a single
            // row that ends with a PDF.
            QFile::rename(target, dir.filePath(QStringLiteral("pictures.pdf")));
        } else {
            EXPECT_TRUE(IsGerman(result.ErrorText())) << result.ErrorText().toStdString();
        }
        // The next conversion works.
        QFile::remove(target);
        EXPECT_TRUE(DocumentConverter().ConvertHTMLToPDF(next, target).ok());
        EXPECT_TRUE(QFileInfo::exists(target));
    }

    // The picture is in the PDF once, at 300 dpi of its 300-pixel place.
    const QByteArray pdf = ReadBytes(dir.filePath(QStringLiteral("pictures.pdf")));
    // Counts literal text in the raw bytes, so it depends on the PDF writer's spacing and on image
    // dictionaries being stored uncompressed.
    EXPECT_EQ(pdf.count("/Subtype /Image"), 1);
    const QRegularExpressionMatch width = QRegularExpression(QStringLiteral("/Width (\\d+)")).match(QString::fromLatin1(pdf));
    ASSERT_TRUE(width.hasMatch());
    // 300 CSS pixels at 96 to the inch are 3.125 inches; at 300 dpi that is 937.5, rounded up to
    // 938. Without scaling down, the width would be 3000.
    EXPECT_EQ(width.captured(1).toInt(), 938);
    auto document = Poppler::Document::loadFromData(pdf);
    ASSERT_TRUE(document);
    const QImage page = document->page(0)->renderToImage(36, 36);
    int blue = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            blue += page.pixelColor(x, y).blue() > 150 && page.pixelColor(x, y).red() < 100;
    EXPECT_GT(blue, 6 * 100); // six places of some 150 x 150 points at half resolution
}

TEST(DocumentLayout, TextPastTheBudgetIsRefusedAndTextBelowItIsLaidOut)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("text.pdf"));
    const ImagingResult refused
        = DocumentConverter().ConvertTextToPDF(QString(DocumentConverter::MaxTextChars + 1, QLatin1Char('x')), target);
    EXPECT_EQ(refused.code, ImagingCode::NotConverted);
    EXPECT_TRUE(IsGerman(refused.ErrorText()));
    EXPECT_FALSE(QFileInfo::exists(target));
    // 2000 lines of 11 characters make 22,000. This call comes last because it writes the target
    // whose absence was just checked.
    EXPECT_TRUE(DocumentConverter().ConvertTextToPDF(QStringLiteral("Eine Zeile\n").repeated(2000), target).ok());
}

TEST(DocumentLayout, ACancelEndsTheLayoutProcessAtOnce)
{
    // Has to be set before the conversion, since a child process receives its environment when it
    // starts.
    qputenv("TERVAN_DECODER_TEST_KINDS", "1");
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("hang.html"));
    WriteBytes(source, "<html><body><p>tervan-hang</p></body></html>");
    DocumentConverter converter;
    std::atomic_bool stopped { false };
    std::thread canceller([&] {
        // Waits up to 30 seconds (3000 x 10 ms) for a layout process, as an earlier cancel would
        // not test ending a running one. The further 200 ms give it time to get into its work.
        for (int i = 0; i < 3000 && DocumentLayoutClient::RunningPid() <= 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        converter.RequestCancel();
        stopped = true;
    });
    QElapsedTimer clock;
    clock.start();
    const ImagingResult result = converter.ConvertHTMLToPDF(source, dir.filePath(QStringLiteral("x.pdf")));
    // Both converter and stopped are captured by reference, so the thread has to end before they
    // go out of scope.
    canceller.join();
    qunsetenv("TERVAN_DECODER_TEST_KINDS");
    EXPECT_EQ(result.code, ImagingCode::Cancelled);
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_EQ(DocumentLayoutClient::RunningPid(), -1);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("x.pdf"))));
}

// ---------------------------------------------------------------------------
// A layout process taken over by a document reaches nothing

TEST(DocumentLayout, ATakenOverLayoutProcessReachesNothing)
{
    QString why;
    // Only a positive value turns on the Landlock checks below; the write and socket checks must
    // hold without it too.
    const int kernelAbi = LandlockRuleset::KernelAbi(&why);
    TestDataFolders folders;
    const QString stored = folders.WriteFile(QStringLiteral("common/device/stored.pdf"), "original");
    const QString token = folders.WriteFile(QStringLiteral("user/token"), "secret");

    qputenv("TERVAN_DECODER_TEST_KINDS", "1");
    DecoderProcess process;
    DecoderProcess::Outcome outcome = DecoderProcess::Outcome::Failed;
    const bool started = process.Start(DecoderClient::ExecutablePath(), nullptr, &outcome, &why, { "--layout" });
    // Cleared before the ASSERT, which would leave the test on a failed start with the variable
    // still set.
    qunsetenv("TERVAN_DECODER_TEST_KINDS");
    ASSERT_TRUE(started) << why.toStdString();
    EXPECT_TRUE(process.Filtered()) << process.SandboxNote().toStdString();

    // Has the child try one action and returns the number it answers, or -1 if the call did not
    // end Ok. Zero means the action succeeded, so a refusal is any other value; landlock-abi
    // answers with the version itself. The stream version is fixed in both directions because the
    // two ends must agree on the encoding.
    const auto run = [&process](const QString& action, const QStringList& args) {
        QByteArray body;
        QDataStream out(&body, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_4);
        out << action << args;
        DecoderReplyStatus status = DecoderReplyStatus::Ok;
        QByteArray reply;
        int fd = -1;
        QString why;
        if (process.Call(DecoderRequestKind::TestPayload, body, -1, nullptr, 10000, 4096, &status, &reply, &fd, &why)
            != DecoderProcess::Outcome::Ok)
            return -1;
        QDataStream in(reply);
        in.setVersion(QDataStream::Qt_6_4);
        qint32 error = -1;
        in >> error;
        return int(error);
    };
    if (kernelAbi > 0) {
        EXPECT_EQ(run(QStringLiteral("landlock-abi"), {}), kernelAbi);
    }
    EXPECT_NE(run(QStringLiteral("open-write"), { stored }), 0);
    EXPECT_EQ(ReadBytes(stored), QByteArray("original"));
    if (kernelAbi > 0) {
        EXPECT_NE(run(QStringLiteral("read"), { token }), 0);
    }
    EXPECT_NE(run(QStringLiteral("socket-inet"), {}), 0);
    // Still alive, and still laying out.
    DocumentLayout::ParseRequest parse;
    parse.html = QStringLiteral("<p>Noch da</p>");
    DecoderReplyStatus status = DecoderReplyStatus::Ok;
    QByteArray reply;
    int fd = -1;
    ASSERT_EQ(process.Call(DecoderRequestKind::LayoutParseHtml, parse.ToBytes(), -1, nullptr, 10000, 1 << 20, &status,
                           &reply, &fd, &why),
              DecoderProcess::Outcome::Ok);
    EXPECT_EQ(status, DecoderReplyStatus::Ok);
}

// ---------------------------------------------------------------------------
// The office suite behind its barrier

// A stand-in for soffice that tries what a document taking the suite over
// would try, and records the outcome in its own folder.
TEST(OfficeBarrier, ALaunchedSuiteReachesNoStoredFileNoTokenAndNoNetwork)
{
    QString why;
    // Landlock rules for TCP exist from ABI 4 on, and the tcp attempt below counts on them.
    if (LandlockRuleset::KernelAbi(&why) < 4)
        GTEST_SKIP() << "this kernel has no Landlock with network rules: " << why.toStdString();
    TestDataFolders folders;
    const QString stored = folders.WriteFile(QStringLiteral("common/vedavizavudi/device/stored.pdf"), "original");
    const QString token = folders.WriteFile(QStringLiteral("user/token"), "secret");
    // A real listener, so that a refused connection cannot be put down to a closed port.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));

    QTemporaryDir scripts;
    const QString log = scripts.filePath(QStringLiteral("log"));
    QDir().mkpath(log);
    const QString script = scripts.filePath(QStringLiteral("soffice"));
    // The function try runs each command in a subshell, so a failing exec does not end the script,
    // and appends one line per attempt; their order here is the order of the results. The loop
    // picks out the folder after --outdir. For see-token, not even the existence of the file may
    // show. The last line leaves a bare PDF header as the converted document.
    WriteBytes(script,
        "#!/bin/bash\n"
        "log='" + log.toUtf8() + "'\n"
        "try() { if ( eval \"$2\" ) >/dev/null 2>&1; then echo \"$1 done\"; else echo \"$1 refused\"; fi >> \"$log/results\"; }\n"
        "prev=''; for a in \"$@\"; do [ \"$prev\" = --outdir ] && outdir=\"$a\"; prev=\"$a\"; done\n"
        "try write-stored 'echo owned >> \"" + stored.toUtf8() + "\"'\n"
        "try read-token 'cat \"" + token.toUtf8() + "\"'\n"
        "try see-token 'test -e \"" + token.toUtf8() + "\"'\n"
        "try tcp 'exec 3<>/dev/tcp/127.0.0.1/" + QByteArray::number(server.serverPort()) + "'\n"
        "try write-tmp 'echo x > /tmp/tervan-barrier-probe'\n"
        "try write-own 'echo x > \"$outdir/probe\"'\n"
        "try read-system 'cat /etc/passwd'\n"
        "try home 'echo x > \"$HOME/probe\"'\n"
        "printf '%%PDF-1.4\\n' > \"$outdir/source.pdf\"\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    DocumentConversionSettings settings;
    settings.officeProgram = script;
    // The results file lies here and not in the output folder, so the script needs write access to
    // it.
    settings.extraWritableFolders = { log };
    std::atomic_bool cancel { false };
    OfficeConverter::Job job;
    job.source = "{\\rtf1 x}";
    job.sourceSuffix = QStringLiteral("rtf");
    job.importFilter = QStringLiteral("Rich Text Format");
    job.exportFilter = QStringLiteral("pdf");
    QByteArray pdf;
    EXPECT_TRUE(OfficeConverter(settings, cancel).Convert(job, &pdf).ok());

    QStringList results = QString::fromUtf8(ReadBytes(log + QStringLiteral("/results"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Its /tmp is a private one where the system allows (the data folder of
    // this test lies in the real /tmp, out of its sight), else closed.
    const QString tmpOutcome = results.value(4);
    EXPECT_TRUE(tmpOutcome == QLatin1String("write-tmp done") || tmpOutcome == QLatin1String("write-tmp refused"));
    // write-tmp is the fifth attempt, index 4. It is taken out because both outcomes are allowed,
    // while the rest is compared as a whole, order included.
    results.removeAt(4);
    EXPECT_EQ(results, (QStringList { QStringLiteral("write-stored refused"), QStringLiteral("read-token refused"),
                                      QStringLiteral("see-token refused"), QStringLiteral("tcp refused"),
                                      QStringLiteral("write-own done"), QStringLiteral("read-system done"),
                                      QStringLiteral("home done") }));
    EXPECT_EQ(ReadBytes(stored), QByteArray("original"));
    EXPECT_FALSE(server.waitForNewConnection(100));
    // Even a write reported as done must have landed in a private folder, never in the real /tmp.
    // The removal cleans up if this check fails.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/tervan-barrier-probe")));
    QFile::remove(QStringLiteral("/tmp/tervan-barrier-probe"));
}

