/*
 * Holds the pages of one rubric in a stack of sheets and paints the tab strip that selects among
 * them. SetRubric starts the build, and AddPage creates tab, sheet and page together and wires the
 * page's change and save signals back to the strip. Moving by tab click, NextPage or PreviousPage
 * first commits the page being left, which can refuse to go. LayoutTabs computes font size and tab
 * rectangles from the scroll offset; painting, hit testing and scrolling work on those rectangles,
 * so it has to run before they are read.
 */
#include "wizard/TfrmBRQTestCollectionSub.h"

#include "foundation/ui/CanvasText.h"
#include "foundation/ui/Colors.h"
#include "imaging/view/ImageView.h"
#include "foundation/core/SharedConstants.h"
#include "model/TBRQTestClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "model/TBRQTestRubrikSubClass.h"
#include "wizard/PaintBox.h"
#include "wizard/TStandInTestPage.h"
#include "wizard/TfrmBRQTestSub.h"

#include <QCursor>
#include <QPointer>
#include <QFontMetrics>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

using namespace CanvasText;

namespace {

QFont TabFont(int size)
{
    QFont font(QStringLiteral("Segoe UI"));
    SetCanvasFontSize(font, size);
    font.setBold(true);
    return font;
}

} // namespace

TfrmBRQTestCollectionSub::PageFactory& TfrmBRQTestCollectionSub::DefaultPageFactory()
{
    // One factory shared by the whole program, created on the first call. It is returned by
    // reference, so an assignment to it reaches each container that has no Factory of its own.
    static PageFactory factory;
    return factory;
}

TfrmBRQTestCollectionSub::TfrmBRQTestCollectionSub(QWidget* owner)
    : QWidget(owner)
{
    Panel1 = new QWidget(this);
    Panel1->setAutoFillBackground(true);
    QPalette palette = Panel1->palette();
    palette.setColor(QPalette::Window, ColorFromCanvas(0x383838));
    Panel1->setPalette(palette);
    setAutoFillBackground(true);
    setPalette(palette);
    Panel1->setGeometry(0, 0, 400, height());
    pbTabs = new PaintBox(Panel1);
    pbTabs->setObjectName(QStringLiteral("pbTabs"));
    pbTabs->OnPaint = [this](QPainter& p) { PaintTabs(p); };
    pbTabs->OnMouseMove = [this](const QPoint& pos) {
        pbTabs->setCursor(TabAt(pos.x(), pos.y()) >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    };
    pbTabs->OnMouseUp = [this](const QPoint& pos) { TabMouseUp(pos); };
    pcTests = new QStackedWidget(this);
    pcTests->setObjectName(QStringLiteral("pcTests"));
}

TfrmBRQTestCollectionSub::~TfrmBRQTestCollectionSub()
{
    // Saves still running end while the pages and this container are whole.
    WaitForPendingSaves();
}

bool TfrmBRQTestCollectionSub::WaitForPendingSaves()
{
    bool allSaved = true;
    // The loop walks a copy made of guarded pointers: a page destroyed during a wait reads as
    // null, and a change to m_pages does not disturb the iteration. A failure does not end the
    // loop, so the remaining saves are still waited for.
    for (const QPointer<TfrmBRQTestSub>& page : QList<QPointer<TfrmBRQTestSub>>(m_pages.begin(), m_pages.end()))
        if (page && page->IsSaving() && page->WaitForPendingSave() == crFailed)
            allSaved = false;
    return allSaved;
}

void TfrmBRQTestCollectionSub::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The strip takes a quarter of the width, followed by a gap of 56 pixels. At a width of 1000
    // the strip gets 250, and the pages start at 306 and get 694.
    const int panelWidth = width() / 4;
    Panel1->setGeometry(0, 0, panelWidth, height());
    pbTabs->setGeometry(0, 0, panelWidth, height());
    pcTests->setGeometry(panelWidth + 56, 0, std::max(0, width() - panelWidth - 56), height());
}

void TfrmBRQTestCollectionSub::SetRubric(TBRQTestRubrikSubClass* rubric)
{
    // The rubric must be stored before the build, because the build methods read it from here. A
    // rubric without a device or entry copy gets the full build.
    m_rubric = rubric;
    const TBRQTestDeviceClass* device = rubric ? rubric->OwnerDevice : nullptr;
    if (device && device->EntryCopy && device->EntryCopy->HasOpenDefect())
        BuildDefectPages();
    else
        BuildPages();
    if (OnRubricSet)
        OnRubricSet(this);
}

