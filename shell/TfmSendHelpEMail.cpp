/*
 * Runs a modal dialog that collects a subject, a message and attachments and mails them through
 * the server. Files from the file dialog, a drop or the clipboard all pass through AddAttachment,
 * which checks them and stores a copy in the work folder. Send hands copies of all input to a
 * background task with its own connection; both sides share one SendProgress object, which a timer
 * turns into the progress bar. SendEnded either deletes the copies and closes the dialog or keeps
 * the input for another try. The bottom buttons are painted, so PaintBottom sets the rectangles
 * that the mouse handlers test.
 */
#include "shell/TfmSendHelpEMail.h"

#include "imaging/io/ClipboardPicture.h"
#include "imaging/io/ImageLoader.h"

#include "foundation/core/BackgroundTask.h"
#include "foundation/core/TNewTools.h"
#include "foundation/ui/CanvasText.h"
#include "foundation/ui/Colors.h"
#include "foundation/ui/UiServices.h"
#include "imaging/pdf/PdfDecoderClient.h"
#include "model/TBRQPraxisInfoClass.h"
#include "server/rest/TBRQRestConnectionClass.h"
#include "shell/TShellPaintBox.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>


#include <sys/stat.h>

namespace {

// The timer starts at the first call, so that call returns about 0 and later ones count from
// there. Callers may compare two results but must not read one as a time of day.
qint64 ElapsedMilliseconds()
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.elapsed();
}

// Returned by reference so that SetMonotonicClock can swap the function. The sending worker reads
// it without a lock, so a replacement has to be in place before a send starts.
std::function<qint64()>& MonotonicClock()
{
    static std::function<qint64()> clock = ElapsedMilliseconds;
    return clock;
}

// Serves two cases: a sum over the limit in Send and a single oversized file in
// AddFilesFromDialog.
const QString TooLarge = QStringLiteral(
    "Die maximale E-Mail Größe von 10MB wurde überschritten. Bitte hängen Sie weniger Dateien an.");

// The rectangle starts as hidden because the real position depends on the panel's width, which
// PaintBottom reads at each paint.
BRQClient::_BRQ_BUTTON MakeButton(int id, const QString& caption, const QString& name)
{
    BRQClient::_BRQ_BUTTON b;
    b.Id = id;
    b.Caption = caption;
    b.Name = name;
    b.FontName = b.FontNameActive = QStringLiteral("Segoe UI");
    b.Rect = HalfOpenRect::Hidden();
    return b;
}

