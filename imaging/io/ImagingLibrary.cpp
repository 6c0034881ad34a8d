#include "imaging/io/ImagingLibrary.h"

// TODO(imaging io): stand-in.

void ImagingLibrary::Initialise() {}
bool ImagingLibrary::IsInitialised() { return false; }
