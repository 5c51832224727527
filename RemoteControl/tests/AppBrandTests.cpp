/*
 * Checks that each page link is built from the configured service host over HTTPS, and that host
 * extraction keeps only the host, returning input that has no host after the scheme unchanged.
 */
#include <gtest/gtest.h>

#include "RemoteControl/AppBrand.h"

using namespace zel;

TEST(AppBrand, EveryPageLivesUnderTheConfiguredSecureSite) {
    const std::string site = std::string("https://") + ZEL_SERVICE_HOST;
    EXPECT_EQ(AppBrand::website(), site);
    EXPECT_EQ(AppBrand::downloadPage(), site + "/download#mac");
    EXPECT_EQ(AppBrand::supportPage(), site + "/support");
    EXPECT_EQ(AppBrand::privacyPage(), site + "/privacy");
    EXPECT_EQ(AppBrand::termsPage(), site + "/terms");
    EXPECT_EQ(AppBrand::setupPage(), site + "/setup");
    EXPECT_EQ(AppBrand::passwordRecoveryPage(), site + "/password/recover");
    // Equal addresses show that website() hands back the same stored string on every call.
    EXPECT_EQ(&AppBrand::website(), &AppBrand::website());
    EXPECT_EQ(AppBrand::name, "Veltrix");
    EXPECT_EQ(AppBrand::formerName, "Quorvane");
}

TEST(AppBrand, HostLeavesOutUserPortAndPath) {
    EXPECT_EQ(AppBrand::websiteHost(), AppBrand::hostOf(std::string("https://") + ZEL_SERVICE_HOST));
    EXPECT_EQ(AppBrand::websiteHost().find_first_of(":/"), std::string::npos);

    // The last two inputs come back whole: one has no double slash and the other has an empty
    // host.
    const std::pair<const char*, const char*> cases[] = {
        {"https://example.org", "example.org"},
        {"https://example.org:8443/setup", "example.org"},
        {"https://user@example.org/a?b#c", "example.org"},
        {"https://example.org#frag", "example.org"},
        {"mailto:someone", "mailto:someone"},
        {"https:///path", "https:///path"},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(AppBrand::hostOf(url), host) << url;
}
