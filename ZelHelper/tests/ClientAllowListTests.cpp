#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Platform/Testing/TempFolder.h"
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
    const auto list = ClientAllowList::make("/usr/local/bin/ZelApp", nullptr);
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

    const auto list = ClientAllowList::make("/usr/local/bin/ZelApp", link.c_str());
    // The kernel reports the client's executable by its real path.
    EXPECT_TRUE(list.admits(running(real.string())));
    EXPECT_FALSE(list.admits(running(link.string())));
}

}  // namespace
