#pragma once

#include <initializer_list>
#include <utility>

#include "Platform/IPC/Message.h"

namespace zel::test {

// A request or reply dictionary written out in place.
inline ipc::Dictionary dict(std::initializer_list<std::pair<const char*, ipc::Value>> entries) {
    ipc::Dictionary d;
    for (const auto& [key, value] : entries) d.set(key, value);
    return d;
}

}  // namespace zel::test
