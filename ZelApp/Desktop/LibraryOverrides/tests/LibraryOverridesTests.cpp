// Which overrides of a library's inside do their work with which library
// releases, and what the program says at start.
#include <gtest/gtest.h>

#include <set>

#include "ZelApp/Desktop/LibraryOverrides/LibraryOverrides.h"

using namespace zel;

namespace {

// Built and running are patch versions of the verified release, so every library is verified.
LibraryReleases verified() { return {{"6.4", "6.4.2", "6.4.2"}, {"1.14", "1.14.10", "1.14.10"}}; }

}  // namespace

TEST(LibraryOverrides, AVersionIsOfAReleaseByItsMajorAndMinorNumbers) {
    // The cases cover a release-candidate suffix, a minor number that only begins like the
    // release's, and inputs with no number, no dot or a trailing letter, in either argument.
    const struct {
        const char* version;
        const char* release;
        bool of;
    } cases[] = {
        {"6.4.2", "6.4", true},   {"6.4", "6.4", true},     {"6.4.0-rc1", "6.4", true}, {"6.5.0", "6.4", false},
        {"7.4.0", "6.4", false},  {"6.40.1", "6.4", false}, {"1.14.10", "1.14", true},  {"", "6.4", false},
        {"6", "6.4", false},      {"6.4.2", "", false},     {"x.4.2", "6.4", false},    {"6.4x", "6.4", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isOfRelease(c.version, c.release), c.of) << c.version << " / " << c.release;
}

TEST(LibraryOverrides, EveryOverrideStandsWithTheVerifiedReleasesAndNothingIsSaid) {
    // Every entry stands here, whichever way it acts when unverified, and no notice is made.
    for (const auto& entry : libraryOverrides) EXPECT_TRUE(overrideStands(entry, verified())) << entry.name;
    EXPECT_TRUE(libraryOverrideNotices(verified()).empty());
}

// A library built against or running in another release: the overrides
// relying on it stand down or stay as their entries say; the others are
// untouched.
TEST(LibraryOverrides, AnotherReleaseStandsDownWhatReliesOnIt) {
    // Collects the ids of the entries that stand with the given releases.
    const auto standing = [](const LibraryReleases& releases) {
        std::set<LibraryOverride> ids;
        for (const auto& entry : libraryOverrides)
            if (overrideStands(entry, releases)) ids.insert(entry.id);
        return ids;
    };
    const std::set<LibraryOverride> all{LibraryOverride::sessionBusForQt,   LibraryOverride::localSocketsOnly,
                                        LibraryOverride::boundedReads,      LibraryOverride::platformThemeChoice,
                                        LibraryOverride::trayKindOnce,      LibraryOverride::accessibilityWrapper};
    // sessionBusForQt and boundedReads are the only entries that stand down when unverified. Both
    // rely on Qt and libdbus, so a mismatch in either library removes them, while every entry that
    // stays remains.
    std::set<LibraryOverride> withoutTheBusOnes = all;
    withoutTheBusOnes.erase(LibraryOverride::sessionBusForQt);
    withoutTheBusOnes.erase(LibraryOverride::boundedReads);

    auto qtRuns = verified();
    qtRuns.qt.running = "6.5.1";
    auto qtBuilt = verified();
    // A mismatch only in the built version is enough, since isVerified needs both versions to
    // match.
    qtBuilt.qt.built = "6.6.0";
    auto dbusRuns = verified();
    dbusRuns.libdbus.running = "1.16.0";
    auto patch = verified();
    // Patch releases keep the major and minor numbers, so every override still stands.
    patch.qt.running = "6.4.3";
    patch.libdbus.running = "1.14.2";
    for (const auto& [releases, expected] : std::initializer_list<std::pair<LibraryReleases, std::set<LibraryOverride>>>{
             {qtRuns, withoutTheBusOnes},
             {qtBuilt, withoutTheBusOnes},
             {dbusRuns, withoutTheBusOnes},
             {patch, all},
         })
        EXPECT_EQ(standing(releases), expected) << releases.qt.running << " " << releases.libdbus.running;
}

TEST(LibraryOverrides, TheNoticeSaysWhichLibraryDiffersAndWhatTheOverrideDoes) {
    auto releases = verified();
    releases.libdbus.running = "1.16.0";
    const auto notices = libraryOverrideNotices(releases);
    // The three libdbus entry points: two of them stand down, one stays.
    ASSERT_EQ(notices.size(), 3u);
    // The notice names the running 1.16.0 and, because it differs from the running version, the
    // built 1.14.10 as well.
    EXPECT_EQ(notices[0],
              "libdbus's dbus_bus_get_private, defined in the executable (ZelApp/Desktop/SessionBus/SessionBus.cpp) "
              "relies on the inside of libdbus 1.16.0 (built against 1.14.10), verified with 1.14: it stands down, "
              "leaving libdbus's own call, which finds no session bus in the installed copy: its tray icon shows "
              "only in an X11 (XEmbed) tray and the screen reader gets nothing");
    // Notices follow table order: localSocketsOnly, which stays, comes next, then boundedReads.
    EXPECT_NE(notices[1].find(": it stays, since it only refuses"), std::string::npos) << notices[1];
    EXPECT_NE(notices[2].find("dbus_connection_send_with_reply"), std::string::npos) << notices[2];

    releases = verified();
    // Built and running are equal, so each notice names only 6.5.0, with no built-against part.
    releases.qt.built = releases.qt.running = "6.5.0";
    const auto qt = libraryOverrideNotices(releases);
    EXPECT_EQ(qt.size(), libraryOverrides.size()) << "every override relies on Qt";
    EXPECT_NE(qt[0].find("Qt 6.5.0, verified with 6.4: it stands down"), std::string::npos) << qt[0];
}

TEST(LibraryOverrides, TheProgramKnowsItsReleases) {
    const auto& releases = programLibraryReleases();
    for (const auto* library : {&releases.qt, &releases.libdbus}) {
        // Checks that the configured strings parse. The verified release with ".0" appended must
        // belong to itself, and the built version trimmed at its last dot, for example "6.4.2" to
        // "6.4", must match too.
        EXPECT_TRUE(isOfRelease(library->verified + ".0", library->verified)) << library->verified;
        EXPECT_TRUE(isOfRelease(library->built, library->built.substr(0, library->built.rfind('.'))))
            << library->built;
        EXPECT_FALSE(library->running.empty());
    }
}
