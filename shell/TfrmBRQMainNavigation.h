#pragma once

#include "shell/ShellSeams.h"

#include "foundation/core/HalfOpenRect.h"
#include "foundation/ui/drawing/TBRQGDIPlusWrapper.h"
#include "foundation/ui/drawing/_BRQ_BUTTON.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <vector>

#include <QAction>
#include <QMenu>
class QScrollArea;
class TBRQPraxisInfoClass;
class TBRQZyklusDeviceEntryClass;
class TfmBRQClientMain;

// The bar on the left once the practice is loaded: practice header with the
// help button, "Home" and one painted button per device (each with a menu for
// the device change form and, once submitted, the transfer report), and a help
// area that opens the help mail. The buttons scroll when a large practice's
// devices do not fit; the selected one is kept in view.
class TfrmBRQMainNavigation : public QWidget, public INavigationFrame {
    Q_OBJECT
public:
    explicit TfrmBRQMainNavigation(TfmBRQClientMain* owner);
    ~TfrmBRQMainNavigation() override;

    QWidget* Widget() override { return this; }
    void SetPraxisInfo(TBRQPraxisInfoClass* praxis) override;
    void MarkSelected(int deviceNumber) override;

    TBRQZyklusDeviceEntryClass* FindEntryByDeviceNumber(int deviceNumber) const;
    void FitPraxisHeader();
    // Writes the device change form for the entry to file, filled; false with
    // the reason shown when nothing could be written.
    bool WriteDeviceChangeForm(const QString& file, TBRQZyklusDeviceEntryClass* entry);

    // The menu of the device button whose glyph was clicked.
    void ShowContextMenu(const BRQClient::_BRQ_BUTTON& button);
    void F1Click();
    void ShowReportClick();
    void BottomClick();

    // For hit tests, the tutorial and tests.
    QWidget* pbTop() const { return m_pbTop; }
    QWidget* pbClient() const { return m_pbClient; }
    QWidget* pbBottom() const { return m_pbBottom; }
    // The area pbClient scrolls in.
    QScrollArea* ClientScroller() const { return m_clientScroller; }
    const std::vector<BRQClient::_BRQ_BUTTON>& Buttons() const { return m_buttons; }
    const BRQClient::_BRQ_BUTTON& HelpButton() const { return m_helpButton; }
    const BRQClient::_BRQ_BUTTON& MenuButton() const { return m_menuButton; }
    int HeaderFontSize() const { return m_headerFontSize; }
    QMenu* PopupMenu() const { return m_popupMenu; }
    QAction* ShowReportAction() const { return m_showReport; }

    static constexpr int SmallestHeaderFontSize = 6;
    static constexpr int MinimumHelpAreaHeight = 105;

    // Height the help area needs at a width: its title, the wrapped hint and
    // the bottom margin; never below MinimumHelpAreaHeight.
    int HelpAreaHeight(int width) const;
    // Where the envelope is drawn in the help area (empty without the picture).
    QRect MailIconRect() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AddNavButton(BRQClient::_BRQ_BUTTON button);
    void LayoutButtons();
    void KeepSelectedInView();
    void PaintTop(QPainter& painter);
    void PaintClient(QPainter& painter);
    void PaintBottom(QPainter& painter);
    void FitHelpArea();
    void ClientMouseMove(const QPoint& point);
    void ClientMouseUp(const QPoint& point);

    TfmBRQClientMain* m_owner;
    TBRQPraxisInfoClass* m_praxis = nullptr;
    int m_headerFontSize = 14;
    TBRQGDIPlusWrapper m_drawing;
    BRQClient::_BRQ_BUTTON m_helpButton;
    std::vector<BRQClient::_BRQ_BUTTON> m_buttons;
    BRQClient::_BRQ_BUTTON m_menuButton;
    QPointer<QWidget> m_pbTop;
    QPointer<QWidget> m_pbClient;
    QPointer<QWidget> m_pbBottom;
    QPointer<QScrollArea> m_clientScroller;
    QImage m_mailIcon;
    QPointer<QMenu> m_popupMenu;
    QPointer<QAction> m_showReport;
};
