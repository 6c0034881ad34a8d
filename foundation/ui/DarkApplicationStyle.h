#pragma once

#include <QPalette>
#include <QString>

class QApplication;

// The painted screens are dark (0x262626 to 0x404040 with light grey text).
// Standard controls — scroll bars, menus, message boxes, file dialogs,
// progress dialogs, lists and edits — get the same look from one application
// style: Fusion with a dark palette and a small style sheet. Widgets that
// paint themselves or set their own palette keep their colours.
class DarkApplicationStyle {
public:
    // Sets style, palette and style sheet on the application; call once at start.
    static void Apply(QApplication& app);

    static QPalette Palette();
    static QString StyleSheet();
};
