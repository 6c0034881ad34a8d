#pragma once

#include "foundation/core/DateTimeUtils.h"
#include "foundation/core/HalfOpenRect.h"
#include "foundation/ui/drawing/TBRQButtonsCollectionClass.h"
#include "foundation/ui/drawing/TBRQGDIPlusWrapper.h"
#include "model/SidecarJson.h"
#include "model/TBRQTestClass.h"
#include "wizard/PageSave.h"
#include "wizard/WizardTypes.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class ImageView;
class PaintBox;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
class TBRQPraxisInfoClass;
class TBRQTestClass;
class TfmBRQErrorHelp;
class TfmCalendar;
class TfrmBRQTestCollectionSub;

// One document or image slot of a rubric, bound to one test item: layout,
// button bar, date field, help note, import channels, read-only mode. What a
// page does with a file is up to the page kinds.
class TfrmBRQTestSub : public QWidget {
    Q_OBJECT
public:
    explicit TfrmBRQTestSub(QWidget* owner);
    ~TfrmBRQTestSub() override;

    // Page kinds
    virtual bool ImportFile(const QString& path) = 0;
    virtual void AcceptFiles(const QStringList& paths) = 0;
    virtual int WriteSidecarJson() = 0;
    // False when a stored file or folder stayed: the page then shows why and
    // keeps everything as it was.
    virtual bool DeleteItem() = 0;
    virtual int Commit(bool force) = 0;
    virtual int Validate() = 0;
    // Patient pages take the rubric's missing-image mode and reason; other kinds have none.
    virtual void SyncMissingImageState() {}

    void BindTest(TBRQTestClass* item);
    TBRQTestClass* Test() const { return m_item; }
    int TestType() const;

    void SetReadOnly(bool readOnly);
    // Locked for an upload or while the page's own save runs: what is saved
    // cannot differ from what is shown.
    bool IsReadOnly() const { return m_locked; }
    // True while the page's stored file is written in the background.
    bool IsSaving() const { return m_save.InFlight(); }
    // Waits for a save in flight (input held) and gives its commit result;
    // crNothing when none runs.
    int WaitForPendingSave() { return m_save.Wait(crNothing); }
    void MarkPageSkipped(bool skipped);
    bool IsSkipped() const { return m_skipped; }
    bool IsPassed() { return Validate() == 1; }
    bool IsModified() const { return m_modified; }
    void SetModified(bool modified) { m_modified = modified; }

    void NotifyChanged();
    void ShowCheckingText();
    void ClearStatusText();

    // Import channels
    void ImportClick();
    void AcceptDroppedFiles(const QStringList& paths);
    // A picture on the clipboard is decoded (in the decoder helper) and stored
    // as a clip file on a worker, then imported; meanwhile the page takes no
    // second paste, and a newer import channel (a drop, a chosen file, a copy)
    // replaces the paste.
    void PasteFromClipboard();
    void PasteIntoView();
    bool IsPasting() const { return m_pasting; }
    bool AssignBitmap(const QImage& bitmap, bool force);
    void DeleteClick();

    // Copy sources: the monitor acceptance report of the practice's other
    // devices, and the sibling tests of the item's constancy group. Each build
    // clears pmCopyMonAbnahme and its list; the item's tag is the list index.
    void BuildCopyFromDeviceMenu();
    void BuildCopyFromRubricMenu();
    void CopyFromDeviceClick(int index);
    void CopyFromRubricClick(int index);
    // Where a copied file enters the page: imported like any other file; on
    // success the date edit takes the copy's date (empty for none). A failed
    // import leaves the date alone.
    virtual bool ImportCopiedFile(const QString& path, TDateTime date);
    // The practice record of the wizard frame that holds the page; null outside one.
    TBRQPraxisInfoClass* PraxisInfo() const;
    std::vector<_BRQ_FILE_TIME_STAMP> DeviceCopyList;
    std::vector<_BRQ_FILE_TIME_STAMP> RubricCopyList;

    // Context menu of the image view: "Einfügen" is enabled while the clipboard
    // holds a picture or files and the page is not read-only.
    void PopupMenu1Popup();

