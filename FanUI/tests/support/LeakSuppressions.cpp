// Linked as an object into each test program that draws with Qt, so that
// the program has this definition exactly once, whichever of its files run:
// fontconfig keeps its caches for the life of the process, which
// LeakSanitizer would report as leaks at exit.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

#include "Platform/Foundation/LeakChecked.h"

#ifdef ZEL_LEAK_CHECKED
#include <fontconfig/fontconfig.h>
#include <sanitizer/lsan_interface.h>

namespace {

// fontconfig loses a few bytes each time it first reads the system's
// configuration. Matching even one such leak against the suppression above
// has the checker symbolize the test program (about 0.4 s for each of these
// large programs, at every test's exit); loaded here, before Qt asks for it,
// with the checker looking away, the configuration leaves nothing to match.
[[maybe_unused]] const bool fontconfigLoaded = [] {
    __lsan_disable();
    const bool loaded = FcInit();
    __lsan_enable();
    return loaded;
}();

}  // namespace
#endif
