// The device overview: rows, status cells and bars laid out from the model,
// the summary, and the commands its clicks post to the main window.
#include "tests/shell/ShellTestSupport.h"

#include "shell/TfrmBRQDevicesOverviewTable.h"

#include "foundation/core/DateTimeUtils.h"
#include "foundation/platform/WindowMessages.h"
#include "imaging/pdf/PdfFormFiller.h"
#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQTestClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/SidecarJson.h"
#include "model/TBRQTestRubrikSubClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"
#include "tests/support/RestTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTemporaryDir>

namespace {

using Table = TfrmBRQDevicesOverviewTable;

// Gives an empty array when the file cannot be opened; nothing is reported here.
QByteArray DemoIndex()
{
    QFile file(QStringLiteral(TERVAN_TEST_DATA_DIR "/practice-index-demo.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sends a release without a press before it, because the overview acts on the release. The events
// are processed before returning, so the main window has already carried out the posted command
// when the caller checks the result.
void Release(QWidget* target, const QPoint& at)
{
    QMouseEvent event(QEvent::MouseButtonRelease, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
    QCoreApplication::processEvents(); // the posted command
}

// Right and bottom are exclusive, yet the integer halves stay inside a rectangle that is not
// empty: 5 to 6 gives 5, 10 to 20 gives 15.
QPoint Centre(const HalfOpenRect& r) { return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

// Signs in to the test server with the demo practice and opens a real main window whose other
// parts are fakes. Members are destroyed in reverse order, so the window goes before the log, the
// UI services and the server environment it works with. The table pointer is borrowed from the
// window and must not be used after it.
class DevicesOverviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The index has to be on the server before the session starts, since the practice and its
        // devices come from it.
        env.Server().SetPracticeIndex(RestTestEnvironment::kUserGuid.toStdString(), DemoIndex().toStdString());
        ASSERT_TRUE(env.SignIn());
        window = std::make_unique<TfmBRQClientMain>(std::make_unique<FakeParts>(&parts));
        window->resize(1400, 900);
        window->StartSession();
        ASSERT_NE(window->PraxisInfo(), nullptr);
        window->show();
        table = dynamic_cast<Table*>(window->DevicesOverview());
        ASSERT_NE(table, nullptr);
    }

    RestTestEnvironment env;
    RecordingUiServices ui;
    FakePartsLog parts;
    std::unique_ptr<TfmBRQClientMain> window;
    Table* table = nullptr;
};

} // namespace

TEST_F(DevicesOverviewTest, RowsFollowTheDeviceStatus)
{
    const auto& entries = window->PraxisInfo()->ZyklusEntry.ZyklusgeraetEntry;
    ASSERT_GE(entries.size(), 2u);
    // A device status with the kind and the action text its status cell must then show.
    struct Case {
        int status;
        int kind;
        QString action;
    };
    const std::vector<Case> cases{{dsUploadFailed, 4, QStringLiteral("Erneut senden")},
                                  {dsUploading, 2, QString()},
                                  {dsEncrypting, 2, QString()},
                                  {dsSubmitted, 2, QString()}};
    TBRQTestDeviceClass* device = entries.front()->TestDevice.get();
    ASSERT_NE(device, nullptr);
    for (const Case& c : cases) {
        // The status is written straight into the model, so the table learns of it through the
        // DeviceChanged call below.
        device->Status = c.status;
        // The error text is set in each round, but the hint may appear for a failed upload alone.
        // Text left over from an earlier failure must not show under another status.
        device->UploadErrorText = QStringLiteral("<b>Abbruch</b>");
        // A date of 0 stands for not registered. The submitted round sets 3 November 2026, which
        // column 2 then shows as 03.11.2026.
        device->ServerUploadStatus.registerdate = c.status == dsSubmitted ? EncodeDate(2026, 11, 3) : 0;
        table->DeviceChanged(device->DeviceNumber);
        ASSERT_EQ(table->Rows().size(), entries.size());
        const auto& row = table->Rows().front();
        EXPECT_EQ(row.deviceNumber, device->DeviceNumber);
        ASSERT_EQ(row.cells.size(), 4u);
        ASSERT_EQ(row.cellRects.size(), 4u);
        const auto& cell = row.cells[3];
        EXPECT_EQ(cell.kind, c.kind) << c.status;
        EXPECT_EQ(cell.actionText, c.action) << c.status;
        EXPECT_EQ(cell.caption, TBRQTestDeviceClass::StatusText(c.status));
        EXPECT_EQ(cell.hintText.isEmpty(), c.status != dsUploadFailed);
        EXPECT_EQ(row.cellColors[3], TBRQTestDeviceClass::StatusColor(c.status));
        if (c.status == dsSubmitted) {
            EXPECT_DOUBLE_EQ(cell.progress, 1.0);
            EXPECT_EQ(row.cells[2].caption, QStringLiteral("03.11.2026"));
        }
        // Every bar has the width of the longest status text plus 8, all starting at one x.
        for (const auto& other : table->Rows()) {
            EXPECT_EQ(other.cells[3].actionRect.Width(), cell.actionRect.Width());
            EXPECT_EQ(other.cellRects[3].left, row.cellRects[3].left);
        }
    }
    // The summary counts the one submitted device.
    const auto& summary = table->SummaryRow();
    EXPECT_EQ(summary.cells[0].caption, QStringLiteral("In Bearbeitung"));
    // This relies on dsSubmitted being the last round, which leaves the first device submitted.
    // With four devices the text would be "1 / 4" and the progress 0.25.
    EXPECT_EQ(summary.cells[0].subCaption, QStringLiteral("1 / ") + QString::number(entries.size()));
    EXPECT_DOUBLE_EQ(summary.cells[2].progress, 1.0 / entries.size());
    EXPECT_EQ(summary.cellColors[2], 0xFF796A2Du);
}

TEST_F(DevicesOverviewTest, ClicksPostSendShowAndSortAndTheBarOnlyActsWhenSendable)
{
    const auto& entries = window->PraxisInfo()->ZyklusEntry.ZyklusgeraetEntry;
    TBRQTestDeviceClass* device = entries.front()->TestDevice.get();
    device->Status = dsUploadFailed;
    table->DeviceChanged(device->DeviceNumber);
    // The rows and headers are drawn on this inner widget, and their rectangles are in its
    // coordinates, so clicks go here and not to the table.
    QWidget* client = table->pbClient();

    // A click on "Erneut senden" asks to send that device.
    Release(client, Centre(table->Rows().front().cells[3].actionRect));
    ASSERT_NE(window->UploadConfirmFrame(), nullptr);
    EXPECT_EQ(window->UploadConfirmFrame()->DeviceNumber(), device->DeviceNumber);
    // Ends the confirmation with -1 in place of a device number. The confirmation frame must be
    // gone afterwards, or the next check for null would fail.
    SendMessage(window.get(), WM_CLIENT_COMMAND, CMD_CONFIRM_CLOSED, -1);

    // While uploading the bar is no action: the click opens the device.
    device->Status = dsUploading;
    table->DeviceChanged(device->DeviceNumber);
    // The rectangle is read after DeviceChanged so that it belongs to the current layout.
    const auto& bar = table->Rows().front().cells[3].actionRect;
    const QPoint onBar((bar.left + bar.right) / 2, bar.top + 2);
    // Makes sure the point lies in the row, so the click below can be expected to open the device.
    ASSERT_TRUE(table->Rows().front().rowRect.Contains(onBar.x(), onBar.y()));
    Release(client, onBar);
    EXPECT_EQ(window->UploadConfirmFrame(), nullptr);
    ASSERT_NE(window->CurrentDeviceFrame(), nullptr);
    EXPECT_EQ(window->CurrentDeviceFrame()->Device(), device);
    // Device number 0 leads back to the overview. The last check of this case needs that, as it
    // expects no current device frame.
    SendMessage(window.get(), WM_CLIENT_COMMAND, CMD_SHOW_DEVICE, 0);

    // Header clicks: a new column keeps the direction, the same column flips it.
    for (const auto& [column, descending] : std::vector<std::pair<int, bool>>{{1, false}, {1, true}, {0, true},
                                                                               {0, false}, {3, false}, {3, true}}) {
        // The direction carries over from one column to the next, so the expected values depend on
        // the order of the clicks: column 1 ends descending, column 0 takes that over and flips to
        // ascending, and column 3 starts from there.
        Release(client, Centre(table->HeadCols()[column].rect));
        EXPECT_EQ(table->SortColumn(), column);
        EXPECT_EQ(table->SortDescending(), descending) << column;
    }
    // Rows follow the cycle's order with their device numbers.
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(table->Rows()[i].deviceNumber, entries[i]->TestDevice->DeviceNumber);

    // Outside every row and header nothing happens.
    Release(client, QPoint(client->width() - 2, client->height() - 2));
    EXPECT_EQ(window->CurrentDeviceFrame(), nullptr);
}

// Needs no server or session, since the table is given an empty practice directly. The practice is
// declared before the host widget and so outlives the table, which the host deletes as its child.
TEST(DevicesOverviewEmptyTest, AnEmptyCycleShowsAClosedSummaryAndAnEmptyTable)
{
    TBRQPraxisInfoClass praxis;
    QWidget host;
    host.resize(1100, 700);
    auto* table = new Table(&host);
    table->resize(1100, 700);
    host.show();
    table->SetPraxisInfo(&praxis);
    table->Relayout();
    const auto& summary = table->SummaryRow();
    // A cycle without devices has nothing left to do and counts as closed.
    EXPECT_EQ(summary.cells[0].caption, QStringLiteral("Abgeschlossen"));
    EXPECT_EQ(summary.cells[0].subCaption, QStringLiteral("0 / 0"));
    EXPECT_EQ(summary.cells[1].caption, QStringLiteral("-"));
    // With no devices the share would be 0 divided by 0, so the progress has to be set to 0
    // instead.
    EXPECT_DOUBLE_EQ(summary.cells[2].progress, 0.0);
    EXPECT_EQ(summary.cellColors[2], 0xFF3D5543u);
    EXPECT_TRUE(table->Rows().empty());
    // Without rows the client area still ends 49 pixels below the header.
    EXPECT_EQ(table->pbClient()->height(), table->HeaderRect().bottom + 49);
    // The logout button sits 8 pixels from the top right corner of the title band.
    const HalfOpenRect button = table->LogoutButton().Rect;
    // The button is 32 pixels square. On a band 1100 pixels wide it runs from 1060 to 1092, which
    // leaves 8 pixels at the right edge.
    EXPECT_EQ(button, HalfOpenRect(table->pbTop()->width() - 40, 8, table->pbTop()->width() - 8, 40));
    // Painting draws the laid-out state and keeps it.
    const auto header = table->HeaderRect();
    // Grabbing renders the widget at once, so a paint routine that changed the layout would show
    // in the next check.
    table->grab();
    EXPECT_EQ(table->HeaderRect(), header);
}

TEST_F(DevicesOverviewTest, TheFooterWritesTheRegistrationFormWithThePracticeAndOpensIt)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString target = folder.filePath(QStringLiteral("anmeldung.pdf"));
    // The answer the faked save dialog will give; an empty one means the user cancelled.
    ui.saveAnswer = target;
    Release(table->pbRegisterNew(), QPoint(10, 10));
    ASSERT_EQ(ui.proposedSaves, std::vector<QString>{QStringLiteral("Vorlage_Geräte_Anmeldung.pdf")});
    ASSERT_EQ(ui.openedUrls.size(), 1u);
    EXPECT_EQ(ui.openedUrls[0].toLocalFile(), target);
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The values are read back from the written file, which shows that they reached the form
    // fields and not just the table.
    const auto fields = PdfFormFiller::ReadFields(file.readAll());
    const TBRQPraxisInfoClass& praxis = *window->PraxisInfo();
    EXPECT_EQ(fields.value(QStringLiteral("Textfeld 1_20")), praxis.name1);
    EXPECT_EQ(fields.value(QStringLiteral("Textfeld 1_22")), praxis.plz + QStringLiteral(" ") + praxis.ort);

    // Cancelled: nothing written or opened.
    ui.saveAnswer.clear();
    Release(table->pbRegisterNew(), QPoint(10, 10));
    // The one entry comes from the first click; a cancelled save must not add another.
    EXPECT_EQ(ui.openedUrls.size(), 1u);
}

TEST_F(DevicesOverviewTest, SortingResizingAndPaintingReadNoSideFileAndAChangedDeviceIsReadAgain)
{
    const auto& entries = window->PraxisInfo()->ZyklusEntry.ZyklusgeraetEntry;
    ASSERT_GE(entries.size(), 2u);
    // The pointer is taken before any sorting. Sorting also reorders the cycle's own list, so
    // entries.front() may be another device later on.
    TBRQTestDeviceClass* device = entries.front()->TestDevice.get();
    ASSERT_NE(device, nullptr);
    QWidget* client = table->pbClient();

    // Side files for every item of the first device, so there is something to read.
    for (TBRQTestRubrikSubClass* rubric : device->Rubriks) {
        for (TBRQTestClass* item : rubric->Items) {
            if (item->FilePath.isEmpty())
                continue;
            // The item's folder may not exist yet, and the side file is written next to the item's
            // path.
            ASSERT_TRUE(QDir().mkpath(QFileInfo(item->FilePath).absolutePath()));
            SidecarJson::Content content = SidecarJson::CommonFor(*item);
            ASSERT_TRUE(SidecarJson::Write(SidecarJson::PathFor(item->FilePath), content));
        }
    }
    // The counter keeps running over the whole process, so the checks compare it before and after
    // a step instead of with a fixed number.
    const quint64 refresh = SidecarJson::DiskLoadCount();
    table->DeviceChanged(device->DeviceNumber);
    EXPECT_GT(SidecarJson::DiskLoadCount(), refresh);

    const quint64 before = SidecarJson::DiskLoadCount();
    // Visits all four columns and sorts by column 2 a second time, painting after each click. From
    // here on the times must come from what DeviceChanged has cached.
    for (int column : {0, 1, 2, 3, 2}) {
        Release(client, Centre(table->HeadCols()[column].rect));
        client->grab();
    }
    window->resize(1200, 800);
    QCoreApplication::processEvents();
    client->grab();
    EXPECT_EQ(SidecarJson::DiskLoadCount(), before);

    // Last-change order follows the cached times, newest first when descending.
    Release(client, Centre(table->HeadCols()[2].rect));
    // Column 2 is already the sort column, so the click above flipped its direction. A second
    // click is needed if that left it ascending.
    if (!table->SortDescending())
        Release(client, Centre(table->HeadCols()[2].rect));
    ASSERT_EQ(table->SortColumn(), 2);
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_GE(entries[i - 1]->GetNewestJsonTime(), entries[i]->GetNewestJsonTime());

    // A running transfer shows the device's own state and counters without reading files.
    device->Status = dsUploading;
    // 50 of 200 gives the progress of 0.25 checked at the end.
    device->TransferPosition = 50;
    device->TransferTotal = 200;
    const quint64 during = SidecarJson::DiskLoadCount();
    table->DeviceChanged(device->DeviceNumber);
    EXPECT_EQ(SidecarJson::DiskLoadCount(), during);
    // The first row need not be this device after the sorting, so its row is looked up by number.
    const auto row = std::find_if(table->Rows().begin(), table->Rows().end(),
                                  [&](const auto& r) { return r.deviceNumber == device->DeviceNumber; });
    ASSERT_NE(row, table->Rows().end());
    EXPECT_EQ(row->cells[3].caption, TBRQTestDeviceClass::StatusText(dsUploading));
    EXPECT_DOUBLE_EQ(row->cells[3].progress, 0.25);
}

TEST_F(DevicesOverviewTest, StatusBarsStayInsideTheTableAtNarrowWidths)
{
    for (int width : {1400, 1100, 900}) {
        window->resize(width, 700);
        QCoreApplication::processEvents();
        // The rows have the scroll area's viewport to fit in, which can be narrower than the
        // table. The right edge is exclusive, so it may equal the viewport width.
        const int viewport = table->findChild<QScrollArea*>()->viewport()->width();
        for (const auto& row : table->Rows()) {
            EXPECT_LE(row.cells[3].actionRect.right, viewport) << width;
            EXPECT_GE(row.cells[3].actionRect.left, 0) << width;
        }
    }
}
