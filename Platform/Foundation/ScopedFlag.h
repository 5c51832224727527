#pragma once

namespace zel {

// Holds a flag set for as long as it lives and clears it however the scope
// ends (a return, an exception): for "this change is our own" markers that
// a re-entrant observer reads.
class ScopedFlag {
public:
    explicit ScopedFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~ScopedFlag() { flag_ = false; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    bool& flag_;
};

}  // namespace zel
