// Keeps the library non-empty until its first resource file lands.
