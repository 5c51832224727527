#pragma once

#include <filesystem>
#include <string>

#include "Platform/Testing/Files.h"
#include "Platform/Testing/ScopedEnvironment.h"
#include "Platform/Testing/TempFolder.h"
#include "ZelCore/Hardware/ResourceLocator.h"

namespace zel::testing {

// A fresh folder standing for the application's own resources, named by
// $ZEL_RESOURCE_DIR while it lives.
class ResourceFolder {
public:
    ResourceFolder() : variable_(ResourceLocator::folderVariable, folder_.path().string()) {}

    const std::filesystem::path& path() const { return folder_.path(); }

    // Writes `<name>.json` and returns it as a resource.
    Resource write(const std::string& name, const std::string& content) const {
        const auto file = path() / (name + ".json");
        writeFile(file, content);
        return Resource::file(file);
    }

private:
    TempFolder folder_{"zel-hardware-"};
    ScopedEnvironment variable_;
};

}  // namespace zel::testing
