/*
 * Gives the abstract page operations neutral answers; only Validate reports something real, the
 * State of the bound test, or tsNotDone while no test is bound.
 */
#include "wizard/TStandInTestPage.h"

#include "model/TBRQTestClass.h"

TStandInTestPage::TStandInTestPage(QWidget* owner)
    : TfrmBRQTestSub(owner)
{
}

bool TStandInTestPage::ImportFile(const QString&)
{
    return false;
}

void TStandInTestPage::AcceptFiles(const QStringList&) {}

int TStandInTestPage::WriteSidecarJson()
{
    return 0;
}

int TStandInTestPage::Commit(bool)
{
    return crNothing;
}

int TStandInTestPage::Validate()
{
    if (!Test())
        return tsNotDone;
    return Test()->State;
}