// A regular file (links resolved), no FIFO or device that would block a read.
bool IsRegularFile(const QString& path)
{
    struct stat st {};
    // A path that cannot be queried, for example a missing file, makes stat return non-zero and
    // counts as not regular.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Opened by Poppler in the decoder helper: the file is the user's.
bool IsUsablePdf(const QByteArray& bytes)
{
    QList<QSizeF> pages;
    return PdfDecoderClient::PageSizes(bytes, &pages);
}

// The signature is compared first, so other picture formats are refused before the decoder is
// asked. It holds no zero byte, so startsWith sees all eight bytes of the literal.
bool IsPng(const QByteArray& bytes)
{
    if (!bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return false;
    // Decoded by the decoder helper: the picture is the user's.
    ImageParams params;
    return ImageLoader::LoadFromBytes(bytes, QStringLiteral("attachment.png"), nullptr, &params, {}).ok()
        && params.width > 0 && params.height > 0;
}

// Moves two indexes inwards from both ends and keeps everything between them, inner line breaks
// included. "\n Hallo Welt \n" has 14 characters: start stops at 2, end at 12, and mid(2, 10)
// gives "Hallo Welt". A text of blanks only ends with start equal to end and gives an empty
// string.
QString CleanMessage(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blankOrControl = [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; };
    while (start < end && blankOrControl(text[start]))
        ++start;
    while (end > start && blankOrControl(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

} // namespace

void TfmSendHelpEMail::SetMonotonicClock(std::function<qint64()> clock)
{
    // An empty function is replaced here and not stored, because calling an empty std::function in
    // the send callback would throw.
    MonotonicClock() = clock ? std::move(clock) : std::function<qint64()>(ElapsedMilliseconds);
}

TfmSendHelpEMail::TfmSendHelpEMail(QWidget* owner, TBRQRestConnectionClass* connection)
    : QDialog(owner), m_connection(connection)
{
    setObjectName(QStringLiteral("fmSendHelpEMail"));
    setModal(true);
    setAcceptDrops(true);
    setMinimumSize(260, 420);
    resize(653, 571);

    // The order is fixed: the handlers below and the rectangles in PaintBottom address the buttons
    // by index, so a new button belongs at the end or both places must change.
    m_buttons = { MakeButton(1, QStringLiteral("Zurück"), QStringLiteral("btBack")),
                  MakeButton(2, QStringLiteral("Senden"), QStringLiteral("btSend")),
                  MakeButton(3, QStringLiteral("Anhang"), QStringLiteral("btAttachment")),
                  MakeButton(4, QStringLiteral("Screenshot einfügen"), QStringLiteral("btAddScreenshot")) };
    // done(2) does not pass through reject() and its test for a running send. BottomMouseUp closes
    // that gap by ignoring clicks while the progress bar is visible.
    m_buttons[0].OnClick = [this](QObject*) { done(2); };
    m_buttons[1].OnClick = [this](QObject*) { Send(); };
    m_buttons[2].OnClick = [this](QObject*) { AddFilesFromDialog(); };
    m_buttons[3].OnClick = [this](QObject*) { AddScreenshot(); };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_top = new QWidget(this);
    m_top->setObjectName(QStringLiteral("pnTop"));
    m_top->setFixedHeight(105);
    m_top->setAutoFillBackground(true);
    QPalette topPal = m_top->palette();
    topPal.setColor(QPalette::Window, ColorFromCanvas(0x333333));
    m_top->setPalette(topPal);
    auto* topLayout = new QVBoxLayout(m_top);
    topLayout->setContentsMargins(24, 24, 24, 8);
    topLayout->setSpacing(4);
    auto* subjectLabel = new QLabel(QStringLiteral("Betreff"), m_top);
    subjectLabel->setObjectName(QStringLiteral("lbBetreff"));
    QFont labelFont(QStringLiteral("Segoe UI Semibold"));
    labelFont.setPointSize(8);
    subjectLabel->setFont(labelFont);
    subjectLabel->setStyleSheet(QStringLiteral("color: white;"));
    m_subject = new QComboBox(m_top);
    m_subject->setObjectName(QStringLiteral("cbBetreff"));
    m_subject->setEditable(true);
    m_subject->addItems({ QStringLiteral("Mein Gerät wird nicht angezeigt"),
                          QStringLiteral("Das Gerät das geprüft werden soll, existiert nicht mehr") });
    // Adding items to an empty combo box selects the first one; index -1 undoes that, so the field
    // starts empty and shows its placeholder.
    m_subject->setCurrentIndex(-1);
    m_subject->lineEdit()->setPlaceholderText(QStringLiteral("Betreff"));
    QFont subjectFont(QStringLiteral("Segoe UI Semibold"));
    subjectFont.setPixelSize(13);
    subjectFont.setBold(true);
    m_subject->setFont(subjectFont);
    m_subject->setStyleSheet(QStringLiteral("QComboBox { color: white; background: #4D4D4D; border: none; padding: 4px; }"));
    topLayout->addWidget(subjectLabel);
    topLayout->addWidget(m_subject);
    topLayout->addStretch();
    layout->addWidget(m_top);

    auto* client = new TShellPaintBox(this, QStringLiteral("pnClient"));
    client->onPaint = [this](QPainter& p) { PaintClient(p); };
    m_client = client;
    m_client->setAutoFillBackground(true);
    QPalette clientPal = m_client->palette();
    clientPal.setColor(QPalette::Window, ColorFromCanvas(0x404040));
    m_client->setPalette(clientPal);
    auto* clientLayout = new QVBoxLayout(m_client);
    // Margins and spacing leave the room in which PaintClient draws the frames and the captions
    // above both fields. Smaller values would push a caption into the field above it or out of the
    // panel.
    clientLayout->setContentsMargins(28, 28, 28, 28);
    clientLayout->setSpacing(16 + 16);
    const QString fieldStyle = QStringLiteral("color: white; background: #4D4D4D; border: none;");
    m_message = new QPlainTextEdit(m_client);
    m_message->setObjectName(QStringLiteral("memMsg"));
    m_message->setStyleSheet(QStringLiteral("QPlainTextEdit { %1 }").arg(fieldStyle));
    m_message->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_attachList = new QListWidget(m_client);
    m_attachList->setObjectName(QStringLiteral("lbAttach"));
    m_attachList->setFixedHeight(51);
    m_attachList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // With wrapping and the fixed height, entries fill a column downwards and then go on in the
    // next column to the right.
    m_attachList->setFlow(QListView::TopToBottom);
    m_attachList->setWrapping(true);
    m_attachList->setStyleSheet(QStringLiteral("QListWidget { %1 }").arg(fieldStyle));
    m_attachList->setToolTip(QStringLiteral(
        "Um angehängte Dateien wieder zu entfernen, markieren Sie diese und drücken die Taste Entf (bzw. Del) auf Ihrer "
        "Tastatur."));
    // The filter on the list catches the Delete key; on both fields it reports focus changes,
    // which alter the frames painted by PaintClient.
    m_attachList->installEventFilter(this);
    m_message->installEventFilter(this);
    clientLayout->addWidget(m_message, 1);
    clientLayout->addWidget(m_attachList);
    layout->addWidget(m_client, 1);

    auto* bottomPanel = new QWidget(this);
    bottomPanel->setObjectName(QStringLiteral("pnBottom"));
    bottomPanel->setFixedHeight(75);
    bottomPanel->setAutoFillBackground(true);
    QPalette bottomPal = bottomPanel->palette();
    bottomPal.setColor(QPalette::Window, ColorFromCanvas(0x333333));
    bottomPanel->setPalette(bottomPal);
    auto* bottomLayout = new QVBoxLayout(bottomPanel);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    auto* bottom = new TShellPaintBox(bottomPanel, QStringLiteral("pbBottom"));
    bottom->onPaint = [this](QPainter& p) { PaintBottom(p); };
    bottom->onMove = [this](const QPoint& p) { BottomMouseMove(p); };
    bottom->onUp = [this](const QPoint& p) { BottomMouseUp(p); };
    m_bottom = bottom;
    bottomLayout->addWidget(m_bottom);
    // Placed by fixed geometry and not by the layout, and created after m_bottom, so it lies on
    // top of the painted buttons when shown.
    m_progress = new QProgressBar(bottomPanel);
    m_progress->setObjectName(QStringLiteral("pProgress"));
    m_progress->setGeometry(13, 14, 620, 43);
    m_progress->setTextVisible(false);
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { background: #404040; border: none; }"
                                             "QProgressBar::chunk { background: lime; }"));
    m_progress->hide();
    layout->addWidget(bottomPanel);
    // Runs only between Send and SendEnded. Polling every 50 ms keeps all widget access on the
    // window's thread, since the worker itself only writes to SendProgress.
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(50);
    connect(m_progressTimer, &QTimer::timeout, this, [this]() { ShowSendProgress(); });
}

// m_sendProgress is set only while a send runs. The worker's callback holds its own reference to
// the object, so the flag can still be read after the dialog is gone.
TfmSendHelpEMail::~TfmSendHelpEMail()
{
    // A send still running stops at its next block; its result is dropped.
    if (m_sendProgress)
        m_sendProgress->abort.store(true);
}

// With create false the path is only put together and no "work" folder is made, which suits
// deleting. An empty result means there is no usable folder, and callers must test for it before
// building a path, or they would get a relative one.
QString TfmSendHelpEMail::WorkFolder(bool create) const
{
    const QString dataDir = TNewTools().GetClientDataDir(create);
    if (dataDir.isEmpty())
        return QString();
    const QString work = QDir(dataDir).filePath(QStringLiteral("work"));
    if (create && !QDir().mkpath(work))
        return QString();
    return work;
}

QString TfmSendHelpEMail::FreeCopyName(const QString& folder, const QString& fileName) const
{
    auto taken = [&](const QString& name) {
        const QString candidate = QDir(folder).filePath(name);
        for (const QString& copy : m_attachments) {
            if (copy.compare(candidate, Qt::CaseInsensitive) == 0)
                return true;
        }
        return QFileInfo::exists(candidate);
    };
    if (!taken(fileName))
        return fileName;
    const QFileInfo info(fileName);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int n = 2;; ++n) {
        const QString name = QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix);
        if (!taken(name))
            return name;
    }
}

// The cheap checks on path and size come first, then the bounded read, then the decoder. Nothing
// is recorded until the copy is complete, so a false result leaves the lists as they were.
bool TfmSendHelpEMail::AddAttachment(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !IsRegularFile(path))
        return false;
    // The canonical path resolves links and "..", so two ways of naming one file compare equal in
    // m_sources.
    const QString source = info.canonicalFilePath();
    // Returns true for a duplicate so that AddFilesFromDialog shows no error for a file that is
    // already attached.
    if (m_sources.contains(source))
        return true; // the same file once
    if (info.size() > MaxTotalBytes)
        return false;
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Reads up to one byte more than allowed, because the file may have grown since its size was
    // checked. With the limit at 10485760 bytes, a result of 10485761 proves the file too large,
    // while exactly 10485760 still passes.
    const QByteArray bytes = file.read(MaxTotalBytes + 1);
    if (bytes.size() > MaxTotalBytes)
        return false;
    // The helper is asked on a worker; the window goes on painting meanwhile.
    const auto usable = BackgroundTask::RunAndWait([bytes] { return IsUsablePdf(bytes) || IsPng(bytes); });
    // A failed task and a negative answer are treated alike: the file is refused.
    if (!usable.ok || !usable.value)
        return false;

    // The folder is created only now, after all checks, so a refused file leaves no trace on disk.
    const QString work = WorkFolder(true);
    if (work.isEmpty())
        return false;
    const QString copy = QDir(work).filePath(FreeCopyName(work, info.fileName()));
    // QSaveFile writes to a temporary file and renames it in commit(). A failed or short write
    // therefore leaves no partial copy under the final name.
    QSaveFile out(copy);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        return false;
    // Copy and source must share the same index, since RemoveSelectedAttachments removes both by
    // one position. The visible entry carries the copy's name, which can differ from the source's.
    m_attachments.append(copy);
    m_sources.append(source);
    m_attachList->addItem(QFileInfo(copy).fileName());
    return true;
}

