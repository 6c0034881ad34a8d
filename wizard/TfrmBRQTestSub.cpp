/*
 * Runs one page of a device test wizard: a test's image or document comes in, is shown with zoom,
 * gets a date, and is checked and stored. Dialog, drop, clipboard and copy menus each end in an
 * import, and the import channels here first cancel a paste still under way. Page changes mostly
 * meet in NotifyChanged, which repaints the topic, validates the page, updates the hint in the
 * help column and tells the owner. The frame is custom painted: the paint handlers record the
 * rectangles of buttons, date field and detected date, and the mouse handlers test clicks against
 * what was last painted. Slow work runs in the background, and serial numbers sort out results
 * that arrive too late. Read-only state and a running save share one lock, which hides the import
 * and delete buttons and disables the date panel but leaves zooming alone.
 */
#include "wizard/TfrmBRQTestSub.h"

#include "imaging/io/ClipboardPicture.h"
#include "imaging/io/ImageLoader.h"

#include "foundation/core/BackgroundTask.h"
#include "foundation/core/Clock.h"
#include "foundation/core/TNewTools.h"
#include "foundation/ui/CanvasText.h"
#include "foundation/ui/Colors.h"
#include "foundation/ui/TLoadFromResourceDLLClass.h"
#include "foundation/ui/UiServices.h"
#include "imaging/dialogs/TfmBRQErrorHelp.h"
#include "imaging/view/ImageView.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestClass.h"
#include "model/TBRQTestRubrikSubClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "model/TestCheckScope.h"
#include "wizard/PaintBox.h"
#include "wizard/StoredFileRemoval.h"
#include "wizard/TestPageChecks.h"
#include "wizard/TfmCalendar.h"
#include "wizard/TfrmBRQTestCollectionSub.h"
#include "wizard/TfrmDeviceTest.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QToolTip>
#include <QUrl>

#include <algorithm>

using BRQClient::_BRQ_BUTTON;
using namespace CanvasText;

namespace {

// Names of the bar buttons that ApplyLock and ChangeBarAsUnlocked hide while the page is locked.
// They must match the names in the constructor's button table: a name that finds no button is
// skipped without notice.
const QStringList kReadOnlyButtons = {QStringLiteral("btImport"), QStringLiteral("btImportClipboard"),
                                      QStringLiteral("btDelete"), QStringLiteral("btScan"),
                                      QStringLiteral("btCopyFromSystem")};

// The given colour fills only the window role; the base and text colours are fixed, so a line edit
// passed here keeps its own field colours. Auto-fill is needed because a plain child QWidget does
// not paint its palette background by itself.
void SetBackground(QWidget* widget, quint32 colour)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, ColorFromCanvas(colour));
    palette.setColor(QPalette::Base, ColorFromCanvas(0x4D4D4D));
    palette.setColor(QPalette::Text, ColorFromCanvas(0xC0C0C0));
    widget->setPalette(palette);
}

QFont Font(const QString& family, int size)
{
    QFont font(family);
    SetCanvasFontSize(font, size);
    return font;
}

// Zoom levels in percent. The order must stay ascending: ZoomInClick takes the first step above
// the current zoom and ZoomOutClick the last one below it.
const double kZoomSteps[] = {5, 10, 15, 20, 25, 33, 50, 66, 75, 100, 125, 150, 200, 300, 400, 600, 800, 1200, 1600};

// Zoom in percent at which the whole bitmap just fits the viewport, so the tighter of the two
// directions decides. A 2000 x 1000 bitmap in an 800 x 600 viewport gives min(0.4, 0.6), that is
// 40.
double FitZoom(const ImageView* view)
{
    const PixelBitmap& bitmap = view->Bitmap();
    // An empty bitmap would lead to a division by zero below.
    if (bitmap.IsEmpty())
        return 100;
    const QSize area = view->viewport()->size();
    return 100.0 * std::min(double(area.width()) / bitmap.Width(), double(area.height()) / bitmap.Height());
}

} // namespace

