/*
 * Tests how resources are found, read and parsed. ResourceLocator prefers the folder named by its
 * variable and falls back to built-in copies, and readJson drops anything that does not parse.
 * ModelNames and UpToDateInfo differ in how a bad value spoils their tables. ResourceFolder points
 * the locator at a fresh temporary folder for each test that needs one, and the last test checks
 * the shipped tables against the simulator's machine profiles.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Platform/Foundation/Json.h"
#include "ZelCore/Hardware/ModelNames.h"
#include "ZelCore/Hardware/ResourceLocator.h"
#include "ZelCore/Hardware/UpToDateInfo.h"
#include "ZelCore/Hardware/tests/support/TestEnvironment.h"

using namespace zel;
using zel::testing::readFile;
using zel::testing::ResourceFolder;
namespace fs = std::filesystem;

namespace {

// A bundle that counts how often the locator asks for it.
struct CountingBundle {
    int asked = 0;
    FolderBundle bundle;
    // The returned function captures this, so the CountingBundle must outlive every call through
    // it; each call counts itself before handing back the bundle.
    std::function<const ResourceBundle&()> fallback() {
        return [this]() -> const ResourceBundle& {
            ++asked;
            return bundle;
        };
    }
};

}  // namespace

TEST(ResourceLocator, TheMainFolderComesFirstAndTheBuiltInCopiesFillIn) {
    const char* names[] = {"MacModelReadableNames", "model-info", "sensor-db"};
    {
        ResourceFolder folder;
        // Only model-info is written, so it alone should come from the main folder; the other two
        // come from the built-in copies.
        folder.write("model-info", "{}");
        for (const char* name : names) {
            const auto found = ResourceLocator::core(name, "json");
            ASSERT_TRUE(found) << name;
            if (std::string(name) == "model-info") {
                // A hit in the main folder carries its file path and reads the file just written.
                EXPECT_EQ(found->path(), folder.path() / "model-info.json");
                EXPECT_EQ(found->read(), "{}");
            } else {
                // Built-in copies have no path, and their content equals the file of the same name
                // under ZEL_HARDWARE_RESOURCES.
                EXPECT_FALSE(found->path()) << name;
                EXPECT_EQ(found->read(), readFile(fs::path(ZEL_HARDWARE_RESOURCES) / (std::string(name) + ".json")))
                    << name;
            }
        }
        // The extension is part of the match: there is no model-info.plist anywhere.
        EXPECT_FALSE(ResourceLocator::core("model-info", "plist"));
        EXPECT_FALSE(ResourceLocator::core("no-such-resource", "json"));
    }
    // Without a folder of its own the program still has every resource.
    for (const char* name : names) {
        const auto found = ResourceLocator::core(name, "json");
        ASSERT_TRUE(found) << name;
        EXPECT_FALSE(found->path());
    }
}

TEST(ResourceLocator, TheFallbackIsAskedOnlyWhenTheMainFolderHasNoMatch) {
    ResourceFolder main;
    zel::testing::TempFolder second;
    main.write("names", "{\"a\": \"b\"}");
    fs::create_directories(second.path() / "Resources");
    // The fallback FolderBundle looks in the Resources subfolder of its root, so other.json goes
    // there.
    std::ofstream(second.path() / "Resources" / "other.json") << "[]";

    CountingBundle fallback{0, FolderBundle(second.path())};
    const auto fromMain = ResourceLocator::url("names", "json", fallback.fallback());
    ASSERT_TRUE(fromMain);
    EXPECT_EQ(fromMain->path(), main.path() / "names.json");
    // A main-folder hit never calls the fallback function.
    EXPECT_EQ(fallback.asked, 0);

    const auto fromFallback = ResourceLocator::url("other", "json", fallback.fallback());
    ASSERT_TRUE(fromFallback);
    EXPECT_EQ(fromFallback->path(), second.path() / "Resources" / "other.json");
    EXPECT_EQ(fallback.asked, 1);

    // A name found nowhere still asks the fallback, so the count reaches 2.
    EXPECT_FALSE(ResourceLocator::url("missing", "json", fallback.fallback()));
    EXPECT_EQ(fallback.asked, 2);
}

TEST(ResourceLocator, UnreadableOrMalformedResourcesAreAbsent) {
    ResourceFolder folder;
    // A directory named like a resource, to check that a path that is not a regular file reads as
    // absent.
    fs::create_directories(folder.path() / "folder.json");
    // A missing resource, a missing file, a directory, truncated JSON, an empty file and invalid
    // UTF-8 all give none. A bare scalar such as 3 still parses, so readJson does not demand an
    // object.
    const std::pair<std::optional<Resource>, bool> cases[] = {
        {std::nullopt, false},
        {Resource::file(folder.path() / "missing.json"), false},
        {Resource::file(folder.path() / "folder.json"), false},
        {folder.write("malformed", "{\"a\": "), false},
        {folder.write("empty", ""), false},
        {folder.write("bad-utf8", "{\"a\": \"\xff\"}"), false},
        {folder.write("scalar", "3"), true},
        {folder.write("object", "{\"a\": [1]}"), true},
    };
    for (const auto& [resource, parses] : cases)
        EXPECT_EQ(ResourceLocator::readJson(resource).has_value(), parses)
            << (resource && resource->path() ? resource->path()->string() : "none");
}

// Unlike UpToDateInfo, one value that is not a string, null included, empties the whole table. A
// top-level array, a top-level string and cut-off text give an empty table too.
TEST(ModelNames, OneValueThatIsNoTextEmptiesTheTable) {
    ResourceFolder folder;
    const std::pair<std::string, size_t> cases[] = {
        {R"j({"Mac14,2": "MacBook Air (M2, 2022)", "Mac14,7": "MacBook Pro (13-inch, M2, 2022)"})j", 2},
        {R"j({})j", 0},
        {R"j({"Mac14,2": "MacBook Air (M2, 2022)", "Mac14,7": 7})j", 0},
        {R"j({"Mac14,2": "MacBook Air (M2, 2022)", "Mac14,7": null})j", 0},
        {R"j([["Mac14,2", "MacBook Air (M2, 2022)"]])j", 0},
        {R"j("MacBook Air")j", 0},
        {R"j({"Mac14,2": "MacBook Air)j", 0},
    };
    for (const auto& [content, size] : cases) {
        // Each case overwrites the same file before a new ModelNames reads it.
        const ModelNames names(folder.write("MacModelReadableNames", content));
        EXPECT_EQ(names.map().size(), size) << content;
        // A name is found only when the table loaded, which happens only in the first case.
        EXPECT_EQ(names.name("Mac14,2").has_value(), size > 0) << content;
    }
    // No resource at all gives an empty table, not a failure.
    EXPECT_TRUE(ModelNames(std::nullopt).map().empty());
    EXPECT_EQ(ModelNames(folder.write("n", R"j({"Mac14,2": "MacBook Air (M2, 2022)"})j")).name("Mac14,2"),
              "MacBook Air (M2, 2022)");
}

TEST(UpToDateInfo, EachListLoadsOnItsOwn) {
    ResourceFolder folder;
    struct Case {
        std::string content;
        size_t active, turnOff, rename;
    };
    // The unknown "other" member is ignored. In the second case the 2 empties only
    // modelsThatCanTurnOff, giving 1, 0, 1. In the third, a string where an array belongs and a
    // list holding null are both empty. A top-level array or truncated JSON leaves all three lists
    // empty.
    const Case cases[] = {
        {R"j({"modelsWithActiveFansAtZeroRPM": ["A1,1"], "modelsThatCanTurnOff": ["A1,1", "B1,1"],
             "modelsWithTwoFansToRename": ["MacBookPro"], "other": 3})j",
         1, 2, 1},
        {R"j({"modelsWithActiveFansAtZeroRPM": ["A1,1"], "modelsThatCanTurnOff": ["A1,1", 2],
             "modelsWithTwoFansToRename": ["MacBookPro"]})j",
         1, 0, 1},
        {R"j({"modelsThatCanTurnOff": "A1,1", "modelsWithTwoFansToRename": [null]})j", 0, 0, 0},
        {R"j([{"modelsThatCanTurnOff": ["A1,1"]}])j", 0, 0, 0},
        {R"j({"modelsThatCanTurnOff": ["A1,1"])j", 0, 0, 0},
    };
    for (const auto& c : cases) {
        const UpToDateInfo info(folder.write("model-info", c.content));
        EXPECT_EQ(info.modelsWithActiveFansAtZeroRPM().size(), c.active) << c.content;
        EXPECT_EQ(info.modelsThatCanTurnOff().size(), c.turnOff) << c.content;
        EXPECT_EQ(info.modelsWithTwoFansToRename().size(), c.rename) << c.content;
    }

    // Two lists with different members, to show that each lookup reads only its own list.
    const UpToDateInfo info(folder.write("model-info", R"j({"modelsWithActiveFansAtZeroRPM": ["Mac14,6"],
        "modelsThatCanTurnOff": ["MacBookPro18,1"]})j"));
    EXPECT_TRUE(info.canHardwareTurnOffFans("MacBookPro18,1"));
    // Matching is exact: a different case, a longer identifier and a shorter prefix are all
    // rejected.
    EXPECT_FALSE(info.canHardwareTurnOffFans("macbookpro18,1"));
    EXPECT_FALSE(info.canHardwareTurnOffFans("MacBookPro18,10"));
    EXPECT_FALSE(info.canHardwareTurnOffFans("MacBookPro18"));
    EXPECT_TRUE(info.hasActiveFansAtZeroRPM("Mac14,6"));
    EXPECT_FALSE(info.hasActiveFansAtZeroRPM("MacBookPro18,1"));
}

// The shipped tables are whole and name every machine the simulator can be.
TEST(BuiltInResources, NameEverySimulatedMachine) {
    const auto& names = ModelNames::shared();
    // At least 40 names, so a shipped table that is empty or cut short fails here.
    EXPECT_GE(names.map().size(), 40u);
    size_t profiles = 0;
    // Only .json files count as profiles, and each profile's platform.model must have a readable
    // name.
    for (const auto& entry : fs::directory_iterator(ZEL_MACHINE_PROFILES)) {
        if (entry.path().extension() != ".json") continue;
        ++profiles;
        const auto profile = json::parse(readFile(entry.path()));
        const auto model = json::get<std::string>(profile.at("platform"), "model");
        EXPECT_TRUE(names.name(model)) << model << " (" << entry.path().filename() << ")";
    }
    // At least 4 profiles, so an empty or misplaced profile directory cannot pass unnoticed.
    EXPECT_GE(profiles, 4u);

    const auto& info = UpToDateInfo::shared();
    EXPECT_FALSE(info.modelsWithTwoFansToRename().empty());
    EXPECT_FALSE(info.modelsThatCanTurnOff().empty());
    EXPECT_FALSE(info.modelsWithActiveFansAtZeroRPM().empty());
    // Every model listed as able to turn its fans off must also have a readable name.
    for (const auto& model : info.modelsThatCanTurnOff()) EXPECT_TRUE(names.name(model)) << model;
}
