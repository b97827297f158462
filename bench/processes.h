// What /proc tells about a running process: the CPU time it used, how often it went to sleep and
// its peak resident memory.
#pragma once

#include <sys/types.h>

#include <optional>

namespace brelon::bench {

// CPU time (user plus system, every thread) a process has used, from /proc/PID/stat.
double process_cpu_seconds(pid_t pid);
// CPU time of every thread of a process to the nanosecond, from /proc/PID/task/*/schedstat;
// nullopt where the kernel keeps no such figures.
std::optional<double> process_run_seconds(pid_t pid);
// How many times every thread of the process has gone to sleep (voluntary_ctxt_switches of
// /proc/PID/task/*/status): each sleep ends in one wake-up.
long voluntary_switches(pid_t pid);
// The process's peak resident set (VmHWM of /proc/PID/status) in KiB. Not wait4's ru_maxrss:
// that also counts the benchmark's own pages, which the child held between fork and exec.
long peak_resident_kib(pid_t pid);

}  // namespace brelon::bench
