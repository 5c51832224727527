#pragma once

#include <ostream>
#include <string>
#include <string_view>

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

// A settings file as the first release saved it up to its bound: texts
// under keys `keyPrefix` + a number, their control characters and carriage
// returns raw, as that release wrote them (this form writes them as
// references, which takes the file past the bound). Made by our writer of
// that form, which the store's tests check against the library that
// release wrote through. `values` receives what it holds.
inline std::string firstReleaseFileAtItsBound(PlistDictionary& values, std::string_view keyPrefix) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC "
                             "\"-//Example//DTD PLIST 1.0//EN\" \"http://www.example.com/DTDs/PropertyList-1.0.dtd\">\n";
    const std::string unit = "plain words as that writer kept them, ended by an escape and a return\x1B\r\n";
    for (std::size_t i = 0; i < 64; ++i) {
        std::string text;
        while (text.size() + unit.size() <= (propertyList::maxBytes - 8192) / 64) text += unit;
        values.insert_or_assign(std::string(keyPrefix) + std::to_string(100 + i), std::move(text));
    }
    return propertyList::toXml(values, {}, propertyList::XmlForm::earlierRawCarriageReturns, head);
}

}  // namespace testing
}  // namespace zel
