// Property lists arrive from files anyone may hand over: an import, the
// settings file itself, a legacy rule list inside one. Whatever the bytes,
// reading must end without a crash, a hang or memory beyond what the limits
// allow; and a value that reads must write as XML that reads back to the
// same XML, unless that XML is larger than a reader takes (shared binary
// objects written out one by one), which the settings store refuses.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Platform/Defaults/PropertyList.h"

using namespace zel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string xml;
    try {
        const PlistValue value = propertyList::parse(std::string_view(reinterpret_cast<const char*>(data), size));
        xml = propertyList::toXml(value);
    } catch (const propertyList::Error&) {
        return 0;
    }
    if (xml.size() > propertyList::maxBytes) return 0;
    // Compared as XML text: NaNs and archive references compare that way too.
    try {
        if (propertyList::toXml(propertyList::parse(xml)) != xml) std::abort();
    } catch (const propertyList::Error&) {
        std::abort();
    }
    return 0;
}
