#pragma once

#include "foundation/ui/drawing/TBRQButtonsCollectionClass.h"
#include "foundation/ui/drawing/TBRQGDIPlusWrapper.h"
#include "wizard/IDeviceTutorialTarget.h"
#include "wizard/WizardTypes.h"

#include <QImage>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

class PaintBox;
class QStackedWidget;
class QThread;
class QTimer;
class TBRQPraxisInfoClass;
class TBRQTestDeviceClass;
class TfrmBRQTestCollectionSub;
class TfrmBRQTestSub;

// The editing screen of one device: the rubric menu, the information text,
// a sheet per rubric container plus the summary, and "Zurück"/"Weiter".
class TfrmDeviceTest : public QWidget, public IDeviceTutorialTarget {
    Q_OBJECT
public:
    explicit TfrmDeviceTest(QWidget* owner);
    ~TfrmDeviceTest() override;

    // Builds once; a second call does nothing.
    void SetDevice(TBRQTestDeviceClass* device);
    // Only remembers the device (it is being restored; SetDevice follows).
    void RememberDevice(TBRQTestDeviceClass* device) { m_device = device; }
    TBRQTestDeviceClass* Device() const { return m_device; }
    bool IsBuilt() const { return m_built; }
    void SetPraxisInfo(TBRQPraxisInfoClass* praxis) { m_praxis = praxis; }
    TBRQPraxisInfoClass* PraxisInfo() const { return m_praxis; }

    void SetReadOnly(bool readOnly);
    void GotoTest(int testType);
    TfrmBRQTestCollectionSub* ActiveCollection() const;
    TfrmBRQTestCollectionSub* CollectionOfSheet(QWidget* sheet) const;
    TfrmBRQTestCollectionSub* CurrentCollection() const;
    TfrmBRQTestCollectionSub* CollectionOfRubric(int rubric) const;
    TfrmBRQTestCollectionSub* FindCollectionOfPage(TfrmBRQTestSub* page) const;
    int FindMenuIndex(int sheetIndex) const;
    bool NextStep();
    bool PreviousStep();
    void BackClick();
    void NextClick();
    void SendDevice();
    // A save still in flight is awaited first: its outcome decides.
    bool HasUnsavedChanges();
    // Waits for every page's save in flight (input held); false when one failed.
    bool WaitForPendingSaves();
    // Saves every modified page; the pages that could not be saved.
    QList<TfrmBRQTestSub*> SaveAll();
    // Pages whose changes are not stored (after SaveAll: what a send would miss).
    QList<TfrmBRQTestSub*> ModifiedPages() const;
    void SyncMissingImageState(int testType);
    void ApplyYearlyDoseRule();
    int ActiveSheetIndex() const;
    void ActivateSheet(int index);

    // Combined image handed over from outside: cut into parts and given to the pages.
    // The file is read and cut on a worker; the frame waits for it when deleted.
    void SplitCombinedImage(const QString& fileName, int testType);
    // Reads the combined image on the worker (replaced by tests); false when unreadable.
    // `cancelled` turns true when the frame is being deleted.
    using SplitLoader = std::function<bool(const QString& fileName, QImage& image,
                                           const std::function<bool()>& cancelled)>;
    static SplitLoader& SplitLoaderHook();
    // b of the four-black-pixel run in the top row (0 without); parts A-D, empty when missing.
    static int CutCombinedImage(const QImage& image, std::array<QImage, 4>& parts);
    void ApplyCombinedParts(const std::array<QImage, 4>& parts, int testType);

    void StartTutorialTimer();
    // The device-page tutorial from step 9, on every sheet. From the timer
    // (only when not seen) it runs only while the frame is shown.
    void ShowTutorial(bool onlyWhenNotSeen);
    // When set, receives (frame, start step, only-when-not-seen) instead of
    // the tutorial running (tests).
    static std::function<void(TfrmDeviceTest*, int, bool)>& TutorialHook();

    // What the device-page tutorial points at.
    QWidget* TutorialMenuArea() const override;
    QWidget* TutorialTabStrip() const override;
    QWidget* TutorialImageArea() const override;
    HalfOpenRect TutorialButtonBarRect() const override;
    QWidget* TutorialInfoArea() const override;

    // Routing from the main window
    bool AcceptDroppedFiles(const QStringList& files);
    void PasteFromClipboard();
    bool HandleWheel(const QPoint& globalPos, int delta);

    // Info text as the painter chooses it
    void InfoText(QString& title, QString& text);
    // Height of the top band for the current info text at a width: the text
    // with its margins, never below the designed 93 pixels.
    int InfoBandHeight(int width);
    static constexpr int MinimumInfoBandHeight = 93;

    PaintBox* pbInfoText = nullptr;
    PaintBox* pbMenuBtns = nullptr;
    PaintBox* pbBottom = nullptr;
    QWidget* pnTop = nullptr;
    QWidget* pnBottom = nullptr;
    QStackedWidget* pcRubriken = nullptr;
    std::array<QWidget*, 4> Sheets{};
    QTimer* TutorialTimer = nullptr;

    TfrmBRQTestCollectionSub* Abnahme = nullptr;
    TfrmBRQTestCollectionSub* Konstanz = nullptr;
    TfrmBRQTestCollectionSub* Patient = nullptr;
    QWidget* Overview = nullptr;

    std::vector<_TAB_BUTTON_STRUCT> MenuList;
    TBRQButtonsCollectionClass BottomButtons;

    void MenuMouseUp(const QPoint& pos);
    void BottomMouseUp(const QPoint& pos);
    void LayoutMenu();
    void LayoutBottom();
    void RepaintAll();
    // Places band, menu strip, pages and bottom bar for the current info text.
    void LayoutBands();

signals:
    // A page's background save ended: the device's state and the overview follow.
    void DeviceStateChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    TfrmBRQTestSub* TutorialPage() const;
    void CreateCollections();
    void PaintMenu(QPainter& p);
    void PaintBottom(QPainter& p);
    void PaintInfo(QPainter& p);

    TBRQTestDeviceClass* m_device = nullptr;
    TBRQPraxisInfoClass* m_praxis = nullptr;
    bool m_built = false;
    TBRQGDIPlusWrapper m_wrapper;
    // Running split workers; finished ones remove themselves (on this thread).
    std::vector<QThread*> m_splitThreads;
};