TfrmBRQTestSub::TfrmBRQTestSub(QWidget* owner)
    : QWidget(owner)
{
    // Qt holds back the resize event of a widget that is not shown yet, so resizeEvent does not
    // reach LayoutControls before the child widgets exist.
    resize(952, 721);
    setFont(Font(QStringLiteral("Segoe UI"), 9));
    SetBackground(this, 0x383838);
    m_wrapper.CaptionGap = 8;

    TLoadFromResourceDLLClass resources(TLoadFromResourceDLLClass::ApplicationModule);
    resources.LoadPngFromResource(&m_successIcon, QStringLiteral("RES_PNG_SUCCESS_32px"), true);

    pbHelp = new PaintBox(this);
    pbHelp->setObjectName(QStringLiteral("pbHelp"));
    pbHelp->OnPaint = [this](QPainter& p) { PaintHelp(p); };

    sbClient = new QScrollArea(this);
    sbClient->setObjectName(QStringLiteral("sbClient"));
    sbClient->setFrameShape(QFrame::NoFrame);
    sbClient->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // LayoutControls sizes the content widget itself; the scroll area must not stretch it to the
    // viewport.
    sbClient->setWidgetResizable(false);
    SetBackground(sbClient, 0x383838);
    // Created without a parent because setWidget hands its ownership to the scroll area.
    sbContent = new QWidget;
    SetBackground(sbContent, 0x383838);
    sbClient->setWidget(sbContent);

    pbTopic = new PaintBox(sbContent);
    pbTopic->setObjectName(QStringLiteral("pbTopic"));
    pbTopic->OnPaint = [this](QPainter& p) { PaintTopic(p); };

    pnImage = new QWidget(sbContent);
    pnImage->setObjectName(QStringLiteral("pnImage"));
    pnImageHolder = new QWidget(pnImage);
    pnImageHolder->setObjectName(QStringLiteral("pnImageHolder"));
    pbImage = new PaintBox(pnImageHolder);
    pbImage->setObjectName(QStringLiteral("pbImage"));
    pbImage->OnPaint = [this](QPainter& p) { PaintImage(p); };
    pbImage->OnMouseMove = [this](const QPoint& pos) { ImageMouseMove(pos); };
    pbImage->OnMouseUp = [this](const QPoint& pos) { ImageMouseUp(pos); };
    // Created after pbImage in the same holder, so it lies on top of it; the paint box shows
    // around the view, where its frame and the button bar are drawn.
    imgPreview = new ImageView(pnImageHolder);
    imgPreview->setObjectName(QStringLiteral("imgPreview"));
    imgPreview->SetBackgroundColor(ColorFromCanvas(0x4D4D4D));
    imgPreview->SetWheelZoom(true, true);
    imgPreview->setFrameShape(QFrame::NoFrame);
    imgPreview->setProperty("tervanSingleImageView", true);
    // FontAwesome's hourglass: the page is being stored.
    lbSaving = new QLabel(QString(QChar(0xF254)), pnImageHolder);
    lbSaving->setObjectName(QStringLiteral("lbSaving"));
    QFont glyphFont(QStringLiteral("FontAwesome"));
    glyphFont.setPixelSize(16);
    lbSaving->setFont(glyphFont);
    lbSaving->setAlignment(Qt::AlignCenter);
    lbSaving->setFixedSize(28, 28);
    QPalette markColours = lbSaving->palette();
    markColours.setColor(QPalette::Window, ColorFromCanvas(0x262626));
    markColours.setColor(QPalette::WindowText, ColorFromCanvas(0xFFFFFF));
    lbSaving->setPalette(markColours);
    lbSaving->setAutoFillBackground(true);
    lbSaving->setCursor(Qt::BusyCursor);
    lbSaving->hide();
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    btCopyFromClipboard = PopupMenu1->addAction(QStringLiteral("Einfügen"));
    btCopyFromClipboard->setObjectName(QStringLiteral("btCopyFromClipboard"));
    // The paste entry is enabled or disabled each time the menu opens, as the clipboard may have
    // changed since.
    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { PopupMenu1Popup(); });
    connect(btCopyFromClipboard, &QAction::triggered, this, [this] { PasteIntoView(); });
    imgPreview->setContextMenuPolicy(Qt::CustomContextMenu);
    // A scroll area reports the menu position in viewport coordinates, so the viewport does the
    // mapping to the screen.
    connect(imgPreview, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu1->popup(imgPreview->viewport()->mapToGlobal(pos)); });
    pmCopyMonAbnahme = new QMenu(this);
    pmCopyMonAbnahme->setObjectName(QStringLiteral("pmCopyMonAbnahme"));

    pnImageInfo = new QWidget(pnImage);
    pnImageInfo->setObjectName(QStringLiteral("pnImageInfo"));
    pbImageInfo = new PaintBox(pnImageInfo);
    pbImageInfo->setObjectName(QStringLiteral("pbImageInfo"));
    pbImageInfo->OnPaint = [this](QPainter& p) { PaintImageInfo(p); };
    // The date field's frame and the detected date are painted, not widgets, so the hand cursor
    // depends on the rectangles PaintImageInfo stored last.
    pbImageInfo->OnMouseMove = [this](const QPoint& pos) {
        const bool over = DateFieldRect.Contains(pos.x(), pos.y()) || DetectedDateRect.Contains(pos.x(), pos.y());
        pbImageInfo->setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
    };
    pbImageInfo->OnMouseUp = [this](const QPoint& pos) { ImageInfoMouseUp(pos); };
    edDateTime = new QLineEdit(pnImageInfo);
    edDateTime->setObjectName(QStringLiteral("edDateTime"));
    edDateTime->setGeometry(16, 40, 136, 21);
    edDateTime->setFrame(false);
    edDateTime->setProperty("Tag", 2);
    edDateTime->setPlaceholderText(QStringLiteral("Dateidatum"));
    SetBackground(edDateTime, 0x4D4D4D);
    // Fires for setText as well as for typing. Code that fills in a stored date therefore has to
    // run while m_binding is set, or the page counts as modified.
    connect(edDateTime, &QLineEdit::textChanged, this, [this] { DateChanged(); });

    for (QWidget* panel : {pnImage, pnImageHolder, pnImageInfo})
        SetBackground(panel, 0x383838);

    // One row of the button bar. A row without a click handler leaves the button's OnClick unset
    // here, and a row with visible set to false takes no place in the bar until something shows
    // it.
    struct Def {
        const char* name;
        QString caption;
        bool visible;
        std::function<void()> click;
        const char* icon;
        QString hint;
    };
    const Def defs[] = {
        {"btImport", QStringLiteral("+"), true, [this] { ImportClick(); }, "RES_PNG_IMPORT_DIALOG",
         QStringLiteral("Dateiimport - Hier können Sie eine Datei von Ihrem Computer auswählen.\nAlternativ können Sie "
                        "auch per Drag and Drop die gewünschte Datei aus einem Ordner in das Programm ziehen")},
        {"btCopyFromSystem", QStringLiteral("Kopieren aus System"), false, nullptr, "RES_PNG_COPY_24px",
         QStringLiteral("Von Gerät kopieren\nKopieren Sie eine bereits importierte Abnahme von einem anderen Gerät.")},
        {"btImportClipboard", QStringLiteral("Import Zwischenablage"), false, [this] { PasteFromClipboard(); },
         "RES_PNG_COPY_FROM_CLIPBOARD",
         QStringLiteral("Import aus der Zwischenablage\nDrücken Sie alternativ STRG + V auf Ihrer Tastatur")},
        {"btScan", QStringLiteral("Scannen"), false, nullptr, "RES_PNG_SCANNER",
         QStringLiteral("Scannen\nVerwenden Sie einen TWAIN fähigen Scanner, um Dokumente direkt im Programm zu "
                        "digitalisieren")},
        {"btImportDVT", QStringLiteral("Datensatz Import"), false, nullptr, "RES_PNG_SCANNER",
         QStringLiteral("Datensatz Import\nVerwenden Sie diesen Dialog, um ein Volumen zu laden und aus diesem die MTF "
                        "und Homogen Schicht auszuwählen")},
        {"btZoomIn", QStringLiteral("🔍 +"), true, [this] { ZoomInClick(); }, "RES_PNG_ZOOM_IN",
         QStringLiteral("Zoom +\nHier können Sie die Ansicht des ausgewählten Dokuments vergrößern, um zum Beispiel das "
                        "Ausstellungsdatum zu prüfen.\nSie können auch das Scrollrad Ihrer Maus oder Touchpad-Gesten "
                        "auf einem Laptop verwenden.")},
        {"btZoomOut", QStringLiteral("🔍 -"), true, [this] { ZoomOutClick(); }, "RES_PNG_ZOOM_OUT",
         QStringLiteral("Zoom -\nHier können Sie die Ansicht des ausgewählten Dokuments verkleinern, um zum Beispiel "
                        "das Ausstellungsdatum zu überprüfen.\nSie können dafür auch das Scrollrad Ihrer Maus oder "
                        "Touchpad-Gesten auf einem Laptop nutzen.")},
        {"btZoom100", QStringLiteral("100%"), true, [this] { Zoom100Click(); }, "RES_PNG_ZOOM_1_1",
         QStringLiteral("100% Zoom\nHiermit zoomen sie zu 100% in die ausgewählte Datei rein.")},
        {"btDelete", QStringLiteral("🗑"), true, [this] { DeleteClick(); }, "RES_PNG_PAPIERKORB",
         QStringLiteral("Papierkorb:\nHiermit löschen Sie die ausgewählte Datei und können danach eine andere "
                        "auswählen. Zum Schutz vor Fehlern müssen Sie das Entfernen in einem Pop-up-Fenster "
                        "bestätigen.")},
    };
    int id = 1;
    for (const Def& def : defs) {
        _BRQ_BUTTON button;
        button.Id = id++;
        button.Name = QString::fromLatin1(def.name);
        button.Caption = def.caption;
        button.Hint = def.hint;
        button.Visible = def.visible;
        button.FontSize = 14;
        button.FontSizeActive = 12;
        button.FontName = QStringLiteral("Segoe UI");
        button.FontNameActive = QStringLiteral("Segoe UI");
        // A button has no place until PaintButtonBar gives it one; GetButtonBarRect skips
        // rectangles still marked hidden.
        button.Rect = HalfOpenRect::Hidden();
        if (def.click) {
            // Copied out of the table because defs is gone when the constructor returns, while the
            // button keeps its handler. The wrapper also drops the sender argument that OnClick
            // passes.
            auto click = def.click;
            button.OnClick = [click](QObject*) { click(); };
        }
        QImage icon;
        // If the icon cannot be loaded, button.Icon stays null and PaintButtonBar draws the
        // caption in its place.
        if (resources.LoadPngFromResource(&icon, QString::fromLatin1(def.icon), true))
            button.Icon = QPixmap::fromImage(icon);
        ButtonBar.AddButton(button);
    }
    LayoutControls();
}

TfrmBRQTestSub::~TfrmBRQTestSub() = default;

// Without a bound item the type is 0, which the layout treats like the types below 19.
int TfrmBRQTestSub::TestType() const
{
    return m_item ? m_item->TestType : 0;
}

void TfrmBRQTestSub::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayoutControls();
    pbHelp->update();
}

void TfrmBRQTestSub::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The scroll area sizes its viewport only once shown: lay out on its real width.
    LayoutControls();
}

// Places all child widgets from the top down: topic, image, then the information panel, with the
// help column at the right. The topic's height is the one found by PaintTopic, and the result here
// feeds the next paint, so the two settle in turns. It may be called repeatedly, since everything
// is computed from current sizes.
void TfrmBRQTestSub::LayoutControls()
{
    const int helpWidth = 216;
    pbHelp->setGeometry(width() - helpWidth, 0, helpWidth, height());
    sbClient->setGeometry(0, 0, std::max(0, width() - helpWidth), height());
    const int clientWidth = sbClient->viewport()->width();
    const int clientHeight = sbClient->viewport()->height();
    // Kept as the starting height for types from 19 on; for lower types it is replaced below by a
    // height taken from the client area.
    int imageHeight = 410;
    // The info area's content wraps at its width: give it the width first.
    pbImageInfo->resize(clientWidth, pbImageInfo->height());
    const int infoHeight = InfoAreaHeight();
    // The image takes what the client area leaves; the date field below it
    // must stay visible without scrolling.
    if (TestType() < 19)
        imageHeight = std::max(clientHeight - pbTopic->height() - 28, MinimumImageHeight + infoHeight);
    // Keeps the topic at least one pixel high, so that it is not an empty rectangle and can still
    // be painted and report the height it wants.
    const int topicHeight = std::max(pbTopic->height(), 1);
    pbTopic->setGeometry(3, 3, std::max(0, clientWidth - 6), topicHeight);
    int holderHeight = imageHeight - infoHeight;
    // The amount taken from the holder is also taken from imageHeight, so the information panel
    // keeps the height 410 - PatientImageHeight whatever the clamp yields. This replaces the
    // holder height computed from infoHeight above.
    if (TestType() >= 19) {
        // Patient pages scroll on to their patient fields, but the date field
        // under the image stays in view: a tall state message takes its room
        // from the image (down to MinimumImageHeight).
        const int room = clientHeight - (pbTopic->geometry().bottom() + 4) - (imageHeight - PatientImageHeight);
        holderHeight = std::clamp(room, MinimumImageHeight, PatientImageHeight);
        imageHeight += holderHeight - PatientImageHeight;
    }
    pnImage->setGeometry(0, pbTopic->geometry().bottom() + 4, clientWidth, imageHeight);
    pnImageHolder->setGeometry(0, 0, clientWidth, holderHeight);
    pbImage->setGeometry(0, 0, clientWidth, holderHeight);
    // The first button column is already part of the 80 pixels kept free beside the view; each
    // further one costs 48. With a client width of 736, one column leaves a view of 656 pixels and
    // two leave 608. PaintButtonBar repeats this formula and both must agree.
    const int extraColumns = ButtonBarColumns(holderHeight) - 1;
    imgPreview->setGeometry(16, 16, std::max(0, clientWidth - 80 - 48 * extraColumns), std::max(0, holderHeight - 32));
    // Puts the mark 8 pixels inside the view's upper right corner. QRect::right() is one less than
    // the real edge, hence the 7.
    lbSaving->move(std::max(0, imgPreview->geometry().right() - lbSaving->width() - 7), imgPreview->y() + 8);
    // Called after the view and the saving mark have their new geometry, so code placing something
    // relative to them sees the final values.
    ImageViewPlaced();
    pnImageInfo->setGeometry(0, holderHeight, clientWidth, imageHeight - holderHeight);
    pbImageInfo->setGeometry(0, 0, clientWidth, imageHeight - holderHeight);
    // Keeps the paint box beneath the date edit and the panel's other controls, which would
    // otherwise be covered and get no mouse clicks.
    pbImageInfo->lower();
    // The scroll range follows from this height, so it is set last, when the bottom of the image
    // panel is known.
    sbContent->resize(clientWidth, pnImage->geometry().bottom() + 1);
}

