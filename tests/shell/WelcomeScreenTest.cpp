/*
 * Drives the real welcome screen with made-up mouse releases and with grab(), which forces layout
 * and painting without a visible window. Printing and opening the example go through static hooks
 * that the tests replace, so the fixture clears them after each test. The setting is checked both
 * through the widget and in the settings file, and the printed page is read back from a PDF held
 * in memory.
 */
#include "shell/TfmWelcomeScreen.h"

#include "foundation/settings/ClientSettingsIni.h"
#include "foundation/ui/UiServices.h"
#include "tests/support/TestDataFolders.h"

#include <QApplication>
#include <QBuffer>
#include <QMouseEvent>
#include <QPageSize>
#include <QPdfWriter>
#include <QPrinterInfo>
#include <QScrollArea>
#include <QTextDocument>

#include <poppler-qt6.h>

#include <gtest/gtest.h>

namespace {

// Installs itself as the current UiServices for its lifetime and leaves none behind, so only one
// may live at a time. Notices are collected as text, so no message box holds up the test.
class NoticeRecorder : public UiServices {
public:
    NoticeRecorder() { UiServices::SetCurrent(this); }
    ~NoticeRecorder() override { UiServices::SetCurrent(nullptr); }
    void Notify(QWidget*, const QString& text, QMessageBox::Icon) override { notices.append(text); }
    QStringList notices;
};

// Sends only the release, without a press before it, and runs the widget's handler before
// returning.
void Release(QWidget* widget, QPoint p)
{
    QMouseEvent up(QEvent::MouseButtonRelease, p, widget->mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &up);
}

// The hooks are static and outlive a test, while the lambdas put into them refer to that test's
// local variables. Clearing them in TearDown keeps a later test from calling into dead ones.
class WelcomeScreenTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        TfmWelcomeScreen::SetPrintTarget({});
        TfmWelcomeScreen::SetExampleOpener({});
    }
    TestDataFolders folders;
};

} // namespace

TEST_F(WelcomeScreenTest, TheCheckBoxFollowsSettingsIniAndWritesAtOnce)
{
    {
        // The first screen is destroyed at the end of this block, so the second can only know the
        // choice from the stored setting.
        TfmWelcomeScreen welcome(nullptr);
        EXPECT_TRUE(welcome.ShowAtStart()); // no settings.ini
        welcome.SetDontShowAtStart();
        EXPECT_FALSE(welcome.ShowAtStart());
    }
    // The default is the opposite of the expected value, so a missing key cannot pass. The check
    // at the end of the test does the same with true.
    EXPECT_TRUE(ClientSettingsIni::ReadBool("System", "DontShowWelcomeScreen", false));
    TfmWelcomeScreen again(nullptr);
    EXPECT_FALSE(again.ShowAtStart());
    again.grab(); // lays out the bottom bar
    // A click on the caption toggles like one on the box.
    const HalfOpenRect box = again.DontShowCheckBox.Rect;
    // The area must be wider than the box itself, or the click near its right edge would not test
    // the caption.
    ASSERT_GT(box.Width(), again.DontShowCheckBox.BoxSize);
    Release(again.pbBottom(), QPoint(box.right - 3, box.top + 5));
    EXPECT_TRUE(again.ShowAtStart());
    EXPECT_FALSE(ClientSettingsIni::ReadBool("System", "DontShowWelcomeScreen", true));
}

TEST_F(WelcomeScreenTest, ThePageIsLaidOutOncePerWidthAndTheLinkOpensTheExample)
{
    TfmWelcomeScreen welcome(nullptr);
    welcome.resize(818, 600);
    welcome.grab();
    // Painting again at the same width must leave this count alone; the change from 818 to 700
    // must raise it.
    const int layouts = welcome.LayoutCount();
    EXPECT_GT(layouts, 0);
    welcome.pbClient()->grab();
    welcome.pbClient()->grab();
    EXPECT_EQ(welcome.LayoutCount(), layouts);
    EXPECT_GT(welcome.pbClient()->height(), 600); // the page scrolls
    welcome.resize(700, 600);
    welcome.grab();
    EXPECT_GT(welcome.LayoutCount(), layouts);

    int opened = 0;
    TfmWelcomeScreen::SetExampleOpener([&](QWidget*) { ++opened; });
    const HalfOpenRect link = welcome.FolderLinkRect;
    ASSERT_FALSE(link.IsEmpty());
    EXPECT_EQ(link.left, 16);
    // The first two clicks fall inside, the second on the last pixel: with right = 200, x = 199
    // still belongs to the link. The third lies below the bottom edge and must not count, hence
    // two openings.
    Release(welcome.pbClient(), QPoint(link.left + 2, link.top + link.Height() / 2));
    Release(welcome.pbClient(), QPoint(link.right - 1, link.bottom - 1));
    Release(welcome.pbClient(), QPoint(link.right - 1, link.bottom + 2));
    EXPECT_EQ(opened, 2);
}

TEST_F(WelcomeScreenTest, PrintingGivesTheLinesInOrder)
{
    QByteArray pdf;
    QString title;
    TfmWelcomeScreen::SetPrintTarget([&](QTextDocument& document, const QString& docTitle) {
        title = docTitle;
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        // Declared after the buffer and so destroyed before it, which lets the writer finish while
        // its target still exists.
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        document.print(&writer);
    });
    TfmWelcomeScreen welcome(nullptr);
    welcome.PrintPage();
    EXPECT_EQ(title, TfmWelcomeScreen::Caption);
    const QStringList lines = TfmWelcomeScreen::PrintLines();
    ASSERT_EQ(lines.size(), 31);
    EXPECT_EQ(lines[6], QStringLiteral("Geräteabnahme"));
    EXPECT_EQ(lines[24], QStringLiteral("Starten Sie mit"));

    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(pdf);
    ASSERT_TRUE(document);
    QString text;
    for (int i = 0; i < document->numPages(); ++i)
        text += document->page(i)->text(QRectF()) + QLatin1Char('\n');
    // The PDF breaks lines where the page needs it, so breaks become blanks before searching.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    qsizetype at = 0;
    for (const QString& line : lines) {
        // Only the first three words are searched, cut at a line break within the entry. Entries
        // without text are skipped.
        const QString start = line.section(QLatin1Char(' '), 0, 2).section(QLatin1Char('\n'), 0, 0);
        if (start.isEmpty())
            continue;
        const qsizetype found = text.indexOf(start, at);
        ASSERT_GE(found, 0) << start.toStdString();
        // The next search starts behind this hit, so a line printed too early is not found and the
        // order is proved as well.
        at = found + 1;
    }
}

TEST_F(WelcomeScreenTest, WithoutAPrinterASingleNoticeSaysSo)
{
    // The notice appears only where there is no default printer, so other machines skip the test.
    if (!QPrinterInfo::defaultPrinter().isNull())
        GTEST_SKIP() << "this machine has a default printer";
    NoticeRecorder notices;
    TfmWelcomeScreen welcome(nullptr);
    welcome.PrintPage();
    EXPECT_EQ(notices.notices, QStringList({ "Es ist kein Drucker verfügbar." }));
}
