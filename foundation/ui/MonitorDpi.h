#pragma once

// Screens are laid out in pixels designed for 96 pixels per inch; these
// convert design lengths and point sizes for the monitor the user prefers.
// Callers keep the results for the session. Call them once the
// QGuiApplication exists: before it there is no screen, lengths come back
// unchanged and the monitor choice is left for a later call.

// Length scaled by the chosen monitor's pixels per inch / 96 (toMonitor) or
// divided by it (!toMonitor), truncated toward zero. Unchanged when the chosen
// monitor does not exist.
int ScaleToMonitorDpi(int length, bool toMonitor);

// Font height in pixels for a size in points, negative (character height):
// -(points * ppi / 72) rounded; 96 pixels per inch when the monitor is missing.
int FontHeightForMonitor(int points);

// Forgets the cached monitor choice of both functions (tests only).
void ResetMonitorDpiCaches();
