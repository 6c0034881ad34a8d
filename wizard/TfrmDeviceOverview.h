#pragma once

#include "foundation/core/HalfOpenRect.h"
#include "foundation/ui/drawing/TMorlatGDIPlusTools.h"

#include <QWidget>

#include <vector>

class PaintBox;
class QPainter;
class QScrollArea;
class TBRQTestClass;
class TBRQTestDeviceClass;
class TBRQTestRubrikSubClass;

// One item row of the summary as the last paint placed it.
struct TEST_CLICK_STRUCT {
    TBRQTestClass* test = nullptr;
    HalfOpenRect Row = HalfOpenRect(0, 0, 0, 0);       // in pbDoku coordinates
    HalfOpenRect StateText = HalfOpenRect(0, 0, 0, 0); // zero when the item had no state text
};

// The "Zusammenfassung" sheet of a device: a block per rubric with a row per
// item, a pass or warning mark and, for a failing item, its state. A click on
// a row asks the main window to open the item's page. With an open defect
// only the rubrics and items that get a correction page are listed.
class TfrmDeviceOverview : public QWidget {
    Q_OBJECT
public:
    explicit TfrmDeviceOverview(QWidget* owner);
    ~TfrmDeviceOverview() override;

    void SetTestDevice(TBRQTestDeviceClass* device);
    TBRQTestDeviceClass* TestDevice() const { return m_device; }

    // Paints every block, rebuilds the hit list and returns the height used.
    int pbDokuPaint(QPainter& p);
    void pbDokuMouseMove(const QPoint& pos);
    void pbDokuMouseUp(const QPoint& pos);
    // The item whose row holds the point, by the last paint; null between rows.
    TBRQTestClass* ItemAt(const QPoint& pos) const;
    const std::vector<TEST_CLICK_STRUCT>& HitList() const { return m_hits; }

    QScrollArea* sbClient = nullptr;
    PaintBox* pbDoku = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int PaintBlock(QPainter& p, TBRQTestRubrikSubClass* rubric, bool defectMode, int y);
    int PaintRow(QPainter& p, TBRQTestClass* item, int top);
    int ClientWidth() const;
    static bool IsListedInDefectMode(const TBRQTestClass* item);

    TBRQTestDeviceClass* m_device = nullptr;
    std::vector<TEST_CLICK_STRUCT> m_hits;
    TMorlatGDIPlusTools m_tools;
};