// Switches the page to another item, or to none when item is null. Everything up to the end of the
// stored file's loading runs with m_binding set, so filling the fields neither marks the page
// modified nor reports changes; a single NotifyChanged at the end does the validation for all of
// it.
void TfrmBRQTestSub::BindTest(TBRQTestClass* item)
{
    // A paste under way belonged to the item bound before.
    CancelPaste();
    m_item = item;
    m_binding = true;
    const int type = TestType();
    const QString abnahmeHint = QStringLiteral(
        "Tragen Sie hier das Datum der Abnahmeprüfung des Gerätes und der Datei ein.\nDas Datum der letzten Änderung "
        "der Datei wird automatisch erkannt.\nWenn diese nicht geändert wurde, ist das oft das tatsächliche "
        "Abnahmedatum.\nAnsonsten sehen Sie im Dokument nach, um das korrekte Datum zu finden.");
    // The order of these branches matters: types 6, 7, 11 and 12 also lie in the range 3 to 18
    // tested last. Type 11, for instance, must be caught here to get the caption for the Abnahme
    // date.
    if (type == 1 || type == 2 || type == 7 || type == 11 || type == 12) {
        edDateTime->setPlaceholderText(QStringLiteral("Abnahmedatum (*)"));
        edDateTime->setToolTip(abnahmeHint);
    } else if (type == 6) {
        edDateTime->setPlaceholderText(QStringLiteral("Datum der Prüfung (*)"));
    } else if (type >= 19 && type <= 26) {
        edDateTime->setPlaceholderText(QStringLiteral("Aufnahmedatum (*)"));
        edDateTime->setToolTip(QStringLiteral(
            "Tragen Sie hier das Datum ein, an dem die Patientenaufnahme mit dem ausgewählten Gerät gemacht wurde.\nSie "
            "finden das richtige Datum in Ihrer Röntgensoftware oder Ihrem Praxisverwaltungssystem."));
    } else if (type >= 3 && type <= 18) {
        edDateTime->setPlaceholderText(QStringLiteral("Datum der Konstanzprüfung (*)"));
        edDateTime->setToolTip(QStringLiteral(
            "Geben Sie hier das Datum der Anfertigung der Konstanzprüfung des jeweiligen Gerätes und der zugehörigen "
            "Datei ein.\nEs wird das Datum der letzten Änderung der Datei automatisch erkannt.\nFalls diese nicht "
            "verändert wurde, stimmt dies meist mit dem tatsächlichen Konstanzprüfdatum überein.\nAlternativ "
            "entnehmen Sie das korrekte Datum dem Dokument."));
    }
    // The empty field shows its whole caption ("Datum der Konstanzprüfung (*)").
    const int captionWidth =
        QFontMetrics(edDateTime->font(), edDateTime).horizontalAdvance(edDateTime->placeholderText()) + 12;
    // The field grows with its caption but does not shrink below 136 pixels. A caption of 180
    // pixels gives 192, one of 100 still gives 136.
    edDateTime->resize(std::max(136, captionWidth), edDateTime->height());
    // Called with m_binding still set, so a date written into the field by the callback does not
    // count as an entry by the user.
    if (LoadStoredFile)
        LoadStoredFile(this);
    if (m_item && m_item->TestDevice()) {
        // The range test relies on the order of the status enumerators: every value from
        // dsEncrypting to dsSubmitted, both included, locks the page.
        const int status = m_item->TestDevice()->GetDeviceStatus();
        if (status >= dsEncrypting && status <= dsSubmitted)
            SetReadOnly(true);
    }
    // Has to be cleared before the two calls below: NotifyChanged returns at once while it is set,
    // and PaintTopic draws nothing.
    m_binding = false;
    LayoutControls();
    NotifyChanged();
}

// Runs a change without marking the page modified or reporting it. The former flag value is put
// back instead of false, so a call from within BindTest does not end the binding early.
void TfrmBRQTestSub::AsBinding(const std::function<void()>& change)
{
    const bool before = m_binding;
    m_binding = true;
    change();
    m_binding = before;
}

// One of the two reasons for a lock; ApplyLock combines it with a running save.
void TfrmBRQTestSub::SetReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    ApplyLock();
}

// Turns the saving state on or off: lock, mark and cursor. On a read-only page the end of a save
// leaves the lock in place, because m_readOnly still holds it.
void TfrmBRQTestSub::SetSaving(bool saving)
{
    m_saving = saving;
    ApplyLock();
    SavingInputsLocked(saving);
    if (lbSaving) {
        lbSaving->setVisible(saving);
        if (saving)
            lbSaving->raise();
    }
    // A save and a paste share the busy cursor. Each one removes it only if the other is no longer
    // running; EndPaste does the same check the other way round.
    if (saving)
        setCursor(Qt::BusyCursor);
    else if (!m_pasting)
        unsetCursor();
    pbTopic->update();
}

// Brings the controls in line with the two lock reasons. m_locked holds the state already applied,
// so the bar's visibility is saved and restored only when the lock really changes. If a save
// starts on a read-only page, nothing is saved a second time and the hidden buttons are not
// remembered as the normal state.
void TfrmBRQTestSub::ApplyLock()
{
    const bool lock = m_readOnly || m_saving;
    if (lock && !m_locked) {
        // Remembered only on the switch on, so locking twice keeps the first state.
        ButtonBar.SaveVisibleStates();
        for (const QString& name : kReadOnlyButtons)
            if (_BRQ_BUTTON* button = ButtonBar.FindButtonByName(name))
                button->Visible = false;
    } else if (!lock && m_locked) {
        ButtonBar.RestoreVisibleStates();
    }
    m_locked = lock;
    // The image stays zoomable and scrollable: only the information panel locks.
    pnImageInfo->setEnabled(!lock);
    pbTopic->setEnabled(!lock);
    pbImage->update();
}

// Lets button visibility be changed while the page is locked. The change is made on the unlocked
// state, which is then saved again, so it survives the unlock instead of being overwritten by
// RestoreVisibleStates.
void TfrmBRQTestSub::ChangeBarAsUnlocked(const std::function<void()>& change)
{
    if (!m_locked) {
        change();
        return;
    }
    ButtonBar.RestoreVisibleStates();
    change();
    // Must come before the hiding below, otherwise the locked state would be stored as the one to
    // return to.
    ButtonBar.SaveVisibleStates();
    for (const QString& name : kReadOnlyButtons)
        if (_BRQ_BUTTON* button = ButtonBar.FindButtonByName(name))
            button->Visible = false;
    pbImage->update();
}

// For an owner about to destroy the page. Container, OnChanged and all receivers of SaveEnded are
// detached before the wait, so that finishing the write cannot call out to them; then the pending
// save is waited for.
void TfrmBRQTestSub::FinishSaveBeforeDestruction()
{
    if (!IsSaving())
        return;
    Container = nullptr;
    OnChanged = nullptr;
    disconnect(this, &TfrmBRQTestSub::SaveEnded, nullptr, nullptr);
    WaitForPendingSave();
}

// Locks the page, starts the work and returns crPending at once; the real result comes later from
// finish. Both functions are moved in, so they must own or copy whatever they need after this call
// returns.
int TfrmBRQTestSub::StartBackgroundSave(PageSave::Work work, PageSave::Finish finish)
{
    SetSaving(true);
    m_save.Start(this, std::move(work), [this, finish = std::move(finish)](const PageSave::Outcome& outcome) {
        // Unlocked first, so the page finishes as after a synchronous write.
        SetSaving(false);
        const int result = finish(outcome);
        // Emitted after finish, so a receiver finds the page unlocked and the outcome already
        // dealt with.
        emit SaveEnded(this);
        return result;
    });
    return crPending;
}