    // Dropped paths as the page kinds get them: folders searched for documents
    // without following links, sorted ignoring case, duplicates (same case) once.
    static QStringList CollectDroppedFiles(const QStringList& paths);
    // A new "clipN.bmp" in folder, created exclusively; empty when none could be made.
    static QString CreateClipFile(const QString& folder);

    // Zoom of the image view
    void ZoomInClick();
    void ZoomOutClick();
    void Zoom100Click();

    TfmBRQErrorHelp* GetErrorHelp();
    // Error help topic 3 for a stored file or folder that could not be written or deleted.
    void ShowStoredFileFailure(const QString& path, const QString& reason);
    // Removes the page's stored file when there is one, its side file and
    // alsoRemoved with it, as one; false (with topic 3 shown) when they stay,
    // since they would go out with the next upload.
    bool RemoveStoredFileOrExplain(const QString& path, const QStringList& alsoRemoved = {});
    HalfOpenRect GetButtonBarRect() const;

    // File checks and hints
    // The source file's own date (EXIF, a PDF's creation date, else its
    // times), found on a worker; DetectedDate shows it once it came.
    void DetectFileDate();
    bool IsSameImage(const ImageView* other) const;
    bool IsColourImage() const;
    static bool IsVolumeFile(const QString& path, TDateTime& date);
    static TDateTime ParseCompactDateTime(const QString& text);
    TDateTime GetEnteredDate() const;
    void ShowResultHint(int state, bool focus);
    void ShowHelpNote(QWidget* control, const QString& title, bool focus, const QString& text);
    // Where the help note goes: frame, title and text rectangles for an anchor
    // at anchorTop in a column of the given size, moved up to fit the clip.
    struct HelpNoteLayout {
        HalfOpenRect frame, title, text;
    };
    static HelpNoteLayout LayoutHelpNote(const QSize& column, int anchorTop, const QString& title,
                                         const QString& text, const HalfOpenRect& clip);

    // Side files: the common members, the page's date and source name, the
    // kind's members, then the write. 1 on success (the item rechecks), 0
    // after an error shown in the error help window (the page stays modified).
    int WriteSidecarStep(const std::function<void(SidecarJson::Content&)>& kindMembers);
    // The side file's bytes as WriteSidecarJson would write them now, with
    // nothing written: for a save that lands the stored file and its side
    // file as one. False when there is no stored path.
    bool SidecarBytes(QByteArray* bytes);
    // After such a pair landed: the item rechecks as after WriteSidecarJson.
    void SidecarLanded();
    // The item's stored path; empty when it would lie outside the device folder.
    QString StoredFilePath() const;
    bool IsInsideDeviceFolder(const QString& path) const;

    // Widgets
    PaintBox* pbHelp = nullptr;
    QScrollArea* sbClient = nullptr;
    QWidget* sbContent = nullptr;
    PaintBox* pbTopic = nullptr;
    QWidget* pnImage = nullptr;
    QWidget* pnImageHolder = nullptr;
    PaintBox* pbImage = nullptr;
    ImageView* imgPreview = nullptr;
    QWidget* pnImageInfo = nullptr;
    PaintBox* pbImageInfo = nullptr;
    QLineEdit* edDateTime = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* btCopyFromClipboard = nullptr;
    QMenu* pmCopyMonAbnahme = nullptr;

    TBRQButtonsCollectionClass ButtonBar;
    QString FileFilter = QStringLiteral("Unterstützte (*.pdf *.txt *.PDF *.TXT);;PDF (*.pdf *.PDF);;Text (*.txt *.TXT)");
    bool MultiSelect = false;
    QString StatusText;
    QString SourceFileName;
    QString PlaceholderText;
    TDateTime DetectedDate = 0;
    QString HelpTitle;
    QString HelpText;
    QPointer<QWidget> HelpAnchor;
    HalfOpenRect DateFieldRect = HalfOpenRect::Hidden();
    HalfOpenRect DetectedDateRect = HalfOpenRect::Hidden();
    // What the last paint of the topic covered with text (caption and state message).
    HalfOpenRect TopicTextRect = HalfOpenRect::Hidden();