void TfrmBRQTestCollectionSub::BuildPages()
{
    if (!m_rubric)
        return;
    for (TBRQTestClass* item : std::as_const(m_rubric->Items))
        AddPage(item);
}

void TfrmBRQTestCollectionSub::BuildDefectPages()
{
    if (!m_rubric)
        return;
    for (TBRQTestClass* item : std::as_const(m_rubric->Items))
        if (item->Mangel.status == dfDefectFound && item->Mangel.corrected_by_praxis != dfCorrectedUploaded)
            AddPage(item);
}

QWidget* TfrmBRQTestCollectionSub::CreateSheet(const QString& name)
{
    auto* sheet = new QWidget;
    sheet->setObjectName(name);
    // The sheet is created without a parent; the stack takes ownership of it here.
    pcTests->addWidget(sheet);
    m_sheets << sheet;
    return sheet;
}

QWidget* TfrmBRQTestCollectionSub::AddTab(const QString& caption, const QString& sheetName)
{
    QWidget* sheet = CreateSheet(sheetName);
    _TAB_BUTTON_STRUCT tab;
    tab.Caption = caption;
    tab.PageIndex = pcTests->indexOf(sheet);
    tab.Sheet = sheet;
    // When AddPage calls this, the page does not exist yet and the result is null. LayoutTabs
    // fills the pointer in later.
    tab.Page = PageOfSheet(sheet);
    Tabs.push_back(tab);
    return sheet;
}

TfrmBRQTestSub* TfrmBRQTestCollectionSub::AddPage(TBRQTestClass* item)
{
    const int n = int(m_pages.size()) + 1;
    // The tab names the type; the item's caption is the page's long topic line.
    QWidget* sheet = AddTab(TBRQTestClass::GetTypeName(item->TestType), QStringLiteral("tsTest%1").arg(n));
    const PageFactory& factory = Factory ? Factory : DefaultPageFactory();
    TfrmBRQTestSub* page = factory ? factory(item, sheet) : nullptr;
    if (!page)
        page = new TStandInTestPage(sheet);
    // PageOfSheet finds a page by its parent widget, so the parent must be this sheet whatever the
    // factory passed.
    page->setParent(sheet);
    page->Container = this;
    page->BindTest(item);
    page->setObjectName(QStringLiteral("frmTest%1").arg(n));
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    page->OnChanged = [this](TfrmBRQTestSub* changed) { TabsChanged(changed); };
    // The end of a save refreshes the strip like a change does and also informs the owner through
    // OnPageSaved.
    connect(page, &TfrmBRQTestSub::SaveEnded, this, [this](TfrmBRQTestSub* saved) {
        TabsChanged(saved);
        if (OnPageSaved)
            OnPageSaved();
    });
    // The page is listed last, so lookups by type or sheet do not find it while it is still being
    // bound.
    m_pages << page;
    return page;
}

void TfrmBRQTestCollectionSub::SetReadOnly(bool readOnly)
{
    for (TfrmBRQTestSub* page : std::as_const(m_pages))
        page->SetReadOnly(readOnly);
}

TfrmBRQTestSub* TfrmBRQTestCollectionSub::PageOfSheet(QWidget* sheet) const
{
    if (!sheet)
        return nullptr;
    for (TfrmBRQTestSub* page : m_pages)
        if (page->parentWidget() == sheet)
            return page;
    return nullptr;
}

TfrmBRQTestSub* TfrmBRQTestCollectionSub::FindPageByType(int type) const
{
    // If two pages have the same type, the one added first is returned.
    for (TfrmBRQTestSub* page : m_pages)
        if (page->TestType() == type)
            return page;
    return nullptr;
}

int TfrmBRQTestCollectionSub::ActiveSheetIndex() const
{
    return pcTests->currentIndex();
}

void TfrmBRQTestCollectionSub::SetActiveSheetIndex(int index)
{
    pcTests->setCurrentIndex(index);
    pbTabs->update();
}

TfrmBRQTestSub* TfrmBRQTestCollectionSub::ActivePage() const
{
    return PageOfSheet(pcTests->currentWidget());
}

