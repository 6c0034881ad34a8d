/*
 * Decides whether a PDF document of the checklist passes. Check first lets through reports that
 * the device entry does not require, then judges a stored file by its date, and last handles a
 * file that is not there. ttDosisBlenden is the exception in both later steps: it passes without a
 * date or file as long as IsDosisBlendenDue finds the acceptance report too recent.
 */
#include "model/TBRQDokuTestClass.h"

#include "foundation/core/Clock.h"
#include "foundation/platform/ContainedPath.h"
#include "model/SidecarJson.h"
#include "model/TestCheckScope.h"
#include "model/TBRQZyklusDeviceEntryClass.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cmath>

Q_LOGGING_CATEGORY(lcDokuTest, "tervan.model.dokutest")

namespace {

const char* const kNotYetNeeded =
    "Jährliche Blendenüberprüfung und Dosismessung nach DIN 6868-15 wird noch nicht benötigt";

} // namespace

TBRQDokuTestClass::~TBRQDokuTestClass() = default;

bool TBRQDokuTestClass::Check()
{
    const TestCheckScope scope;
    const TBRQZyklusDeviceEntryClass* entry = Entry();
    if (entry) {
        if (IsAbnahmeRubrikType() && !entry->IsAbnahmeRequired())
            return true;
        if (IsKonstanzRubrikType() && !entry->IsKonstanzRequired())
            return true;
    }

    if (!FilePath.isEmpty() && TestCheckScope::IsFile(FilePath)) {
        CheckTestDate();
        if (Date != 0) {
            if (Date > TestCheckScope::Now()) {
                SetState(tsFutureDate);
                return false;
            }
            SetState(tsPassed);
            return true;
        }
        // Set before the due test and replaced by tsPassed only for a ttDosisBlenden report that
        // is not due yet.
        SetState(tsNoDate);
        if (TestType != ttDosisBlenden || IsDosisBlendenDue())
            return false;
        SetState(tsPassed);
        Description = QString::fromUtf8(kNotYetNeeded);
        return true;
    }

    if (TestType != ttDosisBlenden || IsDosisBlendenDue()) {
        SetState(tsDocumentMissing);
        return false;
    }
    SetState(tsPassed);
    Description = QString::fromUtf8(kNotYetNeeded);
    if (!FilePath.isEmpty()) {
        // An empty side file marks the report as not needed, so the device folder counts as complete.
        const QString sidecar = SidecarPath(FilePath);
        if (!TestCheckScope::Exists(sidecar)) {
            QString error;
            if (CreateEmptyFileInside(sidecar, ClientDataFolder(), &error))
                TestCheckScope::Created(sidecar);
            else
                qCWarning(lcDokuTest).noquote() << "Empty side file not created:" << error;
        }
    }
    return true;
}

bool TBRQDokuTestClass::IsDosisBlendenDue() const
{
    // Without an acceptance report and its side file there is no day to count from, so the yearly
    // report counts as due.
    const QString report = GetTestFilePath(ttAbnahmeXray, true);
    if (report.isEmpty() || !TestCheckScope::IsFile(report))
        return true;
    const QString sidecar = SidecarPath(report);
    if (!TestCheckScope::Exists(sidecar))
        return true;
    TDateTime date = 0;
    QString source;
    // An unreadable side file leaves day 0, which is 1899-12-30; that is far more than 13 months
    // back, so the report is due.
    if (!ReadSidecarJson(sidecar, date, source))
        date = 0;
    // Whole months of 30.4375 days between today and the report's day.
    const qint64 ms = qint64(WholeDaysApart(TestCheckScope::Today(), date)) * 86400000LL;
    // Integer division drops the started month: 395 days give 12 and 396 days give 13, so the
    // report falls due at 396 days.
    const qint64 months = ms / 2629800000LL;
    return months >= 13;
}