    std::function<void(int state, bool focus)> PatientHint;
    std::function<void(TfrmBRQTestSub*)> LoadStoredFile;
    std::function<void(TfrmBRQTestSub*)> OnChanged;
    TfrmBRQTestCollectionSub* Container = nullptr;

    // The small mark over the image while the page saves.
    QLabel* lbSaving = nullptr;

    TfmCalendar* Calendar() const { return m_calendar; }
    void DateFieldClick();

    // The info area under the image: the date field, the detected-date line and
    // what a page adds. Its height grows with that content; the image above
    // gives way (down to MinimumImageHeight), so the required date field stays
    // in view on low screens.
    static constexpr int MinimumImageHeight = 150;
    // The image's height on a patient page when the page has room for it.
    static constexpr int PatientImageHeight = 304;
    static constexpr int DesignedInfoHeight = 102;
    // Top of the detected-date line (pbImageInfo coordinates).
    virtual int DetectedDateTop() const;
    int InfoAreaHeight() const;
    // The image's button bar: rows of 48-pixel buttons at a height, and the
    // columns the visible buttons then need.
    int ButtonBarRows(int height) const;
    int ButtonBarColumns(int height) const;

signals:
    // A save that ran in the background ended (stored or failed): the
    // rubric, the device state and the overview show it now.
    void SaveEnded(TfrmBRQTestSub* page);

protected:
    // Starts the write on a worker: the page locks and shows its busy mark;
    // when the write ended the page unlocks, finish runs and SaveEnded follows.
    // The commit returns crPending meanwhile.
    int StartBackgroundSave(PageSave::Work work, PageSave::Finish finish);
    // For the destructors of page kinds that save in the background: a save
    // in flight ends (side file included) before the page goes, without
    // reporting to a container that may be going too.
    void FinishSaveBeforeDestruction();
    // Page kinds with inputs outside the information panel lock them here
    // while the page's save runs.
    virtual void SavingInputsLocked(bool /*locked*/) {}
    // Changes the button bar as it is to be once the page unlocks (while
    // locked, the change goes into the states the unlock restores).
    void ChangeBarAsUnlocked(const std::function<void()>& change);
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void LayoutControls();
    // After LayoutControls placed the image view (also while it is hidden, when
    // it gets no resize event): pages with a view over it follow here.
    virtual void ImageViewPlaced() {}
    // Runs change() as binding does: what the program writes into the
    // fields (an answer that arrived later) marks nothing as changed.
    void AsBinding(const std::function<void()>& change);

private:
    void PaintImage(QPainter& p);
    void PaintButtonBar(QPainter& p);
    void PaintTopic(QPainter& p);
    void PaintImageInfo(QPainter& p);
    void PaintHelp(QPainter& p);
    void ImageMouseMove(const QPoint& pos);
    void ImageMouseUp(const QPoint& pos);
    void ImageInfoMouseUp(const QPoint& pos);
    void DateChanged();
    void CopyFrom(const std::vector<_BRQ_FILE_TIME_STAMP>& list, int index);
    void ApplyLock();
    void SetSaving(bool saving);
    // The clipboard's next picture format (then the program's own picture)
    // decoded and stored on a worker; a format that does not decode moves on.
    void PasteNextFormat(QStringList formats, const QString& work, std::uint64_t serial);
    void EndPaste();
    void CancelPaste();

    TBRQTestClass* m_item = nullptr;
    bool m_modified = false;
    bool m_binding = false;
    std::uint64_t m_dateRequest = 0; // a detected date for an older source is dropped
    bool m_readOnly = false;
    bool m_saving = false;
    bool m_locked = false;
    bool m_pasting = false;
    std::uint64_t m_pasteSerial = 0;
    bool m_skipped = false;
    QByteArray* m_sidecarCapture = nullptr;
    PageSave m_save;
    QImage m_successIcon;
    TBRQGDIPlusWrapper m_wrapper;
    TfmBRQErrorHelp* m_errorHelp = nullptr;
    TfmCalendar* m_calendar = nullptr;
};
