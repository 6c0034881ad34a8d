/*
 * Shows a practice's devices as a page with an explanation band on top, a scrolled area with a
 * summary table and a device table, and a clickable registration band below. Data starts at the
 * practice object, is cached per entry by FactsOf, becomes rows and cells in BuildSummary and
 * BuildRows, and gets its rectangles in LayoutTable. Painting and mouse handling work from those
 * stored rectangles, so a data change must pass through LayoutClient before it can be seen or
 * clicked. Cached facts have to be refreshed before that layout, otherwise it shows the old state.
 * Clicks on rows, send bars and the logout button go to the main form as WM_CLIENT_COMMAND
 * messages.
 */
#include "shell/TfrmBRQDevicesOverviewTable.h"

#include "shell/TDeviceFormWriter.h"
#include "shell/TShellPaintBox.h"

#include "foundation/core/DateTimeUtils.h"
#include "foundation/platform/ApplicationMainForm.h"
#include "foundation/platform/WindowMessages.h"
#include "foundation/ui/CanvasText.h"
#include "foundation/ui/Colors.h"
#include "foundation/ui/UiServices.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "model/TestCheckScope.h"
#include "model/TestEnums.h"

#include <QEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Left margin of titles and first-column texts, and also the padding around the table area, in
// pixels.
constexpr int kIndent = 28;
// Measured in place of the real caption in a table's last column, so the bars there have one width
// whatever the status says.
const QString kStatusMeasure = QStringLiteral("Unterlagen erfolgreich eingereicht");
// Mixes a capital with descending glyphs to get the height of a full text line. LayoutTable puts
// the bars, and PaintTable the sub captions, below the caption by this height, so both must
// measure the same string.
const QString kLineMeasure = QStringLiteral("?_qP");

QFont Font(const QString& family, int points, bool bold = false)
{
    QFont font(family);
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}
QFont CellFont(int points) { return Font(QStringLiteral("Segoe UI"), points); }
QFont HeaderFont() { return Font(QStringLiteral("Segoe UI Semibold"), 10); }

// Starts from an empty rectangle at (left, top) and lets DT_CALCRECT grow it to the text. Callers
// centre the result afterwards with Moved. The device is passed so that the measuring fits the
// surface that is painted on.
HalfOpenRect MeasureLine(const QFont& font, const QString& text, int left, int top, const QPaintDevice* device)
{
    return CanvasText::MeasureText(font, text, HalfOpenRect(left, top, left, top),
                                   CanvasText::DT_CALCRECT | CanvasText::DT_NOPREFIX | CanvasText::DT_SINGLELINE,
                                   device);
}

// Keeps the width of the given rectangle for word wrapping and finds the height the text needs;
// the bands take their own height from it.
HalfOpenRect MeasureWrapped(const QFont& font, const QString& text, const HalfOpenRect& in, const QPaintDevice* device)
{
    return CanvasText::MeasureText(font, text, in,
                                   CanvasText::DT_CALCRECT | CanvasText::DT_NOPREFIX | CanvasText::DT_WORDBREAK,
                                   device);
}

HalfOpenRect Moved(HalfOpenRect r, int dx, int dy)
{
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
    return r;
}

// Grows the rectangle by d on all four sides, so d = 4 makes it 8 pixels wider and 8 higher.
HalfOpenRect Inflated(HalfOpenRect r, int d)
{
    return HalfOpenRect(r.left - d, r.top - d, r.right + d, r.bottom + d);
}

// DT_NOCLIP lets the text run past its rectangle. The band titles depend on it: they pass an empty
// rectangle that gives no more than the starting point.
void DrawAt(QPainter& painter, const QString& text, HalfOpenRect rect, quint32 flags)
{
    CanvasText::DrawText(painter, text, rect, flags | CanvasText::DT_NOPREFIX | CanvasText::DT_NOCLIP);
}

QString DateText(TDateTime t) { return FormatDateTime(QStringLiteral("dd.MM.yyyy"), t); }

} // namespace

