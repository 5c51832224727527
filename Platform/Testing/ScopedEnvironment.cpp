/*
 * Saves one environment variable's value when constructed and, on destruction, puts it back or
 * removes the variable if it had none. set and unset change it in between, and the two-argument
 * constructor applies its value right after saving.
 */
#include "Platform/Testing/ScopedEnvironment.h"

#include <stdlib.h>

#include <utility>

namespace zel::testing {

ScopedEnvironment::ScopedEnvironment(std::string name) : name_(std::move(name)) {
    if (const char* value = ::getenv(name_.c_str())) previous_ = value;
}

ScopedEnvironment::ScopedEnvironment(std::string name, std::optional<std::string> value)
    : ScopedEnvironment(std::move(name)) {
    if (value) {
        set(*value);
    } else {
        unset();
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    if (previous_) {
        set(*previous_);
    } else {
        unset();
    }
}

void ScopedEnvironment::set(const std::string& value) { ::setenv(name_.c_str(), value.c_str(), 1); }

void ScopedEnvironment::unset() { ::unsetenv(name_.c_str()); }

}  // namespace zel::testing
