/*
 * Paints the devices of a practice as one line of text each and turns a click on a line into a
 * command for the main form. The same list class serves as navigation or overview; a flag given at
 * construction selects colours, title and how much each line says. The practice is kept as a plain
 * pointer, and without one nothing is painted and no click hits. Painting and hit-testing
 * calculate the line positions separately, so their numbers must change together.
 */
#include "tests/shell/PlaceholderParts.h"

#include "foundation/ui/Colors.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestDeviceClass.h"

#include "foundation/platform/ApplicationMainForm.h"
#include "foundation/platform/WindowMessages.h"

#include <QMouseEvent>
#include <QPainter>

PlaceholderDeviceFrame::PlaceholderDeviceFrame(QWidget* parent)
    : QWidget(parent)
{
}

void PlaceholderDeviceFrame::SetDevice(TBRQTestDeviceClass* device)
{
    m_device = device;
    m_built = true;
}

PlaceholderDeviceList::PlaceholderDeviceList(QWidget* parent, bool navigation)
    : QWidget(parent)
    , m_navigation(navigation)
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ColorFromCanvas(navigation ? 0x383838 : 0x404040));
    setPalette(palette);
}

void PlaceholderDeviceList::SetPraxisInfo(TBRQPraxisInfoClass* praxis)
{
    m_praxis = praxis;
    update();
}

void PlaceholderDeviceList::MarkSelected(int deviceNumber)
{
    m_selected = deviceNumber;
    update();
}

void PlaceholderDeviceList::paintEvent(QPaintEvent*)
{
    if (!m_praxis)
        return;
    QPainter painter(this);
    QFont font(QStringLiteral("Segoe UI Semibold"));
    font.setPointSize(m_navigation ? 12 : 14);
    painter.setFont(font);
    painter.setPen(Qt::white);
    int y = 24;
    const QRect header(24, y, width() - 48, 40);
    painter.drawText(header, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     m_navigation ? m_praxis->name1 : QStringLiteral("Geräteübersicht"));
    y += 56;
    font.setFamily(QStringLiteral("Segoe UI"));
    font.setPointSize(10);
    painter.setFont(font);
    for (const auto& entry : m_praxis->ZyklusEntry.ZyklusgeraetEntry) {
        TBRQTestDeviceClass* device = entry->TestDevice.get();
        QString line = entry->DeviceEntry.DeviceNameEntry.text01;
        if (!m_navigation)
            line += QStringLiteral(" ( SerienNr.: ") + entry->DeviceEntry.seriennr + QStringLiteral(" )");
        if (device && !m_navigation)
            line += QStringLiteral("  –  ") + device->DeviceUploadStatusText();
        painter.setPen(device && device->DeviceNumber == m_selected ? Qt::white : ColorFromCanvas(0xBCC0C2));
        painter.drawText(QRect(24, y, width() - 48, 24), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         line);
        y += 28;
    }
}

// The first line starts at 80, the 24 + 56 of paintEvent, and each is 24 high in steps of 28. So y
// = 110 hits the second line (108 to 131), while 105 falls in the gap and gives 0, as does an
// entry without a device.
int PlaceholderDeviceList::DeviceAt(int y) const
{
    if (!m_praxis)
        return 0;
    int top = 80;
    for (const auto& entry : m_praxis->ZyklusEntry.ZyklusgeraetEntry) {
        if (y >= top && y < top + 24) {
            const TBRQTestDeviceClass* device = entry->TestDevice.get();
            return device ? device->DeviceNumber : 0;
        }
        top += 28;
    }
    return 0;
}

void PlaceholderDeviceList::mouseReleaseEvent(QMouseEvent* event)
{
    const int number = DeviceAt(int(event->position().y()));
    // 0 would be the command for the overview, so a click beside the lines must not be passed on.
    // Posting lets this handler finish before the window switches.
    if (number > 0)
        PostMessage(ApplicationMainForm(), WM_CLIENT_COMMAND, CMD_SHOW_DEVICE, number);
}
