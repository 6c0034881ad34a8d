#pragma once

#include "shell/ShellSeams.h"

#include "foundation/core/DateTimeUtils.h"
#include "foundation/core/HalfOpenRect.h"
#include "foundation/ui/drawing/TBRQGDIPlusWrapper.h"
#include "foundation/ui/drawing/_BRQ_BUTTON.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <unordered_map>
#include <vector>

#include <QScrollArea>
class TBRQPraxisInfoClass;
class TBRQZyklusDeviceEntryClass;

// The overview shown while no device is selected: a title band with the logout
// button, a summary over the cycle, one row per device with status and
// progress, and a footer offering the registration form. Rows and rectangles
// are laid out whenever width, model or order change; painting only draws
// them. Mouse handling uses the laid-out rectangles.
class TfrmBRQDevicesOverviewTable : public QWidget, public IDevicesOverview {
    Q_OBJECT
public:
    struct _TABLE_HEAD_COLS {
        int id = 0;
        QString caption;
        std::array<int, 8> style{8, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0, 0, 0};
        HalfOpenRect rect = HalfOpenRect(0, 0, 0, 0);
    };
    struct _CAPTION_WITH_SUB {
        QString caption;
        QString subCaption;
        int kind = 1; // 0 first column, 1 centred, 2 status with bar, 4 status with an action bar
        double progress = 0;
        HalfOpenRect actionRect = HalfOpenRect::Hidden();
        QString actionText;
        QString hintText;
    };
    struct _TABLE_ROW {
        std::vector<_CAPTION_WITH_SUB> cells;
        std::vector<HalfOpenRect> cellRects;
        std::vector<quint32> cellColors;
        int deviceNumber = 0;
        HalfOpenRect rowRect = HalfOpenRect(0, 0, 0, 0);
    };

    explicit TfrmBRQDevicesOverviewTable(QWidget* owner);
    ~TfrmBRQDevicesOverviewTable() override;

    QWidget* Widget() override { return this; }
    void SetPraxisInfo(TBRQPraxisInfoClass* praxis) override;
    void DeviceChanged(int deviceNumber) override;
    void ReportUploadProgress(int deviceNumber, int percent) override;
    // Percent sent of the device's transfer report; -1 while none goes up.
    int ReportUploadPercent(int deviceNumber) const;

    void SortByColumn(int column);
    void LogoutClick();

    // Lays out bands, summary and table again from the model.
    void Relayout();

    // What the last layout produced, for hit tests and the tutorial.
    QWidget* pbTop() const { return m_pbTop; }
    QWidget* pbClient() const { return m_pbClient; }
    QWidget* pbRegisterNew() const { return m_pbRegisterNew; }
    QScrollArea* sbClient() const { return m_sbClient; }
    const std::vector<_TABLE_HEAD_COLS>& HeadCols() const { return m_headCols; }
    const std::vector<_TABLE_ROW>& Rows() const { return m_rows; }
    const _TABLE_ROW& SummaryRow() const { return m_summaryRow; }
    HalfOpenRect SummaryRect() const { return m_summaryRect; }
    HalfOpenRect TableRect() const { return m_tableRect; }
    HalfOpenRect HeaderRect() const { return m_headerRect; }
    const BRQClient::_BRQ_BUTTON& LogoutButton() const { return m_logoutButton; }
    int SortColumn() const { return m_sortColumn; }
    bool SortDescending() const { return m_sortDescending; }

    static QString Explanation();
    static QString RegisterText();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TableLayout {
        HalfOpenRect band;
        HalfOpenRect body;
    };
    void LayoutBands();
    void LayoutClient();
    TableLayout LayoutTable(int top, int width, std::vector<_TABLE_HEAD_COLS>& cols, std::vector<_TABLE_ROW>& rows);
    void BuildSummary();
    void BuildRows();

    void PaintTop(QPainter& painter);
    void PaintClient(QPainter& painter);
    void PaintRegisterNew(QPainter& painter);
    void PaintTable(QPainter& painter, const TableLayout& layout, const std::vector<_TABLE_HEAD_COLS>& cols,
                    const std::vector<_TABLE_ROW>& rows);

    void ClientMouseMove(const QPoint& point);
    void ClientMouseUp(const QPoint& point);
    void TopMouseMove(const QPoint& point);
    void TopMouseUp(const QPoint& point);
    void RegisterNewClick();

    // What a row needs from the device's files, read in one check pass per
    // refresh so that resizing, sorting and painting read no file.
    struct RowFacts {
        int status = 0;     // from the items; transfer states come from the device
        int done = 0;
        int total = 0;
        TDateTime newest = 0; // newest side-file time
    };
    void RefreshFacts();
    void RefreshFacts(int deviceNumber);
    const RowFacts& FactsOf(const TBRQZyklusDeviceEntryClass* entry);

    TBRQPraxisInfoClass* m_praxis = nullptr;
    std::unordered_map<const TBRQZyklusDeviceEntryClass*, RowFacts> m_facts;
    int m_sortColumn = 0;
    bool m_sortDescending = false;
    std::vector<_TABLE_HEAD_COLS> m_headCols;
    std::vector<_TABLE_ROW> m_rows;
    std::vector<_TABLE_HEAD_COLS> m_summaryCols;
    _TABLE_ROW m_summaryRow;
    TableLayout m_summaryLayout;
    TableLayout m_tableLayout;
    HalfOpenRect m_summaryRect = HalfOpenRect(0, 0, 0, 0);
    HalfOpenRect m_tableRect = HalfOpenRect(0, 0, 0, 0);
    HalfOpenRect m_headerRect = HalfOpenRect(0, 0, 0, 0);
    HalfOpenRect m_topTextRect = HalfOpenRect(0, 0, 0, 0);
    HalfOpenRect m_footerTextRect = HalfOpenRect(0, 0, 0, 0);
    BRQClient::_BRQ_BUTTON m_logoutButton;
    TBRQGDIPlusWrapper m_drawing;
    QPointer<QWidget> m_pbTop;
    QPointer<QScrollArea> m_sbClient;
    QPointer<QWidget> m_pbClient;
    QPointer<QWidget> m_pbRegisterNew;
    bool m_layingOut = false;
    std::unordered_map<int, int> m_reportPercent; // by device number
};
