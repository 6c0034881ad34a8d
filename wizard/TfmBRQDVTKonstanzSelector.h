#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class ImageView;

// Imports a DVT test volume through the volume check and hands a shown slice
// to the contrast or homogeneity page of the owner page's pair.
class TfmBRQDVTKonstanzSelector : public QDialog {
    Q_OBJECT
public:
    // contrast: true for the contrast page, false for the homogeneity page.
    using LayerHandOver = std::function<void(bool contrast, const ImageView& slice)>;

    TfmBRQDVTKonstanzSelector(QWidget* owner, LayerHandOver handOver);
    ~TfmBRQDVTKonstanzSelector() override;

    // 1 when the check was started, 0 when the path was refused.
    int ImportDVTFile(const QString& path);

private:
    LayerHandOver m_handOver;
};
