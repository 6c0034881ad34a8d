#pragma once

// Process-wide set-up of the imaging libraries. Initialise() runs once on the
// main thread before any window and before any worker thread (program start
// and every test executable): GDCM's global dictionaries, GDCM trace off,
// GDCM's image helper switches at their defaults, QImageReader's allocation
// limit. Nothing changes these globals later.
class ImagingLibrary {
public:
    static void Initialise();
    static bool IsInitialised();
};
