// Linked as an object into each test program that draws with Qt, so that
// the program has this definition exactly once, whichever of its files run:
// fontconfig keeps its caches for the life of the process, which
// LeakSanitizer would report as leaks at exit.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
