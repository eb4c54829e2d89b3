#pragma once
#include <cstdint>
#include <sys/types.h>

// The processor time (user and system, its threads together) a process has used so far, in
// milliseconds, read from /proc; with `withReapedChildren` the time of the children it has waited
// for is added. -1 when the process is gone or its times cannot be read.
int64_t ProcessorMsOf(pid_t pid, bool withReapedChildren = false);
