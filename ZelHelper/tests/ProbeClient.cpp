// A client the tests do not allow: asks the helper at argv[1] for a ping and
// prints what became of it. Exit status 0 answered, 1 the connection ended,
// 2 no answer in time, 64 usage.
#include <cstdio>
#include <variant>

#include "ZelHelper/testing/HelperTestClient.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SOCKET\n", argv[0]);
        return 64;
    }
    zel::helper::testing::HelperTestClient client(argv[1]);
    const auto result = client.request(zel::helper::testing::requests::ping());
    if (!result) {
        std::puts("no answer");
        return 2;
    }
    if (const auto* error = std::get_if<zel::ipc::ConnectionError>(&*result)) {
        std::printf("ended: %s\n", error->reason.c_str());
        return 1;
    }
    std::puts("answered");
    return 0;
}
