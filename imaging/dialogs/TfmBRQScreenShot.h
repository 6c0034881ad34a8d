#pragma once

#include "imaging/io/DicomTagList.h"

#include <QDialog>
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>

class ImageView;
class QPainter;
class ScanPaintBox;
class TBRQIndikationClass;
class TfmBRQErrorHelp;

// "Screenshot": takes a picture for one indication of a volume item from the
// clipboard, a dropped file or folder, or the open dialog, lets the user crop
// it to a selected rectangle and writes it as a DICOM file beside the stored
// volume. Nothing is written before "Speichern & Schließen"; a failed write
// shows the error help and keeps the dialog open.
class TfmBRQScreenShot : public QDialog {
    Q_OBJECT
public:
    explicit TfmBRQScreenShot(QWidget* owner = nullptr);
    ~TfmBRQScreenShot() override;

    // Remembers the indication (not owned) and the target beside sourcePath;
    // shows an existing target.
    void SetScreenshotTarget(const QString& sourcePath, const TBRQIndikationClass* indication);
    QString TargetPath() const { return m_targetPath; }

    // sourcePath with everything from the last dot of its file name replaced by
    // "_" + exampleFile; without a dot "_" + exampleFile is appended.
    static QString ScreenshotTargetPath(const QString& sourcePath, const QString& exampleFile);

    // Writes the image to the target and closes the dialog (pbSave).
    void SaveAsDICOM();
    // The tags the image is written with.
    DicomTagList ScreenshotTags() const;

    // Handlers.
    void pbPasteClipboardClick();
    void pbDragDropClick();
    void pbMouseNoneClick();
    void pbMouseSelectClick();
    void pbCutClick();
    void pbToolbarBackPaint(QPainter& painter);
    // Dropped files and folders (also a file list from the clipboard): the
    // first loadable picture in name order wins. False when none loaded.
    bool DropFiles(const QStringList& paths);

    ImageView* Preview() const { return m_imgPreview; }

    // Shows a filled error help dialog modally; tests replace it.
    std::function<void(TfmBRQErrorHelp& help)> ShowErrorHelp;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    ScanPaintBox* AddImageButton(QWidget* parent, const QString& name, const QString& hint, const QString& image);
    bool LoadPicture(const QString& path);
    void ShowHelpTopic(int topic, const QStringList& texts);

    const TBRQIndikationClass* m_indication = nullptr;
    QString m_targetPath;
    ImageView* m_imgPreview = nullptr;
    ScanPaintBox* m_pbCut = nullptr;
};