TfrmBRQDevicesOverviewTable::TfrmBRQDevicesOverviewTable(QWidget* owner)
    : QWidget(owner)
{
    setObjectName(QStringLiteral("TfrmBRQDevicesOverviewTable"));
    resize(1025, 586);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ColorFromCanvas(0x333333));
    setPalette(pal);

    // The logout button is no widget: PaintTop draws it, LayoutBands sets its Rect, and the pbTop
    // mouse handlers test hits against that Rect.
    m_logoutButton.Id = 1;
    // No installed font has the door U+1F6AA: FontAwesome's sign-out glyph stands for it.
    m_logoutButton.Caption = QStringLiteral("\uF08B");
    m_logoutButton.Name = QStringLiteral("btnLogout");
    m_logoutButton.Hint = QStringLiteral("Logout");
    m_logoutButton.FillColorActive = 0xFF262626;
    m_logoutButton.FillColor = 0xFF404040;
    m_logoutButton.FrameColor = 0xFF4D4D4D;
    m_logoutButton.FrameColorActive = 0xFF4D4D4D;
    m_logoutButton.FontSize = 12;
    m_logoutButton.FontSizeActive = 12;
    m_logoutButton.SubFontSize = 8;
    m_logoutButton.FontColor = 0xC0C0C0;
    m_logoutButton.FontColorActive = 0xC0C0C0;
    m_logoutButton.FontName = QStringLiteral("FontAwesome");
    m_logoutButton.FontNameActive = QStringLiteral("FontAwesome");
    m_logoutButton.TextFlags = 1;
    m_logoutButton.OnClick = [this](QObject*) { LogoutClick(); };

    auto* top = new TShellPaintBox(this, QStringLiteral("pbTop"));
    // A starting height only; LayoutBands replaces it once the wrapped text has been measured. The
    // footer's 28 is replaced in the same way.
    top->setFixedHeight(105);
    top->onPaint = [this](QPainter& p) { PaintTop(p); };
    top->onMove = [this](const QPoint& p) { TopMouseMove(p); };
    top->onUp = [this](const QPoint& p) { TopMouseUp(p); };
    m_pbTop = top;

    m_sbClient = new QScrollArea(this);
    m_sbClient->setObjectName(QStringLiteral("sbClient"));
    m_sbClient->setFrameShape(QFrame::NoFrame);
    // LayoutTable divides the viewport width among the columns, so the page is made to fit
    // sideways and scrolls vertically only.
    m_sbClient->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sbClient->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // LayoutClient sets the size of pbClient itself. A resizable scroll area would stretch the
    // widget to the viewport and work against that height.
    m_sbClient->setWidgetResizable(false);
    m_sbClient->setPalette(pal);
    m_sbClient->viewport()->setPalette(pal);
    m_sbClient->viewport()->setAutoFillBackground(true);
    // Created without a parent because QScrollArea::setWidget takes ownership below.
    auto* client = new TShellPaintBox(nullptr, QStringLiteral("pbClient"));
    client->onPaint = [this](QPainter& p) { PaintClient(p); };
    client->onMove = [this](const QPoint& p) { ClientMouseMove(p); };
    client->onUp = [this](const QPoint& p) { ClientMouseUp(p); };
    m_sbClient->setWidget(client);
    m_pbClient = client;
    // The viewport can change width without a resize of this widget, for example when the scroll
    // bar appears. The filter catches this and lays the tables out again.
    m_sbClient->viewport()->installEventFilter(this);

    auto* footer = new TShellPaintBox(this, QStringLiteral("pbRegisterNew"));
    footer->setFixedHeight(28);
    footer->setCursor(Qt::PointingHandCursor);
    footer->onPaint = [this](QPainter& p) { PaintRegisterNew(p); };
    footer->onUp = [this](const QPoint&) { RegisterNewClick(); };
    m_pbRegisterNew = footer;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(top);
    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(kIndent, 0, kIndent, 0);
    middle->addWidget(m_sbClient);
    // Stretch 1 gives the scroll area the height that the two fixed-height bands leave over.
    layout->addLayout(middle, 1);
    layout->addWidget(footer);
}

TfrmBRQDevicesOverviewTable::~TfrmBRQDevicesOverviewTable() = default;

// LayoutBands measures this text and PaintTop draws it. Both must use the same string, or the band
// height would no longer match the text.
QString TfrmBRQDevicesOverviewTable::Explanation()
{
    return QStringLiteral(
        "In dieser Liste finden Sie alle Geräte Ihrer Praxis, die bei der Zahnärztliche Stelle Röntgen (ZÄS) "
        "gemeldet sind.\n\nUnter 'Status' können Sie den Bearbeitungsstatus je Gerät erkennen.\n\nBeginnen Sie, "
        "indem Sie auf eines der Geräte in der Navigationsleiste auf der linken Seite oder in der Liste klicken.\n"
        "Sie können jederzeit während der Bearbeitung zwischen den Geräten wechseln.\nDamit können Sie zum "
        "Beispiel erst alle Dokumente und im Nachgang alle Aufnahmen erfassen und bearbeiten.\n\nÜber 'Home' in "
        "der Navigationsleiste auf der linken Seite können Sie jederzeit in die Übersicht zurückwechseln.");
}

QString TfrmBRQDevicesOverviewTable::RegisterText()
{
    return QStringLiteral("Falls ein Gerät Ihrer Praxis nicht gelistet ist, klicken Sie hier, um das "
                          "Geräte-Anmeldeformular zu erzeugen.");
}

