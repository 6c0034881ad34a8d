/*
 * Takes one picture from the clipboard, a drop or the open dialog into the preview, lets the user
 * crop it, and writes it as a DICOM file. Files on all these ways go through LoadPicture, which
 * decodes on a worker and changes the view only on success. The view holds the working state: its
 * bitmap is what gets saved, and its params decide whether ScreenshotTags continues the source's
 * DICOM tags or builds a small new set. SetScreenshotTarget has to be called before saving,
 * because SaveAsDICOM fails into the error help while the target path is empty.
 */
#include "imaging/dialogs/TfmBRQScreenShot.h"

#include "foundation/core/Clock.h"
#include "foundation/core/BackgroundTask.h"
#include "foundation/core/TNewTools.h"
#include "foundation/ui/Colors.h"
#include "foundation/ui/TLoadFromResourceDLLClass.h"
#include "foundation/ui/UiServices.h"
#include "foundation/ui/drawing/TMorlatGDIPlusTools.h"
#include "imaging/dialogs/AnonymizeScreenshotTags.h"
#include "imaging/dialogs/ScanPaintBox.h"
#include "imaging/dialogs/TfmBRQErrorHelp.h"
#include "imaging/io/ClipboardPicture.h"
#include "imaging/io/DicomWriter.h"
#include "imaging/io/ImageLoader.h"
#include "imaging/view/ImageView.h"
#include "model/TBRQIndikationClass.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace {

const QString kOpenFilter = QStringLiteral(
    "Alle Dateien (*);;DICOM (*.dcm);;TIFF (*.tif *.tiff);;JPG (*.jpg *.jpeg);;BMP (*.bmp);;PNG (*.png)");

// Secondary Capture Image Storage: what a bare picture becomes.
const QString kSecondaryCapture = QStringLiteral("1.2.840.10008.5.1.4.1.1.7");

// Changes only the Window role of the widget's own palette. A plain child widget does not paint
// that colour by itself, so autoFillBackground has to be switched on as well.
void Paint(QWidget* widget, quint32 canvasColor)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, ColorFromCanvas(canvasColor));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// Restores the cursor however the scope is left.
struct WaitCursor {
    // Qt keeps override cursors on a stack, so each instance pushes one and pops one. Copying is
    // deleted because a copy would pop a second time.
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Keeps only URLs that name local files. Null data, data without URLs and purely remote URLs all
// give an empty list, which the callers treat as nothing to load.
QStringList LocalFiles(const QMimeData* data)
{
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    return files;
}

} // namespace

