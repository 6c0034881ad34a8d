#include "foundation/ui/DarkApplicationStyle.h"

#include "foundation/ui/Colors.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace {

// The greys of the painted screens (canvas layout 0x00BBGGRR).
constexpr quint32 kBackground = 0x333333;
constexpr quint32 kDarkest = 0x262626;
constexpr quint32 kButton = 0x404040;
constexpr quint32 kFrame = 0x4D4D4D;
constexpr quint32 kLightGrey = 0xC0C0C0;
constexpr quint32 kDisabledText = 0x808080;
constexpr quint32 kSelection = 0x6A6A6A;
constexpr quint32 kWhite = 0xFFFFFF;

} // namespace

QPalette DarkApplicationStyle::Palette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, ColorFromCanvas(kBackground));
    palette.setColor(QPalette::WindowText, ColorFromCanvas(kWhite));
    palette.setColor(QPalette::Base, ColorFromCanvas(kDarkest));
    palette.setColor(QPalette::AlternateBase, ColorFromCanvas(kBackground));
    palette.setColor(QPalette::ToolTipBase, ColorFromCanvas(kButton));
    palette.setColor(QPalette::ToolTipText, ColorFromCanvas(kWhite));
    palette.setColor(QPalette::PlaceholderText, ColorFromCanvas(kDisabledText));
    palette.setColor(QPalette::Text, ColorFromCanvas(kWhite));
    palette.setColor(QPalette::Button, ColorFromCanvas(kButton));
    palette.setColor(QPalette::ButtonText, ColorFromCanvas(kWhite));
    palette.setColor(QPalette::BrightText, ColorFromCanvas(kWhite));
    palette.setColor(QPalette::Light, ColorFromCanvas(0x5A5A5A));
    palette.setColor(QPalette::Midlight, ColorFromCanvas(kFrame));
    palette.setColor(QPalette::Mid, ColorFromCanvas(0x2E2E2E));
    palette.setColor(QPalette::Dark, ColorFromCanvas(0x1E1E1E));
    palette.setColor(QPalette::Shadow, ColorFromCanvas(0x141414));
    palette.setColor(QPalette::Highlight, ColorFromCanvas(kSelection));
    palette.setColor(QPalette::HighlightedText, ColorFromCanvas(kWhite));
    // Links on dark grey: a light blue that stays readable (canvas layout: blue in the high byte).
    palette.setColor(QPalette::Link, ColorFromCanvas(0xF8B48A));
    palette.setColor(QPalette::LinkVisited, ColorFromCanvas(0xE0A0C0));
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText }) {
        palette.setColor(QPalette::Disabled, role, ColorFromCanvas(kDisabledText));
    }
    palette.setColor(QPalette::Disabled, QPalette::Base, ColorFromCanvas(kBackground));
    palette.setColor(QPalette::Disabled, QPalette::Button, ColorFromCanvas(kBackground));
    palette.setColor(QPalette::Disabled, QPalette::Highlight, ColorFromCanvas(kFrame));
    return palette;
}

QString DarkApplicationStyle::StyleSheet()
{
    // Only what Fusion's palette does not reach: tooltips draw with their own
    // palette, menus and tooltips need a visible edge on dark screens, and a
    // scroll bar's handle must stand out from the dark panels it sits on, so
    // that a list or table that scrolls shows it.
    return QStringLiteral(
        "QToolTip { color: #ffffff; background-color: #404040; border: 1px solid #4d4d4d; padding: 2px; }"
        "QMenu { border: 1px solid #4d4d4d; }"
        "QMenu::separator { height: 1px; background: #4d4d4d; margin: 4px 6px; }"
        "QScrollBar:vertical { background: #2a2a2a; width: 14px; margin: 0; }"
        "QScrollBar:horizontal { background: #2a2a2a; height: 14px; margin: 0; }"
        "QScrollBar::handle:vertical { background: #6a6a6a; min-height: 32px; margin: 2px; border-radius: 5px; }"
        "QScrollBar::handle:horizontal { background: #6a6a6a; min-width: 32px; margin: 2px; border-radius: 5px; }"
        "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: #8a8a8a; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
}

void DarkApplicationStyle::Apply(QApplication& app)
{
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    app.setPalette(Palette());
    app.setStyleSheet(StyleSheet());
}
