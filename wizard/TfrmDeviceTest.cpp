/*
 * Runs the test wizard for one device: a stack of four sheets, three with a page collection and
 * the last with the summary, between an info and menu panel above and a button panel below.
 * SetDevice fills the frame once. Stepping moves through the pages of the current collection first
 * and then along MenuList, which holds just the sheets offered for this device. Painting and
 * clicking both run the same layout methods, so the button rectangles agree. Combined images are
 * cut on worker threads that hand their parts back by queued calls, and the destructor waits for
 * those threads.
 */
#include "wizard/TfrmDeviceTest.h"

#include "foundation/platform/ApplicationMainForm.h"
#include "foundation/platform/WindowMessages.h"
#include "foundation/ui/CanvasText.h"
#include "foundation/ui/Colors.h"
#include "imaging/io/ImageLoader.h"
#include "imaging/view/ImageView.h"
#include "model/TBRQDokuTestClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQTestPatientImagesClass.h"
#include "model/TBRQTestRubrikSubClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "wizard/PaintBox.h"
#include "wizard/TfmDeviceTestTutorial.h"
#include "wizard/TfrmBRQAbnahmeTestCollection.h"
#include "wizard/TfrmBRQDeviceKonstanzTestCollection.h"
#include "wizard/TfrmBRQPatientImageTestCollection.h"
#include "wizard/TfrmBRQTestCollectionSub.h"
#include "wizard/TfrmBRQTestSub.h"
#include "wizard/TfrmDeviceOverview.h"

#include <QPainter>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using BRQClient::_BRQ_BUTTON;
using namespace CanvasText;

namespace {

void SetBackground(QWidget* widget, quint32 colour)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, ColorFromCanvas(colour));
    widget->setPalette(palette);
}

QFont Font(const QString& family, int size, bool bold = false)
{
    QFont font(family);
    SetCanvasFontSize(font, size);
    font.setBold(bold);
    return font;
}

} // namespace

std::function<void(TfrmDeviceTest*, int, bool)>& TfrmDeviceTest::TutorialHook()
{
    // One hook serves all frames and is returned by reference so that it can be assigned. While it
    // is set, ShowTutorial calls it in place of the dialog.
    static std::function<void(TfrmDeviceTest*, int, bool)> hook;
    return hook;
}

