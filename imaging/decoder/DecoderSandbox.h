#pragma once

#include <QString>

// What the decoder helper does to itself before it reads a request.
namespace DecoderSandbox {

constexpr unsigned long long AddressSpaceBytes = 2ull << 30;
// CPU seconds one request may use (on top of what the helper used before):
// the 30 s the program waits, on each of the up to 8 threads OpenJPEG uses,
// so that the limit never ends a decode the program would still wait for.
constexpr unsigned CpuSecondsPerRequest = 30 * 8;

// Every descriptor but stdin/stdout/stderr and the channel is closed; stdin
// and stdout read from and write to /dev/null.
void CloseInheritedDescriptors(int channelFd);
// Address space, no core dumps, not dumpable.
void ApplyLimits();
// Moves the CPU limit CpuSecondsPerRequest past what the process has used.
void ArmCpuLimit();
// The seccomp filter; false (with the reason) when the kernel refused it.
bool ApplySeccomp(QString* why);

} // namespace DecoderSandbox
