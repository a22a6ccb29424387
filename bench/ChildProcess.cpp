/*
 * Runs one program to its end and measures it from outside. posix_spawnp starts it with standard
 * input from /dev/null, standard output and error going to in-memory files, and the driver's
 * environment merged with the overrides. A Watchdog thread sends SIGKILL if the child outlives its
 * bound. wait4 reaps the child and supplies the peak memory and CPU times. The captured output is
 * read back only after the child has been reaped.
 */
#include "ChildProcess.h"
#include "BenchCommon.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace morvane::bench {

namespace {

// A file in memory for a child's output: reading it afterwards costs the child nothing.
class MemoryFile {
public:
    explicit MemoryFile(const char* name) : fd_(memfd_create(name, MFD_CLOEXEC)) {}
    ~MemoryFile() {
        if (fd_ >= 0)
            close(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    int fd() const { return fd_; }
    QByteArray readAll() const {
        QByteArray content;
        // The child's writes moved the shared file offset to the end, so the file must be rewound
        // before reading.
        if (fd_ < 0 || lseek(fd_, 0, SEEK_SET) < 0)
            return content;
        char buffer[65536];
        ssize_t got = 0;
        while ((got = read(fd_, buffer, sizeof buffer)) > 0)
            content.append(buffer, got);
        return content;
    }

private:
    int fd_;
};

// An inherited variable is dropped when any override has the same name, meaning the text before
// the first '='. All overrides are then appended. For example, the override "LANG=C" drops an
// inherited "LANG=de_DE.UTF-8".
std::vector<std::string> mergedEnvironment(const QStringList& overrides) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable(*entry);
        const std::string name = variable.substr(0, variable.find('='));
        bool replaced = false;
        for (const QString& override : overrides)
            replaced = replaced || override.section(QLatin1Char('='), 0, 0).toStdString() == name;
        if (!replaced)
            merged.push_back(variable);
    }
    for (const QString& override : overrides)
        merged.push_back(override.toStdString());
    return merged;
}

// The pointers point into the strings' own buffers, so `strings` must stay alive and unchanged
// while they are used. The trailing nullptr ends the array, as argv and envp require.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Kills the child when it outlives its bound.
class Watchdog {
public:
    // The thread starts during member initialisation; thread_ is declared last, so the mutex,
    // condition variable and flags exist before it runs. A wait that times out with done_ still
    // false means the child was not reaped in time.
    Watchdog(pid_t pid, int seconds) : thread_([this, pid, seconds] {
        std::unique_lock lock(mutex_);
        if (!ended_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
            fired_ = true;
            kill(pid, SIGKILL);
        }
    }) {}
    // Setting done_ under the lock wakes the thread so that it ends without killing. Joining it
    // also keeps kill from reaching a pid after the child has been reaped.
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    bool fired() {
        std::lock_guard lock(mutex_);
        return fired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    bool fired_ = false;
    std::thread thread_;
};

} // namespace

ChildRun runChild(const QString& program, const QStringList& arguments, const QStringList& environment,
                  int timeoutSeconds) {
    ChildRun run;
    MemoryFile out("bench-stdout");
    MemoryFile err("bench-stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd(), 2);

    std::vector<std::string> argumentStrings{program.toStdString()};
    for (const QString& argument : arguments)
        argumentStrings.push_back(argument.toStdString());
    std::vector<char*> argv = pointersTo(argumentStrings);
    std::vector<std::string> environmentStrings = mergedEnvironment(environment);
    std::vector<char*> envp = pointersTo(environmentStrings);

    pid_t pid = 0;
    run.spawnNs = monotonicNs();
    // posix_spawnp searches PATH for argv[0] and returns an error number rather than setting
    // errno.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        run.errors = QByteArray("cannot start ") + program.toUtf8();
        return run;
    }
    run.started = true;
    int status = 0;
    rusage usage{};
    {
        Watchdog watchdog(pid, timeoutSeconds);
        // A signal that interrupts wait4 would otherwise end the wait before the child has exited.
        while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        run.wallMs = static_cast<double>(monotonicNs() - run.spawnNs) / 1e6;
        run.timedOut = watchdog.fired();
    }
    // A child killed by a signal, including the watchdog's SIGKILL, gets -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.maxRssKb = usage.ru_maxrss;
    // For example, 1 s and 250000 µs come to 1250 ms.
    const auto ms = [](const timeval& time) { return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3; };
    run.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    run.output = out.readAll();
    run.errors = err.readAll();
    return run;
}

} // namespace morvane::bench
