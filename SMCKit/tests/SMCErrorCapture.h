#pragma once

#include <gtest/gtest.h>

#include "SMCKit/SMCError.h"

namespace zel::smctest {

// The SMCError `f` throws; a test failure when it throws none.
template <class F>
SMCError errorOf(F&& f) {
    try {
        f();
    } catch (const SMCError& e) {
        return e;
    }
    ADD_FAILURE() << "no SMCError thrown";
    return SMCError::serviceNotFound();
}

}  // namespace zel::smctest
