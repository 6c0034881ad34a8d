// The real message box: German captions on its buttons whatever translations
// are installed, and the chosen button as the answer.
#include "foundation/ui/UiServices.h"

#include "tests/support/TestDataFolders.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

TEST(UiServicesTest, QuestionsShowGermanButtonsAndReturnTheChoice)
{
    UiServices services;
    QStringList captions;
    // Ask blocks in the box's own event loop until a button is chosen, so the click has to be
    // queued first; the timer fires once that loop runs.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* button : box->buttons())
            captions << button->text();
        // Ends the modal loop and lets Ask return. No differs from the Yes passed after the button
        // set, so the answer has to come from the click.
        box->button(QMessageBox::No)->click();
    });
    const QMessageBox::StandardButton answer
        = services.Ask(nullptr, QStringLiteral("Frage?"), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                       QMessageBox::Yes, QMessageBox::Question);
    EXPECT_EQ(answer, QMessageBox::No);
    // Button order follows the platform's style; sorting keeps the comparison independent of it.
    captions.sort();
    EXPECT_EQ(captions, (QStringList{QStringLiteral("Abbrechen"), QStringLiteral("Ja"), QStringLiteral("Nein")}));
}

namespace {

// The desktop's services, with the notice recorded instead of shown.
struct NoticeRecorder : UiServices {
    // Texts in the order of the calls. No window opens, so a test neither blocks nor needs a
    // click.
    QStringList notices;
    void Notify(QWidget*, const QString& text, QMessageBox::Icon) override { notices << text; }
};

} // namespace

TEST(UiServicesTest, SavedPdfWithoutAProgramToOpenItTellsWhereItLies)
{
    TestDataFolders folders;
    // A desktop without any program for PDF files.
    ScopedEnv configHome("XDG_CONFIG_HOME", folders.Root() + QStringLiteral("/config"));
    // Programs for a file type are looked up in the user's directories and in the system's, so all
    // four variables have to point into the test folder; one left alone could bring in a PDF
    // viewer installed on the machine.
    ScopedEnv configDirs("XDG_CONFIG_DIRS", folders.Root() + QStringLiteral("/etc-xdg"));
    ScopedEnv dataHome("XDG_DATA_HOME", folders.Root() + QStringLiteral("/data"));
    ScopedEnv dataDirs("XDG_DATA_DIRS", folders.Root() + QStringLiteral("/usr-share"));
    const QString file = folders.WriteFile(QStringLiteral("Formulare/Vorlage_Geräte_Anmeldung.pdf"), "%PDF-1.4\n");

    NoticeRecorder services;
    // OpenUrl reports the missing program by returning false, and OpenSavedFile turns that into a
    // notice naming the file.
    EXPECT_FALSE(services.OpenUrl(QUrl::fromLocalFile(file)));
    services.OpenSavedFile(nullptr, file);
    // ASSERT and not EXPECT, because front() below needs an entry.
    ASSERT_EQ(services.notices.size(), 1);
    EXPECT_TRUE(services.notices.front().contains(file)) << services.notices.front().toStdString();
    EXPECT_TRUE(services.notices.front().contains(QStringLiteral("gespeichert")));
}

TEST(UiServicesTest, SavedFileThatOpensNeedsNoNotice)
{
    // Pretends that opening succeeds and records the address, so no program is started. The
    // inherited recorder shows whether a notice was given all the same.
    struct Opens : NoticeRecorder {
        QList<QUrl> opened;
        bool OpenUrl(const QUrl& url) override
        {
            opened << url;
            return true;
        }
    } services;
    services.OpenSavedFile(nullptr, QStringLiteral("/tmp/Bericht.pdf"));
    EXPECT_EQ(services.opened, (QList<QUrl>{ QUrl::fromLocalFile(QStringLiteral("/tmp/Bericht.pdf")) }));
    EXPECT_TRUE(services.notices.isEmpty());
}
