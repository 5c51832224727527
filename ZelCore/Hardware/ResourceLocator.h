#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/JsonFwd.h"

namespace zel {

// A resource that was found: a file in a folder, or the copy built into the
// program.
class Resource {
public:
    static Resource file(std::filesystem::path path);
    // `bytes` must outlive the resource (built-in data is static).
    static Resource builtIn(std::string_view bytes);

    // The whole content; absent when the file cannot be read.
    std::optional<std::string> read() const;
    // The file's path; absent for a built-in resource.
    const std::optional<std::filesystem::path>& path() const { return path_; }

private:
    std::optional<std::filesystem::path> path_;
    std::string_view bytes_;
};

// A place resources are looked up in, by name and extension.
class ResourceBundle {
public:
    virtual ~ResourceBundle() = default;
    virtual std::optional<Resource> resource(std::string_view name, std::string_view extension) const = 0;
};

// A folder on disk; a folder that does not exist holds nothing.
class FolderBundle final : public ResourceBundle {
public:
    explicit FolderBundle(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::optional<Resource> resource(std::string_view name, std::string_view extension) const override;

private:
    std::filesystem::path folder_;
};

// Finds the JSON resources that describe machines: first in the
// application's own resource folder, then in the core module's resources,
// which are built into the program so that they can never be missing.
namespace ResourceLocator {

// Names the application's own resource folder; when unset, only the
// built-in resources are used.
inline constexpr const char* folderVariable = "ZEL_RESOURCE_DIR";

// The application's own resources: the folder named by $ZEL_RESOURCE_DIR.
// Read at every lookup, so a test can point it elsewhere.
std::optional<FolderBundle> mainBundle();
// The core module's resources, under "Resources/".
const ResourceBundle& coreBundle();

std::optional<Resource> core(std::string_view name, std::string_view extension);
// The same search with the bundle to try second supplied by the caller;
// `fallback` is called only when the main bundle has no match.
std::optional<Resource> url(std::string_view name, std::string_view extension,
                            const std::function<const ResourceBundle&()>& fallback);

// The resource parsed as JSON; absent when it was not found, cannot be read
// or is not JSON.
std::optional<Json> readJson(const std::optional<Resource>& resource);

}  // namespace ResourceLocator
}  // namespace zel
