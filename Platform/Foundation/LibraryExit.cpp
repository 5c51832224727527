// How libraries end with the process, for every program and test program:
// linked into each of them as an object, so it runs before anything of
// theirs.
//
// libcrypto would otherwise register its clean-up to run at exit, where it
// frees every thread's error state and its thread-local key while threads
// it does not own may still run: the MQTT library's threads end on their own
// time (detached), and a blocking job may still be inside the HTTP library.
// Such a thread then frees its state a second time as it ends, or touches
// what was freed. Not registered, libcrypto's memory stays with the process
// until the kernel takes it back, and each thread's state goes with its
// thread.
#include <openssl/crypto.h>

namespace {

// Before any other constructor of the program: the first initialisation of
// libcrypto decides whether its clean-up is registered.
__attribute__((constructor(101))) void keepLibcryptoToTheEnd() {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace
