#pragma once

class QObject;

// The receiver of the program's command messages (WM_CLIENT_COMMAND): the main
// window registers itself; frames and pages post to it without knowing it.
// Null while no main window exists (a post then does nothing).
QObject* ApplicationMainForm();
void SetApplicationMainForm(QObject* form);
