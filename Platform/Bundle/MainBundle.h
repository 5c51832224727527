#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Defaults/PropertyList.h"

namespace zel {

// Where the program runs from. An installed layout is a folder holding
// bin/<program> and Info.plist, whose dictionary names the application
// ("CFBundleIdentifier", a text) and its versions and update settings; it is
// what an application bundle is elsewhere. A program run from anywhere else
// (the build tree, a test) has no information list and is not installed.
struct MainBundle {
    std::filesystem::path path;  // the layout's folder, or the program's own folder
    std::optional<PlistDictionary> info;

    static constexpr std::string_view infoFileName = "Info.plist";

    bool isInstalledLayout() const { return bundleIdentifier().has_value(); }
    std::optional<std::string> bundleIdentifier() const { return infoString("CFBundleIdentifier"); }
    const PlistValue* infoValue(std::string_view key) const;
    std::optional<std::string> infoString(std::string_view key) const;

    // The layout a program at `executable` belongs to. Never throws: an
    // unreadable information list counts as none.
    static MainBundle forExecutable(const std::filesystem::path& executable);
    // This process's, read once.
    static const MainBundle& main();
};

}  // namespace zel
