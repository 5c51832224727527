// Property lists arrive from files anyone may hand over: an import, the
// settings file itself, a legacy rule list inside one. Whatever the bytes,
// reading must end without a crash, a hang or memory beyond what the limits
// allow, with carriage returns read as line breaks or kept as an earlier
// release wrote them; telling whether the bytes are what a save of this or
// an earlier release wrote must end as well; and a value that reads must
// write as XML, and as the binary form, that reads back to the same XML,
// unless the writer refuses it for passing the bounds a reader takes
// (shared binary objects written out one by one), as the settings store does.
// The read that keeps carriage returns and tells whether a raw one stood in
// a text reads what the reading keeping them reads, and where none stood in
// a text, what the reading of line breaks reads too; the line breaks made
// from it, where they can be, are what the reading of line breaks reads.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Platform/Defaults/PropertyList.h"

using namespace zel;

namespace {

// A value as XML with no bound (NaNs compare so); none for a value no
// writer takes, or no value.
std::string shown(std::string_view bytes, propertyList::CarriageReturns carriageReturns) {
    try {
        return propertyList::toXml(propertyList::parse(bytes, propertyList::maxBytes, carriageReturns),
                                   {SIZE_MAX, SIZE_MAX});
    } catch (const propertyList::Error&) {
        return {};
    }
}

void checkKeptReading(std::string_view bytes) {
    std::string kept, lineBreaks;
    bool rawInTexts = false;
    try {
        auto reading = propertyList::parseKeepingCarriageReturns(bytes);
        rawInTexts = reading.rawCarriageReturnsInTexts;
        kept = propertyList::toXml(reading.value, {SIZE_MAX, SIZE_MAX});
        if (propertyList::keptAsLineBreaks(reading)) lineBreaks = propertyList::toXml(reading.value, {SIZE_MAX, SIZE_MAX});
    } catch (const propertyList::Error&) {
    }
    if (kept != shown(bytes, propertyList::CarriageReturns::kept)) std::abort();
    if (!kept.empty() && !rawInTexts && kept != shown(bytes, propertyList::CarriageReturns::asLineBreaks)) std::abort();
    if (!lineBreaks.empty() && lineBreaks != shown(bytes, propertyList::CarriageReturns::asLineBreaks)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkKeptReading(bytes);
    for (const auto carriageReturns : {propertyList::CarriageReturns::asLineBreaks, propertyList::CarriageReturns::kept}) {
        std::string xml;
        try {
            const PlistValue value = propertyList::parse(bytes, propertyList::maxBytes, carriageReturns);
            for (const auto form : {propertyList::XmlForm::current, propertyList::XmlForm::earlierRawCarriageReturns,
                                    propertyList::XmlForm::earlierCarriageReturnReferences})
                (void)propertyList::measureXml(value, bytes, {}, form);
            xml = propertyList::toXml(value);
        } catch (const propertyList::Error&) {
            continue;
        }
        // Compared as XML text: NaNs and archive references compare that way too.
        try {
            if (propertyList::toXml(propertyList::parse(xml)) != xml) std::abort();
            if (propertyList::toXml(propertyList::parse(propertyList::toBinary(propertyList::parse(xml)))) != xml)
                std::abort();
        } catch (const propertyList::Error&) {
            std::abort();
        }
    }
    return 0;
}
