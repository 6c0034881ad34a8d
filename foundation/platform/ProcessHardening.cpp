/*
 * Clears the kernel's dumpable flag for the whole calling process.
 */
#include "foundation/platform/ProcessHardening.h"

#include <sys/prctl.h>

void ProcessHardening::MarkNotDumpable() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }
