/*
 * Limits how often one kind of line is logged. take() counts lines against a window that starts at
 * begin() or at the first take(), and endWindow() reports how many were refused and then starts a
 * new window.
 */
#include "Platform/Log/LineBudget.h"

#include <cstdio>

namespace zel {

void LineBudget::begin(double now) {
    started_ = true;
    start_ = now;
    written_ = 0;
    unwritten_ = 0;
}

std::optional<std::string> LineBudget::endWindow(double now, std::string_view what) {
    if (started_ && now - start_ < window_) return std::nullopt;
    // Saved first because begin() zeroes it.
    const uint64_t unwritten = unwritten_;
    begin(now);
    if (unwritten == 0) return std::nullopt;
    char window[32];
    // %g prints a 10-second window as "10", not "10.000000".
    std::snprintf(window, sizeof window, "%g", window_);
    return std::to_string(unwritten) + " more " + std::string(what) + " not logged (at most " +
           std::to_string(lines_) + " are logged every " + window + " s)";
}

bool LineBudget::take(double now) {
    // A window whose count nobody asked for is said nowhere: callers say it
    // through endWindow() first.
    if (!started_ || now - start_ >= window_) begin(now);
    if (written_ < lines_) {
        ++written_;
        return true;
    }
    ++unwritten_;
    return false;
}

}  // namespace zel
