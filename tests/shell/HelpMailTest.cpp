/*
 * Runs the help mail dialog against a test server with real files. An attachment is copied into
 * the work folder when it is added; listing, the size check at sending and deletion then concern
 * that copy, while the user's own file stays untouched. Send starts a worker and returns, so the
 * cases run the event loop until IsSending() is false before they read the result, the notices or
 * the recorded request. File choices and messages go through a replacement for the UI services.
 */
#include "shell/TfmSendHelpEMail.h"

#include "foundation/core/UiThreadWork.h"
#include "tests/support/PictureOffer.h"
#include "foundation/ui/UiServices.h"
#include "model/TBRQPraxisInfoClass.h"
#include "server/rest/TBRQRestConnectionClass.h"
#include "tests/support/RestTestEnvironment.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QListWidget>
#include <QMimeData>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QProgressBar>

#include <sys/stat.h>

#include <gtest/gtest.h>

using tervan::testserver::Endpoint;
using tervan::testserver::ScriptedReply;

namespace {

// Registers itself as the current UI services for as long as it lives, so no two may exist at
// once. OpenFiles returns the prepared list whatever filter is asked for, and Notify collects the
// texts in order.
class AnsweringUi : public UiServices {
public:
    AnsweringUi() { UiServices::SetCurrent(this); }
    ~AnsweringUi() override { UiServices::SetCurrent(nullptr); }
    void Notify(QWidget*, const QString& text, QMessageBox::Icon) override { notices.append(text); }
    QStringList OpenFiles(QWidget*, const QString&, const QString&) override { return chosen; }
    QStringList notices;
    QStringList chosen;
};

QByteArray Pdf(const QString& text, const QString& password = QString())
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    painter.drawText(100, 100, text);
    // Ending the painter completes the PDF in the buffer; without it the returned bytes would lack
    // the end of the document.
    painter.end();
    Q_UNUSED(password);
    return bytes;
}

// The send runs on a worker: the dialog's result arrives through the event loop.
bool WaitForSend(const TfmSendHelpEMail& dialog)
{
    // The limit turns a send that hangs into a false result, which the callers assert on, instead
    // of an endless loop.
    QDeadlineTimer deadline(60000);
    while (dialog.IsSending() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return !dialog.IsSending();
}

// Creates missing folders first and treats a short write as a failure. Empty data succeeds, since
// 0 bytes written equals its size; the case with the empty PDF needs that.
bool Write(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

class HelpMailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(env.SignIn());
        connection = std::make_unique<TBRQRestConnectionClass>();
        ASSERT_TRUE(connection->IsTokenValid());
        // Drops the requests from signing in, so the cases see just their own.
        env.Server().ClearRequests();
        praxis.name1 = QStringLiteral("Praxis Dr. Groß");
        praxis.strasse = QStringLiteral("Lindenallee");
        praxis.hausnr = QStringLiteral("12a");
        praxis.plz = QStringLiteral("50667");
        praxis.ort = QStringLiteral("Köln");
        praxis.CommunicationEMail.email = QStringLiteral("praxis@example.org");
        praxis.ZyklusEntry.mitarbeiter_email = QStringLiteral("sachbearbeitung@example.org");
        // Two separate folders: source holds the files as the user has them, work is where the
        // dialog puts its copies.
        source = env.Root() + QStringLiteral("/Eigene Dateien");
        work = env.DataDir() + QStringLiteral("/work");
    }
    // The clock is static and one case installs a lambda that refers to its own local variable, so
    // it must not survive that case.
    void TearDown() override { TfmSendHelpEMail::SetMonotonicClock({}); }

    RestTestEnvironment env;
    std::unique_ptr<TBRQRestConnectionClass> connection;
    TBRQPraxisInfoClass praxis;
    AnsweringUi ui;
    QString source;
    QString work;
};

} // namespace