void TfrmBRQTestCollectionSub::SelectPageByType(int type)
{
    TfrmBRQTestSub* page = FindPageByType(type);
    if (!page)
        return;
    pcTests->setCurrentWidget(page->parentWidget());
    ScrollToActiveTab();
    pbTabs->update();
}

bool TfrmBRQTestCollectionSub::IsSkippedTab(const _TAB_BUTTON_STRUCT& tab) const
{
    const TfrmBRQTestSub* page = tab.Page ? tab.Page : PageOfSheet(tab.Sheet);
    return page && page->IsSkipped();
}

// True means that the step was handled here: the page refused to be left, or another sheet is now
// shown. False leaves the current sheet in place, for instance when no unskipped page follows.
bool TfrmBRQTestCollectionSub::NextPage()
{
    const int active = ActiveSheetIndex();
    if (active < pcTests->count()) {
        TfrmBRQTestSub* page = ActivePage();
        if (!page)
            return false;
        // Only crStay holds the user on the page; a failed save does not stop the move.
        if (page->Commit(false) == crStay)
            return true;
    }
    // This test comes after the commit, so the last page is committed too although nothing follows
    // it.
    if (active >= pcTests->count() - 1)
        return false;
    for (int i = active + 1; i < pcTests->count(); ++i) {
        TfrmBRQTestSub* page = PageOfSheet(pcTests->widget(i));
        if (!page)
            return false;
        if (page->IsSkipped())
            continue;
        pcTests->setCurrentIndex(i);
        ScrollToActiveTab();
        pbTabs->update();
        return true;
    }
    return false;
}

bool TfrmBRQTestCollectionSub::PreviousPage()
{
    const int active = ActiveSheetIndex();
    // An empty stack reports index -1, which ends at the test for index 1 below without a commit.
    if (active >= 0) {
        TfrmBRQTestSub* page = ActivePage();
        if (!page)
            return false;
        if (page->Commit(false) == crStay)
            return true;
    }
    if (active < 1)
        return false;
    for (int i = active - 1; i >= 0; --i) {
        TfrmBRQTestSub* page = PageOfSheet(pcTests->widget(i));
        if (!page)
            return false;
        if (page->IsSkipped())
            continue;
        pcTests->setCurrentIndex(i);
        ScrollToActiveTab();
        pbTabs->update();
        return true;
    }
    return false;
}

bool TfrmBRQTestCollectionSub::AllPagesPassed()
{
    const int n = int(Tabs.size());
    int passed = 0;
    for (const _TAB_BUTTON_STRUCT& tab : Tabs) {
        TfrmBRQTestSub* page = tab.Page ? tab.Page : PageOfSheet(tab.Sheet);
        if (page && page->IsPassed())
            ++passed;
    }
    // At least two tabs are required, so a single passed tab still gives false, as do three passed
    // out of four. Skipped pages count in the total as well.
    return n >= 2 && passed >= 2 && passed == n;
}

bool TfrmBRQTestCollectionSub::AnyPageModified() const
{
    for (const TfrmBRQTestSub* page : m_pages)
        if (page->IsModified())
            return true;
    return false;
}

QList<TfrmBRQTestSub*> TfrmBRQTestCollectionSub::CommitAll()
{
    QList<TfrmBRQTestSub*> failed;
    // A failed page does not stop the loop, so the later pages are committed as well and the
    // caller gets the full list of failures.
    for (TfrmBRQTestSub* page : std::as_const(m_pages))
        if (page->Commit(true) == crFailed)
            failed << page;
    return failed;
}

void TfrmBRQTestCollectionSub::PageSkipChanged(TfrmBRQTestSub* page)
{
    if (!page || !m_pages.contains(page))
        return;
    // A page that has just become skipped should not stay in view. The move goes backwards by
    // preference, and forwards from the first sheet, which has nothing before it.
    if (page == ActivePage() && page->IsSkipped()) {
        if (ActiveSheetIndex() != 0)
            PreviousPage();
        else
            NextPage();
    }
    pbTabs->update();
}