// AddAttachment reports only true or false, so the size is looked at again to pick the right
// message. One refused file does not stop the rest.
void TfmSendHelpEMail::AddFilesFromDialog()
{
    const QStringList files = UiServices::Current().OpenFiles(this, QString(), QStringLiteral("PDF (*.pdf *.PDF)"));
    for (const QString& file : files) {
        if (AddAttachment(file))
            continue;
        // A file too large on its own is told as such: fewer files would not help otherwise.
        if (IsRegularFile(file) && QFileInfo(file).size() > MaxTotalBytes)
            UiServices::Current().Notify(this, TooLarge);
        else
            UiServices::Current().Notify(this, file + QStringLiteral(" konnte nicht hinzugefügt werden."));
    }
}

// Folders, other suffixes and repeated paths are dropped, and sorting makes the order independent
// of the drop. From one folder, b.pdf, notes.txt, A.PDF and b.pdf again become A.PDF, b.pdf: the
// suffix test ignores case, but the sort puts capitals first.
void TfmSendHelpEMail::AddDroppedFiles(const QStringList& paths)
{
    QStringList pdfs;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isDir() || info.suffix().toLower() != QLatin1String("pdf"))
            continue;
        if (!pdfs.contains(path))
            pdfs.append(path);
    }
    std::sort(pdfs.begin(), pdfs.end());
    for (const QString& path : pdfs)
        AddAttachment(path); // dropped files are added silently
}