// Accepts null, which leaves the tables with their headers and no device rows. The cache is keyed
// by entry address, so it is emptied first: an entry of the new practice at a reused address would
// otherwise get the facts of an old one. The pointer is read again at later layouts and must stay
// valid until it is replaced.
void TfrmBRQDevicesOverviewTable::SetPraxisInfo(TBRQPraxisInfoClass* praxis)
{
    m_praxis = praxis;
    m_facts.clear();
    RefreshFacts();
    Relayout();
}

// Refreshes the facts before the layout, because BuildSummary and BuildRows take what the cache
// holds.
void TfrmBRQDevicesOverviewTable::DeviceChanged(int deviceNumber)
{
    RefreshFacts(deviceNumber);
    LayoutClient();
    if (m_pbClient)
        m_pbClient->update();
}

// A negative percent ends the report and removes the entry; other values are limited to 0..100, so
// 130 is stored as 100. BuildRows shows the value on the bar of a submitted device.
void TfrmBRQDevicesOverviewTable::ReportUploadProgress(int deviceNumber, int percent)
{
    if (percent < 0)
        m_reportPercent.erase(deviceNumber);
    else
        m_reportPercent[deviceNumber] = std::clamp(percent, 0, 100);
    // Only the row's bar changes: no file is read again.
    LayoutClient();
    if (m_pbClient)
        m_pbClient->update();
}

// Returns -1 when no report is running, which keeps that case apart from a report that stands at 0
// percent.
int TfrmBRQDevicesOverviewTable::ReportUploadPercent(int deviceNumber) const
{
    const auto it = m_reportPercent.find(deviceNumber);
    return it == m_reportPercent.end() ? -1 : it->second;
}

void TfrmBRQDevicesOverviewTable::Relayout()
{
    LayoutBands();
    LayoutClient();
    update();
}

// Lays out the bands only. The tables follow through eventFilter when the scroll area's viewport
// gets its new size.
void TfrmBRQDevicesOverviewTable::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayoutBands();
}

void TfrmBRQDevicesOverviewTable::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Pages may have saved files while a device was shown.
    RefreshFacts();
    LayoutClient();
}

namespace {

// A range test, so it depends on the order of the status values in the enum. A failed upload
// counts as a transfer state here, although RefreshFacts(int) uses a range that ends at
// dsDownloading.
bool IsTransferState(int status) { return status >= dsEncrypting && status <= dsUploadFailed; }

} // namespace

// FactsOf fills missing entries and never renews existing ones, so erasing is what forces a new
// read. All entries of the practice are dropped first and then read again in one go.
void TfrmBRQDevicesOverviewTable::RefreshFacts()
{
    if (!m_praxis)
        return;
    const TestCheckScope scope;
    for (const auto& entry : m_praxis->ZyklusEntry.ZyklusgeraetEntry)
        m_facts.erase(entry.get());
    for (const auto& entry : m_praxis->ZyklusEntry.ZyklusgeraetEntry)
        FactsOf(entry.get());
}

// Goes on after a match, so every entry whose device has this number is renewed. An unknown number
// changes nothing.
void TfrmBRQDevicesOverviewTable::RefreshFacts(int deviceNumber)
{
    if (!m_praxis)
        return;
    const TestCheckScope scope;
    for (const auto& entry : m_praxis->ZyklusEntry.ZyklusgeraetEntry) {
        const TBRQTestDeviceClass* device = entry->TestDevice.get();
        if (device && device->DeviceNumber == deviceNumber) {
            // A running transfer leaves the files alone: keep the facts until it ends.
            const bool running = device->Status >= dsEncrypting && device->Status <= dsDownloading;
            // During a transfer the facts are still read once if there are none yet, so that the
            // row has something to show.
            if (!running || !m_facts.count(entry.get())) {
                m_facts.erase(entry.get());
                FactsOf(entry.get());
            }
        }
    }
}

// Returns the cached facts or reads and stores them on the first request. Layout and sorting can
// therefore call it often, and the entry is asked again only after one of the RefreshFacts methods
// or SetPraxisInfo has removed its facts. An entry without a device gets the newest time only.
const TfrmBRQDevicesOverviewTable::RowFacts& TfrmBRQDevicesOverviewTable::FactsOf(
    const TBRQZyklusDeviceEntryClass* entry)
{
    const auto found = m_facts.find(entry);
    if (found != m_facts.end())
        return found->second;
    const TestCheckScope scope;
    RowFacts facts;
    facts.newest = entry->GetNewestJsonTime();
    // Transfer states and counters are read from the device at layout time.
    if (TBRQTestDeviceClass* device = entry->TestDevice.get()) {
        facts.status = device->GetItemStatus();
        device->GetItemProgress(facts.done, facts.total);
    }
    return m_facts.emplace(entry, facts).first->second;
}