int TfrmBRQTestCollectionSub::FindDuplicateImage(TfrmBRQTestSub* page) const
{
    if (!page)
        return 0;
    const PixelBitmap& bitmap = page->imgPreview->Bitmap();
    // A bitmap less than 2 pixels wide or high counts as no image and is not compared. The result
    // 0 stands for no duplicate; otherwise it is the test type of the first matching page.
    if (bitmap.Width() < 2 || bitmap.Height() < 2)
        return 0;
    for (TfrmBRQTestSub* other : m_pages)
        if (other != page && other->IsSameImage(page->imgPreview))
            return other->TestType();
    return 0;
}

bool TfrmBRQTestCollectionSub::IsCursorInControl(const QWidget* control, const QPoint& globalPos)
{
    if (!control || !control->isVisible())
        return false;
    const QPoint local = control->mapFromGlobal(globalPos);
    // The far edges are exclusive: a control 100 pixels wide is hit from 0 to 99.
    return local.x() >= 0 && local.y() >= 0 && local.x() < control->width() && local.y() < control->height();
}

bool TfrmBRQTestCollectionSub::FrameMouseWheel(const QPoint& globalPos, int delta)
{
    if (IsCursorInControl(pbTabs, globalPos)) {
        ScrollTabs(delta);
        return true;
    }
    TfrmBRQTestSub* page = ActivePage();
    if (!page)
        return false;
    if (IsCursorInControl(page->imgPreview, globalPos))
        return false; // the image view zooms with the wheel itself
    // A wheel turn scrolls the page by a whole page step, downwards for a negative or zero delta.
    page->sbClient->verticalScrollBar()->triggerAction(delta <= 0 ? QAbstractSlider::SliderPageStepAdd
                                                                 : QAbstractSlider::SliderPageStepSub);
    return true;
}

void TfrmBRQTestCollectionSub::wheelEvent(QWheelEvent* event)
{
    if (FrameMouseWheel(event->globalPosition().toPoint(), event->angleDelta().y()))
        event->accept();
    else
        QWidget::wheelEvent(event);
}

void TfrmBRQTestCollectionSub::TabsChanged(TfrmBRQTestSub*)
{
    pbTabs->update();
    if (OnTabsChanged)
        OnTabsChanged();
}

void TfrmBRQTestCollectionSub::LayoutTabs()
{
    const int w = pbTabs->width();
    // The margin holds the progress line at w - 16 and its circles, which start at w - 24;
    // captions end 16 pixels before them.
    const int right = std::max(0, w - 40); // a strip narrower than its margin has no room for captions
    for (_TAB_BUTTON_STRUCT& tab : Tabs)
        if (!tab.Page)
            tab.Page = PageOfSheet(tab.Sheet);
    m_fontSize = 10;
    auto widest = [this](int size) {
        const QFont font = TabFont(size);
        int m = 0;
        for (const _TAB_BUTTON_STRUCT& tab : Tabs)
            if (!IsSkippedTab(tab))
                m = std::max(m, TextWidth(font, tab.Caption, pbTabs));
        return m + 8;
    };
    int m = widest(m_fontSize);
    // The 8 pixels added by widest are taken off again, so the bare caption is compared. With a
    // strip of 250, right is 210: a caption of 230 pixels takes the font from 10 to 9, where the
    // loop stops even if it is still too wide.
    while (right - (m - 8) < 0 && m_fontSize > SmallestTabFontSize) {
        --m_fontSize;
        m = widest(m_fontSize);
    }
    if (Tabs.empty())
        return;
    m_textHeight = TextHeight(TabFont(m_fontSize), Tabs.front().Caption, pbTabs);
    // Still too wide at the smallest font: the tabs start at the strip's left
    // edge and their captions wrap (CaptionLines) instead of running off it;
    // a tab grows to its lines, and the strip scrolls.
    const int left = std::max(0, right - m);
    int y = m_tabOffset;
    for (_TAB_BUTTON_STRUCT& tab : Tabs) {
        if (IsSkippedTab(tab))
            continue;
        const int lines = CaptionLineCount(tab.Caption, right - left);
        // With a text height of 14, one line gives max(56, 30) = 56, three lines give 58 and four
        // give 72, so a tab starts to grow at the third line.
        const int height = std::max(m_textHeight + m_extraTabHeight, lines * m_textHeight + 16);
        tab.Rect = HalfOpenRect(left, y, right, y + height);
        y = tab.Rect.bottom + 8;
    }
}