void TfmSendHelpEMail::AddScreenshot()
{
    QClipboard* clipboard = QApplication::clipboard();
    const QMimeData* mime = clipboard ? clipboard->mimeData() : nullptr;
    // The clipboard is read here on the window's thread, where Qt requires it; the worker gets
    // only its own copy of the offer to decode.
    const ClipboardPicture::Offer offer = mime ? ClipboardPicture::Take(*mime) : ClipboardPicture::Offer();
    QImage image = BackgroundTask::RunAndWait([offer] { return ClipboardPicture::Decode(offer); }).value;
    // The clipboard may have changed while the helper worked: asked again.
    mime = clipboard ? clipboard->mimeData() : nullptr;
    // The second way is tried only when decoding gave no picture, and only with the freshly
    // fetched data, because the earlier pointer may no longer be valid.
    if (image.isNull() && mime)
        image = ClipboardPicture::Own(*mime);
    if (image.isNull()) {
        UiServices::Current().Notify(this, QStringLiteral("Es wurde kein gültiges Bild in der Zwischenablage gefunden."));
        return;
    }
    const QString work = WorkFolder(true);
    const QString screen = work.isEmpty() ? QString() : QDir(work).filePath(QStringLiteral("screen"));
    if (screen.isEmpty() || !QDir().mkpath(screen)) {
        UiServices::Current().Notify(this, QStringLiteral("Der Puffer konnte nicht erzeugt werden."));
        return;
    }
    // Tries clip.png, then clip1.png, clip2.png and so on. A fresh name for each screenshot also
    // keeps AddAttachment from taking it for a source it already knows.
    QString path = QDir(screen).filePath(QStringLiteral("clip.png"));
    for (int n = 1; QFileInfo::exists(path); ++n)
        path = QDir(screen).filePath(QStringLiteral("clip%1.png").arg(n));
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || !image.save(&out, "PNG") || !out.commit())
        return;
    // The saved picture goes through the same checks as a chosen file, and the copy AddAttachment
    // makes in "work" is the one that gets mailed.
    if (!AddAttachment(path))
        UiServices::Current().Notify(this, QStringLiteral("Der Screenshot konnte nicht hinzugefügt werden."));
    clipboard->clear();
}

