#include <gtest/gtest.h>

#include <grp.h>

#include <filesystem>
#include <fstream>

#include "Platform/Testing/TempFolder.h"
#include "HelperShared/HelperProtocol.h"
#include "ZelHelper/ClientAllowList.h"

using namespace zel;
namespace fs = std::filesystem;

namespace {

ipc::PeerCredentials running(std::string executable) { return {1234, 501, 20, std::move(executable)}; }

TEST(ClientAllowList, TakesTheBuildTimeClientAndTheAbsolutePathsOfTheOverride) {
    const auto list = ClientAllowList::make("/usr/local/bin/ZelApp", "/opt/zel/bin/ZelApp::relative/ZelApp:/opt/x/../y/tool");
    EXPECT_EQ(list.executables(), (std::vector<std::string>{"/usr/local/bin/ZelApp", "/opt/zel/bin/ZelApp", "/opt/y/tool"}));
    EXPECT_EQ(ClientAllowList::make("/usr/local/bin/ZelApp", nullptr).executables(),
              std::vector<std::string>{"/usr/local/bin/ZelApp"});
}

TEST(ClientAllowList, AdmitsOnlyAnExactlyMatchingResolvedExecutable) {
    const auto list = ClientAllowList::make("/usr/local/bin/ZelApp", nullptr, "20");
    struct Case {
        std::string executable;
        bool admitted;
    } cases[] = {
        {"/usr/local/bin/ZelApp", true},
        {"", false},                                // the kernel could not name it
        {"/usr/local/bin/ZelApp (deleted)", false},  // replaced since it started
        {"/usr/local/bin/ZelApp2", false},
        {"/usr/local/bin", false},
        {"/tmp/usr/local/bin/ZelApp", false},
    };
    for (const auto& c : cases) EXPECT_EQ(list.admits(running(c.executable)), c.admitted) << c.executable;
}

TEST(ClientAllowList, ResolvesAnAllowedPathThroughSymbolicLinks) {
    // Under /tmp itself, so the folder's own path has no links to resolve.
    const zel::testing::TempFolder folder("zel-helper-", "/tmp");
    const fs::path real = folder / "real-client";
    std::ofstream(real) << "#!/bin/sh\n";
    const fs::path link = folder / "client";
    fs::create_symlink(real, link);

    const auto list = ClientAllowList::make("/usr/local/bin/ZelApp", link.c_str(), "20");
    // The kernel reports the client's executable by its real path.
    EXPECT_TRUE(list.admits(running(real.string())));
    EXPECT_FALSE(list.admits(running(link.string())));
}

// Messages are acted on only when their writer held the client group; a
// group the system does not know admits nobody.
TEST(ClientAllowList, TakesTheClientGroupByNameOrNumber) {
    const std::string root = ::getgrgid(0)->gr_name;
    struct Case {
        const char* given;
        std::optional<gid_t> group;
    } cases[] = {
        {"61234", 61234},
        {root.c_str(), 0},
        {"no-such-group-here", std::nullopt},
        {"12ab", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto list = ClientAllowList::make("/usr/local/bin/ZelApp", nullptr, c.given);
        EXPECT_EQ(list.group(), c.group) << c.given;
        EXPECT_EQ(list.groupName(), c.given);
        EXPECT_EQ(list.admits(running("/usr/local/bin/ZelApp")), c.group.has_value()) << c.given;
        if (c.group) {
            EXPECT_TRUE(list.vouchedBy(*c.group)) << c.given;
            EXPECT_FALSE(list.vouchedBy(*c.group + 1)) << c.given;
        }
    }
    // Unset or empty: the group fixed when the project was built.
    EXPECT_EQ(ClientAllowList::make("/usr/local/bin/ZelApp", nullptr, "").groupName(), HelperProtocol::clientGroup);
}

}  // namespace
