#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Defaults/tests/DefaultsTestSupport.h"
#include "ZelCore/Settings/AppSettings.h"

namespace zel::testing {

// A settings store of the test's own, in a fresh folder; what it reports
// about its file is kept in `errors`.
class SettingsStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<UserDefaults> store(const std::filesystem::path& in) {
        return std::make_shared<UserDefaults>(std::string(AppSettings::defaultsIdentifier), in,
                                              [this](std::string_view message) { errors.emplace_back(message); });
    }
    std::shared_ptr<UserDefaults> store() { return store(folder.path()); }

    TempFolder folder;
    std::vector<std::string> errors;
};

inline PlistData bytes(std::string_view text) { return PlistData(text.begin(), text.end()); }

inline std::string text(const PlistData& data) { return std::string(data.begin(), data.end()); }

}  // namespace zel::testing