// Tells the container only about a real change; repeated calls with the same value have no effect.
void TfrmBRQTestSub::MarkPageSkipped(bool skipped)
{
    if (skipped == m_skipped)
        return;
    m_skipped = skipped;
    if (Container)
        Container->PageSkipChanged(this);
}

// The common end of changes to the page. The hint is updated without moving the focus, since this
// also runs while the user is typing a date. The owner is told last, when the page's own display
// has been brought up to date.
void TfrmBRQTestSub::NotifyChanged()
{
    if (m_binding)
        return;
    pbTopic->update();
    ShowResultHint(Validate(), false);
    if (OnChanged)
        OnChanged(this);
}

// PaintTopic shows StatusText in place of the item's caption for as long as it is not empty;
// ClearStatusText brings the caption back.
void TfrmBRQTestSub::ShowCheckingText()
{
    StatusText = QStringLiteral("Das Bild wird überprüft...");
    NotifyChanged();
}

void TfrmBRQTestSub::ClearStatusText()
{
    StatusText.clear();
    NotifyChanged();
}

// Marks the page modified only for changes outside a binding, so loading a stored date leaves the
// flag alone.
void TfrmBRQTestSub::DateChanged()
{
    if (m_binding)
        return;
    m_modified = true;
    NotifyChanged();
}

// ---------------------------------------------------------------- import channels

void TfrmBRQTestSub::ImportClick()
{
    QStringList files = UiServices::Current().OpenFiles(this, QString(), FileFilter);
    // Without MultiSelect only the first chosen file is imported, even if the dialog returns
    // several.
    if (!MultiSelect && files.size() > 1)
        files = files.mid(0, 1);
    // Done only when something was chosen: closing the dialog without a file leaves a running
    // paste alone.
    if (!files.isEmpty())
        CancelPaste();
    for (const QString& file : std::as_const(files))
        ImportFile(file);
}

// Turns dropped paths into a sorted list of files without duplicates. Folders are searched with
// all their subfolders for the known document extensions, while a path that is not a folder is
// taken as it is, whatever its extension.
QStringList TfrmBRQTestSub::CollectDroppedFiles(const QStringList& paths)
{
    QStringList extensions;
    TNewTools::GetDocumentExtensions(&extensions);
    QStringList nameFilters;
    for (QString extension : std::as_const(extensions)) {
        // Extensions may come with or without the dot: "jpg" and ".jpg" both end up as the filter
        // "*.jpg".
        if (!extension.startsWith(QLatin1Char('.')))
            extension.prepend(QLatin1Char('.'));
        nameFilters << QLatin1Char('*') + extension;
    }
    QStringList collected;
    QSet<QString> seen;
    // A file dropped together with its folder is reached twice but added once, provided both paths
    // are spelled alike.
    auto add = [&](const QString& path) {
        if (!seen.contains(path)) {
            seen.insert(path);
            collected << path;
        }
    };
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isDir()) {
            // No links followed: a link loop or a link out of the folder is never walked.
            QDirIterator it(path, nameFilters, QDir::Files | QDir::NoSymLinks | QDir::Hidden,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                add(it.next());
        } else if (!path.isEmpty()) {
            add(path);
        }
    }
    // Sorts without regard to case and lets the exact spelling decide ties, so the order does not
    // depend on the order of the drop: b.png, a.png, A.png becomes A.png, a.png, b.png.
    std::stable_sort(collected.begin(), collected.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return collected;
}

// Entry for drops and for file paths from the clipboard. A locked page ignores them, and a drop
// that yields no file does not disturb a running paste.
void TfrmBRQTestSub::AcceptDroppedFiles(const QStringList& paths)
{
    if (m_locked)
        return;
    const QStringList files = CollectDroppedFiles(paths);
    if (!files.isEmpty()) {
        CancelPaste();
        AcceptFiles(files);
    }
}

namespace {

// Carries the three outcomes of StoreClipPicture: not decoded, so another clipboard format may be
// tried; decoded without a path, where storing failed and another format would not help; and
// decoded with a path, ready for import.
struct ClipPicture {
    bool decoded = false; // false: the bytes were no picture the helper reads
    QString path;         // the clip file, empty when it could not be stored
};

// On a worker: the clipboard's encoded picture decoded by the decoder helper
// (or the program's own picture) and stored as a new clip file in work.
ClipPicture StoreClipPicture(const QByteArray& bytes, const QString& format, QImage image, const QString& work)
{
    ClipPicture clip;
    // Encoded bytes take precedence over the image argument, which is used only when there are
    // none.
    if (!bytes.isEmpty()) {
        PixelBitmap bitmap;
        ImageParams params;
        ImageLoader::Options options;
        options.mode = ImageLoader::Mode::Display;
        // mid(6) cuts off "image/", so "image/png" gives the name "clip.png", which tells the
        // loader the type although there is no such file.
        if (!ImageLoader::LoadFromBytes(bytes, QStringLiteral("clip.") + format.mid(6), &bitmap, &params, options).ok())
            return clip;
        image = bitmap.ToQImage();
    }
    if (image.isNull())
        return clip;
    // Set before anything is written: from here on a failure concerns the storage, and
    // PasteNextFormat must not go on to the next format because of it.
    clip.decoded = true;
    if (!QDir().mkpath(work))
        return clip;
    // The file already exists, empty, when this returns; saving then overwrites it.
    const QString path = TfrmBRQTestSub::CreateClipFile(work);
    if (path.isEmpty()) {
        qWarning("Clipboard picture: no new file in %s", qPrintable(work));
        return clip;
    }
    if (!image.save(path, "BMP")) {
        qWarning("Clipboard picture not saved to %s", qPrintable(path));
        // Removes the reserved file, which may be empty or half written, so it neither stays
        // behind nor blocks its name.
        QFile::remove(path);
        return clip;
    }
    clip.path = path;
    return clip;
}

} // namespace

// Reserves the first free name in the folder by creating an empty file: clip.bmp, then clip1.bmp,
// clip2.bmp and so on. The caller owns the file and has to remove it if it is not used. An empty
// result means that no file could be created.
QString TfrmBRQTestSub::CreateClipFile(const QString& folder)
{
    for (int n = 0; n < 100000; ++n) {
        const QString name = n == 0 ? QStringLiteral("clip.bmp") : QStringLiteral("clip%1.bmp").arg(n);
        const QString path = folder + QLatin1Char('/') + name;
        // exists() follows links and reports false for one whose target is missing, so links are
        // tested separately and their names passed over.
        if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
            continue;
        QFile file(path);
        // NewOnly makes the open fail if the file has appeared since the test above. Two pastes
        // can therefore not get the same name; the loser finds the file in place and tries the
        // next number.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.close();
            return path;
        }
        if (!QFileInfo(path).exists())
            return QString(); // the folder refuses new files
    }
    return QString();
}

// Starts a paste. A picture takes precedence over file paths when the clipboard offers both.
// Pictures are decoded in the background, so m_pasting blocks a second paste until EndPaste; file
// paths go the way of a drop.
void TfrmBRQTestSub::PasteFromClipboard()
{
    if (m_locked || m_pasting)
        return;
    QClipboard* clipboard = QApplication::clipboard();
    const QMimeData* mime = clipboard ? clipboard->mimeData() : nullptr;
    if (!mime)
        return;
    if (mime->hasImage()) {
        const QString dataDir = TBRQTestClass::ClientDataFolder();
        if (dataDir.isEmpty())
            return;
        QStringList formats;
        // Keeps the order in which the clipboard lists its formats, which is the order
        // PasteNextFormat tries them in. The list may be empty for a picture that is offered
        // without an encoded form.
        for (const QString& format : mime->formats())
            if (format.startsWith(QLatin1String("image/")))
                formats << format;
        m_pasting = true;
        if (!m_saving)
            setCursor(Qt::BusyCursor);
        // The new serial number marks this paste as the current one; each of its attempts passes
        // the same number on.
        PasteNextFormat(formats, dataDir + QStringLiteral("/work"), ++m_pasteSerial);
        return;
    }
    // Only local files are taken over; web addresses and the like are dropped, and an empty list
    // then has no effect.
    if (mime->hasUrls()) {
        QStringList paths;
        for (const QUrl& url : mime->urls())
            if (url.isLocalFile())
                paths << url.toLocalFile();
        AcceptDroppedFiles(paths);
    }
}

