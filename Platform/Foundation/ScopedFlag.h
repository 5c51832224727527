#pragma once

namespace zel {

// Holds a flag set for as long as it lives and puts back the value it found
// however the scope ends (a return, an exception): for "this change is our
// own" markers that a re-entrant observer reads. Restoring rather than
// clearing keeps an outer holder's mark when the same flag is held again
// further in.
class ScopedFlag {
public:
    explicit ScopedFlag(bool& flag) : flag_(flag), found_(flag) { flag_ = true; }
    ~ScopedFlag() { flag_ = found_; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    bool& flag_;
    const bool found_;
};

}  // namespace zel
