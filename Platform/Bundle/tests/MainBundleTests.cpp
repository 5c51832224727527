/*
 * Builds a layout step by step in a temporary folder. forExecutable must count it as installed
 * only when bin/ holds the program and Info.plist parses to a dictionary with a text
 * CFBundleIdentifier.
 */
#include <gtest/gtest.h>

#include "Platform/Bundle/MainBundle.h"
#include "Platform/Testing/Files.h"
#include "Platform/Testing/TempFolder.h"

using namespace zel;

TEST(MainBundle, OnlyAFolderWithBinAndANamedInformationListIsInstalled) {
    zel::testing::TempFolder folder;
    const auto root = folder / "Veltrix";
    std::filesystem::create_directories(root / "bin");
    const auto program = root / "bin" / "ZelApp";

    // The program file is never created; only its path is used.
    EXPECT_FALSE(MainBundle::forExecutable(program).isInstalledLayout());  // no list
    zel::testing::writeFile(root / "Info.plist", "not a list");
    // Unparsable text counts as no list, without throwing.
    EXPECT_FALSE(MainBundle::forExecutable(program).isInstalledLayout());
    zel::testing::writeFile(root / "Info.plist",
                            propertyList::toXml(PlistDictionary{{"CFBundleShortVersionString", "2.0"}}));
    EXPECT_FALSE(MainBundle::forExecutable(program).isInstalledLayout());  // no identifier

    zel::testing::writeFile(root / "Info.plist",
                            propertyList::toXml(PlistDictionary{{"CFBundleIdentifier", "com.brennick.Zel"},
                                                                {"CFBundleVersion", 7}}));
    const auto bundle = MainBundle::forExecutable(program);
    EXPECT_TRUE(bundle.isInstalledLayout());
    EXPECT_EQ(bundle.path, root);
    EXPECT_EQ(bundle.bundleIdentifier(), "com.brennick.Zel");
    // infoString gives none for a value that is not text, though infoValue still finds it.
    EXPECT_EQ(bundle.infoString("CFBundleVersion"), std::nullopt);  // a number, not a text
    ASSERT_TRUE(bundle.infoValue("CFBundleVersion"));

    // The same list beside a program outside bin/ does not count.
    EXPECT_FALSE(MainBundle::forExecutable(root / "ZelApp").isInstalledLayout());
    EXPECT_FALSE(MainBundle::main().isInstalledLayout());  // the test program itself
}