// Selected entries are matched to copies by file name, which works because FreeCopyName gives out
// no name twice.
void TfmSendHelpEMail::RemoveSelectedAttachments()
{
    const QString work = WorkFolder(false);
    const QList<QListWidgetItem*> selected = m_attachList->selectedItems();
    for (QListWidgetItem* item : selected) {
        for (int i = 0; i < m_attachments.size(); ++i) {
            if (QFileInfo(m_attachments[i]).fileName() != item->text())
                continue;
            // Only a copy inside "work" is ever deleted.
            if (!work.isEmpty() && QFileInfo(m_attachments[i]).absolutePath() == QFileInfo(work).absoluteFilePath())
                QFile::remove(m_attachments[i]);
            m_attachments.removeAt(i);
            // Dropping the source as well allows the same file to be attached again later. The
            // loop must end here, since the remaining positions have shifted.
            m_sources.removeAt(i);
            break;
        }
    }
    // Deleting an item also takes it out of the list widget. This has to come last because the
    // loop above still reads each item's text.
    qDeleteAll(selected);
}

void TfmSendHelpEMail::Send()
{
    // The limit per file does not bound the sum: two files of 6 MB each pass AddAttachment but
    // reach 12 MB here. Sizes are read from the copies, as those are what is sent.
    qint64 total = 0;
    for (const QString& copy : m_attachments)
        total += QFileInfo(copy).size();
    if (total > MaxTotalBytes) {
        UiServices::Current().Notify(this, TooLarge);
        return;
    }
    if (!m_connection) {
        UiServices::Current().Notify(this, QStringLiteral("Der Server ist nicht zu erreichen."));
        return;
    }
    if (m_sending)
        return;
    // The visible bar is also the sign for a running send: PaintBottom draws no buttons and
    // BottomMouseUp takes no clicks while it shows.
    m_progress->setValue(0);
    m_progress->show();
    m_bottom->update();

    QStringList receivers;
    QStringList copies;
    QString body;
    // The practice's data is read here on the window's thread, before the worker starts. Without
    // it, both address lists stay empty and the body is the message alone.
    if (m_praxis) {
        receivers.append(m_praxis->ZyklusEntry.mitarbeiter_email);
        copies.append(m_praxis->CommunicationEMail.email);
        body = QStringLiteral("Nachricht von: ") + m_praxis->name1 + QLatin1Char(' ') + m_praxis->strasse + QLatin1Char(' ')
            + m_praxis->hausnr + QLatin1Char(' ') + m_praxis->plz + QStringLiteral("; ") + m_praxis->ort
            + QStringLiteral("\n\n");
    }
    body += CleanMessage(m_message->toPlainText());

    // The mail goes out on a worker with a connection of its own (one connection
    // belongs to one thread); the bar follows the progress it leaves behind.
    auto progress = std::make_shared<SendProgress>();
    // Dialog and callback each hold a reference, so the object lasts until the later of the two
    // lets go of it.
    m_sendProgress = progress;
    m_sending = true;
    m_progressTimer->start();
    // Runs on the worker and captures only the progress object, never the dialog. The first call
    // always stores its values; after that, calls less than 250 ms after the last stored one are
    // skipped. Of calls at 0, 100 and 250 ms, the first and third get through. The abort flag is
    // tested before this, so it takes effect at any call.
    const auto onSend = [progress](TBRQRestConnectionClass*, qint64 contentLength, qint64 writeCount, bool& abort) {
        if (progress->abort.load()) {
            abort = true;
            return;
        }
        const qint64 now = MonotonicClock()();
        if (progress->started && now - progress->last < 250)
            return;
        progress->started = true;
        progress->last = now;
        // The count is stored before the total, so once ShowSendProgress sees a total of 0 or
        // more, a matching count is already there. The minimum keeps the bar from passing its end.
        progress->written.store(std::min(writeCount, contentLength));
        progress->total.store(contentLength);
    };
    // Everything the task needs is copied out of widgets and members first, because the worker
    // must not touch them.
    const QString baseUrl = m_connection->BaseURL();
    const QString subject = m_subject->currentText();
    const QStringList attachments = m_attachments;
    BackgroundTask::Run(
        this,
        [=]() {
            TBRQRestConnectionClass connection;
            connection.IsTokenValid(); // reads the stored session; without one the call says so
            if (!baseUrl.isEmpty())
                connection.SetBaseURL(baseUrl);
            // The error text is fetched in the same task, as the connection is destroyed when the
            // task returns.
            const int status = connection.SendMailViaServer(subject, receivers, onSend, attachments, false, body, copies);
            return std::make_pair(status, connection.LastErrorText());
        },
        [this](TaskResult<std::pair<int, QString>> result) {
            // A task that failed by itself is passed on as status 0 with its own error text, so
            // SendEnded handles it like any refused mail.
            SendEnded(result.ok ? result.value.first : 0, result.ok ? result.value.second : result.error);
        });
}

