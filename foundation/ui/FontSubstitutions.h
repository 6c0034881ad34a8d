#pragma once

// The painted screens name Windows typefaces ("Segoe UI", "Segoe UI Semibold",
// "Tahoma", "Arial", and the stored misspelling "Segeo UI"). Installs the Linux
// substitutes once per process: Open Sans, Open Sans Semibold, DejaVu Sans,
// Liberation Sans.
// Call after the QGuiApplication exists; further calls do nothing.
void InstallFontSubstitutions();
