#pragma once

#include <ostream>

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

}  // namespace zel
