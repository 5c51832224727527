#pragma once

// Small outside programs for the diagnostics tests: shell scripts written
// into a folder of the test's own.

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "Platform/Testing/Files.h"
#include "Platform/Testing/TempFolder.h"

namespace zel::testing {

class ScriptFolder : public TempFolder {
public:
    ScriptFolder() : TempFolder("zel-diagnostics-") {}

    std::string file(const std::string& name) const { return (path() / name).string(); }

    // An executable /bin/sh script with `body` after the first line.
    std::string script(const std::string& name, const std::string& body) const {
        const std::string executable = file(name);
        writeFile(executable, "#!/bin/sh\n" + body);
        ::chmod(executable.c_str(), 0755);
        return executable;
    }
};

inline std::vector<std::string> readLines(const std::string& path) {
    std::istringstream in(readFile(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace zel::testing
