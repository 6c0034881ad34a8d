/*
 * Keeps painted buttons in one vector whose order decides which of two overlapping buttons a
 * search finds first. Visibility can be saved, changed and restored by position, so the saved
 * states rely on the order staying the same.
 */
#include "foundation/ui/drawing/TBRQButtonsCollectionClass.h"

#include <algorithm>

using BRQClient::_BRQ_BUTTON;

_BRQ_BUTTON& TBRQButtonsCollectionClass::AddButton(const _BRQ_BUTTON& button)
{
    Buttons.push_back(button);
    _BRQ_BUTTON& added = Buttons.back();
    if (button.Id < 1) {
        qint32 highest = button.Id;
        // The bound leaves out the copy just appended. Ids 3 and 7 with a given Id of 0 yield 8;
        // in an empty list 0 yields 1.
        for (size_t i = 0; i + 1 < Buttons.size(); ++i)
            highest = std::max(highest, Buttons[i].Id);
        added.Id = highest + 1;
    }
    return added;
}

_BRQ_BUTTON* TBRQButtonsCollectionClass::FindButtonByName(const QString& name)
{
    for (auto& b : Buttons) {
        if (b.Name == name)
            return &b;
    }
    return nullptr;
}

_BRQ_BUTTON* TBRQButtonsCollectionClass::FindButtonAt(int x, int y, bool requireHandler)
{
    for (auto& b : Buttons) {
        if (b.Hit(x, y) && (!requireHandler || b.OnClick))
            return &b;
    }
    return nullptr;
}

void TBRQButtonsCollectionClass::SaveVisibleStates()
{
    SavedVisibleStates.clear();
    for (const auto& b : Buttons)
        SavedVisibleStates.push_back(b.Visible ? 1 : 0);
}

void TBRQButtonsCollectionClass::RestoreVisibleStates()
{
    // Buttons added since the save have no stored state and keep their current visibility.
    const size_t n = std::min(SavedVisibleStates.size(), Buttons.size());
    for (size_t i = 0; i < n; ++i)
        Buttons[i].Visible = SavedVisibleStates[i] != 0;
}

void TBRQButtonsCollectionClass::HideAllButtons()
{
    for (auto& b : Buttons)
        b.Visible = false;
}
