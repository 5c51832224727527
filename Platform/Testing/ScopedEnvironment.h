#pragma once

#include <optional>
#include <string>

namespace zel::testing {

// An environment variable changed for a scope: at its end the variable gets
// back the value it had at construction, or is removed again when it had none.
// setenv is not thread-safe: change variables before the test starts threads.
class ScopedEnvironment {
public:
    // Remembers the variable, leaving it as it is for now.
    explicit ScopedEnvironment(std::string name);
    // Remembers the variable and sets it to `value`, or removes it when absent.
    ScopedEnvironment(std::string name, std::optional<std::string> value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& value);
    void unset();

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace zel::testing