TfrmDeviceTest::TfrmDeviceTest(QWidget* owner)
    : QWidget(owner)
{
    resize(922, 561);
    SetBackground(this, 0x383838);
    pnTop = new QWidget(this);
    SetBackground(pnTop, 0x333333);
    pbInfoText = new PaintBox(pnTop);
    pbInfoText->setObjectName(QStringLiteral("pbInfoText"));
    pbInfoText->OnPaint = [this](QPainter& p) { PaintInfo(p); };
    pbMenuBtns = new PaintBox(pnTop);
    pbMenuBtns->setObjectName(QStringLiteral("pbMenuBtns"));
    pbMenuBtns->OnPaint = [this](QPainter& p) { PaintMenu(p); };
    pbMenuBtns->OnMouseMove = [this](const QPoint& pos) {
        // The rectangles are those of the latest LayoutMenu run, which a paint or a click
        // triggers.
        bool over = false;
        for (const _TAB_BUTTON_STRUCT& button : MenuList)
            over = over || button.Rect.Contains(pos.x(), pos.y());
        pbMenuBtns->setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
    };
    pbMenuBtns->OnMouseUp = [this](const QPoint& pos) { MenuMouseUp(pos); };

    pcRubriken = new QStackedWidget(this);
    // This order fixes the sheet indices: 0 to 2 belong to the collections and 3 to the summary.
    // CurrentCollection, GotoTest, LayoutBottom and InfoText rely on these numbers.
    const char* names[] = {"tsAbnahme", "tsKonstanz", "tsPatient", "tsReport"};
    for (int i = 0; i < 4; ++i) {
        Sheets[size_t(i)] = new QWidget;
        Sheets[size_t(i)]->setObjectName(QString::fromLatin1(names[i]));
        pcRubriken->addWidget(Sheets[size_t(i)]);
    }

    pnBottom = new QWidget(this);
    SetBackground(pnBottom, 0x333333);
    pbBottom = new PaintBox(pnBottom);
    pbBottom->setObjectName(QStringLiteral("pbBottom"));
    pbBottom->OnPaint = [this](QPainter& p) { PaintBottom(p); };
    pbBottom->OnMouseMove = [this](const QPoint& pos) {
        pbBottom->setCursor(BottomButtons.FindButtonAt(pos.x(), pos.y()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    };
    pbBottom->OnMouseUp = [this](const QPoint& pos) { BottomMouseUp(pos); };

    TutorialTimer = new QTimer(this);
    TutorialTimer->setSingleShot(true);
    TutorialTimer->setInterval(250);
    connect(TutorialTimer, &QTimer::timeout, this, [this] {
        TutorialTimer->stop();
        ShowTutorial(true);
    });

    _BRQ_BUTTON templ;
    templ.FontName = QStringLiteral("Segoe UI");
    templ.FontNameActive = QStringLiteral("Segoe UI");
    // The buttons have no place yet; LayoutBottom computes it from the panel's size before each
    // paint and click.
    templ.Rect = HalfOpenRect::Hidden();
    _BRQ_BUTTON back = templ;
    back.Id = 1;
    back.Caption = QStringLiteral("Zurück");
    back.Name = QStringLiteral("btBack");
    back.OnClick = [this](QObject*) { BackClick(); };
    BottomButtons.AddButton(back);
    _BRQ_BUTTON next = templ;
    next.Id = 2;
    next.Caption = QStringLiteral("Weiter");
    next.Name = QStringLiteral("btNext");
    next.OnClick = [this](QObject*) { NextClick(); };
    // LayoutBottom reaches this button as Buttons[1] and places the buttons in list order, so it
    // has to stay the second one added.
    BottomButtons.AddButton(next);
}

TfrmDeviceTest::~TfrmDeviceTest()
{
    // A page's save still running ends (side file included) while the frame is whole.
    WaitForPendingSaves();
    // A split still running must not outlive the frame it reports to: stop it and wait.
    // Its queued result, if any, dies with this object.
    for (QThread* thread : m_splitThreads)
        thread->requestInterruption();
    // Waiting starts only after every worker has been asked to stop, so they wind down side by
    // side. A thread still in the list has not had its finished handler run, so it is deleted here
    // and nowhere else.
    for (QThread* thread : m_splitThreads) {
        thread->wait();
        delete thread;
    }
    m_splitThreads.clear();
}

void TfrmDeviceTest::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayoutBands();
}

void TfrmDeviceTest::LayoutBands()
{
    // The band grows with its text, so a third line is never cut.
    const int band = InfoBandHeight(width());
    // The menu strip is always 52 pixels high and sits directly under the info band.
    const int top = band + 52;
    pnTop->setGeometry(0, 0, width(), top);
    pbInfoText->setGeometry(0, 0, width(), band);
    pbMenuBtns->setGeometry(0, band, width(), 52);
    pnBottom->setGeometry(0, height() - 93, width(), 93);
    pbBottom->setGeometry(0, 0, width(), 93);
    // The sheets reach 6 pixels under each of the two panels.
    pcRubriken->setGeometry(0, top - 6, width(), height() - top - 93 + 12);
    // The panels must stay in front to cover the overlapping strips. With a band of 60 in a frame
    // 561 high, top is 112, the sheets run from 106 to 474 and the bottom panel starts at 468.
    pcRubriken->lower();
}

void TfrmDeviceTest::SetDevice(TBRQTestDeviceClass* device)
{
    // A frame serves one device for its whole life. A null device changes nothing, so a later call
    // can still fill the frame.
    if (m_built || !device)
        return;
    m_device = device;
    // Set before the pages are built, so a nested call would return at once instead of building
    // them twice.
    m_built = true;
    CreateCollections();
    const TBRQZyklusDeviceEntryClass* entry = device->EntryCopy;
    auto addMenu = [this](const QString& caption, int index) {
        _TAB_BUTTON_STRUCT button;
        button.Caption = caption;
        button.PageIndex = index;
        button.Sheet = Sheets[size_t(index)];
        MenuList.push_back(button);
    };
    // A sheet is offered only if it has pages and the entry asks for it; without an entry just the
    // summary remains. Menu position and sheet index can therefore differ: if the first sheet is
    // left out, position 0 holds PageIndex 1.
    if (Abnahme->Pages().size() > 0 && entry && entry->IsAbnahmeRequired())
        addMenu(QStringLiteral("Geräteabnahme"), 0);
    if (Konstanz->Pages().size() > 0 && entry && entry->IsKonstanzRequired())
        addMenu(QStringLiteral("Gerätekonstanz"), 1);
    if (Patient->Pages().size() > 0 && entry && entry->IsPatientImagesRequired())
        addMenu(QStringLiteral("Patientenaufnahmen"), 2);
    addMenu(QStringLiteral("Zusammenfassung"), 3);
    RepaintAll();
}

void TfrmDeviceTest::CreateCollections()
{
    // Wires one collection into its sheet. The callbacks and the layout are in place before
    // SetRubric, so nothing it may report gets lost.
    auto make = [this](TfrmBRQTestCollectionSub* container, int index, TBRQTestRubrikSubClass* rubric, int number) {
        container->RubricNumber = number;
        container->OnTabsChanged = [this] {
            pbMenuBtns->update();
            pbBottom->update();
        };
        container->OnPageSaved = [this] {
            RepaintAll();
            // The summary is created after the three collections, so this callback has to cope
            // with it not being there yet.
            if (Overview)
                Overview->update();
            emit DeviceStateChanged();
        };
        auto* layout = new QVBoxLayout(Sheets[size_t(index)]);
        layout->setContentsMargins(0, 0, 0, 0);
        // The container stays a direct child of its sheet, and CollectionOfSheet depends on that
        // parent link.
        layout->addWidget(container);
        container->SetRubric(rubric);
        return container;
    };
    Abnahme = make(new TfrmBRQAbnahmeTestCollection(Sheets[0]), 0, m_device->AbnahmeRubrik, 1);
    Konstanz = make(new TfrmBRQDeviceKonstanzTestCollection(Sheets[1]), 1, m_device->KonstanzRubrik, 2);
    Patient = make(new TfrmBRQPatientImageTestCollection(Sheets[2]), 2, m_device->PatientRubrik, 3);
    auto* overview = new TfrmDeviceOverview(Sheets[3]);
    overview->SetTestDevice(m_device);
    auto* summaryLayout = new QVBoxLayout(Sheets[3]);
    summaryLayout->setContentsMargins(0, 0, 0, 0);
    summaryLayout->addWidget(overview);
    Overview = overview;
    // The wizard opens on the first collection that has pages; if none has, the stack keeps its
    // current sheet. Rubric numbers are one above the sheet index, hence i + 1.
    for (int i = 0; i < 3; ++i) {
        TfrmBRQTestCollectionSub* container = CollectionOfRubric(i + 1);
        if (!container->Pages().isEmpty()) {
            pcRubriken->setCurrentIndex(i);
            break;
        }
    }
}

int TfrmDeviceTest::ActiveSheetIndex() const
{
    return pcRubriken->currentIndex();
}

void TfrmDeviceTest::ActivateSheet(int index)
{
    pcRubriken->setCurrentIndex(index);
}

TfrmBRQTestCollectionSub* TfrmDeviceTest::CollectionOfSheet(QWidget* sheet) const
{
    // The summary sheet has no collection as its child, so it yields null, and callers use that to
    // tell it from the page sheets.
    for (TfrmBRQTestCollectionSub* c : {Abnahme, Konstanz, Patient})
        if (c && c->parentWidget() == sheet)
            return c;
    return nullptr;
}

TfrmBRQTestCollectionSub* TfrmDeviceTest::ActiveCollection() const
{
    return CollectionOfSheet(pcRubriken->currentWidget());
}

TfrmBRQTestCollectionSub* TfrmDeviceTest::CurrentCollection() const
{
    // Goes by sheet index where ActiveCollection goes by parent widget; the summary gives null in
    // both.
    switch (ActiveSheetIndex()) {
    case 0: return Abnahme;
    case 1: return Konstanz;
    case 2: return Patient;
    default: return nullptr;
    }
}

TfrmBRQTestCollectionSub* TfrmDeviceTest::CollectionOfRubric(int rubric) const
{
    switch (rubric) {
    case 1: return Abnahme;
    case 2: return Konstanz;
    case 3: return Patient;
    default: return nullptr;
    }
}

TfrmBRQTestCollectionSub* TfrmDeviceTest::FindCollectionOfPage(TfrmBRQTestSub* page) const
{
    if (!page)
        return nullptr;
    // The page itself decides, so a page of another device with the same type never matches.
    for (TfrmBRQTestCollectionSub* c : {Konstanz, Abnahme, Patient})
        if (c && c->Pages().contains(page))
            return c;
    return nullptr;
}

int TfrmDeviceTest::FindMenuIndex(int sheetIndex) const
{
    // Translates a sheet index into a position in MenuList. The result is -1 for a sheet that is
    // not offered, and callers must test for it before indexing.
    for (int i = 0; i < int(MenuList.size()); ++i)
        if (MenuList[size_t(i)].PageIndex == sheetIndex)
            return i;
    return -1;
}

void TfrmDeviceTest::SetReadOnly(bool readOnly)
{
    for (TfrmBRQTestCollectionSub* c : {Abnahme, Konstanz, Patient})
        if (c)
            c->SetReadOnly(readOnly);
}

void TfrmDeviceTest::RepaintAll()
{
    pbMenuBtns->update();
    pbBottom->update();
    pbInfoText->update();
}

bool TfrmDeviceTest::NextStep()
{
    // The summary has no collection and is the end of the walk, so there is no further step from
    // it.
    TfrmBRQTestCollectionSub* container = CurrentCollection();
    if (!container)
        return false;
    if (container->NextPage()) {
        pbInfoText->update();
        pbBottom->update();
        return true;
    }
    // The pages are used up, so the walk goes on with the next menu entry rather than the next
    // sheet index. With a menu of sheets 1 and 3, the step from 1 leads to 3 and passes over 2.
    const int menuIndex = FindMenuIndex(ActiveSheetIndex());
    if (ActiveSheetIndex() < pcRubriken->count() - 1 && menuIndex >= 0 && menuIndex + 1 < int(MenuList.size())) {
        ActivateSheet(MenuList[size_t(menuIndex + 1)].PageIndex);
        // The pages just left may have changed whether the dose page is due, so its mark is worked
        // out again before the new sheet is painted.
        ApplyYearlyDoseRule();
        RepaintAll();
        return true;
    }
    pbInfoText->update();
    return false;
}

bool TfrmDeviceTest::PreviousStep()
{
    // On the summary there are no pages to step through, so going back starts directly with the
    // sheets.
    if (TfrmBRQTestCollectionSub* container = CurrentCollection()) {
        if (container->PreviousPage()) {
            pbInfoText->update();
            pbBottom->update();
            return true;
        }
    }
    const int menuIndex = FindMenuIndex(ActiveSheetIndex());
    // Position 0 has no predecessor, and a sheet missing from the menu gives -1; both end in
    // false, which BackClick takes as the signal to leave the wizard.
    if (ActiveSheetIndex() > 0 && menuIndex > 0) {
        ActivateSheet(MenuList[size_t(menuIndex - 1)].PageIndex);
        ApplyYearlyDoseRule();
        RepaintAll();
        return true;
    }
    pbInfoText->update();
    return false;
}

void TfrmDeviceTest::BackClick()
{
    if (!PreviousStep())
        PostMessage(ApplicationMainForm(), WM_CLIENT_COMMAND, CMD_SHOW_DEVICE, 0);
}

void TfrmDeviceTest::NextClick()
{
    // The result is not needed: on the summary, where no step follows, LayoutBottom has already
    // hidden this button or given it the send action.
    NextStep();
}

void TfrmDeviceTest::SendDevice()
{
    // The request carries the device number, or 0 when no device is set.
    PostMessage(ApplicationMainForm(), WM_CLIENT_COMMAND, CMD_SEND_REQUEST, m_device ? m_device->DeviceNumber : 0);
}

bool TfrmDeviceTest::WaitForPendingSaves()
{
    // A failure is only noted, not returned at once, so the remaining collections are waited for
    // as well. Callers can count on no save running afterwards, whatever the result.
    bool allSaved = true;
    for (TfrmBRQTestCollectionSub* c : {Abnahme, Konstanz, Patient})
        if (c && !c->WaitForPendingSaves())
            allSaved = false;
    return allSaved;
}

bool TfrmDeviceTest::HasUnsavedChanges()
{
    // A save still running could change a page's modified state, so the flags are read only after
    // all saves have ended.
    WaitForPendingSaves();
    for (TfrmBRQTestCollectionSub* c : {Abnahme, Konstanz, Patient})
        if (c && c->AnyPageModified())
            return true;
    return false;
}

QList<TfrmBRQTestSub*> TfrmDeviceTest::SaveAll()
{
    QList<TfrmBRQTestSub*> failed;
    // A failure in one collection does not keep the others from being committed. An empty result
    // means that no collection reported a page.
    for (TfrmBRQTestCollectionSub* c : {Abnahme, Konstanz, Patient})
        if (c)
            failed << c->CommitAll();
    return failed;
}

QList<TfrmBRQTestSub*> TfrmDeviceTest::ModifiedPages() const
{
    // Unlike HasUnsavedChanges this does not wait for running saves, so the list shows the flags
    // as they are at this moment.
    QList<TfrmBRQTestSub*> modified;
    for (TfrmBRQTestCollectionSub* c : {Abnahme, Konstanz, Patient})
        if (c)
            for (TfrmBRQTestSub* page : c->Pages())
                if (page->IsModified())
                    modified << page;
    return modified;
}

void TfrmDeviceTest::SyncMissingImageState(int testType)
{
    if (Patient)
        Patient->SyncMissingImageState(testType);
}

void TfrmDeviceTest::GotoTest(int testType)
{
    if (!m_built)
        return;
    // The page being left is committed first. If it answers crStay, the jump is dropped and the
    // user remains where they were.
    if (TfrmBRQTestCollectionSub* active = ActiveCollection())
        if (TfrmBRQTestSub* page = active->ActivePage())
            if (page->Commit(false) == crStay)
                return;
    // Type 0 names no page: the call then only commits the active one, with no sheet change and no
    // repaint.
    if (testType == 0)
        return;
    if (testType >= 1 && testType <= 26) {
        TfrmBRQTestCollectionSub* container = nullptr;
        int sheet = 1;
        // Types 1, 2, 7, 11 and 12 lie on sheet 0 and 19 to 26 on sheet 2. What remains, 3 to 6, 8
        // to 10 and 13 to 18, goes to sheet 1, the preset value. A type outside 1 to 26 only
        // causes a repaint.
        if (testType == 1 || testType == 2 || testType == 7 || testType == 11 || testType == 12) {
            container = Abnahme;
            sheet = 0;
        } else if (testType >= 19) {
            container = Patient;
            sheet = 2;
        } else {
            container = Konstanz;
        }
        TfrmBRQTestSub* page = container->FindPageByType(testType);
        // A skipped page is no target, and the sheet stays as it is. A type without a page does
        // not stop here: its sheet is still activated.
        if (page && page->IsSkipped())
            return;
        ActivateSheet(sheet);
        container->SelectPageByType(testType);
    }
    RepaintAll();
}

void TfrmDeviceTest::ApplyYearlyDoseRule()
{
    if (!m_device || !m_device->IsDVT() || !Abnahme || !Konstanz)
        return;
    // The rule needs both pages: without this one the dose page keeps whatever mark it has.
    if (!Abnahme->FindPageByType(ttAbnahmeXray))
        return;
    TfrmBRQTestSub* dose = Konstanz->FindPageByType(ttDosisBlenden);
    if (!dose)
        return;
    // The model's own due check, so the page hides exactly when the report is not asked for.
    const auto* item = dynamic_cast<const TBRQDokuTestClass*>(dose->Test());
    if (!item)
        return;
    // The mark is set in both directions, so a page hidden earlier comes back once its item is due
    // again.
    dose->MarkPageSkipped(!item->IsDosisBlendenDue());
}

int TfrmDeviceTest::CutCombinedImage(const QImage& image, std::array<QImage, 4>& parts)
{
    // All parts are emptied first, so after a return of 0, or for tiles that were not cut, the
    // caller finds null images and no leftovers.
    for (QImage& part : parts)
        part = QImage();
    if (image.isNull())
        return 0;
    // One known pixel format lets the black test below mask out the alpha byte and compare colour
    // alone.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    // The tile size is read from the image itself: the first run of four black pixels in the top
    // row marks the gap after the first tile. With black at 100 to 103 the run completes at x =
    // 103 and b becomes 103 - 3 = 100.
    int b = 0;
    int run = 0;
    for (int x = 0; x < rgb.width(); ++x) {
        if ((rgb.pixel(x, 0) & 0xFFFFFF) == 0) {
            ++run;
            if (run == 4) {
                b = x - 3;
                break;
            }
        } else {
            // A single coloured pixel breaks the run, so scattered black pixels inside a tile do
            // not count as a gap.
            run = 0;
        }
    }
    // Covers both a top row without such a run and one that begins with it, where the tile would
    // have no width.
    if (b < 1)
        return 0;
    // The second row is used only if the height is exactly two tiles; any other height yields the
    // upper two parts.
    const bool four = rgb.height() == 2 * b;
    // The right-hand tile starts after four columns of b pixels plus a gap of 4 each, so at 4 * (b
    // + 4). For b = 100 the sources are (0,0), (416,0), (0,100) and (416,100).
    const QPoint sources[4] = {{0, 0}, {4 * b + 16, 0}, {0, b}, {4 * b + 16, b}};
    for (int i = 0; i < (four ? 4 : 2); ++i) {
        const QRect source = QRect(sources[i], QSize(b, b)).intersected(rgb.rect());
        // A tile wholly outside the image stays null, and ApplyCombinedParts then passes it over.
        if (source.isEmpty())
            continue;
        QImage part(b, b, QImage::Format_RGB888);
        // A tile cut off by the image edge still becomes b by b pixels, with the rest black. For b
        // = 100 and an image 500 wide, the right tile has 84 columns of image and 16 of black.
        part.fill(Qt::black);
        QPainter p(&part);
        p.drawImage(QPoint(0, 0), rgb, source);
        p.end();
        parts[size_t(i)] = part;
    }
    return b;
}

void TfrmDeviceTest::ApplyCombinedParts(const std::array<QImage, 4>& parts, int testType)
{
    // An empty part is never handed over: it would wipe a page's image.
    auto give = [](TfrmBRQTestSub* page, const QImage& part, bool force) {
        if (page && !part.isNull())
            page->AssignBitmap(part, force);
    };
    if (Abnahme) {
        // The upper two tiles go to these two pages whatever the test type, and without force.
        give(Abnahme->FindPageByType(ttAbnahmeKontrast), parts[0], false);
        give(Abnahme->FindPageByType(ttAbnahmeHomogen), parts[1], false);
    }
    // The lower two tiles belong to a pair of neighbouring types: 13 and 14, 15 and 16, or 17 and
    // 18. For other types first stays 0 and these tiles are not used.
    int first = 0;
    if (testType == 13 || testType == 14)
        first = 13;
    else if (testType == 15 || testType == 16)
        first = 15;
    else if (testType == 17 || testType == 18)
        first = 17;
    if (first && Konstanz) {
        // Force is set only for the page whose type was asked for. With testType 14, page 13 gets
        // parts[2] without force and page 14 gets parts[3] with it.
        give(Konstanz->FindPageByType(first), parts[2], testType == first);
        give(Konstanz->FindPageByType(first + 1), parts[3], testType == first + 1);
    }
}

TfrmDeviceTest::SplitLoader& TfrmDeviceTest::SplitLoaderHook()
{
    // A single loader hook shared by all frames. If it is empty, the worker reads the file with
    // ImageLoader.
    static SplitLoader hook;
    return hook;
}

void TfrmDeviceTest::SplitCombinedImage(const QString& fileName, int testType)
{
    if (!m_built)
        return;
    // The worker owns copies of everything it uses and never touches a widget.
    // It reports by a queued call on this object; the destructor waits for it,
    // so `this` stays valid for as long as the worker runs.
    SplitLoader loader = SplitLoaderHook();
    QThread* thread = QThread::create([this, loader, fileName, testType] {
        QThread* self = QThread::currentThread();
        // Stopping is cooperative: the worker ends only where this is asked, so a custom loader
        // should call it during long work.
        const std::function<bool()> cancelled = [self] { return self->isInterruptionRequested(); };
        QImage image;
        if (loader) {
            if (!loader(fileName, image, cancelled))
                return;
        } else {
            PixelBitmap bitmap;
            ImageParams params;
            // This load is not given the cancel test, so a stop request takes effect only after it
            // returns. A file that cannot be loaded ends the worker silently and leaves the pages
            // as they were.
            if (!ImageLoader::Load(fileName, &bitmap, &params).ok())
                return;
            image = bitmap.ToQImage();
        }
        if (cancelled() || image.isNull())
            return;
        std::array<QImage, 4> parts;
        CutCombinedImage(image, parts);
        // Asked once more after the cutting, so that a frame being destroyed is not sent a result.
        if (cancelled())
            return;
        // If no tile was found the parts are all null, and the call changes no page.
        QMetaObject::invokeMethod(
            this, [this, parts, testType] { ApplyCombinedParts(parts, testType); }, Qt::QueuedConnection);
    });
    m_splitThreads.push_back(thread);
    // Queued to this thread: the list is only ever touched here.
    connect(thread, &QThread::finished, this, [this, thread] {
        // The thread leaves the list before its deletion is scheduled, so the destructor never
        // meets a pointer to a deleted thread.
        std::erase(m_splitThreads, thread);
        thread->deleteLater();
    }, Qt::QueuedConnection);
    // Started last, when the thread is listed and its finished handler connected; a very short run
    // could otherwise end unnoticed.
    thread->start();
}

void TfrmDeviceTest::StartTutorialTimer()
{
    // Starting a running timer begins its 250 ms anew, so several calls in quick succession lead
    // to one tutorial.
    TutorialTimer->start();
}

void TfrmDeviceTest::ShowTutorial(bool onlyWhenNotSeen)
{
    // Also the summary sheet starts at 9: its steps without a container show
    // their balloons without a highlight.
    const int step = TfmDeviceTestTutorial::FirstStep;
    // The hook comes before the visibility and seen checks; it receives onlyWhenNotSeen and has to
    // decide for itself.
    if (TutorialHook()) {
        TutorialHook()(this, step, onlyWhenNotSeen);
        return;
    }
    // The timer may fire after the user went back to the overview.
    if (onlyWhenNotSeen && (!isVisible() || TfmBluredTutorial::IsTutorialSeen(TfmDeviceTestTutorial::LastStep)))
        return;
    TfmDeviceTestTutorial tutorial(this);
    // The first step is set up before exec, which does not return until the dialog is closed.
    tutorial.ShowStep(this, step, true);
    tutorial.exec();
}

TfrmBRQTestSub* TfrmDeviceTest::TutorialPage() const
{
    // Null on the summary sheet. The tutorial's image, button bar and info areas all start from
    // this page and then return null or a hidden rectangle.
    TfrmBRQTestCollectionSub* container = CurrentCollection();
    return container ? container->ActivePage() : nullptr;
}

QWidget* TfrmDeviceTest::TutorialMenuArea() const
{
    return pbMenuBtns;
}

QWidget* TfrmDeviceTest::TutorialTabStrip() const
{
    TfrmBRQTestCollectionSub* container = CurrentCollection();
    return container ? container->pbTabs : nullptr;
}

QWidget* TfrmDeviceTest::TutorialImageArea() const
{
    TfrmBRQTestSub* page = TutorialPage();
    return page ? page->pbImage : nullptr;
}

HalfOpenRect TfrmDeviceTest::TutorialButtonBarRect() const
{
    TfrmBRQTestSub* page = TutorialPage();
    return page ? page->GetButtonBarRect() : HalfOpenRect::Hidden();
}

QWidget* TfrmDeviceTest::TutorialInfoArea() const
{
    TfrmBRQTestSub* page = TutorialPage();
    return page ? page->pbImageInfo : nullptr;
}

bool TfrmDeviceTest::AcceptDroppedFiles(const QStringList& files)
{
    TfrmBRQTestCollectionSub* container = ActiveCollection();
    TfrmBRQTestSub* page = container ? container->ActivePage() : nullptr;
    if (!page)
        return false;
    // True tells the caller that a page was there to receive the files, not that the page could
    // use them.
    page->AcceptDroppedFiles(files);
    return true;
}

void TfrmDeviceTest::PasteFromClipboard()
{
    TfrmBRQTestCollectionSub* container = ActiveCollection();
    if (TfrmBRQTestSub* page = container ? container->ActivePage() : nullptr)
        page->PasteFromClipboard();
}

bool TfrmDeviceTest::HandleWheel(const QPoint& globalPos, int delta)
{
    TfrmBRQTestCollectionSub* container = ActiveCollection();
    // The wheel belongs to the collection only while the cursor is over it; elsewhere false leaves
    // the event to the caller.
    if (!container || !TfrmBRQTestCollectionSub::IsCursorInControl(container, globalPos))
        return false;
    return container->FrameMouseWheel(globalPos, delta);
}

// ---------------------------------------------------------------- painting

void TfrmDeviceTest::LayoutMenu()
{
    // Also keeps the division below from running with zero entries.
    if (MenuList.empty())
        return;
    // The division drops the remainder: four entries in a width of 922 get 230 pixels each, and
    // the last 2 pixels belong to no entry.
    const int width = pbMenuBtns->width() / int(MenuList.size());
    int x = 0;
    for (_TAB_BUTTON_STRUCT& button : MenuList) {
        button.Rect = HalfOpenRect(x, 0, x + width, pbMenuBtns->height());
        x += width;
    }
}

void TfrmDeviceTest::PaintMenu(QPainter& p)
{
    if (MenuList.empty())
        return;
    LayoutMenu();
    p.setFont(Font(QStringLiteral("Segoe UI"), 12, true));
    const int h = pbMenuBtns->height();
    for (const _TAB_BUTTON_STRUCT& button : MenuList) {
        const bool active = button.PageIndex == ActiveSheetIndex();
        p.fillRect(button.Rect.ToQRect(), ColorFromCanvas(active ? 0x262626 : 0x383838));
        p.setPen(ColorFromCanvas(0x4D4D4D));
        p.drawLine(button.Rect.left, 0, button.Rect.left, h - 1);
        p.setPen(active ? QColor(Qt::white) : ColorFromCanvas(0xC0C0C0));
        // The caption is centred by its own width and the check mark is appended after it, so the
        // caption does not shift when a collection becomes complete.
        const int tw = TextWidth(p, button.Caption);
        const int th = TextHeight(p, button.Caption);
        const int x = button.Rect.left + (button.Rect.Width() - tw) / 2;
        const int y = button.Rect.top + (button.Rect.Height() - th) / 2;
        TextOut(p, x, y, button.Caption);
        TfrmBRQTestCollectionSub* container = CollectionOfSheet(button.Sheet);
        if (container && container->AllPagesPassed()) {
            const QString mark = QString(QChar(0x2714));
            TextOut(p, x + tw, button.Rect.top + (button.Rect.Height() - TextHeight(p, mark)) / 2, mark);
        }
    }
    p.setPen(ColorFromCanvas(0x4D4D4D));
    p.drawLine(0, h - 1, MenuList.back().Rect.right, h - 1);
}

void TfrmDeviceTest::MenuMouseUp(const QPoint& pos)
{
    // The rectangles are computed again so that a click fits the strip's present width and not
    // that of an earlier paint.
    LayoutMenu();
    for (const _TAB_BUTTON_STRUCT& button : MenuList) {
        if (!button.Rect.Contains(pos.x(), pos.y()))
            continue;
        // A click on the open sheet must do nothing, so this comes before the commit.
        if (button.PageIndex == ActiveSheetIndex())
            return;
        // The open page is committed before the sheet changes, and crStay cancels the switch as it
        // does in GotoTest.
        if (TfrmBRQTestCollectionSub* active = ActiveCollection())
            if (TfrmBRQTestSub* page = active->ActivePage())
                if (page->Commit(false) == crStay)
                    return;
        ActivateSheet(button.PageIndex);
        ApplyYearlyDoseRule();
        RepaintAll();
        return;
    }
}

void TfrmDeviceTest::LayoutBottom()
{
    // The button is changed in place and keeps its state between calls, so caption, action and
    // visibility are first set back to the normal Next. Otherwise the send action of the summary
    // would still be there after going back.
    _BRQ_BUTTON& next = BottomButtons.Buttons[1];
    next.Visible = true;
    next.Caption = QStringLiteral("Weiter");
    next.OnClick = [this](QObject*) { NextClick(); };
    if (ActiveSheetIndex() == 3) {
        const int status = m_device ? m_device->GetDeviceStatus() : dsNotStarted;
        // Sending is offered when the device is ready, or when a correction was required and all
        // defects are corrected. Without a device the status is dsNotStarted, so m_device is not
        // touched here.
        if (status == dsReadyForUpload || (status == dsCorrectionRequired && m_device->AllDefectsCorrected())) {
            next.Caption = QStringLiteral("Senden");
            next.OnClick = [this](QObject*) { SendDevice(); };
        } else {
            next.Visible = false;
        }
    }
    TfrmBRQTestCollectionSub* container = ActiveCollection();
    TfrmBRQTestSub* page = container ? container->ActivePage() : nullptr;
    // The summary has no page, so its button keeps the plain colours even when it sends.
    const bool passed = page && page->IsPassed();
    next.FillColor = passed ? 0xFF4CFF00 : 0xFF404040;
    next.FontColor = passed ? 0x000000 : 0xC0C0C0;
    // In a width of 922 Back spans 690 to 786 and Next 794 to 890, which leaves 32 pixels at the
    // right. A hidden Next still takes its place, so Back does not move.
    int x = pbBottom->width() - 232;
    const int y = (pbBottom->height() - 48) / 2;
    for (_BRQ_BUTTON& button : BottomButtons.Buttons) {
        button.Rect = HalfOpenRect(x, y, x + 96, y + 48);
        x += 104;
    }
}

void TfrmDeviceTest::PaintBottom(QPainter& p)
{
    p.setPen(ColorFromCanvas(0x484848));
    p.drawLine(0, 0, pbBottom->width() + 10, 0);
    p.setFont(Font(QStringLiteral("Segoe UI Semibold"), 10));
    p.setPen(ColorFromCanvas(0xBCC0C2));
    TextOut(p, 16, 16, QStringLiteral("(*) = Pflichtfeld"));
    // Runs before the drawing because the sheet, the device status or the page's result may have
    // changed since the last paint.
    LayoutBottom();
    for (_BRQ_BUTTON& button : BottomButtons.Buttons)
        m_wrapper.DrawButton(&p, button);
}

void TfrmDeviceTest::BottomMouseUp(const QPoint& pos)
{
    LayoutBottom();
    if (_BRQ_BUTTON* button = BottomButtons.FindButtonAt(pos.x(), pos.y(), true)) {
        // The handler is copied because a click may lead to LayoutBottom, which assigns a new
        // OnClick to this very button. Called in place, the function could be replaced while it is
        // still running.
        auto click = button->OnClick;
        click(pbBottom);
        RepaintAll();
    }
}

void TfrmDeviceTest::InfoText(QString& title, QString& text)
{
    title.clear();
    text.clear();
    const int status = m_device ? m_device->GetDeviceStatus() : dsNotStarted;
    const QString summary = QStringLiteral(
        "In der Zusammenfassung finden Sie den Status zu den erfassten Unterlagen der einzelnen Geräte. Durch Klicken "
        "in die einzelnen Zeilen können Sie zur Bearbeitung zurückkehren.");
    // The status wins over the sheet: a device that is ready or submitted shows its text on all
    // sheets, while the plain summary text appears only on sheet 3. In other cases both strings
    // stay empty.
    if (status == dsReadyForUpload) {
        title = QStringLiteral("Daten können an ZÄS gesendet werden");
        text = summary + QStringLiteral(
                             " Um das Einreichen der Unterlagen abzuschließen, klicken Sie auf 'Senden'. Bitte beachten "
                             "Sie, dass danach keine Änderungen mehr vorgenommen werden können und die Daten sicher an "
                             "die Zahnärztliche Stelle Röntgen (ZÄS) übermittelt werden.");
    } else if (status == dsSubmitted) {
        title = QStringLiteral("Daten wurden hochgeladen");
        text = QStringLiteral(
            "Sie können Ihre angegebenen Daten nochmal ansehen. Allerdings ist keine Bearbeitung mehr möglich.");
    } else if (ActiveSheetIndex() == 3) {
        text = summary;
    }
}

int TfrmDeviceTest::InfoBandHeight(int width)
{
    QString title, text;
    InfoText(title, text);
    if (title.isEmpty() && text.isEmpty())
        return MinimumInfoBandHeight;
    // The bottom is set far below any real text so that measuring is not limited by height. The
    // side margins, fonts and the gap of 6 must match PaintInfo, or the band would not fit what is
    // drawn.
    const HalfOpenRect area(28, 10, width - 28, 100000);
    const HalfOpenRect measured = MeasureText(Font(QStringLiteral("Segoe UI"), 12, true), title, area,
                                              DT_WORDBREAK | DT_CALCRECT, pbInfoText);
    const HalfOpenRect textArea(area.left, (title.isEmpty() ? area.top : measured.bottom) + 6, area.right, area.bottom);
    const HalfOpenRect textMeasured =
        MeasureText(Font(QStringLiteral("Segoe UI"), 10), text, textArea, DT_WORDBREAK | DT_CALCRECT, pbInfoText);
    // The lowest text edge plus a margin of 10 gives the band. A title ending at 32 puts the text
    // at 38; if that is 51 high it ends at 89 and asks for a band of 99, unless the minimum is
    // larger.
    return std::max(MinimumInfoBandHeight, (text.isEmpty() ? measured.bottom : textMeasured.bottom) + 10);
}

// The new geometry is queued, since widgets should not be resized in the middle of their own
// paint. LayoutBands uses the same height calculation, so the next paint finds the heights equal
// and queues nothing more.
void TfrmDeviceTest::PaintInfo(QPainter& p)
{
    // Pages and rubrics change the text in many places: the band follows here.
    if (InfoBandHeight(width()) != pbInfoText->height())
        QMetaObject::invokeMethod(this, [this] { LayoutBands(); }, Qt::QueuedConnection);
    QString title, text;
    InfoText(title, text);
    if (title.isEmpty() && text.isEmpty())
        return;
    const HalfOpenRect area(28, 10, pbInfoText->width() - 28, pbInfoText->height() - 10);
    p.setFont(Font(QStringLiteral("Segoe UI"), 12, true));
    p.setPen(Qt::white);
    HalfOpenRect titleRect = area;
    // Measuring overwrites its rectangle, so it works on a copy: measured.bottom then places the
    // text, while the title is drawn in the full area.
    HalfOpenRect measured = area;
    DrawText(p, title, measured, DT_WORDBREAK | DT_CALCRECT);
    DrawText(p, title, titleRect, DT_WORDBREAK);
    p.setFont(Font(QStringLiteral("Segoe UI"), 10));
    p.setPen(ColorFromCanvas(0xBCC0C2));
    HalfOpenRect textRect(area.left, (title.isEmpty() ? area.top : measured.bottom) + 6, area.right, area.bottom);
    DrawText(p, text, textRect, DT_WORDBREAK);
}
