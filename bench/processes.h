// What /proc tells about a running process: the CPU time it used, how often it went to sleep and
// its peak resident memory.
#pragma once

#include <sys/types.h>

#include <optional>

#include "support/program_run.h"

namespace brelon::bench {

// CPU time (user plus system, every thread) a process has used, from /proc/PID/stat.
double process_cpu_seconds(pid_t pid);
// CPU time of every thread of a process to the nanosecond, from /proc/PID/task/*/schedstat;
// nullopt where the kernel keeps no such figures.
std::optional<double> process_run_seconds(pid_t pid);
// How many times every thread of the process has gone to sleep (voluntary_ctxt_switches of
// /proc/PID/task/*/status): each sleep ends in one wake-up.
long voluntary_switches(pid_t pid);
// The process's peak resident set, in KiB (see program_run.h).
using testing::peak_resident_kib;

}  // namespace brelon::bench
