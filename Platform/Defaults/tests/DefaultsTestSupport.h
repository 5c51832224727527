#pragma once

#include <ostream>
#include <string>

#include "Platform/Defaults/PropertyList.h"
#include "Platform/Testing/Files.h"
#include "Platform/Testing/TempFolder.h"

namespace zel {

// Lets a failed comparison show the value as its XML form.
inline void PrintTo(const PlistValue& value, std::ostream* out) {
    try {
        *out << propertyList::toXml(value);
    } catch (const propertyList::Error& e) {
        *out << "<unprintable: " << e.what() << ">";
    }
}

namespace testing {

// `code` (a Unicode scalar value, or a surrogate for a test that wants one) in UTF-8.
inline std::string inUtf8(char32_t code) {
    std::string out;
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += {char(0xC0 | (code >> 6)), char(0x80 | (code & 0x3F))};
    } else if (code < 0x10000) {
        out += {char(0xE0 | (code >> 12)), char(0x80 | ((code >> 6) & 0x3F)), char(0x80 | (code & 0x3F))};
    } else {
        out += {char(0xF0 | (code >> 18)), char(0x80 | ((code >> 12) & 0x3F)), char(0x80 | ((code >> 6) & 0x3F)),
                char(0x80 | (code & 0x3F))};
    }
    return out;
}

}  // namespace testing
}  // namespace zel
