#include "front/lock_wait.hpp"

#include <algorithm>
#include <thread>

#include "front/texts.hpp"
#include "platform/console.hpp"
#include "platform/signals.hpp"

namespace {

constexpr auto MOST_BETWEEN_TRIES = std::chrono::milliseconds(100);

std::chrono::steady_clock::duration time_left(const LockWait& wait)
{
    return wait.start + std::chrono::seconds(wait.seconds) - std::chrono::steady_clock::now();
}

// The seconds left, counted up to the next whole one, as the line shows them.
long seconds_left(const LockWait& wait)
{
    const auto left = std::chrono::ceil<std::chrono::seconds>(time_left(wait)).count();
    return std::max<long>(0, static_cast<long>(left));
}

void draw(LockWait* wait)
{
    const long left = seconds_left(*wait);
    if (left == wait->shown) return;
    wait->shown = left;
    write_error_output("\r" + text_waiting_for_lock(wait->path, left) + "\x1b[K");
}

}  // namespace

LockWait begin_lock_wait(const std::string& path, long seconds)
{
    LockWait wait;
    wait.path = path;
    wait.seconds = seconds;
    wait.start = std::chrono::steady_clock::now();
    wait.terminal = stderr_is_terminal();
    // A run told not to wait says nothing of waiting.
    if (seconds == 0) {
        wait.terminal = false;
    } else if (wait.terminal) {
        draw(&wait);
    } else {
        write_error_output(text_waiting_for_lock(path, seconds) + "\n");
    }
    return wait;
}

bool pause_for_lock(LockWait* wait)
{
    if (deferred_signal() != 0) return false;
    const auto left = time_left(*wait);
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(left, MOST_BETWEEN_TRIES));
    if (deferred_signal() != 0) return false;
    // Once the time is up the next try is the last, with nothing more to count down.
    if (wait->terminal && seconds_left(*wait) > 0) draw(wait);
    return true;
}

void hide_lock_wait(LockWait* wait)
{
    if (!wait->terminal || wait->shown < 0) return;
    write_error_output("\r\x1b[K");
    wait->shown = -1;
}

void end_lock_wait(LockWait* wait) { hide_lock_wait(wait); }
