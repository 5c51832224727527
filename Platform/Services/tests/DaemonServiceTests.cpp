#include <gtest/gtest.h>

#include "Platform/Services/MachineDaemonService.h"

using namespace zel::platform;

TEST(MachineDaemonService, WithoutAServiceManagerTheDaemonIsNotFoundAndCannotBeRegistered) {
    MachineDaemonService daemon("com.brennick.Zel.Helper.plist", "/tmp/zel-no-such-machine/service-manager.sock");
    EXPECT_EQ(daemon.status(), DaemonStatus::notFound);
    for (auto call : {&MachineDaemonService::registerService, &MachineDaemonService::unregister}) {
        try {
            (daemon.*call)();
            ADD_FAILURE() << "succeeded without a service manager";
        } catch (const DaemonServiceError& e) {
            EXPECT_EQ(e.code(), MachineDaemonService::unavailableCode);
            EXPECT_EQ(std::string(e.what()), MachineDaemonService::unavailableDescription);
        }
    }
}
