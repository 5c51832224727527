#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "ZelCore/Hardware/ResourceLocator.h"

namespace zel::testing {

// An environment variable set for the life of the object, then put back.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = ::getenv(name_.c_str())) previous_ = old;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (previous_) {
            ::setenv(name_.c_str(), previous_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// A fresh folder of the test's own, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zel-hardware-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A fresh folder standing for the application's own resources, named by
// $ZEL_RESOURCE_DIR while it lives.
class ResourceFolder {
public:
    ResourceFolder() : variable_(ResourceLocator::folderVariable, folder_.path().string()) {}

    const std::filesystem::path& path() const { return folder_.path(); }

    // Writes `<name>.json` and returns it as a resource.
    Resource write(const std::string& name, const std::string& content) const {
        const auto file = path() / (name + ".json");
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        return Resource::file(file);
    }

private:
    TempFolder folder_;
    ScopedEnvironment variable_;
};

}  // namespace zel::testing
