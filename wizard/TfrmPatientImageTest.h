#pragma once

#include "foundation/core/DateTimeUtils.h"
#include "foundation/core/HalfOpenRect.h"
#include "foundation/ui/drawing/_BRQ_BUTTON.h"
#include "foundation/ui/drawing/_BRQ_CHECKBOX_STRUCT.h"
#include "wizard/TfrmBRQDeviceKonstanzTest.h"

#include <QString>

#include <cstdint>
#include <vector>

class QLabel;
class QLineEdit;
class TBRQTestPatientImageClass;
class TBRQTestPatientImagesClass;
class TfmCalendar;

// The common base of the 2D and 3D patient image pages: patient panel
// (patient ID, birthday with age, two hidden name fields), indication panel
// with painted check boxes and a note, and the missing-image mode, in which a
// reason field stands in for the image and the patient data. The mode is
// shared with the patient rubric and the other patient pages.
//
// The mode and the tooth field's shown state are flags of their own, never
// widget visibility (false on a hidden tab). User changes arrive through
// textEdited; what the program writes runs the change handling explicitly.
// Subclasses override LoadStoredFile (the end-of-binding hook); the base wraps
// it so that binding is known (IsPatientBinding) and the rubric's mode and
// reason are read back from disk once per device first.
class TfrmPatientImageTest : public TfrmBRQDeviceKonstanzTest {
    Q_OBJECT
public:
    explicit TfrmPatientImageTest(QWidget* owner);
    ~TfrmPatientImageTest() override;

    bool ImportFile(const QString& path) override = 0;

    // Patient data from the preview's DICOM tags
    void ReadPatientFromDicom();
    QString ReadToothFromDicom(std::uint16_t group, std::uint16_t element) const;
    static QString ToothToSnomed(const QString& tooth);
    static QString SnomedToTooth(const QString& code, const QString& laterality);
    static void SplitDicomName(const QString& name, QString& family, QString& given);
    // The birthday field as a date; 0 when empty or not a date.
    TDateTime GetBirthDate() const;
    // Whole years from the birthday field to today; 0 without a birthday.
    int GetPatientAge() const;

    _BRQ_CHECKBOX_STRUCT* FindCheckBox(const QString& name);
    QString GetFirstCheckedCaption() const;
    // Empties every edit of the page and unchecks every box, without change handling.
    void ClearPage();
    // Base part of the 2D page's end-of-binding hook.
    void LoadPatientPage();

    // Missing-image mode
    void SetMissingImageMode(bool on, bool notify);
    bool IsMissingImageMode() const { return m_missingMode; }
    // Takes the rubric's mode and reason (the patient container calls it).
    void SyncMissingImageState() override;
    void NoPatientImageClick();
    void ShowPatientHint(int state, bool focus);
    // The tooth field is part of the page: an intraoral device in patient mode.
    bool IsToothShown() const { return m_toothShown; }

    TBRQTestPatientImageClass* PatientItem() const;
    TBRQTestPatientImagesClass* PatientRubric() const;
    bool IsPatientBinding() const { return m_patientBinding; }

    // Change handlers; program writes call them explicitly.
    void edPatIDChange();
    void edGebTagChange();
    void edMissingImageChange();
    void IndicationBoxClicked(_BRQ_CHECKBOX_STRUCT& box);

    // Layout pass of the patient and indication panels (also moves the
    // image information edits); never run from painting.
    void LayoutPatientPanels();

    // Widgets
    QWidget* pnPatInfo = nullptr;
    PaintBox* pbPatInfo = nullptr;
    QLineEdit* edPatID = nullptr;
    QLineEdit* edGebTag = nullptr;
    QLineEdit* edPatientname = nullptr;
    QLineEdit* edPatientVorname = nullptr;
    QWidget* pnIndikation = nullptr;
    PaintBox* pbIndikation = nullptr;
    QLabel* lbIndikation = nullptr;
    QLineEdit* edNotiz = nullptr;
    QLineEdit* edMissingImage = nullptr;

    HalfOpenRect CalendarGlyphRect = HalfOpenRect(0, 0, 0, 0);
    std::vector<_BRQ_CHECKBOX_STRUCT> CheckBoxes;
    bool BirthdayRequired = false;
    BRQClient::_BRQ_BUTTON btNoPatientImage;

protected:
    void SavingInputsLocked(bool locked) override;
    // Creates a borderless dark edit with its caption (text hint).
    QLineEdit* MakeEdit(QWidget* parent, const QString& name, const QString& hint);
    // Writes a field as the program: no change handling runs.
    static void SetFieldText(QLineEdit* edit, const QString& text);
    // Shows a help note while the edit has the focus and clears it on leaving.
    void SetFocusHelp(QLineEdit* edit, const QString& title, const QString& text, QWidget* repaint);

    // Reads the rubric's mode and reason from the side file of the last
    // patient image (type 22), once per device. Nothing is deleted or posted.
    void RestoreRubricMissingState();
    // Copies the mode and reason the rubric holds into the side file of the
    // last patient image when this page is that image (mirrors a typed reason).
    void PostSyncMissingImage();

    // Subclass parts of the layout pass: the indication panel's edits below
    // the boxes (returns the panel's height) and the image information edits.
    virtual int LayoutIndicationEdits(int boxesBottom);
    virtual void LayoutImageInfo();
    // The tooth edit of the subclass, when it has one.
    QLineEdit* ToothEdit() const;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

    bool m_missingMode = false;
    bool m_toothShown = false;

private:
    void PaintPatInfo(QPainter& p);
    void PaintIndikation(QPainter& p);
    void PaintTopicButton(QPainter& p);
    void PaintImageInfoLine(QPainter& p);
    void PatInfoMouseMove(const QPoint& pos);
    void PatInfoMouseUp(const QPoint& pos);
    void IndikationMouseMove(const QPoint& pos);
    void IndikationMouseUp(const QPoint& pos);
    void TopicMouseMove(const QPoint& pos);
    void TopicMouseUp(const QPoint& pos);
    HalfOpenRect TopicButtonRect() const;
    int LayoutPatInfo(int width);
    int LayoutCheckBoxes(int width, bool stacked);
    void ApplyModeVisibility(bool on);

    TfmCalendar* m_birthdayCalendar = nullptr;
    bool m_patientBinding = false;
    bool m_inLayout = false;
    TBRQGDIPlusWrapper m_painter;
};