// Tries the remaining formats one at a time, calling itself again from the completion handler when
// one cannot be decoded. The list is passed by value and gets shorter with each attempt, so the
// chain ends.
void TfrmBRQTestSub::PasteNextFormat(QStringList formats, const QString& work, std::uint64_t serial)
{
    // The clipboard is read here, on the window's thread; the decode and the
    // clip file are a worker's.
    QClipboard* clipboard = QApplication::clipboard();
    const QMimeData* mime = clipboard ? clipboard->mimeData() : nullptr;
    QByteArray bytes;
    QString format;
    // Skips formats that are listed but deliver no data.
    while (mime && bytes.isEmpty() && !formats.isEmpty()) {
        format = formats.takeFirst();
        bytes = mime->data(format);
    }
    QImage own;
    // Tried only when no encoded format is left, and only for a picture that ClipboardPicture
    // recognises as the program's own.
    if (bytes.isEmpty() && mime && ClipboardPicture::IsOwn(*mime)
        && mime->formats().contains(QStringLiteral("application/x-qt-image")))
        own = qvariant_cast<QImage>(mime->imageData());
    if (bytes.isEmpty() && own.isNull()) {
        EndPaste();
        return;
    }
    // No bytes at this point means that the own picture is being used, the last resort. With bytes
    // this stays false even for the last format, so a failure there still gets to the own picture
    // on the next call.
    const bool last = bytes.isEmpty();
    // The worker gets copies of the data and does not touch the widget; everything concerning the
    // page happens in the completion handler.
    BackgroundTask::Run(
        this, [bytes, format, own, work] { return StoreClipPicture(bytes, format, own, work); },
        [this, formats, work, serial, last](TaskResult<ClipPicture> task) {
            const ClipPicture clip = task.ok ? task.value : ClipPicture();
            // EndPaste is not called here: whoever raised the serial has already ended this paste,
            // and m_pasting may by now belong to a newer one.
            if (serial != m_pasteSerial) {
                // A newer import took the page meanwhile.
                if (!clip.path.isEmpty())
                    QFile::remove(clip.path);
                return;
            }
            if (!clip.decoded && !last) {
                PasteNextFormat(formats, work, serial);
                return;
            }
            // Ends the paste before the import, so the page is no longer marked as pasting when
            // ImportFile runs.
            EndPaste();
            if (clip.path.isEmpty())
                return;
            // The page may have been locked while the worker was busy, so the lock is tested again
            // before the import.
            if (m_locked) {
                QFile::remove(clip.path);
                return;
            }
            // The clipboard is cleared only after a successful import, so a picture that was
            // refused can be pasted again.
            if (ImportFile(clip.path))
                if (QClipboard* clipboard = QApplication::clipboard())
                    clipboard->clear();
        });
}

// Harmless when no paste is running, which lets CancelPaste call it unconditionally. The cursor
// stays busy if a save is still using it.
void TfrmBRQTestSub::EndPaste()
{
    if (!m_pasting)
        return;
    m_pasting = false;
    if (!m_saving)
        unsetCursor();
}

// Does not stop the worker but disowns it: with the serial raised, its completion handler deletes
// the clip file and returns. The page is ready for another import at once.
void TfrmBRQTestSub::CancelPaste()
{
    ++m_pasteSerial;
    EndPaste();
}

void TfrmBRQTestSub::PasteIntoView()
{
    // A picture goes through a clip file and the import, so it is stored like any other.
    PasteFromClipboard();
}

void TfrmBRQTestSub::PopupMenu1Popup()
{
    const QClipboard* clipboard = QApplication::clipboard();
    const QMimeData* mime = clipboard ? clipboard->mimeData() : nullptr;
    const bool offered = mime && (mime->hasImage() || mime->hasUrls());
    // Uses the same conditions under which PasteFromClipboard would return early, so the entry is
    // not offered when a click would do nothing.
    btCopyFromClipboard->setEnabled(offered && !m_locked && !m_pasting);
}

// ---------------------------------------------------------------- copy sources

TBRQPraxisInfoClass* TfrmBRQTestSub::PraxisInfo() const
{
    // Climbs the parent chain to the nearest TfrmDeviceTest. The result is null when the page is
    // not placed inside one, and callers have to check for that.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* frame = qobject_cast<TfrmDeviceTest*>(w))
            return frame->PraxisInfo();
    return nullptr;
}

// Offers the type 2 files of the other devices for copying, at most one per device. Menu and list
// are built together: each action carries the index of its entry in DeviceCopyList. The menu is
// shared with BuildCopyFromRubricMenu, so the builder called last decides what it shows.
void TfrmBRQTestSub::BuildCopyFromDeviceMenu()
{
    pmCopyMonAbnahme->clear();
    DeviceCopyList.clear();
    const TBRQPraxisInfoClass* praxis = PraxisInfo();
    const TBRQTestDeviceClass* own = m_item ? m_item->TestDevice() : nullptr;
    if (!praxis)
        return;
    for (const auto& entry : praxis->ZyklusEntry.ZyklusgeraetEntry) {
        const TBRQTestDeviceClass* device = entry ? entry->TestDevice.get() : nullptr;
        // The page's own device is left out, as are devices without an AbnahmeRubrik to look into.
        if (!device || device == own || !device->AbnahmeRubrik)
            continue;
        for (TBRQTestClass* item : std::as_const(device->AbnahmeRubrik->Items)) {
            if (item->TestType != 2)
                continue;
            const QString path = item->GetTestFilePath(item->TestType, false);
            // Leaves the item loop, not just this item: if the device's first type 2 item has no
            // file, the device gets no entry.
            if (path.isEmpty() || !QFileInfo(path).isFile())
                break;
            _BRQ_FILE_TIME_STAMP source;
            source.tag = int(DeviceCopyList.size());
            source.path = path;
            source.date = item->Date;
            source.testtyp = 0;
            DeviceCopyList.push_back(source);
            const QString caption = entry->DeviceEntry.DeviceNameEntry.text01 + QStringLiteral("(") +
                                    entry->DeviceEntry.seriennr + QStringLiteral(")");
            QAction* action = pmCopyMonAbnahme->addAction(caption);
            // The handler captures a copy of the index, because source goes out of scope at the
            // end of this pass.
            const int index = source.tag;
            connect(action, &QAction::triggered, this, [this, index] { CopyFromDeviceClick(index); });
            break;
        }
    }
}

// Offers the files of the sibling tests in the same way, with indexes into RubricCopyList. Up to
// two entries result, each named after its test type.
void TfrmBRQTestSub::BuildCopyFromRubricMenu()
{
    pmCopyMonAbnahme->clear();
    RubricCopyList.clear();
    if (!m_item)
        return;
    _BRQ_FILE_TIME_STAMP first, second;
    // The siblings live in the regular folders, not in this item's defect folder.
    m_item->GetSiblingStamps(first, second, true);
    for (_BRQ_FILE_TIME_STAMP source : {first, second}) {
        // A sibling is offered only if its file exists and lies in the folder of this item's
        // device.
        if (source.path.isEmpty() || !QFileInfo(source.path).isFile() || !IsInsideDeviceFolder(source.path))
            continue;
        source.tag = int(RubricCopyList.size());
        RubricCopyList.push_back(source);
        QAction* action = pmCopyMonAbnahme->addAction(TBRQTestClass::GetTypeName(source.testtyp));
        const int index = source.tag;
        connect(action, &QAction::triggered, this, [this, index] { CopyFromRubricClick(index); });
    }
}

void TfrmBRQTestSub::CopyFromDeviceClick(int index)
{
    CopyFrom(DeviceCopyList, index);
}

void TfrmBRQTestSub::CopyFromRubricClick(int index)
{
    CopyFrom(RubricCopyList, index);
}

bool TfrmBRQTestSub::ImportCopiedFile(const QString& path, TDateTime date)
{
    // A failed import leaves the date as it was: it would belong to no file.
    if (!ImportFile(path))
        return false;
    // setText and clear both go through DateChanged when they alter the text. A source without a
    // date empties the field, so no date from before the import remains beside the new file.
    if (date > 0)
        edDateTime->setText(TestPageChecks::FormatShortDate(date));
    else
        edDateTime->clear();
    return true;
}

void TfrmBRQTestSub::CopyFrom(const std::vector<_BRQ_FILE_TIME_STAMP>& list, int index)
{
    // The index comes from a menu action and is checked because the list may have been rebuilt or
    // emptied since. The lock is tested here too, as it may have been set after the menu was
    // filled.
    if (m_locked || index < 0 || index >= int(list.size()))
        return;
    const _BRQ_FILE_TIME_STAMP source = list[size_t(index)]; // the import may rebuild the list
    CancelPaste();
    ImportCopiedFile(source.path, source.date);
}

// Puts a bitmap into the view. Without force an image already shown stays, and the result is still
// true; false means that there was no bitmap to show. A bitmap wider than one pixel counts as an
// image, the same limit DeleteClick uses.
bool TfrmBRQTestSub::AssignBitmap(const QImage& bitmap, bool force)
{
    // A save in flight stores what was shown: it ends before the image changes.
    WaitForPendingSave();
    if (!force && imgPreview->Bitmap().Width() > 1)
        return true;
    if (bitmap.isNull())
        return false;
    imgPreview->SetImage(bitmap);
    // New pixels must not be stored under the old image's UID and dates.
    imgPreview->ClearParams();
    imgPreview->viewport()->update();
    // Clearing a filled field sends textChanged, and DateChanged marks the page modified. An empty
    // field sends no signal, so the flag has to be set by hand in that case.
    const bool hadText = !edDateTime->text().isEmpty();
    edDateTime->clear();
    if (!hadText)
        m_modified = true;
    NotifyChanged();
    return true;
}