// The total stays at -1 until the first callback has stored values, and until then the bar is left
// alone.
void TfmSendHelpEMail::ShowSendProgress()
{
    const std::shared_ptr<SendProgress> progress = m_sendProgress;
    if (!progress || progress->total.load() < 0)
        return;
    const qint64 contentLength = progress->total.load();
    // Scaled so the range fits the bar's int.
    int shift = 0;
    // Both values are shifted by the same amount, so the ratio holds. A total of 5000000000 is
    // 2500000000 after one shift, still above 2147483647, and 1250000000 after two, which fits.
    while ((contentLength >> shift) > std::numeric_limits<int>::max())
        ++shift;
    m_progress->setMaximum(int(contentLength >> shift));
    m_progress->setValue(int(progress->written.load() >> shift));
}

// The last progress must be shown before the reset, since ShowSendProgress does nothing without
// the object. Clearing m_sending before the message lets the user close the dialog or send again
// afterwards.
void TfmSendHelpEMail::SendEnded(int result, const QString& errorText)
{
    m_progressTimer->stop();
    ShowSendProgress();
    m_sendProgress.reset();
    m_sending = false;
    // Only status 200 counts as sent. The copies are deleted in this branch alone, so after a
    // failure they are still there for a new try.
    if (result == 200) {
        for (const QString& copy : m_attachments)
            QFile::remove(copy);
        m_attachments.clear();
        m_sources.clear();
        done(1);
        return;
    }
    // The bar has to be hidden before the repaint, because PaintBottom returns early while it is
    // visible and the buttons would stay away.
    m_progress->hide();
    m_bottom->update();
    UiServices::Current().Notify(this, errorText);
}

