#pragma once

#include "imaging/scan/SaneCapabilities.h"
#include "imaging/scan/SaneScanSettings.h"

#include <QDialog>

class QComboBox;

// The settings of one acquisition: source, mode and resolution, from the
// choices the device offers. It stands in for a scanner's own dialog.
class TfmScanOptions : public QDialog {
    Q_OBJECT
public:
    // Preselects the values of settings where the device offers them, else
    // the device's current values.
    TfmScanOptions(QWidget* parent, const QString& deviceTitle, const SaneCapabilities& capabilities,
        const SaneScanSettings& settings);

    // The chosen values (unset where the device has no such option).
    SaneScanSettings Settings() const;

    QComboBox* SourceBox() const { return m_source; }
    QComboBox* ModeBox() const { return m_mode; }
    QComboBox* ResolutionBox() const { return m_resolution; }

    // Shows the dialog modally; false when cancelled. On OK settings gets the
    // chosen values (other members kept).
    static bool Edit(QWidget* parent, const QString& deviceTitle, const SaneCapabilities& capabilities,
        SaneScanSettings* settings);

private:
    QComboBox* m_source = nullptr;
    QComboBox* m_mode = nullptr;
    QComboBox* m_resolution = nullptr;
};
