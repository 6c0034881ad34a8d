#pragma once

#include "imaging/io/DecoderProtocol.h"

#include <QString>

// What the decoder helper does to itself before it reads a request. The
// helper is contained as if a file had taken it over: after its set-up it has
// no filesystem (Landlock), only the system calls the decoders and the
// channel use (a seccomp allow-list), no terminal (the program starts it in a
// session of its own) and fixed limits.
namespace DecoderSandbox {

constexpr unsigned long long AddressSpaceBytes = 2ull << 30;
constexpr unsigned CpuSecondsPerRequest = DecoderProtocol::CpuSecondsPerRequest;
constexpr unsigned CpuSecondsPerHelper = DecoderProtocol::CpuSecondsPerHelper;
// Threads (and processes) the helper may add to those its user already runs.
constexpr unsigned ExtraTasks = 128;

// Every descriptor but stdin/stdout/stderr and the channel is closed; stdin
// and stdout read from and write to /dev/null.
void CloseInheritedDescriptors(int channelFd);
// Address space, CPU (soft and hard), tasks, no core dumps, not dumpable.
void ApplyLimits();
// Moves the soft CPU limit CpuSecondsPerRequest past what the process has
// used (never past the hard limit).
void ArmCpuLimit();
// Loads what the decoders would otherwise load on first use (Qt's image
// plugins), while files can still be opened.
void PreloadLibraries();
// The layout process: reads the font database and lays a line out in the
// default font, so fontconfig and the font files are set up before the
// filesystem closes to all but the font folders.
void PreloadFonts();
// Takes every filesystem right, TCP bind/connect, signals to and abstract
// sockets of processes outside the helper; only the system's font and
// fontconfig folders stay readable (fonts a PDF does not embed). Returns the Landlock ABI used, 0
// when the kernel has none (`why` says so).
int ApplyLandlock(QString* why);
// The ABI ApplyLandlock closed the filesystem with (0: none).
int AppliedLandlockAbi();
// The seccomp allow-list; false (with the reason) when the kernel refused it.
bool ApplySeccomp(QString* why);

} // namespace DecoderSandbox
