#pragma once

#include "foundation/ui/drawing/TBRQButtonsCollectionClass.h"
#include "foundation/ui/drawing/TBRQGDIPlusWrapper.h"
#include "imaging/scan/SaneCapabilities.h"
#include "imaging/scan/SaneDevice.h"
#include "imaging/scan/SaneScanSettings.h"
#include "imaging/scan/ScanPage.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPainter;
class QSplitter;
class SaneCapabilitiesThread;
class SaneDeviceListThread;
class SaneScanThread;
class ScanImageView;
class ScanPageList;
class ScanPaintBox;

// "Dokumentenscan": acquires paper pages from a scanner, shows them, turns
// them and writes them into one PDF in the data folder's "scan" folder.
// Listing, opening and reading the scanner run on worker threads; the dialog
// stays responsive and shows "Scannen N %". Closing while a scan runs cancels
// it and waits for the worker before anything else happens.
// Modal result 1 (mrOk): ResultPath holds the PDF; 2 (mrCancel): nothing written.
class TfmScanDoc : public QDialog {
    Q_OBJECT
public:
    static constexpr int mrOk = 1;
    static constexpr int mrCancel = 2;

    explicit TfmScanDoc(QWidget* owner);
    ~TfmScanDoc() override;

    // Fixed in the constructor: <client data>/scan/<GUID>.pdf; the folder when
    // it could not be created; empty without a data folder.
    QString ResultPath;

    // Writes all pages into ResultPath. False without pages, and on an
    // unusable path or a failed write (status "Speichern fehlgeschlagen: "
    // and the reason); the dialog then stays open.
    bool SaveToPDF();

    // How the user picks a scanner and sets up an acquisition; tests replace
    // them. The chooser returns an index or -1; the editor false on cancel.
    std::function<int(QWidget* parent, const std::vector<SaneDevice>& devices)> ChooseSource;
    std::function<bool(QWidget* parent, const QString& deviceTitle, const SaneCapabilities& capabilities,
        SaneScanSettings* settings)>
        EditScanSettings;

    // Handlers.
    void pbMenuPaint(QPainter& painter);
    void pbMenuMouseMove(int x, int y);
    void pbMenuMouseUp(int x, int y);
    void pbScanPaint(QPainter& painter);
    void pbScanClick();
    void imgPagesMouseUp(int index);
    void imgPagesProgress(int percent);
    void imgPagesAcquireBitmap(const QImage& page, int resolution);

    // State for callers and tests.
    QString StatusText() const;
    int PageCount() const { return int(m_pages.size()); }
    const ScanPage& Page(int index) const { return m_pages.at(std::size_t(index)); }
    int CurrentPageIndex() const { return m_currentPage; }
    QImage ShownImage() const;
    bool IsSaved() const { return m_saved; }
    // True while a listing, an opening or an acquisition runs.
    bool IsBusy() const;
    bool IsScanning() const;
    QString SourceName() const { return m_sourceName; }
    TBRQButtonsCollectionClass& MenuButtons() { return m_buttons; }
    ScanPageList* PageList() const { return m_imgPages; }
    QWidget* MenuBar() const;
    // Places the bar's buttons for the bar's current size (as painting does).
    void PlaceMenuButtons();

    void done(int result) override;
    void reject() override;

signals:
    // An acquisition, listing or opening has ended (whatever its outcome).
    void idle();

private:
    void Acquire(const QString& kind, const QString& name);
    void ChooseSourceStep();
    void OnDevicesListed();
    void OnSourceOpened();
    void OnScanFinished();
    void Turn(int degreesCounterClockwise);
    void SetStatus(const QString& text);
    void ShowMenu(bool visible);
    // Cancels a running acquisition, waits for every worker and takes in what
    // they posted.
    void StopWorkers();

    ScanImageView* m_imgMain = nullptr;
    QSplitter* m_splitter = nullptr;
    QWidget* m_pnLeft = nullptr;
    ScanPaintBox* m_pbScan = nullptr;
    ScanPageList* m_imgPages = nullptr;
    QLabel* m_lbStatus = nullptr;
    QWidget* m_pnMenu = nullptr;
    ScanPaintBox* m_pbMenu = nullptr;

    TBRQGDIPlusWrapper m_painter;
    TBRQButtonsCollectionClass m_buttons;
    std::vector<ScanPage> m_pages;
    int m_currentPage = -1;
    bool m_saved = false;
    QString m_sourceKind;
    QString m_sourceName;
    QString m_sourceTitle;
    SaneScanSettings m_settings;
    bool m_closing = false;
    // Why ResultPath cannot take the PDF (no data folder, "scan" not made).
    QString m_resultPathError;
    enum class Busy { None, Listing, Opening, Scanning };
    Busy m_busy = Busy::None;

    std::unique_ptr<SaneDeviceListThread> m_listThread;
    std::unique_ptr<SaneCapabilitiesThread> m_openThread;
    std::unique_ptr<SaneScanThread> m_scanThread;
};
