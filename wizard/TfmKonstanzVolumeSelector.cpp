#include "wizard/TfmKonstanzVolumeSelector.h"

#include "imaging/view/ImageView.h"

TfmKonstanzVolumeSelector::TfmKonstanzVolumeSelector(QWidget* owner)
    : QDialog(owner)
{
    setWindowTitle(QStringLiteral("3D Volumen"));
    imgKontrast = new ImageView(this);
    imgHomogen = new ImageView(this);
}

TfmKonstanzVolumeSelector::~TfmKonstanzVolumeSelector() = default;

bool TfmKonstanzVolumeSelector::LoadVolume(const QString&, int)
{
    return false;
}
