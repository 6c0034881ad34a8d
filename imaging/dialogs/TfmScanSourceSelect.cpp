/*
 * Shows the devices as list rows in the order of the vector, so the row number doubles as an index
 * into the caller's vector; sorting the list would break that. Choose runs the dialog modally and
 * returns the current row once a button or a double click has accepted it.
 */
#include "imaging/dialogs/TfmScanSourceSelect.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TfmScanSourceSelect::TfmScanSourceSelect(QWidget* parent, const std::vector<SaneDevice>& devices)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Scanner auswählen"));
    auto* layout = new QVBoxLayout(this);
    auto* caption = new QLabel(QStringLiteral("Bitte wählen Sie den Scanner:"), this);
    caption->setTextFormat(Qt::PlainText);
    layout->addWidget(caption);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("lbSources"));
    for (const SaneDevice& device : devices)
        m_list->addItem(device.DisplayName()); // plain text item: names come from the driver
    // Preselection lets the user accept at once. Without devices the current row stays -1, so
    // accepting an empty list gives the same result as cancelling.
    if (!devices.empty())
        m_list->setCurrentRow(0);
    layout->addWidget(m_list);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("Auswählen"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    layout->addWidget(buttons);
    resize(420, 300);
}

int TfmScanSourceSelect::SelectedIndex() const
{
    return m_list->currentRow();
}

int TfmScanSourceSelect::Choose(QWidget* parent, const std::vector<SaneDevice>& devices)
{
    TfmScanSourceSelect dialog(parent, devices);
    if (dialog.exec() != QDialog::Accepted)
        return -1;
    return dialog.SelectedIndex();
}
