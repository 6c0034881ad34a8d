#pragma once

#include "imaging/scan/SaneDevice.h"

#include <QDialog>

#include <vector>

class QListWidget;

// Lists the scanners as "vendor model" for the user to pick one.
class TfmScanSourceSelect : public QDialog {
    Q_OBJECT
public:
    TfmScanSourceSelect(QWidget* parent, const std::vector<SaneDevice>& devices);

    int SelectedIndex() const;
    QListWidget* List() const { return m_list; }

    // Shows the dialog modally; the chosen index, or -1 when cancelled.
    static int Choose(QWidget* parent, const std::vector<SaneDevice>& devices);

private:
    QListWidget* m_list = nullptr;
};
