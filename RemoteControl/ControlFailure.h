#pragma once

#include <exception>
#include <string>
#include <utility>

namespace zel {

// The one error of the cooling configuration model: a snake-case code and
// nothing else. The views turn codes into messages and the remote side sends
// the code back, so the code is the whole identity of a failure.
class ControlFailure : public std::exception {
public:
    explicit ControlFailure(std::string code) : code_(std::move(code)) {}

    const std::string& code() const noexcept { return code_; }
    const char* what() const noexcept override { return code_.c_str(); }

    friend bool operator==(const ControlFailure& a, const ControlFailure& b) { return a.code_ == b.code_; }

private:
    std::string code_;
};

}  // namespace zel