int TfrmBRQTestCollectionSub::CaptionLineCount(const QString& caption, int width) const
{
    const QFont font = TabFont(m_fontSize);
    if (width <= 0 || TextWidth(font, caption, pbTabs) <= width)
        return 1;
    // A caption that cannot wrap at all is cut to one line.
    return std::clamp(int(LayoutLines(font, caption, width, DT_WORDBREAK, pbTabs).size()), 1, 4);
}

void TfrmBRQTestCollectionSub::PaintScrollMarks(QPainter& p)
{
    // Small chevrons at the strip's edges tell that more tabs lie beyond
    // (the wheel over the strip scrolls it).
    const int w = pbTabs->width();
    const int h = pbTabs->height();
    if (w < 40)
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ColorFromCanvas(0xC0C0C0), 2));
    const int cx = (w - 16) / 2;
    auto chevron = [&](int y, bool down) {
        // The patch covers the tab text under the mark. It ends at w - 24, where the circles
        // begin, so the progress line stays visible.
        p.fillRect(QRect(0, down ? y - 10 : y - 6, w - 24, 16), ColorFromCanvas(0x383838));
        const int d = down ? 4 : -4;
        p.drawLine(QPoint(cx - 8, y - d), QPoint(cx, y + d));
        p.drawLine(QPoint(cx, y + d), QPoint(cx + 8, y - d));
    };
    // The strip runs 6 pixels under the panels above and below it.
    if (TabsAbove())
        chevron(16, false);
    if (TabsBelow())
        chevron(h - 16, true);
    p.restore();
}

bool TfrmBRQTestCollectionSub::TabsAbove() const
{
    // LayoutTabs passes over skipped tabs, whose rectangles keep old values; they must be left out
    // here and in the other rectangle tests.
    for (const _TAB_BUTTON_STRUCT& tab : Tabs)
        if (!IsSkippedTab(tab) && tab.Rect.top < 0)
            return true;
    return false;
}

bool TfrmBRQTestCollectionSub::TabsBelow() const
{
    for (const _TAB_BUTTON_STRUCT& tab : Tabs)
        if (!IsSkippedTab(tab) && tab.Rect.bottom > pbTabs->height())
            return true;
    return false;
}

QStringList TfrmBRQTestCollectionSub::CaptionLines(const _TAB_BUTTON_STRUCT& tab) const
{
    const QFont font = TabFont(m_fontSize);
    const int width = std::max(0, tab.Rect.Width());
    if (TextWidth(font, tab.Caption, pbTabs) <= width)
        return {tab.Caption};
    const QFontMetrics fm(font, pbTabs);
    const int lineHeight = std::max(1, TextHeight(font, tab.Caption, pbTabs));
    // A tab 56 high with lines of 14 has room for four lines; further ones are dropped and the
    // last kept line gets an ellipsis.
    const int maxLines = std::max(1, tab.Rect.Height() / lineHeight);
    QStringList lines = LayoutLines(font, tab.Caption, width, DT_WORDBREAK, pbTabs);
    if (lines.size() > maxLines) {
        lines = lines.mid(0, maxLines);
        lines.last() += QStringLiteral(" …");
    }
    // This runs after the ellipsis was added, since that can push the line over the width, as can
    // a single long word that has no blank to wrap at.
    for (QString& line : lines)
        if (fm.horizontalAdvance(line) > width)
            line = fm.elidedText(line, Qt::ElideRight, width);
    return lines;
}

int TfrmBRQTestCollectionSub::TabAt(int x, int y) const
{
    for (int i = 0; i < int(Tabs.size()); ++i)
        if (!IsSkippedTab(Tabs[size_t(i)]) && Tabs[size_t(i)].Rect.Contains(x, y))
            return i;
    return -1;
}

void TfrmBRQTestCollectionSub::TabMouseUp(const QPoint& pos)
{
    const int index = TabAt(pos.x(), pos.y());
    if (index < 0)
        return;
    // The commit comes before the switch, so a page that answers crStay remains the current one
    // and the click has no effect.
    if (TfrmBRQTestSub* page = ActivePage())
        if (page->Commit(false) == crStay)
            return;
    pcTests->setCurrentWidget(Tabs[size_t(index)].Sheet);
    ScrollToActiveTab();
    pbTabs->update();
    if (OnTabsChanged)
        OnTabsChanged();
}

