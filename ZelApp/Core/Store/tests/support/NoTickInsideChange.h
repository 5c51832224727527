#pragma once

// Held by the fixtures of the tests that drive the fans (the control
// adapter's, the remote link's, end to end): as the test ends, no store
// update ran inside an open change of the fan controller during it. Such an
// update records and shows a change half made (a revision the remote side
// sees that the fans never take), whichever road led there.

#include <gtest/gtest.h>

#include <cstdint>

#include "ZelApp/Core/Store/Store.h"

namespace zel::testing {

struct NoTickInsideChange {
    const uint64_t atStart = Store::ticksInsideChange();
    NoTickInsideChange() = default;
    NoTickInsideChange(const NoTickInsideChange&) = delete;
    NoTickInsideChange& operator=(const NoTickInsideChange&) = delete;
    ~NoTickInsideChange() {
        EXPECT_EQ(Store::ticksInsideChange() - atStart, 0u)
            << "a store update ran inside an open change of the fan controller";
    }
};

}  // namespace zel::testing