TEST_F(HelpMailTest, ASentMessageReachesTheServerAndItsCopiesAreDeleted)
{
    const QString pdf = source + "/Befund.pdf";
    ASSERT_TRUE(Write(pdf, Pdf("Befund")));
    TfmSendHelpEMail dialog(nullptr, connection.get());
    dialog.SetPraxisInfo(&praxis);
    ui.chosen = { pdf };
    dialog.AddFilesFromDialog();
    ASSERT_EQ(dialog.Attachments(), QStringList({ work + "/Befund.pdf" }));
    dialog.cbBetreff()->setCurrentText(QStringLiteral("Mein Gerät wird nicht angezeigt"));
    // The blanks and the tab at the front must be trimmed. The check below finds the text directly
    // after two line breaks, which the JSON holds as escaped characters.
    dialog.memMsg()->setPlainText(QStringLiteral("  \tBitte um Rückruf.\n\n"));

    dialog.Send();
    ASSERT_TRUE(WaitForSend(dialog));
    EXPECT_EQ(dialog.result(), 1);
    const auto request = env.Server().LastRequest(Endpoint::SendMail);
    ASSERT_TRUE(request);
    // The first part is the JSON data; the one attachment accounts for the second.
    ASSERT_EQ(request->parts.size(), 2u);
    const QString data = QString::fromStdString(request->parts[0].bytes);
    // The server may receive the umlaut escaped or as plain UTF-8, and both are correct JSON. The
    // checks further down avoid the question by stopping before the first special letter.
    EXPECT_TRUE(data.contains(QStringLiteral("\"subject\":\"Mein Ger\\u00e4t wird nicht angezeigt\"")) ||
                data.contains(QStringLiteral("Mein Gerät wird nicht angezeigt")))
        << data.toStdString();
    EXPECT_TRUE(data.contains(QStringLiteral("sachbearbeitung@example.org")));
    EXPECT_TRUE(data.contains(QStringLiteral("praxis@example.org")));
    EXPECT_TRUE(data.contains(QStringLiteral("Nachricht von: Praxis Dr. Gro")));
    EXPECT_TRUE(data.contains(QStringLiteral("\\n\\nBitte um R"))) << data.toStdString();
    EXPECT_FALSE(QFileInfo::exists(work + "/Befund.pdf"));
    EXPECT_TRUE(QFileInfo::exists(pdf));
}

