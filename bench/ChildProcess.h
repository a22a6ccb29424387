#pragma once
// Runs one program to its end and measures it from outside: wall time from spawn to
// exit, and its peak resident memory as the kernel counted it (wait4).
#include <QString>
#include <QStringList>

#include <cstdint>

namespace morvane::bench {

struct ChildRun {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1; // -1 when it did not exit normally
    double wallMs = 0;
    long maxRssKb = 0;
    double cpuMs = 0;         // user and system time of the child
    std::int64_t spawnNs = 0; // CLOCK_MONOTONIC at the spawn
    QByteArray output;        // standard output
    QByteArray errors;        // standard error
    bool ok() const { return started && !timedOut && exitCode == 0; }
};

// `environment` adds or replaces variables of the driver's own environment. The
// program is killed after timeoutSeconds, so a hanging peer cannot stall the run.
ChildRun runChild(const QString& program, const QStringList& arguments, const QStringList& environment = {},
                  int timeoutSeconds = 120);

} // namespace morvane::bench
