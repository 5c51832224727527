#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

// Lines of one kind (refused clients, refused writes) that any account can
// cause: written one by one up to a number in each window of time, the rest
// only counted, so that a flood fills neither the log nor the disk; the count
// is said in one line when the window ends. Not thread-safe.
class LineBudget {
public:
    LineBudget(int linesPerWindow, double windowSeconds) : lines_(linesPerWindow), window_(windowSeconds) {}

    // Starts a window at `now`, with nothing written or counted (otherwise
    // the first line starts one).
    void begin(double now);

    // Whether one more line may be written at `now` (seconds of a steady
    // clock); one that may not is counted. Ends a window whose time is up
    // first, so call endWindow() before it to say that window's count.
    bool take(double now);

    // Once the window's time is up at `now`, a new window starts; returns the
    // line that says how many lines of `what` the old one did not write
    // ("12 more refusals not logged (at most 10 are logged every 10 s)"),
    // absent when it wrote them all or its time is not up.
    std::optional<std::string> endWindow(double now, std::string_view what);

    // Lines counted and not written in the current window.
    uint64_t unwritten() const { return unwritten_; }
    // When the current window's time is up.
    double windowEnd() const { return start_ + window_; }

private:
    int lines_;
    double window_;
    double start_ = 0;
    bool started_ = false;
    int written_ = 0;
    uint64_t unwritten_ = 0;
};

}  // namespace zel