// Passes the event on to the base class after the layout, so the viewport still handles its own
// resize.
bool TfrmBRQDevicesOverviewTable::eventFilter(QObject* watched, QEvent* event)
{
    if (m_sbClient && watched == m_sbClient->viewport() && event->type() == QEvent::Resize)
        LayoutClient();
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Layout

void TfrmBRQDevicesOverviewTable::LayoutBands()
{
    if (!m_pbTop || !m_pbRegisterNew)
        return;
    const int w = width();
    {
        const QFont title = Font(font().family(), 14, true);
        const int titleHeight = MeasureLine(title, QStringLiteral("Röntgengeräte"), 0, 0, m_pbTop).Height();
        // The title is drawn at y = 28, and this start plus the shift by kIndent below leaves
        // another 28 pixels under it. With a title 20 high the text starts at 20 + 28 + 28 = 76;
        // if it is 150 high it ends at 226 and the band becomes 254 high.
        HalfOpenRect r(0, titleHeight + kIndent, w, titleHeight + kIndent);
        r = MeasureWrapped(Font(font().family(), 10), Explanation(), HalfOpenRect(r.left, r.top, w, r.bottom), m_pbTop);
        r = Moved(HalfOpenRect(r.left, r.top, w, r.bottom), kIndent, kIndent);
        m_topTextRect = r;
        m_pbTop->setFixedHeight(r.bottom + kIndent);
        const int right = w - 8;
        // A square of 32 pixels, 8 away from the top and right edges: at a width of 1025 it covers
        // x 985 to 1017 and y 8 to 40.
        m_logoutButton.Rect = HalfOpenRect(right - 32, 8, right, 8 + 32);
    }
    {
        const QFont title = Font(font().family(), 14, true);
        const int titleHeight = MeasureLine(title, QStringLiteral("Geräteanmeldung"), 0, 0, m_pbRegisterNew).Height();
        HalfOpenRect r(0, titleHeight + kIndent, w, titleHeight + kIndent);
        r = MeasureWrapped(Font(font().family(), 10), RegisterText(), r, m_pbRegisterNew);
        // The shift is 16 instead of kIndent, so the text sits closer to its title than in the top
        // band: with a title 20 high it starts at 64, 16 below the title's end at 48.
        r = Moved(HalfOpenRect(r.left, r.top, w, r.bottom), kIndent, 16);
        m_footerTextRect = r;
        m_pbRegisterNew->setFixedHeight(r.bottom + kIndent);
    }
}

// Condenses the devices into one row with three cells. With 2 of 5 devices submitted the status is
// "In Bearbeitung" with "2 / 5" below it, and the bar is filled to 0.4. Rectangles are still
// missing afterwards; LayoutClient adds them.
void TfrmBRQDevicesOverviewTable::BuildSummary()
{
    m_summaryCols.clear();
    for (const QString& caption : {QStringLiteral("Status"), QStringLiteral("zuletzt bearbeitet"),
                                   QStringLiteral("Gesamt")}) {
        _TABLE_HEAD_COLS col;
        col.caption = caption;
        m_summaryCols.push_back(col);
    }
    int devices = 0;
    int submitted = 0;
    TDateTime newest = 0;
    if (m_praxis) {
        for (const auto& entry : m_praxis->ZyklusEntry.ZyklusgeraetEntry) {
            ++devices;
            const TBRQTestDeviceClass* device = entry->TestDevice.get();
            TDateTime date = FactsOf(entry.get()).newest;
            if (device && device->Status == dsSubmitted) {
                ++submitted;
                // For a submitted device the registration date, if there is one, replaces the time
                // of the newest file in the search for the latest date.
                if (device->ServerUploadStatus.registerdate != 0)
                    date = device->ServerUploadStatus.registerdate;
            }
            newest = std::max(newest, date);
        }
    }
    const bool done = submitted >= devices;
    _TABLE_ROW row;
    _CAPTION_WITH_SUB status;
    status.kind = 0;
    status.caption = done ? QStringLiteral("Abgeschlossen") : QStringLiteral("In Bearbeitung");
    status.subCaption = QString::number(submitted) + QStringLiteral(" / ") + QString::number(devices);
    _CAPTION_WITH_SUB date;
    date.caption = newest > 0 ? DateText(newest) : QStringLiteral("-");
    _CAPTION_WITH_SUB total;
    total.kind = 2;
    // The test avoids a division by zero when the practice has no devices.
    total.progress = devices > 0 ? double(submitted) / devices : 0.0;
    row.cells = {status, date, total};
    row.cellColors = {0x00404040, 0x00404040, done ? 0xFF3D5543u : 0xFF796A2Du};
    m_summaryRow = row;
}

// Builds header and rows anew in the order of the practice's entry list, so sorting that list is
// enough to reorder the table. In a cell, kind 2 means a bar below the caption and kind 4 a bar
// that can also be clicked to send; other kinds are plain text on a coloured field.
void TfrmBRQDevicesOverviewTable::BuildRows()
{
    m_headCols.clear();
    m_rows.clear();
    for (const QString& caption : {QStringLiteral("Gerätename"), QStringLiteral("Raum"),
                                   QStringLiteral("zuletzt bearbeitet"), QStringLiteral("Status")}) {
        _TABLE_HEAD_COLS col;
        col.caption = caption;
        m_headCols.push_back(col);
    }
    if (!m_praxis)
        return;
    for (const auto& entryPtr : m_praxis->ZyklusEntry.ZyklusgeraetEntry) {
        TBRQZyklusDeviceEntryClass* entry = entryPtr.get();
        TBRQTestDeviceClass* device = entry->TestDevice.get();
        const TBRQDeviceEntryClass& master = entry->DeviceEntry;
        _TABLE_ROW row;
        // 0 stands for an entry without a device.
        row.deviceNumber = device ? device->DeviceNumber : 0;
        _CAPTION_WITH_SUB name;
        name.kind = 0;
        name.caption = master.DeviceNameEntry.text01;
        name.subCaption = master.DeviceTypEntry.text01 + QStringLiteral(" (SerienNr. ") + master.seriennr
            + QStringLiteral(")");
        _CAPTION_WITH_SUB room;
        room.caption = entry->standort;
        _CAPTION_WITH_SUB changed;
        const RowFacts& facts = FactsOf(entry);
        const TDateTime newest = facts.newest;
        changed.caption = newest > 0 ? DateText(newest) : QStringLiteral("nicht begonnen");
        _CAPTION_WITH_SUB status;
        status.kind = 2;
        quint32 color = 0xFF4C4C4C;
        if (device) {
            // The transfer status comes live from the device because it changes while the cached
            // facts are held; other states use the computed status from the cache.
            const int computed = IsTransferState(device->Status) ? device->Status : facts.status;
            status.caption = TBRQTestDeviceClass::StatusText(computed);
            if (device->Status == dsSubmitted) {
                status.progress = 1.0;
                // While the transfer report goes up the bar shows how much of it was sent.
                if (const int percent = ReportUploadPercent(device->DeviceNumber); percent >= 0) {
                    status.progress = percent / 100.0;
                    status.actionText = QString::number(percent) + QStringLiteral(" %");
                }
                if (device->ServerUploadStatus.registerdate > 0)
                    changed.caption = DateText(device->ServerUploadStatus.registerdate);
            } else {
                int done = facts.done;
                int total = facts.total;
                // Transfer counters move without files: read them now.
                if (IsTransferState(device->Status))
                    device->GetProgress(done, total);
                // Without a total the bar stays empty, and the clamp keeps it within its frame if
                // done exceeds total: 3 of 4 gives 0.75, 5 of 4 gives 1.0.
                status.progress = total > 0 ? std::clamp(double(done) / total, 0.0, 1.0) : 0.0;
            }
            if (computed == dsReadyForUpload) {
                status.kind = 4;
                status.actionText = QStringLiteral("Senden");
            } else if (computed == dsUploadFailed) {
                status.kind = 4;
                status.actionText = QStringLiteral("Erneut senden");
                // ClientMouseMove shows this error text as a tooltip over the whole row, not just
                // over the status cell.
                status.hintText = device->UploadErrorText;
            }
            color = TBRQTestDeviceClass::StatusColor(computed);
        }
        row.cells = {name, room, changed, status};
        row.cellColors = {0x00404040, 0x00404040, 0x00404040, color};
        m_rows.push_back(row);
    }
}

// Computes the geometry of one table and writes it into the given columns and rows, which is why
// they are passed by reference. The result holds the header band and the body. All columns get the
// same width, and positions count from the top left of pbClient.
TfrmBRQDevicesOverviewTable::TableLayout TfrmBRQDevicesOverviewTable::LayoutTable(
    int top, int width, std::vector<_TABLE_HEAD_COLS>& cols, std::vector<_TABLE_ROW>& rows)
{
    const QPaintDevice* device = m_pbClient;
    TableLayout result;
    // At least 1, so that a table without columns does not divide by zero.
    const int n = std::max<int>(1, int(cols.size()));
    const int w = width / n;
    const QFont headerFont = HeaderFont();
    const int bandHeight = MeasureLine(headerFont, QStringLiteral("Gerätename"), 0, 0, device).Height() + 16;
    result.band = HalfOpenRect(0, top, width, top + bandHeight);
    for (int i = 0; i < int(cols.size()); ++i) {
        const int x = i * w;
        HalfOpenRect r = MeasureLine(headerFont, cols[i].caption, x, top + 6, device);
        // The first header is indented to line up with its cells, the others are centred: a text
        // 60 wide in a column of 225 moves right by 82.
        r = i == 0 ? Moved(r, kIndent, 0) : Moved(r, (w - r.Width()) / 2, 0);
        cols[i].rect = r;
    }

    const QFont font10 = CellFont(10);
    const QFont font8 = CellFont(8);
    // Each row has the same height, one text line plus 58 pixels for sub caption, bar and spacing;
    // a line of 17 gives 75.
    const int rh = MeasureLine(font10, QStringLiteral("Gerätename"), 0, 0, device).Height() + 58;
    const int lineHeight = MeasureLine(font10, kLineMeasure, 0, 0, device).Height();
    // The body starts on the band's last pixel line, so the two fills overlap by one pixel.
    // PaintTable repeats this -1 and must stay in step with it.
    int y = result.band.bottom - 1;
    HalfOpenRect body(0, y, width, 0);
    for (_TABLE_ROW& row : rows) {
        row.cellRects.clear();
        row.rowRect = HalfOpenRect(0, 0, 0, 0);
        for (int i = 0; i < int(row.cells.size()); ++i) {
            _CAPTION_WITH_SUB& cell = row.cells[i];
            const int x = i * w;
            const bool last = i == int(row.cells.size()) - 1;
            HalfOpenRect r = MeasureLine(font10, last ? kStatusMeasure : cell.caption, x, y, device);
            const int tw = r.Width();
            const int th = r.Height();
            if (i == 0)
                r = Moved(r, kIndent, (rh - th) / 2);
            else if (cell.kind == 2 || cell.kind == 4) {
                // Centres two lines instead of one to leave room for the bar. With rows of 75 and
                // lines of 17 the caption begins 20 below the row's top.
                r = Moved(r, (w - tw) / 2, (rh - 2 * th) / 2);
                // The longest status text is wider than a narrow column: keep the
                // bar (4 px wider than the text) inside the table, clear of the scroll bar.
                const int overflow = r.right + 4 - (width - 4);
                // Example with a table 900 wide and four columns: a text 240 wide is centred to
                // 668..908, which gives an overflow of 908 + 4 - 896 = 16. It moves to 652..892,
                // and the bar ends at 896.
                if (overflow > 0)
                    r = Moved(r, -overflow, 0);
            }
            else
                r = Moved(r, (w - tw) / 2, (rh - th) / 2);
            // The cell grows to take in the sub caption, so the coloured field behind it and the
            // row's hit area cover both lines.
            if (!cell.subCaption.isEmpty()) {
                const HalfOpenRect sub = MeasureLine(font8, cell.subCaption, r.left, r.bottom, device);
                r.bottom = sub.bottom;
                r.right = std::max(r.right, sub.right);
            }
            row.cellRects.push_back(r);
            // Puts the bar under the caption. With lines of 17 and a caption at 20..37 within the
            // row, the bar covers 39..64.
            if (cell.kind == 2 || cell.kind == 4)
                cell.actionRect = Moved(Inflated(r, 4), 0, lineHeight + 6);
            // Collects the area that reacts to the mouse. It reaches down to the lowest text of
            // the row, not to the next row, and a bar can extend below it.
            HalfOpenRect& rr = row.rowRect;
            rr.left = std::min(rr.left, r.left);
            rr.top = std::min(y, r.top);
            rr.right = std::max(rr.right, r.right);
            rr.bottom = std::max(rr.bottom, r.bottom);
            body.left = std::min(body.left, r.left);
            body.top = std::min(body.top, r.top);
            body.right = std::max(body.right, r.right);
        }
        y += rh;
    }
    body.bottom = y;
    result.body = body;
    return result;
}

// Rebuilds the cells of both tables and then places them, the device table below the summary. File
// facts come from the cache, so calling this often, as upload progress does, stays cheap.
void TfrmBRQDevicesOverviewTable::LayoutClient()
{
    if (m_layingOut || !m_sbClient || !m_pbClient)
        return;
    // Resizing pbClient below can show or hide the scroll bar, which resizes the viewport and
    // leads back here through eventFilter. The flag stops that recursion.
    m_layingOut = true;
    const int width = m_sbClient->viewport()->width();
    BuildSummary();
    // LayoutTable works on a list of rows, so the single summary row is copied into one and read
    // back with its rectangles.
    std::vector<_TABLE_ROW> summaryRows{m_summaryRow};
    m_summaryLayout = LayoutTable(0, width, m_summaryCols, summaryRows);
    m_summaryRow = summaryRows.front();
    m_summaryRect = m_summaryLayout.body;
    // The third cell is the bar cell. Its rectangle covers the caption alone, so the 64 pixels
    // must hold the bar below it as well as the gap to the next table.
    const int tableTop = (m_summaryRow.cellRects.size() > 2 ? m_summaryRow.cellRects[2].bottom : 0) + 64;
    BuildRows();
    m_tableLayout = LayoutTable(tableTop, width, m_headCols, m_rows);
    m_headerRect = m_tableLayout.band;
    m_tableRect = m_tableLayout.body;
    m_pbClient->resize(width, m_tableLayout.body.bottom + 50);
    m_layingOut = false;
}

// ---------------------------------------------------------------------------
// Painting

void TfrmBRQDevicesOverviewTable::PaintTop(QPainter& painter)
{
    painter.setFont(Font(font().family(), 14, true));
    painter.setPen(Qt::white);
    DrawAt(painter, QStringLiteral("Röntgengeräte"), HalfOpenRect(kIndent, kIndent, kIndent, kIndent),
           CanvasText::DT_LEFT);
    painter.setFont(Font(font().family(), 10));
    painter.setPen(ColorFromCanvas(0xC0C0C0));
    DrawAt(painter, Explanation(), m_topTextRect, CanvasText::DT_WORDBREAK);
    m_drawing.DrawButton(&painter, m_logoutButton);
}

void TfrmBRQDevicesOverviewTable::PaintRegisterNew(QPainter& painter)
{
    painter.fillRect(m_pbRegisterNew->rect(), ColorFromCanvas(0x404040));
    painter.setFont(Font(font().family(), 14, true));
    painter.setPen(Qt::white);
    DrawAt(painter, QStringLiteral("Geräteanmeldung"), HalfOpenRect(kIndent, kIndent, kIndent, kIndent),
           CanvasText::DT_LEFT);
    painter.setFont(Font(font().family(), 10));
    painter.setPen(ColorFromCanvas(0xC0C0C0));
    DrawAt(painter, RegisterText(), m_footerTextRect, CanvasText::DT_WORDBREAK);
}

void TfrmBRQDevicesOverviewTable::PaintClient(QPainter& painter)
{
    PaintTable(painter, m_summaryLayout, m_summaryCols, {m_summaryRow});
    PaintTable(painter, m_tableLayout, m_headCols, m_rows);
}

// Draws from the stored layout without changing it, in the order band, body, row lines, cells;
// later steps paint over earlier ones, so the cell fields must come after the lines.
void TfrmBRQDevicesOverviewTable::PaintTable(QPainter& painter, const TableLayout& layout,
                                             const std::vector<_TABLE_HEAD_COLS>& cols,
                                             const std::vector<_TABLE_ROW>& rows)
{
    m_drawing.FillHalfRoundRect(&painter, layout.band, 0xFF4C4C4C, 8, true);
    painter.setBrush(Qt::NoBrush);
    painter.setFont(HeaderFont());
    painter.setPen(Qt::white);
    for (size_t i = 0; i < cols.size(); ++i)
        DrawAt(painter, cols[i].caption, cols[i].rect, i == 0 ? CanvasText::DT_LEFT : CanvasText::DT_CENTER);

    m_drawing.FillHalfRoundRect(&painter, layout.body, 0xFF404040, 8, false);
    painter.setPen(QColor(0x80, 0x80, 0x80));
    const int width = layout.band.right;
    int y = layout.band.bottom - 1;
    // Recovers the row height from the body, which LayoutTable made exactly rows times row height
    // high: three rows from y = 40 to 265 give 225 / 3 = 75. The test guards against an empty
    // table.
    const int rh = rows.empty() ? 0 : (layout.body.bottom - y) / int(rows.size());
    for (size_t r = 0; r < rows.size(); ++r)
        painter.drawLine(0, y + int(r) * rh, width, y + int(r) * rh);

    const QFont font10 = CellFont(10);
    const QFont font8 = CellFont(8);
    const int lineHeight = MeasureLine(font10, kLineMeasure, 0, 0, painter.device()).Height();
    for (const _TABLE_ROW& row : rows) {
        // The second limit skips cells that have not been given a rectangle by LayoutTable yet.
        for (size_t i = 0; i < row.cells.size() && i < row.cellRects.size(); ++i) {
            const _CAPTION_WITH_SUB& cell = row.cells[i];
            const quint32 color = i < row.cellColors.size() ? row.cellColors[i] : 0;
            painter.setFont(font10);
            if (cell.kind == 2 || cell.kind == 4) {
                const HalfOpenRect q = cell.actionRect;
                m_drawing.FillRoundRectProgress(&painter, q, color, 0xFF4C4C4C, 8, cell.progress);
                if (!cell.actionText.isEmpty()) {
                    const HalfOpenRect t = MeasureLine(font10, cell.actionText, 0, 0, painter.device());
                    painter.setPen(Qt::white);
                    DrawAt(painter, cell.actionText,
                           Moved(t, q.left + (q.Width() - t.Width()) / 2, q.top + (q.Height() - t.Height()) / 2),
                           CanvasText::DT_LEFT);
                }
            } else {
                m_drawing.FillRoundRect(&painter, Inflated(row.cellRects[i], 4), color, 8);
            }
            painter.setPen(Qt::white);
            DrawAt(painter, cell.caption, row.cellRects[i], CanvasText::DT_LEFT);
            if (!cell.subCaption.isEmpty()) {
                painter.setFont(font8);
                // Moves down by one line of the larger font, because the cell's rectangle starts
                // at the caption.
                DrawAt(painter, cell.subCaption, Moved(row.cellRects[i], 0, lineHeight), CanvasText::DT_LEFT);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Mouse

void TfrmBRQDevicesOverviewTable::ClientMouseMove(const QPoint& point)
{
    for (const _TABLE_ROW& row : m_rows) {
        if (!row.rowRect.Contains(point.x(), point.y()))
            continue;
        for (const _CAPTION_WITH_SUB& cell : row.cells) {
            if (!cell.hintText.isEmpty()) {
                // Rich text is the only mode of the tooltip: an error text is shown as text.
                QToolTip::showText(m_pbClient->mapToGlobal(point), cell.hintText.toHtmlEscaped(), m_pbClient);
                break;
            }
        }
        m_pbClient->setCursor(Qt::PointingHandCursor);
        return;
    }
    QToolTip::hideText();
    for (const _TABLE_HEAD_COLS& col : m_headCols) {
        if (col.rect.Contains(point.x(), point.y())) {
            m_pbClient->setCursor(Qt::PointingHandCursor);
            return;
        }
    }
    m_pbClient->unsetCursor();
}

// Tests the send bars of a row before the row itself, since a bar lies mostly inside the row's
// area and a click on it would otherwise open the device. Without a main form the click has no
// effect.
void TfrmBRQDevicesOverviewTable::ClientMouseUp(const QPoint& point)
{
    QObject* main = ApplicationMainForm();
    for (const _TABLE_ROW& row : m_rows) {
        for (const _CAPTION_WITH_SUB& cell : row.cells) {
            if (cell.kind == 4 && cell.actionRect.Contains(point.x(), point.y())) {
                if (main)
                    PostMessage(main, WM_CLIENT_COMMAND, CMD_SEND_REQUEST, row.deviceNumber);
                return;
            }
        }
        if (row.rowRect.Contains(point.x(), point.y())) {
            if (main)
                PostMessage(main, WM_CLIENT_COMMAND, CMD_SHOW_DEVICE, row.deviceNumber);
            return;
        }
    }
    for (int i = 0; i < int(m_headCols.size()); ++i) {
        if (m_headCols[i].rect.Contains(point.x(), point.y())) {
            SortByColumn(i);
            return;
        }
    }
}

// A click on the current column reverses the direction; a click on another column keeps it, so
// after a descending sort the next column also starts descending. The practice's own list is
// reordered, and BuildRows then follows the new order.
void TfrmBRQDevicesOverviewTable::SortByColumn(int column)
{
    if (column == m_sortColumn)
        m_sortDescending = !m_sortDescending;
    if (m_praxis) {
        TBRQZyklusClass& cycle = m_praxis->ZyklusEntry;
        if (column == 0)
            cycle.SortBySerialNumber(m_sortDescending);
        else if (column == 1)
            cycle.SortByLocation(m_sortDescending);
        else if (column == 2)
            cycle.SortByLastChange(m_sortDescending, [this](const TBRQZyklusDeviceEntryClass& entry) {
                // Takes the time from the cache, so sorting does not have to ask the entries for
                // it again.
                return FactsOf(&entry).newest;
            });
    }
    m_sortColumn = column;
    LayoutClient();
    if (m_pbClient)
        m_pbClient->update();
}

void TfrmBRQDevicesOverviewTable::TopMouseMove(const QPoint& point)
{
    if (m_logoutButton.Hit(point.x(), point.y())) {
        m_pbTop->setCursor(Qt::PointingHandCursor);
        QToolTip::showText(m_pbTop->mapToGlobal(point), m_logoutButton.Hint, m_pbTop);
        return;
    }
    QToolTip::hideText();
    m_pbTop->unsetCursor();
}

void TfrmBRQDevicesOverviewTable::TopMouseUp(const QPoint& point)
{
    if (m_logoutButton.Hit(point.x(), point.y()) && m_logoutButton.OnClick)
        m_logoutButton.OnClick(this);
}

void TfrmBRQDevicesOverviewTable::LogoutClick()
{
    if (QObject* main = ApplicationMainForm())
        PostMessage(main, WM_CLIENT_COMMAND, CMD_LOGOUT, 0);
}

// An empty file name means that the user cancelled, and nothing is written. Without a practice the
// form is still created, just without the practice fields. The file is opened only after it was
// written successfully.
void TfrmBRQDevicesOverviewTable::RegisterNewClick()
{
    const QString file = UiServices::Current().SaveFile(this, QString(), QStringLiteral("Vorlage_Geräte_Anmeldung.pdf"),
                                                        QStringLiteral(".pdf (*.pdf)"));
    if (file.isEmpty())
        return;
    PdfFormFiller::FieldValues values;
    if (m_praxis)
        TDeviceFormWriter::AddPracticeFields(*m_praxis, values);
    if (!TDeviceFormWriter::Write(this, file, values))
        return;
    UiServices::Current().OpenSavedFile(this, file);
}