void TfmSendHelpEMail::reject()
{
    // Escape or the close box while the mail goes out would orphan the send.
    if (m_sending)
        return;
    QDialog::reject();
}

// Draws what surrounds the two fields: a rounded frame 2 pixels outside each one and a caption
// above it. The frame is white for the field with the focus and grey otherwise, so every focus
// change needs a repaint.
void TfmSendHelpEMail::PaintClient(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("Segoe UI Semibold"));
    font.setPointSize(8);
    p.setFont(font);
    const int captionHeight = CanvasText::TextHeight(p, QStringLiteral("Anhang"));
    const struct {
        QWidget* control;
        QString caption;
    } fields[] = { { m_message, QStringLiteral("Ihre Nachricht") }, { m_attachList, QStringLiteral("Anhang") } };
    for (const auto& field : fields) {
        const QRect r = field.control->geometry().adjusted(-2, -2, 2, 2);
        const quint32 pen = field.control->hasFocus() ? 0xFFFFFFFF : 0xFF666666;
        m_drawing.FillAndFrameRoundRectDC(&p, HalfOpenRect::FromQRect(r), 0xFF4D4D4D, pen, 1, 6);
        p.setPen(ColorFromCanvas(0xC0C0C0));
        CanvasText::TextOut(p, field.control->x(), field.control->y() - captionHeight - 2, field.caption);
    }
}

// Sets the rectangles at each paint, so they follow the window's width. At 653 by 75 pixels, top
// is 13, back spans 429 to 525, send 533 to 629, attachment 24 to 120 and screenshot 128 to 224,
// each 96 wide with a gap of 8.
void TfmSendHelpEMail::PaintBottom(QPainter& p)
{
    if (m_progress->isVisible())
        return;
    const int right = m_bottom->width();
    const int top = (m_bottom->height() - 48) / 2;
    m_buttons[0].Rect = HalfOpenRect(right - 224, top, right - 128, top + 48);
    m_buttons[1].Rect = HalfOpenRect(right - 120, top, right - 24, top + 48);
    m_buttons[2].Rect = HalfOpenRect(24, top, 120, top + 48);
    m_buttons[3].Rect = HalfOpenRect(120 + 8, top, 120 + 8 + 96, top + 48);
    p.setRenderHint(QPainter::Antialiasing);
    for (BRQClient::_BRQ_BUTTON& button : m_buttons)
        m_drawing.DrawButton(&p, button);
}

void TfmSendHelpEMail::BottomMouseMove(const QPoint& p)
{
    bool hand = false;
    for (const BRQClient::_BRQ_BUTTON& button : m_buttons)
        hand = hand || button.Hit(p.x(), p.y());
    m_bottom->setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Tests against the rectangles of the last paint. Ignoring clicks under the bar blocks both
// leaving and a second send.
void TfmSendHelpEMail::BottomMouseUp(const QPoint& p)
{
    if (m_progress->isVisible())
        return;
    for (const BRQClient::_BRQ_BUTTON& button : m_buttons) {
        if (button.OnClick && button.Hit(p.x(), p.y())) {
            const auto handler = button.OnClick; // the handler may close the dialog
            // The loop must not go on after the handler, since the dialog and its button list may
            // no longer be in use.
            handler(this);
            return;
        }
    }
}

// Delete is consumed on release, so the list widget never sees that event. Focus events only
// trigger a repaint of the frames and are then passed on as usual.
bool TfmSendHelpEMail::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_attachList && event->type() == QEvent::KeyRelease
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        RemoveSelectedAttachments();
        return true;
    }
    if ((watched == m_attachList || watched == m_message)
        && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        m_client->update();
    return QDialog::eventFilter(watched, event);
}

// Accepts whatever carries URLs; which of them are usable files is decided only after the drop.
void TfmSendHelpEMail::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TfmSendHelpEMail::dropEvent(QDropEvent* event)
{
    QStringList paths;
    // URLs that do not point to a local file are left out here, and AddDroppedFiles filters the
    // rest by type.
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    AddDroppedFiles(paths);
    event->acceptProposedAction();
}
