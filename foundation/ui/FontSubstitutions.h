#pragma once

// The painted screens name Windows typefaces ("Segoe UI", "Segoe UI Semibold",
// "Tahoma", and the stored misspelling "Segeo UI"). Installs the Linux
// substitutes once per process: Open Sans, Open Sans Semibold, DejaVu Sans.
// Call after the QGuiApplication exists; further calls do nothing.
void InstallFontSubstitutions();
