#pragma once

#include "foundation/core/HalfOpenRect.h"

#include <QString>

class QWidget;
class TfrmBRQTestSub;

// Result of storing a page's content.
enum COMMIT_RESULT {
    crSaved = 1,
    crFailed = 0,
    crStay = -1,     // the user corrects the input: callers cancel their move
    crNothing = -2,  // nothing to save, or the user goes on without saving
    crPending = 2,   // the save runs in the background: callers go on; the page
                     // reports its outcome when it ends, and a later Commit waits for it
};

// One tab of a rubric container or one button of the wizard's rubric menu.
struct _TAB_BUTTON_STRUCT {
    HalfOpenRect Rect = HalfOpenRect(0, 0, 0, 0);
    QString Caption;
    int PageIndex = -1;
    QWidget* Sheet = nullptr;
    TfrmBRQTestSub* Page = nullptr;
};
