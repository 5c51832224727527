/*
 * Builds SMCError values. Each factory sets the kind, the text users see, and only the field that
 * belongs to that kind, so the others stay 0 or empty.
 */
#include "SMCKit/SMCError.h"

#include <cstdio>

namespace zel {

namespace {
// Eight hex digits plus the terminator fill the buffer. Going through uint32_t means a negative
// status prints as its two's-complement form, so -1 prints as ffffffff.
std::string hexStatus(int32_t status) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<uint32_t>(status));
    return text;
}
}  // namespace

SMCError SMCError::openFailed(int32_t status) {
    SMCError e(Kind::openFailed, "IOServiceOpen failed: 0x" + hexStatus(status));
    e.status_ = status;
    return e;
}

SMCError SMCError::callFailed(int32_t status) {
    SMCError e(Kind::callFailed, "IOConnectCallStructMethod failed: 0x" + hexStatus(status));
    e.status_ = status;
    return e;
}

SMCError SMCError::smcResult(uint8_t result) {
    SMCError e(Kind::smcResult, "SMC returned result " + std::to_string(result));
    e.result_ = result;
    return e;
}

SMCError SMCError::sizeMismatch(uint32_t expected, int64_t got) {
    SMCError e(Kind::sizeMismatch, "SMC size mismatch: key expects " + std::to_string(expected) + " bytes, got " +
                                       std::to_string(got));
    e.expected_ = expected;
    e.got_ = got;
    return e;
}

SMCError SMCError::keyNotFound(std::string key) {
    // The text is built from `key` before `key` is moved into the field.
    SMCError e(Kind::keyNotFound, "SMC key not found: " + key);
    e.key_ = std::move(key);
    return e;
}

SMCError SMCError::serviceNotFound() { return SMCError(Kind::serviceNotFound, "AppleSMC service not found"); }

}  // namespace zel