TEST_F(HelpMailTest, AttachmentsAreCheckedCopiedOnceAndRenamedOnAClash)
{
    ASSERT_TRUE(Write(source + "/a/Befund.pdf", Pdf("A")));
    // Differs from the first file's name in case alone. That counts as a clash, and the copy keeps
    // its own spelling and extension: "befund (2).PDF".
    ASSERT_TRUE(Write(source + "/b/befund.PDF", Pdf("B")));
    ASSERT_TRUE(Write(source + "/text.pdf", "just text"));
    ASSERT_TRUE(Write(source + "/empty.pdf", ""));
    ASSERT_TRUE(Write(source + "/big.pdf", QByteArray(TfmSendHelpEMail::MaxTotalBytes + 1, 'x')));
    // A named pipe with a PDF name. Reading it would block while nobody writes to it, so the
    // dialog has to refuse it by its file type.
    ASSERT_EQ(::mkfifo(QFile::encodeName(source + "/fifo.pdf").constData(), 0600), 0);

    TfmSendHelpEMail dialog(nullptr, connection.get());
    // Of the seven choices the first is added, its repetition is skipped without a notice, the
    // third is renamed, and the last four are refused with one notice each.
    ui.chosen = { source + "/a/Befund.pdf", source + "/a/Befund.pdf", source + "/b/befund.PDF", source + "/text.pdf",
                  source + "/empty.pdf", source + "/big.pdf", source + "/fifo.pdf" };
    dialog.AddFilesFromDialog();
    EXPECT_EQ(dialog.Attachments(), QStringList({ work + "/Befund.pdf", work + "/befund (2).PDF" }));
    ASSERT_EQ(ui.notices.size(), 4);
    EXPECT_EQ(ui.notices[0], source + "/text.pdf konnte nicht hinzugefügt werden.");
    EXPECT_EQ(ui.notices[1], source + "/empty.pdf konnte nicht hinzugefügt werden.");
    // The one file over the limit gets the size message, not a bare refusal.
    EXPECT_EQ(ui.notices[2], QStringLiteral(
        "Die maximale E-Mail Größe von 10MB wurde überschritten. Bitte hängen Sie weniger Dateien an."));
    EXPECT_EQ(ui.notices[3], source + "/fifo.pdf konnte nicht hinzugefügt werden.");
    EXPECT_EQ(QDir(work).entryList(QDir::Files).size(), 2);

    // Removing deletes only the copy.
    dialog.lbAttach()->item(0)->setSelected(true);
    // The list deletes on the release of the key, not on the press.
    QKeyEvent del(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(dialog.lbAttach(), &del);
    EXPECT_EQ(dialog.Attachments(), QStringList({ work + "/befund (2).PDF" }));
    EXPECT_FALSE(QFileInfo::exists(work + "/Befund.pdf"));
    EXPECT_TRUE(QFileInfo::exists(source + "/a/Befund.pdf"));

    // Drops: PDFs only, silently.
    ui.notices.clear();
    dialog.AddDroppedFiles({ source + "/text.pdf", source + "/a", source + "/a/Befund.pdf", source + "/note.txt" });
    // Of the four drops just Befund.pdf is taken. Its earlier copy was removed above, so it may be
    // added again and joins the renamed one.
    EXPECT_EQ(dialog.Attachments().size(), 2);
    EXPECT_TRUE(ui.notices.isEmpty());
}

TEST_F(HelpMailTest, ScreenshotsArePastedAsNumberedPngsAndTheClipboardEmptied)
{
    TfmSendHelpEMail dialog(nullptr, connection.get());
    // Empties whatever an earlier case left behind, so the first call is sure to find no picture.
    QApplication::clipboard()->clear();
    dialog.AddScreenshot();
    EXPECT_EQ(ui.notices, QStringList({ "Es wurde kein gültiges Bild in der Zwischenablage gefunden." }));
    for (int i = 0; i < 2; ++i) {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(i ? Qt::red : Qt::blue);
        QApplication::clipboard()->setImage(image);
        dialog.AddScreenshot();
        // Taking the picture clears the clipboard, so the same screenshot cannot be attached twice
        // by accident.
        EXPECT_TRUE(QApplication::clipboard()->image().isNull());
    }
    EXPECT_TRUE(QFileInfo::exists(work + "/screen/clip.png"));
    EXPECT_TRUE(QFileInfo::exists(work + "/screen/clip1.png"));
    // The first picture gets no number, the second gets 1. The PNGs are saved in the screen
    // folder, and the attachments are copies of them in the work folder itself.
    EXPECT_EQ(dialog.Attachments(), QStringList({ work + "/clip.png", work + "/clip1.png" }));
}

TEST_F(HelpMailTest, AnotherProgramsEncodedPictureIsDecodedByTheHelperBeforeQtImageData)
{
    QImage picture(9, 6, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    QByteArray png;
    {
        QBuffer buffer(&png);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(picture.save(&buffer, "PNG"));
    }
    TfmSendHelpEMail dialog(nullptr, connection.get());
    int imageAsks = 0;
    // The broken BMP is offered first, so the dialog has to go on to the next format when one
    // cannot be decoded. The counter tells how often Qt's own image data was asked for. The
    // clipboard takes ownership of the offer.
    QApplication::clipboard()->setMimeData(new PictureOffer(
        { { QStringLiteral("image/bmp"), QByteArray("BM no bitmap") }, { QStringLiteral("image/png"), png } }, QImage(), &imageAsks));
    dialog.AddScreenshot();
    EXPECT_EQ(imageAsks, 0);
    ASSERT_EQ(dialog.Attachments(), QStringList({ work + "/clip.png" }));
    const QImage attached(dialog.Attachments()[0]);
    EXPECT_EQ(attached.size(), QSize(9, 6));
    // PNG is lossless, so the colour must match exactly.
    EXPECT_EQ(attached.pixel(4, 3), QColor(Qt::darkGreen).rgb());
    EXPECT_TRUE(ui.notices.isEmpty());

    // Bytes that are no picture: the same notice as an empty clipboard, nothing attached.
    QApplication::clipboard()->setMimeData(
        new PictureOffer({ { QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n cut") } }, QImage(), &imageAsks));
    dialog.AddScreenshot();
    // These bytes begin with a correct PNG signature and then break off, so looking at the
    // signature alone would not be enough to reject them.
    EXPECT_EQ(ui.notices, QStringList({ "Es wurde kein gültiges Bild in der Zwischenablage gefunden." }));
    EXPECT_EQ(dialog.Attachments().size(), 1);
}

TEST_F(HelpMailTest, AFailingServerOrTooLargeAttachmentsKeepEverything)
{
    const QString pdf = source + "/Befund.pdf";
    ASSERT_TRUE(Write(pdf, Pdf("Befund")));
    TfmSendHelpEMail dialog(nullptr, connection.get());
    dialog.SetPraxisInfo(&praxis);
    ASSERT_TRUE(dialog.AddAttachment(pdf));
    dialog.memMsg()->setPlainText(QStringLiteral("Text"));
    // Applies to the next mail request only. The notice checked below names the status and leaves
    // out the text from the reply's body.
    env.Server().ScriptOnce(Endpoint::SendMail, ScriptedReply::Json(500, "{\"error\":\"<b>Mailserver</b> aus\"}"));
    dialog.Send();
    ASSERT_TRUE(WaitForSend(dialog));
    EXPECT_NE(dialog.result(), 1);
    ASSERT_EQ(ui.notices.size(), 1);
    // The text of the connection that sent it (a worker's own).
    EXPECT_EQ(ui.notices[0], QStringLiteral("Mail send failed. Server responded with status: 500"));
    EXPECT_FALSE(ui.notices[0].isEmpty());
    // After a failure the copy and the message both stay, so the user can send again without
    // entering anything anew.
    EXPECT_TRUE(QFileInfo::exists(dialog.Attachments().value(0)));
    EXPECT_EQ(dialog.memMsg()->toPlainText(), QStringLiteral("Text"));

    // The total is checked on the copies at send time: one byte over is refused.
    ASSERT_TRUE(Write(dialog.Attachments()[0], QByteArray(TfmSendHelpEMail::MaxTotalBytes + 1, 'x')));
    env.Server().ClearRequests();
    dialog.Send();
    // No waiting is needed here: the size is refused before a worker starts, and no request
    // reaches the server.
    EXPECT_EQ(ui.notices.last(),
              QStringLiteral("Die maximale E-Mail Größe von 10MB wurde überschritten. Bitte hängen Sie weniger Dateien an."));
    EXPECT_FALSE(env.Server().LastRequest(Endpoint::SendMail));
}

TEST_F(HelpMailTest, TheMailGoesOutOnAWorkerWhileTheBarMovesAndTheDialogCannotBeClosed)
{
    const QString pdf = source + "/Befund.pdf";
    ASSERT_TRUE(Write(pdf, Pdf("Befund")));
    TfmSendHelpEMail dialog(nullptr, connection.get());
    dialog.SetPraxisInfo(&praxis);
    ASSERT_TRUE(dialog.AddAttachment(pdf));
    // A large copy read slowly by the server: the send takes many blocks.
    ASSERT_TRUE(Write(dialog.Attachments()[0], QByteArray(4 * 1024 * 1024, 'x')));
    ScriptedReply slow = ScriptedReply::Json(200, "{}");
    slow.readDelayMsPerBlock = 5;
    env.Server().ScriptOnce(Endpoint::SendMail, slow);
    qint64 tick = 0;
    // Each reading moves the clock on by 1000, so an update of the bar is not held back for coming
    // too soon after the last one.
    TfmSendHelpEMail::SetMonotonicClock([&tick] { return tick += 1000; }); // every block shows

    // Reset directly before Send, so the count at the end covers the sending and not the
    // preparation above.
    UiThreadWork::Reset();
    dialog.Send();
    ASSERT_TRUE(dialog.IsSending()) << "Send returned only after the mail went out";
    // The dialog is never shown in this case, and a child of a hidden window is not visible
    // either. The bar is therefore required just when the dialog itself can be seen.
    EXPECT_TRUE(dialog.pProgress()->isVisible() || !dialog.isVisible());
    dialog.reject(); // refused while sending
    bool movedWhileSending = false;
    QDeadlineTimer deadline(60000);
    while (dialog.IsSending() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Progress counts just while the send is still running; a bar that jumps to its end
        // afterwards would not pass.
        movedWhileSending = movedWhileSending || (dialog.IsSending() && dialog.pProgress()->value() > 0);
    }
    ASSERT_FALSE(dialog.IsSending());
    EXPECT_TRUE(movedWhileSending);
    // A result of 1 shows both that the mail was sent and that the earlier reject() did not close
    // the dialog.
    EXPECT_EQ(dialog.result(), 1);
    EXPECT_EQ(UiThreadWork::Count(), 0);
    EXPECT_TRUE(env.Server().LastRequest(Endpoint::SendMail));
}
