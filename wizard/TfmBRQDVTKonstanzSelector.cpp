#include "wizard/TfmBRQDVTKonstanzSelector.h"

#include <utility>

TfmBRQDVTKonstanzSelector::TfmBRQDVTKonstanzSelector(QWidget* owner, LayerHandOver handOver)
    : QDialog(owner)
    , m_handOver(std::move(handOver))
{
}

TfmBRQDVTKonstanzSelector::~TfmBRQDVTKonstanzSelector() = default;

int TfmBRQDVTKonstanzSelector::ImportDVTFile(const QString&)
{
    return 0;
}
