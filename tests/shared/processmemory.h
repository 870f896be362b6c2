#pragma once

#include <QtGlobal>

// A field of /proc/self/status in KiB, e.g. "VmRSS" (resident now) or "VmHWM" (peak
// resident since start or since resetPeakResident()); -1 where it cannot be read.
qint64 processStatusKiB(const char *field);

// Hands the allocator's free memory back to the kernel, then lowers the peak resident size
// to the current one; false where the kernel cannot.
bool resetPeakResident();