// Builds a left column with the two picture sources and, to its right, the toolbar above the
// preview. Every widget gets a parent here, so Qt deletes it with the dialog and the members are
// plain pointers.
TfmBRQScreenShot::TfmBRQScreenShot(QWidget* owner)
    : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Screenshot"));
    resize(847, 418);
    Paint(this, 0x333333);
    setAcceptDrops(true);

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* pnLeft = new QWidget(this);
    pnLeft->setObjectName(QStringLiteral("pnLeft"));
    pnLeft->setFixedWidth(83);
    Paint(pnLeft, 0x333333);
    auto* left = new QVBoxLayout(pnLeft);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    ScanPaintBox* paste = AddImageButton(pnLeft, QStringLiteral("pbPasteClipboard"),
        QStringLiteral("Screenshot aus der Zwischenablage kopieren.\nVerwenden Sie diese Funktion, wenn der "
                       "Screenshot sich bereits in der Zwischenablage befindet."),
        QStringLiteral("RES_PNG_CLIPBOARD_48px"));
    paste->setFixedHeight(75);
    left->addWidget(paste);
    ScanPaintBox* open = AddImageButton(pnLeft, QStringLiteral("pbDragDrop"),
        QStringLiteral("Klicken um eine Bilddatei von der Festplatte zu importieren."),
        QStringLiteral("RES_PNG_OPEN_FOLDER_48px"));
    open->setFixedHeight(75);
    left->addWidget(open);
    left->addStretch(1);
    root->addWidget(pnLeft);

    auto* panel1 = new QWidget(this);
    panel1->setObjectName(QStringLiteral("Panel1"));
    auto* right = new QVBoxLayout(panel1);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    auto* pnToolbar = new QWidget(panel1);
    pnToolbar->setObjectName(QStringLiteral("pnToolbar"));
    pnToolbar->setFixedHeight(40);
    Paint(pnToolbar, 0x333333);
    auto* toolbarLayout = new QVBoxLayout(pnToolbar);
    toolbarLayout->setContentsMargins(0, 0, 0, 0);
    auto* pbToolbarBack = new ScanPaintBox(pnToolbar);
    pbToolbarBack->setObjectName(QStringLiteral("pbToolbarBack"));
    pbToolbarBack->onPaint = [this](QPainter& p) { pbToolbarBackPaint(p); };
    toolbarLayout->addWidget(pbToolbarBack);
    right->addWidget(pnToolbar);

    // One row per toolbar button. The row order matters twice below: the handlers array is matched
    // by index, and m_pbCut is taken from index 3.
    struct Tool {
        const char* name;
        int left;
        QString hint;
        const char* image;
        bool hand;
    };
    const Tool tools[] = {
        {"pbSave", 8, QStringLiteral("Speichern & Schließen"), "RES_PNG_SAVE_24px", true},
        {"pbMouseNone", 44, QStringLiteral("Auswahl aufheben"), "RES_PNG_CURSOR_24px", false},
        {"pbMouseSelect", 80, QStringLiteral("Auswahl"), "RES_PNG_SELECT_RECT_24px", false},
        {"pbCut", 116, QStringLiteral("Schneiden"), "RES_PNG_CUT_24px", false},
    };
    ScanPaintBox* toolBoxes[4] = {};
    for (int i = 0; i < 4; ++i) {
        toolBoxes[i] = AddImageButton(pbToolbarBack, QString::fromLatin1(tools[i].name), tools[i].hint,
                                      QString::fromLatin1(tools[i].image));
        toolBoxes[i]->setGeometry(tools[i].left, 4, 32, 32);
        // AddImageButton gives each button the hand cursor; only pbSave keeps it here.
        if (!tools[i].hand)
            toolBoxes[i]->unsetCursor();
    }
    // Kept because pbToolbarBackPaint ends the toolbar's background at this button's right edge.
    m_pbCut = toolBoxes[3];

    m_imgPreview = new ImageView(panel1);
    m_imgPreview->setObjectName(QStringLiteral("imgPreview"));
    m_imgPreview->SetBackgroundColor(ColorFromCanvas(0x262626));
    m_imgPreview->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_imgPreview->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_imgPreview->SetScaling(ImageView::Scaling::Fit);
    m_imgPreview->SetWheelZoom(true, true);
    right->addWidget(m_imgPreview, 1);
    root->addWidget(panel1, 1);

    // The click counts on release, and only inside the box, so dragging off the button before
    // letting go cancels it.
    paste->onMouseUp = [this, paste](int x, int y) {
        if (paste->rect().contains(x, y))
            pbPasteClipboardClick();
    };
    open->onMouseUp = [this, open](int x, int y) {
        if (open->rect().contains(x, y))
            pbDragDropClick();
    };
    // Same order as the tools table: entry i serves toolBoxes[i]. Inserting or moving a tool means
    // changing both arrays.
    const std::function<void()> handlers[] = {
        [this] { SaveAsDICOM(); },
        [this] { pbMouseNoneClick(); },
        [this] { pbMouseSelectClick(); },
        [this] { pbCutClick(); },
    };
    for (int i = 0; i < 4; ++i) {
        ScanPaintBox* box = toolBoxes[i];
        // The handler is copied into the closure because the handlers array ends with the
        // constructor, while the button calls it much later.
        box->onMouseUp = [box, handler = handlers[i]](int x, int y) {
            if (box->rect().contains(x, y))
                handler();
        };
    }

    // Modal by default: ShowHelpTopic passes a dialog that lives on its stack, so the call may
    // return only when the help has been closed. A replacement must not keep the reference either.
    ShowErrorHelp = [](TfmBRQErrorHelp& help) { help.ShowHelp(true); };
}

TfmBRQScreenShot::~TfmBRQScreenShot() = default;

// The picture is loaded once here and then held by the paint closure. If it is missing the button
// draws nothing, but it still exists and can be clicked.
ScanPaintBox* TfmBRQScreenShot::AddImageButton(QWidget* parent, const QString& name, const QString& hint,
                                               const QString& image)
{
    auto* box = new ScanPaintBox(parent);
    box->setObjectName(name);
    box->setToolTip(hint);
    box->setCursor(Qt::PointingHandCursor);
    TLoadFromResourceDLLClass resources(TLoadFromResourceDLLClass::ApplicationModule);
    // Shared ownership, because a std::function needs a copyable closure; a unique_ptr captured in
    // it would not compile.
    std::shared_ptr<QImage> png(resources.LoadPngResource(image, true));
    box->onPaint = [box, png](QPainter& painter) {
        if (!png || png->isNull())
            return;
        // Centred by integer division: a picture 48 wide in a box 83 wide starts at x = (83 - 48)
        // / 2 = 17.
        painter.drawImage((box->width() - png->width()) / 2, (box->height() - png->height()) / 2, *png);
    };
    return box;
}

QString TfmBRQScreenShot::ScreenshotTargetPath(const QString& sourcePath, const QString& exampleFile)
{
    // For "/data/vol.dcm" and "x.dcm" the slash is at 5 and the dot at 9, giving
    // "/data/vol_x.dcm". For "/a.b/vol" the dot at 2 lies before the slash at 4, so the whole path
    // is the stem. With neither character both are -1 and the path is also kept whole.
    const qsizetype slash = sourcePath.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = sourcePath.lastIndexOf(QLatin1Char('.'));
    // A dot in a folder name is not an extension.
    const QString stem = dot > slash ? sourcePath.left(dot) : sourcePath;
    return stem + QLatin1Char('_') + exampleFile;
}

// The indication is stored as a bare pointer and read again in ScreenshotTags, so it must outlive
// every later save. Null is allowed: the target name then ends in the underscore. Since the
// underscore is always added, the target is never empty after this call.
void TfmBRQScreenShot::SetScreenshotTarget(const QString& sourcePath, const TBRQIndikationClass* indication)
{
    m_indication = indication;
    m_targetPath = ScreenshotTargetPath(sourcePath, indication ? indication->GetExampleImageFile() : QString());
    if (QFileInfo(m_targetPath).isFile())
        LoadPicture(m_targetPath);
}

namespace {

// Carries the worker's whole result back by value, so the worker writes to no member and no
// widget.
struct Loaded {
    bool ok = false;
    PixelBitmap bitmap;
    ImageParams params;
};

} // namespace

// On any failure it returns false before touching the view, so the earlier picture and its params
// stay. DropFiles relies on this when it tries one file after another.
bool TfmBRQScreenShot::LoadPicture(const QString& path)
{
    PixelBitmap bitmap;
    ImageParams params;
    ImageLoader::Options options;
    options.mode = ImageLoader::Mode::Display;
    {
        // Scoped to this block, so the wait cursor is gone on each return as well as before the
        // view is updated.
        WaitCursor wait;
        // Decoded on a worker; the window goes on painting meanwhile.
        auto loaded = BackgroundTask::RunAndWait([path, options] {
            Loaded picture;
            picture.ok = ImageLoader::Load(path, &picture.bitmap, &picture.params, options).ok();
            return picture;
        });
        // Three things can go wrong separately: the task itself, the loader inside it, and a load
        // that reports success but yields no pixels.
        if (!loaded.ok || !loaded.value.ok || loaded.value.bitmap.IsEmpty())
            return false;
        bitmap = std::move(loaded.value.bitmap);
        params = std::move(loaded.value.params);
    }
    m_imgPreview->SetBitmap(std::move(bitmap));
    // Params of a previous picture must not survive a plain one: ScreenshotTags would otherwise
    // write the old file's tags with the new pixels.
    if (params.isDicom)
        m_imgPreview->SetParams(params);
    else
        m_imgPreview->ClearParams();
    return true;
}

void TfmBRQScreenShot::pbPasteClipboardClick()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard->mimeData();
    if (!data)
        return;
    // A picture takes precedence over files when the clipboard offers both. The file list is
    // looked at only without one.
    if (data->hasImage()) {
        // Another program's picture is decoded by the decoder helper (asked on a worker), never here.
        const ClipboardPicture::Offer offer = ClipboardPicture::Take(*data);
        // The offer is taken from the clipboard data first and captured by value, so the worker
        // does not use the QMimeData object, which belongs to the clipboard.
        QImage image = BackgroundTask::RunAndWait([offer] { return ClipboardPicture::Decode(offer); }).value;
        // The clipboard may have changed while the helper worked: asked again.
        data = clipboard->mimeData();
        // Second way to a picture, tried only when decoding the offer gave none and the clipboard
        // still holds data.
        if (image.isNull() && data)
            image = ClipboardPicture::Own(*data);
        PixelBitmap bitmap = image.isNull() ? PixelBitmap() : PixelBitmap::FromQImage(image);
        if (bitmap.IsEmpty())
            return; // too large or unreadable: the view keeps what it shows
        m_imgPreview->SetBitmap(std::move(bitmap));
        m_imgPreview->ClearParams();
        // Cleared only after the picture has reached the view, so a failed paste leaves the
        // clipboard as it was. The data pointer must not be used after this, hence the return.
        clipboard->clear();
        return;
    }
    const QStringList files = LocalFiles(data);
    if (!files.isEmpty())
        DropFiles(files);
}

