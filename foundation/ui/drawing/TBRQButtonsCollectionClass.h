#pragma once

#include "foundation/ui/drawing/_BRQ_BUTTON.h"

#include <vector>

// A bar of painted buttons in drawing and hit-test order. Buttons are only
// added, never removed.
class TBRQButtonsCollectionClass {
public:
    TBRQButtonsCollectionClass() = default;
    virtual ~TBRQButtonsCollectionClass() = default;

    std::vector<BRQClient::_BRQ_BUTTON> Buttons;
    std::vector<qint32> SavedVisibleStates;

    // Appends a copy. An Id below 1 becomes one more than the largest of the
    // given Id and all Ids in the list; Ids of 1 or more stay as given.
    // Returns the copy, valid until the next AddButton.
    BRQClient::_BRQ_BUTTON& AddButton(const BRQClient::_BRQ_BUTTON& button);

    // First button whose Name equals name exactly (case-sensitive), or null.
    // Valid until the next AddButton.
    BRQClient::_BRQ_BUTTON* FindButtonByName(const QString& name);

    // First visible button whose rectangle holds (x, y), in list order; with
    // requireHandler only buttons with an OnClick count. Null when none.
    BRQClient::_BRQ_BUTTON* FindButtonAt(int x, int y, bool requireHandler = false);

    void SaveVisibleStates();
    void RestoreVisibleStates();
    void HideAllButtons();
};
