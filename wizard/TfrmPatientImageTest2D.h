#pragma once

#include "wizard/TfrmPatientImageTest.h"

class QLineEdit;

// The page of one 2D patient image (types 19-22 of a device without volumes,
// 23-26 before each volume of a DVT device): tooth field, free indication and
// six indication boxes. A stored image carries the typed patient data and is
// anonymised, whether the checks passed, were cancelled or skipped.
class TfrmPatientImageTest2D : public TfrmPatientImageTest {
    Q_OBJECT
public:
    explicit TfrmPatientImageTest2D(QWidget* owner);
    ~TfrmPatientImageTest2D() override;

    void LoadStoredFile() override;
    void LoadFromItem();
    bool ImportFile(const QString& path) override;
    void AcceptFiles(const QStringList& paths) override;
    int WriteSidecarJson() override;
    bool DeleteItem() override;
    int Commit(bool force) override;
    int Validate() override;
    void ImportSeries(const QStringList& slices) override;

    // The indication kind a box of this page stands for; 0 for none.
    static int IndicationOfBox(const QString& name);
    // The indication text that goes into the image: the free text, else the
    // caption of the first checked box.
    QString IndicationText() const;

    QLineEdit* edZahnNr = nullptr;
    QLineEdit* edIndikation = nullptr;

protected:
    void StoredHeaderShown() override;
    int LayoutIndicationEdits(int boxesBottom) override;
    void LayoutImageInfo() override;

private:
    void BuildCheckBoxes();
    void ImageAccepted();
    // Writes the page's patient data into the image about to be stored and
    // anonymises it. False (with the error help shown) when that failed.
    bool ApplyPatientTags();
    // The image page's commit after the patient tags; background as there.
    int CommitWithPatientTags(bool background, bool asItStands = false);
    // Asks about a failed check: true when the user stays on the page.
    bool AskToStay(const QString& text, int state);
};