void TfrmBRQTestSub::DeleteClick()
{
    if (imgPreview->Bitmap().Width() < 2)
        return;
    // No is the default button, so pressing Enter by mistake does not delete the file.
    if (UiServices::Current().Ask(this, QStringLiteral("Wollen Sie die Datei wirklich entfernen?"),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No, QMessageBox::Question) ==
        QMessageBox::Yes)
        DeleteItem();
}

// ---------------------------------------------------------------- zoom

void TfrmBRQTestSub::ZoomInClick()
{
    // Goes to the first step above the current zoom: from 100 to 125, from a fitted 40 to 50. The
    // margin of 0.01 keeps a zoom that differs from a step only by rounding from being set to that
    // same step. At 1600 or more nothing happens.
    const double zoom = imgPreview->Zoom();
    for (double step : kZoomSteps)
        if (step > zoom + 0.01) {
            imgPreview->SetZoom(step);
            return;
        }
}

void TfrmBRQTestSub::ZoomOutClick()
{
    // Goes to the last step below the current zoom, with the fitted size as the lower limit. With
    // a fit of 40, a zoom of 100 becomes 75; at 50 the next step would be 33, so the view is
    // fitted instead.
    const double zoom = imgPreview->Zoom();
    const double fit = FitZoom(imgPreview);
    double next = -1;
    for (double step : kZoomSteps)
        if (step < zoom - 0.01)
            next = step;
    if (next < 0)
        return;
    // Never below the zoom that fits the view.
    if (next < fit)
        imgPreview->SetScaling(ImageView::Scaling::Fit);
    else
        imgPreview->SetZoom(next);
}

void TfrmBRQTestSub::Zoom100Click()
{
    const double zoom = imgPreview->Zoom();
    const double fit = FitZoom(imgPreview);
    // A view smaller than the fit is first brought to the fit, and only the next click leads to
    // 100. With a fit of 40, a zoom of 25 becomes 40, then 100. A zoom of 100 or more is left as
    // it is unless it lies below the fit.
    if (zoom < fit - 0.01)
        imgPreview->SetScaling(ImageView::Scaling::Fit);
    else if (zoom < 100)
        imgPreview->SetZoom(100);
}

// Created at the first failure and used again for later ones.
TfmBRQErrorHelp* TfrmBRQTestSub::GetErrorHelp()
{
    if (!m_errorHelp)
        m_errorHelp = new TfmBRQErrorHelp(this);
    return m_errorHelp;
}

void TfrmBRQTestSub::ShowStoredFileFailure(const QString& path, const QString& reason)
{
    TfmBRQErrorHelp* help = GetErrorHelp();
    help->SetTopic(3, {path, reason});
    help->ShowHelp(false);
}

// Returns true when the file is gone afterwards, which includes the case that there was none. On
// failure the user gets an explanation and the caller receives false, so it must not go on as if
// the place were free.
bool TfrmBRQTestSub::RemoveStoredFileOrExplain(const QString& path, const QStringList& alsoRemoved)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return true;
    QString reason;
    QString failed;
    // Its side file goes with it: one without the other would be packed.
    if (RemoveStoredAsOne(QStringList{path, SidecarJson::PathFor(path)} + alsoRemoved, &reason, &failed))
        return true;
    // Names the file that could not be removed, if known; this may be the side file rather than
    // the one the caller asked for.
    ShowStoredFileFailure(failed.isEmpty() ? path : failed, reason);
    return false;
}

// Area taken by the button bar in pbImage coordinates, according to the last paint. The top stays
// 0, and left and right come from the last visible button, which stands in the leftmost column
// when there are several. All values are 0 before the first paint.
HalfOpenRect TfrmBRQTestSub::GetButtonBarRect() const
{
    HalfOpenRect result(0, 0, 0, 0);
    for (const _BRQ_BUTTON& button : ButtonBar.Buttons)
        if (button.Visible && !button.Rect.IsHidden()) {
            result.left = button.Rect.left;
            result.right = button.Rect.right;
            result.bottom = std::max(result.bottom, button.Rect.bottom);
        }
    return result;
}

// ---------------------------------------------------------------- checks

void TfrmBRQTestSub::DetectFileDate()
{
    // Zero means no detected date: PaintImageInfo then draws no text and leaves nothing to click.
    // The old value is thus off the page while the new file is being examined.
    DetectedDate = 0;
    pbImageInfo->update();
    const QString source = SourceFileName;
    const std::uint64_t request = ++m_dateRequest;
    BackgroundTask::Run(
        this, [source] { return TestPageChecks::DetectFileDate(source); },
        [this, source, request](TaskResult<TDateTime> found) {
            // A result counts only if no later request was made and the source file is still the
            // same; otherwise it would offer the date of another file.
            if (request != m_dateRequest || source != SourceFileName || !found.ok)
                return;
            DetectedDate = found.value;
            pbImageInfo->update();
        });
}

bool TfrmBRQTestSub::IsSameImage(const ImageView* other) const
{
    if (!other)
        return false;
    // Reads the DICOM tag (0008,0018), the SOP Instance UID. A view without parameters yields an
    // empty text, which the comparison then has to work with besides the pixels.
    const auto uid = [](const ImageView* view) {
        const ImageParams* params = view->Params();
        return params ? params->tags.GetTagText(0x0008, 0x0018).trimmed() : QString();
    };
    return TestPageChecks::IsSameImage(imgPreview->Bitmap().ToQImage(), uid(imgPreview), other->Bitmap().ToQImage(),
                                       uid(other));
}

bool TfrmBRQTestSub::IsColourImage() const
{
    // Bitmaps with fewer than three channels cannot hold colour, so the conversion and the look at
    // the pixels are spared for them.
    return imgPreview->Bitmap().Channels() >= 3 && TestPageChecks::IsColourImage(imgPreview->Bitmap().ToQImage());
}

// The date is both input and output. The worker gets a copy of it and returns its own, so the
// caller's variable is written on this thread, and only if the task succeeded.
bool TfrmBRQTestSub::IsVolumeFile(const QString& path, TDateTime& date)
{
    // The header is read on a worker; the window goes on painting meanwhile.
    struct Found {
        bool volume = false;
        TDateTime date = 0;
    };
    const auto found = BackgroundTask::RunAndWait([path, date] {
        Found f;
        f.date = date;
        f.volume = TestPageChecks::IsVolumeFile(path, f.date);
        return f;
    });
    if (!found.ok)
        return false;
    date = found.value.date;
    return found.value.volume;
}

TDateTime TfrmBRQTestSub::ParseCompactDateTime(const QString& text)
{
    return TestPageChecks::ParseCompactDateTime(text);
}

TDateTime TfrmBRQTestSub::GetEnteredDate() const
{
    return TestPageChecks::ParseEnteredDate(edDateTime->text());
}

// Translates a validation state into a note in the help column. The rules for text and place are
// in HintForState; here the abstract anchor becomes a widget. Patient hints go to the PatientHint
// callback, if one is set, and leave the help column as it is.
void TfrmBRQTestSub::ShowResultHint(int state, bool focus)
{
    const TestPageChecks::ResultHint hint = TestPageChecks::HintForState(state, TestType());
    switch (hint.anchor) {
    case TestPageChecks::ResultHint::PatientCallback:
        if (PatientHint)
            PatientHint(state, focus);
        return;
    case TestPageChecks::ResultHint::ImageArea:
        ShowHelpNote(imgPreview, hint.title, focus, hint.text);
        return;
    case TestPageChecks::ResultHint::DateField:
        ShowHelpNote(edDateTime, hint.title, focus, hint.text);
        return;
    case TestPageChecks::ResultHint::None:
        // An empty anchor removes the note: PaintHelp draws nothing without one.
        ShowHelpNote(nullptr, QString(), false, QString());
        return;
    }
}

// Stores the note and requests a repaint; size and position are worked out in PaintHelp, when the
// anchor's current place is known.
void TfrmBRQTestSub::ShowHelpNote(QWidget* control, const QString& title, bool focus, const QString& text)
{
    HelpTitle = title;
    HelpText = text;
    HelpAnchor = control;
    if (focus && control)
        control->setFocus();
    pbHelp->update();
}

