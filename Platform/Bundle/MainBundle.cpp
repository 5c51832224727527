/*
 * Finds the installed layout a program belongs to. forExecutable starts from the executable's
 * folder and, only when that folder is named bin, reads Info.plist from its parent. When the file
 * parses to a dictionary, it keeps that dictionary as the information and moves the path up. main
 * does this once for the running process through /proc/self/exe.
 */
#include "Platform/Bundle/MainBundle.h"

#include <fstream>
#include <sstream>

namespace zel {

const PlistValue* MainBundle::infoValue(std::string_view key) const {
    if (!info) return nullptr;
    auto it = info->find(key);
    return it == info->end() ? nullptr : &it->second;
}

std::optional<std::string> MainBundle::infoString(std::string_view key) const {
    if (auto v = infoValue(key)) {
        if (auto s = v->getIf<std::string>()) return *s;
    }
    return std::nullopt;
}

MainBundle MainBundle::forExecutable(const std::filesystem::path& executable) {
    namespace fs = std::filesystem;
    MainBundle bundle;
    const fs::path folder = executable.parent_path();
    bundle.path = folder;
    // Outside bin/ the path stays the program's own folder and there is no information.
    if (folder.filename() != "bin") return bundle;
    const fs::path root = folder.parent_path();
    std::ifstream in(root / infoFileName, std::ios::binary);
    if (!in) return bundle;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    try {
        PlistValue value = propertyList::parse(bytes.str());
        // A list whose top value is no dictionary leaves the bundle uninstalled.
        if (auto d = value.getIf<PlistDictionary>()) {
            bundle.path = root;
            bundle.info = std::move(*d);
        }
    } catch (const std::exception&) {
        // Not a property list: not an installed layout.
    }
    return bundle;
}

const MainBundle& MainBundle::main() {
    // Initialised on the first call only; later calls return the same object.
    static const MainBundle bundle = [] {
        std::error_code error;
        const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
        // An unreadable link gives an empty bundle with an empty path.
        return error ? MainBundle{} : forExecutable(executable);
    }();
    return bundle;
}

}  // namespace zel
