#pragma once

#include <QDialog>
#include <QString>

class ImageView;

// Picks a contrast and a homogeneity layer out of a test volume. After OK a
// view whose bitmap is wider than 2 pixels holds the chosen layer and its tags.
class TfmKonstanzVolumeSelector : public QDialog {
    Q_OBJECT
public:
    explicit TfmKonstanzVolumeSelector(QWidget* owner);
    ~TfmKonstanzVolumeSelector() override;

    // Frames are read when their thumbnails are shown.
    bool LoadVolume(const QString& path, int testType);

    ImageView* imgKontrast = nullptr;
    ImageView* imgHomogen = nullptr;
};