// Folders are replaced by the files found in them, then everything is sorted and tried in turn
// until one loads. Files that fail are passed over without a message; the return value is the only
// sign.
bool TfmBRQScreenShot::DropFiles(const QStringList& paths)
{
    QStringList names;
    TNewTools tools;
    for (const QString& path : paths) {
        if (QFileInfo(path).isDir())
            tools.FindDocumentFiles(path, names, true);
        else
            names.append(path);
    }
    // Case is ignored first and used only to break ties, which makes the order definite: "b.png",
    // "a.png", "B.png" become "a.png", "B.png", "b.png". Without the tie-break, equal names might
    // not end up side by side, as unique needs.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    // Removes exact duplicates, such as a file dropped together with its own folder. Names that
    // differ only in case both stay.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const QString& name : std::as_const(names)) {
        // The extension is checked first, so other files are not decoded at all.
        if (TNewTools::IsImageFileExtension(QFileInfo(name).suffix()) && LoadPicture(name))
            return true;
    }
    return false;
}

// Accepts as soon as one local file or folder is offered; whether it holds a picture is found out
// only at the drop.
void TfmBRQScreenShot::dragEnterEvent(QDragEnterEvent* event)
{
    if (!LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TfmBRQScreenShot::dropEvent(QDropEvent* event)
{
    const QStringList files = LocalFiles(event->mimeData());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    DropFiles(files);
}

// Uses the first chosen file only. Unlike DropFiles it has no extension test, so any file is
// handed to the loader, and a failure is shown to the user with the file name but no reason.
void TfmBRQScreenShot::pbDragDropClick()
{
    const QStringList chosen = UiServices::Current().OpenFiles(this, QString(), kOpenFilter);
    if (chosen.isEmpty())
        return;
    const QString file = chosen.first();
    if (!LoadPicture(file))
        ShowHelpTopic(1, {file});
}

// Removing the selection too means that a following cut finds no rectangle and changes nothing.
void TfmBRQScreenShot::pbMouseNoneClick()
{
    m_imgPreview->SetMouseMode(ImageView::MouseMode::None);
    m_imgPreview->RemoveSelection();
}

void TfmBRQScreenShot::pbMouseSelectClick()
{
    m_imgPreview->SetMouseMode(ImageView::MouseMode::Select);
}

void TfmBRQScreenShot::pbCutClick()
{
    // Without a selection there is nothing to cut to; cropping then would
    // throw the whole picture away.
    if (!m_imgPreview->CropToSelection())
        return;
    // After a crop the window title shows the new width in pixels.
    setWindowTitle(QString::number(m_imgPreview->Bitmap().Width()));
}

void TfmBRQScreenShot::pbToolbarBackPaint(QPainter& painter)
{
    // QRect::right() is the last pixel inside, so 1 is added for the half-open rectangle, then 4
    // as margin. With pbCut at 116 and 32 wide: 147 + 1 + 4 = 152.
    const HalfOpenRect rect(4, 1, m_pbCut->geometry().right() + 1 + 4, 39);
    TMorlatGDIPlusTools tools;
    // When the filled shape cannot be drawn, a plain Qt outline in the same colour takes its
    // place.
    if (tools.FillRoundRect(&painter, rect, 0xFF262626, 8))
        return;
    painter.save();
    painter.setPen(ColorFromCanvas(0x262626));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top), 12, 12);
    painter.restore();
}

