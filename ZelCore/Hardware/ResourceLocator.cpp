/*
 * Finds resources by name, first as files in the folder an environment variable names, then among
 * data built into the program, and reads or parses them. A Resource holds either a path, read from
 * disk only when read() is called, or a view of static bytes.
 */
#include "ZelCore/Hardware/ResourceLocator.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Platform/Foundation/Json.h"
#include "ZelCore/Hardware/BuiltInResources.h"

namespace zel {

namespace {

// An empty extension adds no dot: ("Models", "json") gives "Models.json", ("README", "") gives
// "README".
std::string fileName(std::string_view name, std::string_view extension) {
    std::string result(name);
    if (!extension.empty()) {
        result += '.';
        result += extension;
    }
    return result;
}

class BuiltInBundle final : public ResourceBundle {
public:
    std::optional<Resource> resource(std::string_view name, std::string_view extension) const override {
        const std::string wanted = fileName(name, extension);
        // A linear scan with exact, case-sensitive comparison; the first match wins.
        for (const auto& r : builtin::resources())
            if (r.name == wanted) return Resource::builtIn(r.bytes);
        return std::nullopt;
    }
};

}  // namespace

Resource Resource::file(std::filesystem::path path) {
    Resource r;
    r.path_ = std::move(path);
    return r;
}

Resource Resource::builtIn(std::string_view bytes) {
    Resource r;
    r.bytes_ = bytes;
    return r;
}

std::optional<std::string> Resource::read() const {
    // A built-in resource has no path and returns a copy of its bytes, which cannot fail.
    if (!path_) return std::string(bytes_);
    std::ifstream in(*path_, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    // Only a read error counts as failure; an empty file gives an empty string.
    if (in.bad()) return std::nullopt;
    return std::move(content).str();
}

std::optional<Resource> FolderBundle::resource(std::string_view name, std::string_view extension) const {
    const auto path = folder_ / fileName(name, extension);
    std::error_code ec;
    // The error_code form does not throw; a missing folder, a missing file or a directory of that
    // name all give no resource.
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    return Resource::file(path);
}

namespace ResourceLocator {

std::optional<FolderBundle> mainBundle() {
    const char* folder = std::getenv(folderVariable);
    // An empty value is treated like an unset one.
    if (!folder || !*folder) return std::nullopt;
    return FolderBundle(folder);
}

const ResourceBundle& coreBundle() {
    static const BuiltInBundle bundle;
    return bundle;
}

std::optional<Resource> url(std::string_view name, std::string_view extension,
                            const std::function<const ResourceBundle&()>& fallback) {
    if (const auto main = mainBundle())
        if (auto found = main->resource(name, extension)) return found;
    // Built-in names carry the "Resources/" prefix, so it is added only for the fallback; the main
    // folder is searched by the bare file name.
    return fallback().resource("Resources/" + std::string(name), extension);
}

std::optional<Resource> core(std::string_view name, std::string_view extension) {
    return url(name, extension, coreBundle);
}

std::optional<Json> readJson(const std::optional<Resource>& resource) {
    if (!resource) return std::nullopt;
    const auto content = resource->read();
    if (!content) return std::nullopt;
    try {
        return json::parse(*content);
    } catch (const json::Error&) {
        return std::nullopt;
    }
}

}  // namespace ResourceLocator
}  // namespace zel
