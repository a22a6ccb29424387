#pragma once
// What the parts of the storage listener share: the clock of their deadlines, the
// round of a waiting thread, and how a peer's words and the listener's own failure
// become text.
#include <QByteArray>
#include <QString>

#include <chrono>

namespace morvane::listener {

using Clock = std::chrono::steady_clock;

// How long a waiting thread (the accepting one, one refusing a stranger) waits at a
// time before it looks again whether it was stopped or a deadline passed, such as
// the one for the archive's first association.
constexpr int pollMs = 100;

// A peer's own words go into a log line: nothing in them may break the line.
QString printable(const QByteArray& bytes);

// Throws MorvaneError (ListenFailed): the port cannot be listened on, and why.
[[noreturn]] void listenFailed(int port, const QString& why);

} // namespace morvane::listener
