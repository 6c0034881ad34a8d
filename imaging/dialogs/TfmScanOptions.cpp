/*
 * Builds a dialog of three combo boxes from a device's capabilities and reads the user's picks
 * back out of them. The constructor fills and preselects the boxes, Settings turns their current
 * entries into a fresh SaneScanSettings, and Edit runs both around a modal exec. The picks live in
 * the widgets until Edit copies them to the caller, so a cancelled dialog leaves the caller's
 * settings untouched.
 */
#include "imaging/dialogs/TfmScanOptions.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Falls back from the wanted text to the device's current one and then to the first entry: with
// items Gray and Color, wanted "Lineart" and current "Color" give index 1. An empty list yields a
// disabled box without a selection.
QComboBox* TextChoices(QWidget* parent, const QStringList& items, const QString& wanted, const QString& current)
{
    auto* box = new QComboBox(parent);
    box->addItems(items);
    int index = items.indexOf(wanted);
    if (index < 0)
        index = items.indexOf(current);
    box->setCurrentIndex(std::max(index, 0));
    box->setEnabled(!items.isEmpty());
    return box;
}

} // namespace

TfmScanOptions::TfmScanOptions(QWidget* parent, const QString& deviceTitle, const SaneCapabilities& capabilities,
    const SaneScanSettings& settings)
    : QDialog(parent)
{
    setWindowTitle(deviceTitle);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_source = TextChoices(this, capabilities.sources, settings.source, capabilities.currentSource);
    m_source->setObjectName(QStringLiteral("cbSource"));
    m_mode = TextChoices(this, capabilities.modes, settings.mode, capabilities.currentMode);
    m_mode->setObjectName(QStringLiteral("cbMode"));
    m_resolution = new QComboBox(this);
    m_resolution->setObjectName(QStringLiteral("cbResolution"));
    for (int dpi : capabilities.resolutions)
        m_resolution->addItem(QStringLiteral("%1 dpi").arg(dpi), dpi);
    // Zero or less counts as unset. findData compares the number stored with the item, not its
    // "dpi" text, and needs an exact match: 250 among 100, 200 and 300 falls back to the device's
    // current resolution, not to the nearest one.
    int index = m_resolution->findData(settings.resolution > 0 ? settings.resolution : capabilities.currentResolution);
    if (index < 0)
        index = m_resolution->findData(capabilities.currentResolution);
    m_resolution->setCurrentIndex(std::max(index, 0));
    m_resolution->setEnabled(m_resolution->count() > 0);
    form->addRow(QStringLiteral("Vorlage:"), m_source);
    form->addRow(QStringLiteral("Modus:"), m_mode);
    form->addRow(QStringLiteral("Auflösung:"), m_resolution);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("Scannen"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

SaneScanSettings TfmScanOptions::Settings() const
{
    SaneScanSettings settings;
    if (m_source->count() > 0)
        settings.source = m_source->currentText();
    if (m_mode->count() > 0)
        settings.mode = m_mode->currentText();
    if (m_resolution->count() > 0)
        settings.resolution = m_resolution->currentData().toInt();
    return settings;
}

bool TfmScanOptions::Edit(QWidget* parent, const QString& deviceTitle, const SaneCapabilities& capabilities,
    SaneScanSettings* settings)
{
    TfmScanOptions dialog(parent, deviceTitle, capabilities, *settings);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const SaneScanSettings chosen = dialog.Settings();
    // Copied one by one, because assigning chosen as a whole would reset the remaining members to
    // their defaults.
    settings->source = chosen.source;
    settings->mode = chosen.mode;
    settings->resolution = chosen.resolution;
    return true;
}