// Computes the rectangles of a note without painting. The title starts at anchorTop, the text 8
// pixels below it, and the frame surrounds both by 16 pixels. In a column 216 pixels wide, the
// inset of 28 on each side leaves 160 for the text.
TfrmBRQTestSub::HelpNoteLayout TfrmBRQTestSub::LayoutHelpNote(const QSize& column, int anchorTop,
                                                              const QString& title, const QString& text,
                                                              const HalfOpenRect& clip)
{
    HelpNoteLayout layout;
    const HalfOpenRect inset(28, 28, column.width() - 28, column.height() - 28);
    HalfOpenRect titleRect(inset.left, anchorTop, inset.right, inset.bottom);
    titleRect = MeasureText(Font(QStringLiteral("Segoe UI Semibold"), 12), title, titleRect, DT_WORDBREAK | DT_CALCRECT);
    HalfOpenRect textRect(inset.left, titleRect.bottom + 8, inset.right, inset.bottom);
    textRect = MeasureText(Font(QStringLiteral("Segoe UI"), 10), text, textRect, DT_WORDBREAK | DT_CALCRECT);
    HalfOpenRect frame(titleRect.left - 16, titleRect.top - 16, std::max(titleRect.right, textRect.right) + 16,
                       std::max(titleRect.bottom, textRect.bottom) + 16);
    // Moves the note up until its bottom fits, but no further than its top allows. A frame from
    // 600 to 760 in a clip of 0 to 721 moves up by 39; one from 600 to 1400 stops after 600 with
    // its top at 0, so a note that is too tall loses its end and not its title.
    int shift = 0;
    while (frame.bottom - shift > clip.bottom && frame.top - shift > clip.top)
        ++shift;
    for (HalfOpenRect* r : {&frame, &titleRect, &textRect}) {
        r->top -= shift;
        r->bottom -= shift;
    }
    layout.frame = frame;
    layout.title = titleRect;
    layout.text = textRect;
    return layout;
}

// ---------------------------------------------------------------- side files

QString TfrmBRQTestSub::StoredFilePath() const
{
    if (!m_item)
        return QString();
    // An empty result covers both no item and a path outside the device folder, so callers have a
    // single case to refuse.
    const QString path = m_item->GetTestFilePath(m_item->TestType, false);
    return IsInsideDeviceFolder(path) ? path : QString();
}

bool TfrmBRQTestSub::IsInsideDeviceFolder(const QString& path) const
{
    if (!m_item || path.isEmpty() || !m_item->Entry())
        return false;
    const QString dataDir = TBRQTestClass::ClientDataFolder();
    const QString deviceFolder = m_item->Entry()->GetDeviceFolder();
    if (dataDir.isEmpty() || deviceFolder.isEmpty())
        return false;
    // Both paths are cleaned so that ".." parts are resolved before the comparison:
    // dev1/../dev2/a.png counts as dev2/a.png. The slash added to the root below keeps a folder
    // dev10 from passing as dev1.
    const QString root = QDir::cleanPath(dataDir + QLatin1Char('/') + deviceFolder);
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return clean.startsWith(root + QLatin1Char('/'));
}

// Builds the side file's content and either writes it or, while m_sidecarCapture is set, just
// hands the bytes over. Returns 1 on success and 0 on failure. Capturing touches neither disk nor
// page and shows no message, leaving the rest to SidecarBytes and its caller.
int TfrmBRQTestSub::WriteSidecarStep(const std::function<void(SidecarJson::Content&)>& kindMembers)
{
    const QString stored = StoredFilePath();
    QString error;
    bool written = false;
    if (stored.isEmpty()) {
        error = QStringLiteral("Der Speicherort liegt nicht im Geräteordner.");
    } else {
        SidecarJson::Content content = SidecarJson::CommonFor(*m_item);
        content.imagedate = GetEnteredDate();
        // Stores the bare file name, not the folder it was imported from.
        content.importsourcefilename = QFileInfo(SourceFileName).fileName();
        // Runs after the common members are filled in, so it can add to them or replace them.
        if (kindMembers)
            kindMembers(content);
        if (m_sidecarCapture) {
            *m_sidecarCapture = SidecarJson::Serialize(content);
            return 1;
        }
        written = SidecarJson::Write(SidecarJson::PathFor(stored), content, &error);
    }
    // When capturing, this is reached only if there is no valid storage path; the caller learns of
    // it from the 0 alone.
    if (m_sidecarCapture)
        return 0;
    if (!written) {
        TfmBRQErrorHelp* help = GetErrorHelp();
        help->SetTopic(4, {stored.isEmpty() ? SourceFileName : SidecarJson::PathFor(stored), error});
        help->ShowHelp(false);
        // Keeps the page marked as modified, since the entries shown are not stored yet.
        m_modified = true;
        return 0;
    }
    // The item is checked again first, because NotifyChanged validates the page and repaints its
    // state.
    m_item->Recheck();
    NotifyChanged();
    return 1;
}

// Gets the side file's bytes by running the normal write in capture mode. m_sidecarCapture points
// to a local variable and has to be reset before returning. On failure *bytes is left unchanged.
bool TfrmBRQTestSub::SidecarBytes(QByteArray* bytes)
{
    QByteArray captured;
    m_sidecarCapture = &captured;
    const int result = WriteSidecarJson();
    m_sidecarCapture = nullptr;
    if (result != 1)
        return false;
    *bytes = captured;
    return true;
}

void TfrmBRQTestSub::SidecarLanded()
{
    // For a side file whose bytes were stored outside WriteSidecarStep: registers the new file,
    // then takes the same closing steps as a direct write. An item must be bound.
    TestCheckScope::Created(SidecarJson::PathFor(StoredFilePath()));
    m_item->Recheck();
    NotifyChanged();
}

// ---------------------------------------------------------------- painting

void TfrmBRQTestSub::PaintImage(QPainter& p)
{
    const QRect client = pbImage->rect();
    m_wrapper.FillAndFrameRoundRect(&p, HalfOpenRect(8, 8, client.width() - 8, client.height() - 8), 0xFF4D4D4D,
                                    0xFF666666, 1.0f, 8);
    if (!PlaceholderText.isEmpty()) {
        p.setFont(Font(QStringLiteral("Segoe UI Semibold"), 14));
        p.setPen(Qt::white);
        HalfOpenRect r(0, 0, client.width(), client.height());
        HalfOpenRect m = r;
        // Measuring only: DT_CALCRECT sets m to the wrapped text's size and draws nothing. The
        // second call draws with half the remaining height above; a text of 40 pixels in a height
        // of 400 starts at 180.
        DrawText(p, PlaceholderText, m, DT_WORDBREAK | DT_CENTER | DT_CALCRECT);
        const int dy = (client.height() - m.Height()) / 2;
        HalfOpenRect target(0, dy, client.width(), dy + m.Height());
        DrawText(p, PlaceholderText, target, DT_WORDBREAK | DT_CENTER);
    }
    PaintButtonBar(p);
}

// Places the buttons as well as drawing them: the rectangles set here are those the mouse handlers
// and GetButtonBarRect work with. Buttons fill a column from the top and go on in the next one to
// the left.
void TfrmBRQTestSub::PaintButtonBar(QPainter& p)
{
    p.setFont(Font(QStringLiteral("Segoe UI"), 12));
    p.setPen(ColorFromCanvas(0xC0C0C0));
    // One column while the buttons fit the image's height; on low screens
    // further columns to the left (the image view gives way in LayoutControls).
    const int rows = ButtonBarRows(pbImage->height());
    int index = 0;
    for (_BRQ_BUTTON& button : ButtonBar.Buttons) {
        if (!button.Visible)
            continue;
        // With a height of 210 there are 4 rows, so the fifth visible button (index 4) goes to
        // column 1, row 0: 96 pixels from the right edge and 16 from the top. Hidden buttons do
        // not raise index and so leave no gap.
        const int left = pbImage->width() - 48 * (1 + index / rows);
        const int top = 16 + 48 * (index % rows);
        ++index;
        button.Rect = HalfOpenRect(left, top, left + 48, top + 48);
        if (!button.Icon.isNull()) {
            p.drawPixmap(button.Rect.left, button.Rect.top, button.Icon);
        } else {
            HalfOpenRect r = button.Rect;
            DrawText(p, button.Caption, r, DT_WORDBREAK | DT_CENTER);
        }
    }
    // A button shown or hidden since the last layout changes the columns.
    const int wanted = std::max(0, pbImage->width() - 80 - 48 * (ButtonBarColumns(pbImage->height()) - 1));
    // Queued, because changing the geometry in the middle of a paint event would resize the very
    // widget being painted. It ends by itself once LayoutControls has given the view this width;
    // if the two formulas differed, every paint would request another layout.
    if (imgPreview->width() != wanted)
        QMetaObject::invokeMethod(this, [this] { LayoutControls(); }, Qt::QueuedConnection);
}

void TfrmBRQTestSub::ImageMouseMove(const QPoint& pos)
{
    // The buttons are painted and not widgets, so cursor and tooltip are handled by hand. The hint
    // is shown at once, without the usual delay.
    for (const _BRQ_BUTTON& button : ButtonBar.Buttons)
        if (button.Hit(pos.x(), pos.y())) {
            pbImage->setCursor(Qt::PointingHandCursor);
            if (!button.Hint.isEmpty()) {
                pbImage->setToolTip(button.Hint);
                QToolTip::showText(pbImage->mapToGlobal(pos), button.Hint, pbImage);
            }
            return;
        }
    pbImage->setToolTip(QString());
    QToolTip::hideText();
    pbImage->setCursor(Qt::ArrowCursor);
}

