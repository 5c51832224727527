#pragma once

// ZEL_LEAK_CHECKED is defined where AddressSanitizer (and with it the leak
// checker) is compiled in, under GCC or clang, for the code that speaks to
// the checker (its suppressions, allocations it must not count).
#if defined(__SANITIZE_ADDRESS__)
#define ZEL_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_LEAK_CHECKED 1
#endif
#endif