void TfrmBRQTestCollectionSub::ScrollTabs(int delta)
{
    if (Tabs.empty())
        return;
    // The rectangles must match the current offset before TabsBelow reads them. Scrolling down
    // stops once the last tab's bottom is inside the strip; scrolling up stops at the resting
    // offset of 28.
    LayoutTabs();
    if (delta <= 0) {
        if (TabsBelow())
            m_tabOffset -= 8;
    } else {
        m_tabOffset = std::min(28, m_tabOffset + 8);
    }
    pbTabs->update();
}

void TfrmBRQTestCollectionSub::ScrollToActiveTab()
{
    if (Tabs.empty())
        return;
    LayoutTabs();
    const _TAB_BUTTON_STRUCT* active = nullptr;
    for (const _TAB_BUTTON_STRUCT& tab : Tabs)
        if (tab.PageIndex == ActiveSheetIndex() && !IsSkippedTab(tab))
            active = &tab;
    const int h = pbTabs->height();
    // The tab fits only when the strip is high enough; otherwise the offset stays.
    if (!active || active->Rect.Height() + 16 > h || pbTabs->width() <= 4)
        return;
    // The tab is kept 8 pixels from either edge. In a strip 400 high, a bottom at 450 lowers the
    // offset by 58 and brings it to 392; a top at -30 raises the offset by 38, limited to 28.
    if (active->Rect.bottom > h - 8)
        m_tabOffset -= active->Rect.bottom - (h - 8);
    else if (active->Rect.top < 8)
        m_tabOffset = std::min(28, m_tabOffset + (8 - active->Rect.top));
    // The second layout applies the new offset, so a hit test before the next paint already uses
    // the moved rectangles.
    LayoutTabs();
}

void TfrmBRQTestCollectionSub::PaintTabs(QPainter& p)
{
    LayoutTabs();
    if (Tabs.empty())
        return;
    const int w = pbTabs->width();
    const int lineX = w - 16;
    p.setPen(QPen(ColorFromCanvas(0x484848), 2));
    p.drawLine(lineX, -4, lineX, pbTabs->height());
    const QFont font = TabFont(m_fontSize);
    for (const _TAB_BUTTON_STRUCT& tab : Tabs) {
        if (IsSkippedTab(tab))
            continue;
        const bool passed = tab.Page && tab.Page->IsPassed();
        const bool active = tab.PageIndex == ActiveSheetIndex();
        quint32 outline = 0xFF666666, fill = 0xFF4D4D4D;
        QColor text = ColorFromCanvas(0x999999);
        // The green outline marks the active tab, and its circle is filled green when the page has
        // passed. A passed tab that is not active keeps the grey circle and shows just the check
        // mark.
        if (active) {
            text = Qt::white;
            outline = 0xFF30D158;
            fill = passed ? 0xFF30D158 : 0xFF262626;
        }
        // The check mark at the end of the loop changes font and pen, so both are set again for
        // each tab.
        p.setFont(font);
        p.setPen(text);
        // Right-aligned, the block of lines centred in the rectangle.
        const QStringList lines = CaptionLines(tab);
        const int th = TextHeight(p, tab.Caption);
        // With a top of 28, a height of 56 and two lines of 14, the text starts at 28 + (56 - 28)
        // / 2 = 42.
        int y = tab.Rect.top + (tab.Rect.Height() - th * int(lines.size())) / 2;
        for (const QString& line : lines) {
            TextOut(p, tab.Rect.right - TextWidth(p, line), y, line);
            y += th;
        }
        const int t = tab.Rect.top + (tab.Rect.Height() - 16) / 2;
        const HalfOpenRect circle(lineX - 8, t, lineX + 8, t + 16);
        m_tools.FillAndFrameEllipse(&p, circle, fill, outline, 2.0f);
        if (passed) {
            QFont check(QStringLiteral("Segoe UI"));
            SetCanvasFontSize(check, 8);
            p.setFont(check);
            p.setPen(Qt::white);
            const QString mark = QString(QChar(0x2714));
            TextOut(p, circle.left + (16 - TextWidth(p, mark)) / 2 + 1, circle.top + (16 - TextHeight(p, mark)) / 2 + 1,
                    mark);
        }
    }
    // The marks come last because their background patches have to lie over the tabs already
    // drawn.
    PaintScrollMarks(p);
}