void TfrmBRQTestSub::ImageMouseUp(const QPoint& pos)
{
    if (_BRQ_BUTTON* button = ButtonBar.FindButtonAt(pos.x(), pos.y(), true)) {
        auto click = button->OnClick; // the handler may change the bar
        click(pbImage);
    }
}

// Draws the caption or status text with the state message below it, and finds out how tall the
// topic must be. Validate runs on every paint, so the message matches the current state.
void TfrmBRQTestSub::PaintTopic(QPainter& p)
{
    if (m_binding)
        return;
    int x = 28;
    // The text moves to the right of the icon with 28 pixels between them; an icon 32 pixels wide
    // puts x at 88 instead of 28.
    if (m_item && IsPassed() && !m_successIcon.isNull()) {
        p.drawImage(28, 16, m_successIcon);
        x = 28 + m_successIcon.width() + 28;
    }
    const QString text = !StatusText.isEmpty() ? StatusText : (m_item ? m_item->GetCaption() : QString());
    p.setFont(Font(QStringLiteral("Segoe UI"), 10));
    p.setPen(Qt::white);
    HalfOpenRect topic(x, 16, pbTopic->width() - 200, pbTopic->height());
    HalfOpenRect measured = topic;
    DrawText(p, text, measured, DT_WORDBREAK | DT_CALCRECT);
    DrawText(p, text, topic, DT_WORDBREAK);
    int bottom = measured.bottom;
    TopicTextRect = measured;
    const int state = m_item ? Validate() : 1;
    const bool hasImage = imgPreview->Bitmap().Width() > 0 && imgPreview->Bitmap().Height() > 0;
    // State 1 has no message, and without an item the state is taken as 1. State 2 stays silent as
    // long as an image is shown.
    if (state != 1 && !(state == 2 && hasImage) && m_item) {
        bool blocks = false;
        const QString message = m_item->TestStateMessage(state, blocks);
        p.setPen(blocks ? ColorFromCanvas(0x0000FF) : QColor(Qt::white));
        // Same right edge as the caption: patient pages put a button at the right.
        HalfOpenRect r(x, measured.bottom + 8, pbTopic->width() - 200, pbTopic->height() + 400);
        HalfOpenRect m = r;
        DrawText(p, message, m, DT_WORDBREAK | DT_CALCRECT);
        DrawText(p, message, r, DT_WORDBREAK);
        bottom = m.bottom;
        // Extends the recorded text area over the message, so TopicTextRect covers both texts.
        TopicTextRect = HalfOpenRect(std::min(TopicTextRect.left, m.left), TopicTextRect.top,
                                     std::max(TopicTextRect.right, m.right), m.bottom);
    }
    const int wanted = bottom + 28;
    // The wrapping depends on the width alone, so the next paint finds the same height and the
    // cycle ends. The layout is queued because it moves widgets, which must not happen during
    // painting.
    if (wanted != pbTopic->height()) {
        pbTopic->resize(pbTopic->width(), wanted);
        QMetaObject::invokeMethod(this, [this] { LayoutControls(); }, Qt::QueuedConnection);
    }
}

void TfrmBRQTestSub::PaintImageInfo(QPainter& p)
{
    // Goes through all children of the panel, so controls added to it elsewhere get their frame
    // without further code. Hidden ones are skipped and leave no empty frame.
    for (QObject* child : pnImageInfo->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget == pbImageInfo || widget->isHidden())
            continue;
        if (qobject_cast<QLineEdit*>(widget)) {
            const HalfOpenRect r = m_wrapper.DrawDateField(&p, widget);
            // Only the frame of edDateTime is remembered, since a click there opens the calendar;
            // other line edits are just drawn.
            if (widget == edDateTime)
                DateFieldRect = r;
        } else if (!qobject_cast<QLabel*>(widget) && !qobject_cast<PaintBox*>(widget)) {
            // Labels and paint boxes draw themselves; only controls get a frame.
            const QRect g = widget->geometry();
            // right() and bottom() are one less than the real edges: the frame stands 4 pixels out
            // at the left and right, 8 at the top and flush at the bottom.
            m_wrapper.FillAndFrameRoundRect(&p, HalfOpenRect(g.left() - 4, g.top() - 8, g.right() + 5, g.bottom() + 1),
                                            0xFF4D4D4D, widget->hasFocus() ? 0xFFFFFFFF : 0xFF666666, 1.0f, 6);
        }
    }
    // Reset on each paint, so that a text no longer shown cannot be clicked.
    DetectedDateRect = HalfOpenRect::Hidden();
    if (DetectedDate > 0) {
        const QString text = QStringLiteral("Erkanntes Datum ") + TestPageChecks::FormatShortDate(DetectedDate) +
                             QStringLiteral(". Klicken Sie hier um das Datum zu übernehmen.");
        p.setFont(Font(QStringLiteral("Segoe UI"), 9));
        p.setPen(ColorFromCanvas(0xC0C0C0));
        const int x = edDateTime->x();
        const int y = DetectedDateTop();
        TextOut(p, x, y, text);
        DetectedDateRect = HalfOpenRect(x, y, x + TextWidth(p, text), y + TextHeight(p, text));
    }
}

// Buttons of 48 pixels that fit below the top margin of 16: a height of 210 gives 4. The minimum
// of 1 also protects the divisions and remainders by this number.
int TfrmBRQTestSub::ButtonBarRows(int height) const
{
    return std::max(1, (height - 16) / 48);
}

int TfrmBRQTestSub::ButtonBarColumns(int height) const
{
    int visible = 0;
    for (const _BRQ_BUTTON& button : ButtonBar.Buttons)
        visible += button.Visible ? 1 : 0;
    const int rows = ButtonBarRows(height);
    // Division rounded up: 5 visible buttons in 4 rows need (5 + 3) / 4 = 2 columns. With no
    // visible button the result is still 1, so the view's width does not jump.
    return std::max(1, (visible + rows - 1) / rows);
}

int TfrmBRQTestSub::DetectedDateTop() const
{
    // 8 pixels below the field's real lower edge. For a field at y 40 with a height of 21,
    // bottom() is 60 and the text starts at 69.
    return edDateTime->geometry().bottom() + 1 + 8;
}

int TfrmBRQTestSub::InfoAreaHeight() const
{
    const int line = QFontMetrics(Font(QStringLiteral("Segoe UI"), 9), pbImageInfo).height();
    // The panel keeps room for the detected date even when none is shown, so finding one later
    // does not shift the layout. A larger system font raises the height above the designed one:
    // with the text at 69 and a line of 20 pixels, at least 105 are needed.
    return std::max(DesignedInfoHeight, DetectedDateTop() + line + 16);
}

// A click on the detected date enters it through setText, so it is treated like typed input:
// DateChanged marks the page modified and validates it.
void TfrmBRQTestSub::ImageInfoMouseUp(const QPoint& pos)
{
    if (DateFieldRect.Contains(pos.x(), pos.y())) {
        DateFieldClick();
    } else if (DetectedDateRect.Contains(pos.x(), pos.y())) {
        edDateTime->setText(TestPageChecks::FormatShortDate(DetectedDate));
    }
}

void TfrmBRQTestSub::DateFieldClick()
{
    // Created on the first click and tied to the date field; later clicks only set the date and
    // open it again.
    if (!m_calendar) {
        m_calendar = new TfmCalendar(this);
        m_calendar->SetTargetEdit(edDateTime);
    }
    const TDateTime entered = GetEnteredDate();
    // Starts at the entered date, or at today when the field holds no usable one.
    m_calendar->SetDate(entered > 0 ? ToQDate(entered) : ToQDate(Today()));
    m_calendar->Popup();
}

void TfrmBRQTestSub::PaintHelp(QPainter& p)
{
    if (!HelpAnchor)
        return;
    // Anchor and help column have different parents, so both are mapped to the window and
    // subtracted: an anchor at 120 and a column at 40 give 80. Taken anew on each paint, it
    // follows the anchor's current scroll position.
    const int anchorTop = HelpAnchor->mapTo(window(), QPoint(0, 0)).y() - pbHelp->mapTo(window(), QPoint(0, 0)).y();
    const HalfOpenRect clip(0, 0, pbHelp->width(), pbHelp->height());
    const HelpNoteLayout layout = LayoutHelpNote(pbHelp->size(), anchorTop, HelpTitle, HelpText, clip);
    m_wrapper.FillAndFrameTab(&p, layout.frame, 0xFF5C403F, 0xFF666666, 1.0f, 6);
    p.setFont(Font(QStringLiteral("Segoe UI Semibold"), 12));
    p.setPen(Qt::white);
    HalfOpenRect title = layout.title;
    DrawText(p, HelpTitle, title, DT_WORDBREAK);
    p.setFont(Font(QStringLiteral("Segoe UI"), 10));
    p.setPen(ColorFromCanvas(0xC0C0C0));
    HalfOpenRect text = layout.text;
    DrawText(p, HelpText, text, DT_WORDBREAK);
}