// Starts either from the source's tags or, for a plain picture, from a minimal set. Both ways then
// pass through the same anonymising and get the indication's text and today's date.
DicomTagList TfmBRQScreenShot::ScreenshotTags() const
{
    DicomTagList tags;
    const ImageParams* params = m_imgPreview->Params();
    if (params && params->isDicom) {
        tags = params->tags;
        // The pixels are the displayed picture of one frame: frame, window
        // and rescale elements of the source describe other values.
        const std::uint16_t dropped[][2] = {
            {0x0028, 0x0008}, {0x0028, 0x0009}, {0x0028, 0x1050}, {0x0028, 0x1051}, {0x0028, 0x1052},
            {0x0028, 0x1053}, {0x0028, 0x1054}, {0x0028, 0x1055}, {0x0028, 0x3000}, {0x0028, 0x3010},
            {0x5200, 0x9229}, {0x5200, 0x9230},
        };
        for (const auto& tag : dropped)
            tags.DeleteTag(tag[0], tag[1]);
        // Replaces the source's character set with UTF-8, because the indication text added below
        // may need characters the old set lacks.
        tags.SetTagString(0x0008, 0x0005, QStringLiteral("ISO_IR 192"));
    } else {
        tags.SetTagString(0x0008, 0x0005, QStringLiteral("ISO_IR 192"));
        tags.SetTagString(0x0008, 0x0016, kSecondaryCapture);
        // Fresh identifiers, because a plain picture brings none. Each call of this method makes
        // new ones, so two calls do not give equal lists.
        tags.SetTagString(0x0008, 0x0018, DicomWriter::NewUid());
        tags.SetTagString(0x0020, 0x000D, DicomWriter::NewUid());
        tags.SetTagString(0x0020, 0x000E, DicomWriter::NewUid());
        tags.SetTagString(0x0008, 0x0060, QStringLiteral("OT"));
        tags.SetTagString(0x0008, 0x0064, QStringLiteral("WSD"));
    }
    // Has to run after the source's tags are in the list and before the two lines below, so that
    // it cannot alter the text and date set there.
    AnonymizeScreenshotTags(tags);
    // Written even without an indication, as an empty text, so that a value from the source does
    // not remain.
    tags.SetTagString(0x0040, 0x1002, m_indication ? m_indication->GetDisplayText(QStringLiteral("|")) : QString());
    tags.SetTagString(0x0008, 0x0022, FormatDateTime(QStringLiteral("yyyyMMdd"), Today()));
    return tags;
}

// Checks for pixels, collects the tags on the UI thread, writes on a worker and closes the dialog
// only after a successful write.
void TfmBRQScreenShot::SaveAsDICOM()
{
    const PixelBitmap& bitmap = m_imgPreview->Bitmap();
    if (bitmap.Width() == 0 || bitmap.Height() == 0) {
        UiServices::Current().Notify(this, QStringLiteral("Es gibt nichts zu speichern."), QMessageBox::Information);
        return;
    }
    // Starts as a failure, so that an empty target path skips the block and ends in the same error
    // help as a failed write.
    ImagingResult result = ImagingResult::Failure(ImagingCode::WriteFailed, QStringLiteral("kein Zielpfad"));
    if (!m_targetPath.isEmpty()) {
        WaitCursor wait;
        // 16-bit pictures keep their depth; every other bit count, 8 or 24 for example, is stored
        // with 8 bits.
        const int bitsStored = bitmap.BitCount() == 16 ? 16 : 8;
        // Encoded on a worker (the helper writes the file); the window goes on painting meanwhile.
        const PixelBitmap copy = bitmap;
        const QString target = m_targetPath;
        // Gathered here rather than in the worker because it reads the view and the indication.
        // The worker gets only its own values.
        const DicomTagList tags = ScreenshotTags();
        const auto saved = BackgroundTask::RunAndWait(
            [copy, bitsStored, target, tags] { return DicomWriter::Save(target, copy, bitsStored, tags); });
        // When the task itself failed there is no writer result, so its error text is turned into
        // a write failure.
        result = saved.ok ? saved.value : ImagingResult::Failure(ImagingCode::WriteFailed, saved.error);
    }
    if (!result) {
        ShowHelpTopic(3, {m_targetPath, result.ErrorText()});
        return;
    }
    accept();
}

// The help dialog lives only for this call. With an empty ShowErrorHelp it is filled but not
// shown.
void TfmBRQScreenShot::ShowHelpTopic(int topic, const QStringList& texts)
{
    TfmBRQErrorHelp help(this);
    help.SetTopic(topic, texts);
    if (ShowErrorHelp)
        ShowErrorHelp(help);
}
