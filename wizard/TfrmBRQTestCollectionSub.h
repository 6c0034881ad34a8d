#pragma once

#include "foundation/ui/drawing/TMorlatGDIPlusTools.h"
#include "wizard/WizardTypes.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <vector>

class ImageView;
class PaintBox;
class QStackedWidget;
class QWheelEvent;
class TBRQTestClass;
class TBRQTestRubrikSubClass;
class TfrmBRQTestSub;

// The pages of one rubric of one device: a stack of sheets, one page per
// sheet, and a painted vertical tab strip with a progress line on the left.
// Leaving a page commits it; -1 from the page keeps it.
class TfrmBRQTestCollectionSub : public QWidget {
    Q_OBJECT
public:
    explicit TfrmBRQTestCollectionSub(QWidget* owner);
    ~TfrmBRQTestCollectionSub() override;

    // Creates the page for an item; the concrete containers decide the kind.
    using PageFactory = std::function<TfrmBRQTestSub*(TBRQTestClass* item, QWidget* sheet)>;

    void SetRubric(TBRQTestRubrikSubClass* rubric);
    TBRQTestRubrikSubClass* Rubric() const { return m_rubric; }
    virtual void BuildPages();
    virtual void BuildDefectPages();

    QWidget* AddTab(const QString& caption, const QString& sheetName);
    QWidget* CreateSheet(const QString& name);
    // Builds one page on its sheet and lists it (tab, sheet and page stay in step).
    TfrmBRQTestSub* AddPage(TBRQTestClass* item);

    void SetReadOnly(bool readOnly);
    TfrmBRQTestSub* PageOfSheet(QWidget* sheet) const;
    TfrmBRQTestSub* FindPageByType(int type) const;
    TfrmBRQTestSub* ActivePage() const;
    int ActiveSheetIndex() const;
    void SetActiveSheetIndex(int index);
    void SelectPageByType(int type);
    bool NextPage();
    bool PreviousPage();
    bool AllPagesPassed();
    bool AnyPageModified() const;
    // Forced commit of every page; the pages whose save failed.
    QList<TfrmBRQTestSub*> CommitAll();
    void PageSkipChanged(TfrmBRQTestSub* page);
    // A patient page changed its state of no further patient images; only the
    // patient container has pages that mirror it.
    virtual void SyncMissingImageState(int /*testType*/) {}
    int FindDuplicateImage(TfrmBRQTestSub* page) const;
    static bool IsCursorInControl(const QWidget* control, const QPoint& globalPos);
    // True when the wheel was taken here.
    bool FrameMouseWheel(const QPoint& globalPos, int delta);
    void TabsChanged(TfrmBRQTestSub* page);
    void ScrollTabs(int delta);
    void ScrollToActiveTab();

    // Strip geometry as the last paint left it
    void LayoutTabs();
    int TabTextHeight() const { return m_textHeight; }
    int TabFontSize() const { return m_fontSize; }
    int TabOffset() const { return m_tabOffset; }
    void SetTabOffset(int offset) { m_tabOffset = offset; }
    // Captions never shrink below this size; longer ones wrap and their tab grows.
    static constexpr int SmallestTabFontSize = 9;
    // Whether tabs lie above or below the strip's visible part (as the last
    // layout left them); the strip then shows a scroll mark at that edge.
    bool TabsAbove() const;
    bool TabsBelow() const;
    // The lines a tab's caption is drawn in: one line when it fits the tab
    // rectangle, else wrapped at blanks and each line cut to the rectangle, so
    // no caption reaches past the strip's left edge.
    QStringList CaptionLines(const _TAB_BUTTON_STRUCT& tab) const;
    // Index into Tabs of the tab hit at (x, y) of the strip; -1 for none.
    int TabAt(int x, int y) const;
    void TabMouseUp(const QPoint& pos);

    const QList<TfrmBRQTestSub*>& Pages() const { return m_pages; }
    std::vector<_TAB_BUTTON_STRUCT> Tabs;

    QWidget* Panel1 = nullptr;
    PaintBox* pbTabs = nullptr;
    QStackedWidget* pcTests = nullptr;
    int RubricNumber = 0;
    std::function<void(TfrmBRQTestCollectionSub*)> OnRubricSet;
    // Repaints the owner's menu when a page changes.
    std::function<void()> OnTabsChanged;
    // A page's background save ended: the device's state may have changed.
    std::function<void()> OnPageSaved;
    // Waits for every page's save in flight; false when one of them failed.
    bool WaitForPendingSaves();

    // The page kinds of the concrete containers; a stand-in page when unset.
    static PageFactory& DefaultPageFactory();
    PageFactory Factory;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void PaintTabs(QPainter& p);
    void PaintScrollMarks(QPainter& p);
    bool IsSkippedTab(const _TAB_BUTTON_STRUCT& tab) const;
    // Lines of a caption at the tabs' text width (before the rectangles are set).
    int CaptionLineCount(const QString& caption, int width) const;

    TBRQTestRubrikSubClass* m_rubric = nullptr;
    QList<TfrmBRQTestSub*> m_pages;
    QList<QWidget*> m_sheets;
    int m_tabOffset = 28;
    int m_extraTabHeight = 42;
    int m_textHeight = 0;
    int m_fontSize = 10;
    TMorlatGDIPlusTools m_tools;
};
