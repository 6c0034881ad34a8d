#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// A stored file and its side file land as one: both are complete temporaries
// before anything in the device folder changes, a journal in the client data
// folder (never in a device folder, so never packed) names every step before
// the first rename, and start-up completes what a crash interrupted. Deletes
// of a pair go the same way.
namespace StoredPair {

// One step. Replace: temporary renamed onto target, or target removed when
// temporary is empty. The folder kinds let a stored folder (a volume) land
// with its side file: MoveAside renames the live folder `temporary` to the
// fresh path `target`, Place renames the staged folder `temporary` onto the
// free path `target`, RemoveTree deletes the folder `target`. Both renames
// of folders can be undone, so a later step that fails puts them back.
struct Step {
    enum class Kind { Replace, MoveAside, Place, RemoveTree };
    QString temporary;
    QString target;
    Kind kind = Kind::Replace;
};

// A complete, synced temporary holding bytes (mode 0600) for a later step
// onto target; empty with error set when it could not be made.
QString Stage(const QString& target, const QByteArray& bytes, QString* error = nullptr);

// Journals the steps, carries them out in immediate succession and drops the
// journal. False with the reason when a step failed: the folder renames done
// before it are undone, so a failure before the first file step changes
// nothing; staged file temporaries are removed in any case (staged folders
// stay with their owner).
bool Apply(const std::vector<Step>& steps, QString* error = nullptr);

// Removes the temporaries of steps that will not be applied.
void Discard(const std::vector<Step>& steps);

// <client data folder>/journal; empty when the client data folder is missing.
QString JournalFolder();

// Start-up, before StagingArea::RemoveLeftovers (a journal may name staged
// temporaries): completes every journalled pair and removes journals that
// were cut while being written (their pair never started). Also removes
// temporaries a crash left in device folders (hidden ".name.XXXXXX" files
// below the client data folder). Returns how many pairs were completed.
int Recover();

// Tests: called between two steps of Apply (a crash there must be completed
// by Recover).
void SetBetweenStepsHook(void (*hook)());

} // namespace StoredPair
