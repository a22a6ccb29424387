#pragma once
// Clock and memory readings shared by the benchmark driver and its probe.
#include <cstdint>

namespace morvane::bench {

// CLOCK_MONOTONIC in nanoseconds: one clock for every process of the machine, so the
// driver's start of a process and the probe's first paint can be compared.
std::int64_t monotonicNs();

// A "kB" field of /proc/self/status (VmRSS, VmHWM); -1 when it cannot be read.
long statusKb(const char* field);

// CPU time of the whole process (all threads, user and system) in milliseconds.
double processCpuMs();
// CPU time of the calling thread alone.
double threadCpuMs();

// Starts VmHWM afresh from the present resident size (Linux clear_refs "5").
bool resetPeakRss();

} // namespace morvane::bench
