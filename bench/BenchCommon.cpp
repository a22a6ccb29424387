/*
 * Reads the monotonic clock, kB fields of /proc/self/status and user plus system CPU time, and
 * restarts the peak resident size; the calls share no state.
 */
#include "BenchCommon.h"

#include <ctime>
#include <sys/resource.h>
#include <fstream>
#include <string>

namespace morvane::bench {

std::int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds scaled to nanoseconds in 64 bits: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string wanted = std::string(field) + ":";
    std::string line;
    // rfind at 0 is a prefix test, so only a line that starts with the field matches; stol skips
    // the blanks and stops before the unit.
    while (std::getline(status, line))
        if (line.rfind(wanted, 0) == 0)
            return std::stol(line.substr(wanted.size()));
    return -1;
}

namespace {
double cpuMs(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto ms = [](const timeval& time) { return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}
} // namespace

double processCpuMs() { return cpuMs(RUSAGE_SELF); }
double threadCpuMs() { return cpuMs(RUSAGE_THREAD); }

bool resetPeakRss() {
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.flush();
    return static_cast<bool>(clearRefs);
}

} // namespace morvane::bench
