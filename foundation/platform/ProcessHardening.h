#pragma once

// Keeps other processes of the same user (a decoder helper taken over by a
// file, among others) from reading or writing the program's memory and
// environment through /proc or a debugger interface.
namespace ProcessHardening {

void MarkNotDumpable();

} // namespace ProcessHardening
