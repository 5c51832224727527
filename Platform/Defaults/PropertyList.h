#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zel {

class PlistValue;

using PlistArray = std::vector<PlistValue>;
// Keys sorted, as the XML form writes them.
using PlistDictionary = std::map<std::string, PlistValue, std::less<>>;
using PlistData = std::vector<std::uint8_t>;
// The XML form keeps whole seconds only, so that is what a date holds.
using PlistDate = std::chrono::sys_seconds;

// An object reference inside a keyed archive. The XML form has no element of
// its own for it: it is written as a dictionary {"CF$UID": n} and read back as one.
struct PlistUid {
    std::uint64_t value = 0;
    bool operator==(const PlistUid&) const = default;
};

// One property-list value: Boolean, signed 64-bit integer, 64-bit real, text
// (UTF-8), bytes, date, archive reference, array or dictionary.
class PlistValue {
public:
    enum class Type { boolean, integer, real, string, data, date, uid, array, dictionary };

    PlistValue(bool value) : storage_(value) {}
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    PlistValue(I value) : storage_(toInteger(value)) {}
    PlistValue(double value) : storage_(value) {}
    PlistValue(std::string value) : storage_(std::move(value)) {}
    PlistValue(std::string_view value) : storage_(std::string(value)) {}
    PlistValue(const char* value) : storage_(std::string(value)) {}
    PlistValue(PlistData value) : storage_(std::move(value)) {}
    PlistValue(PlistDate value) : storage_(value) {}
    PlistValue(PlistUid value) : storage_(value) {}
    PlistValue(PlistArray value) : storage_(std::move(value)) {}
    PlistValue(PlistDictionary value) : storage_(std::move(value)) {}

    Type type() const { return static_cast<Type>(storage_.index()); }

    // The value when it is of type T (bool, int64_t, double, std::string,
    // PlistData, PlistDate, PlistUid, PlistArray, PlistDictionary), else null.
    template <class T>
    const T* getIf() const {
        return std::get_if<T>(&storage_);
    }
    template <class T>
    T* getIf() {
        return std::get_if<T>(&storage_);
    }

    bool operator==(const PlistValue&) const = default;

private:
    template <class I>
    static std::int64_t toInteger(I value) {
        if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(std::int64_t)) {
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                throw std::out_of_range("a property-list integer is a signed 64-bit number");
            }
        }
        return static_cast<std::int64_t>(value);
    }

    // Same order as Type.
    std::variant<bool, std::int64_t, double, std::string, PlistData, PlistDate, PlistUid, PlistArray,
                 PlistDictionary>
        storage_;
};

namespace propertyList {

// Bytes that are not a property list this reader accepts, or a value the XML
// form cannot hold.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a reader takes on before it refuses. Our own files hold a few
// hundred values; the bound on values keeps a refused list cheap to read (a
// settings import is read at every launch).
inline constexpr std::size_t maxBytes = 16 * 1024 * 1024;
inline constexpr std::size_t maxDepth = 512;
inline constexpr std::size_t maxElements = 100'000;

// Reads the XML or the binary form. Every property list the program reads,
// outer files and lists held inside their values alike, comes through here.
// Each form has one reader that goes through the bytes once and builds the
// values as it goes (XML through a streaming parser, binary by walking the
// objects from the top one); the bounds are counted in that same loop, and
// a list is refused the moment it passes one: more than maxBytes, nesting
// deeper than maxDepth, more than maxElements values (keys included), texts,
// keys and data taking more than `maxExpandedBytes` once every shared
// binary object is copied at every reference to it, or more work than a
// constant times its size (a binary list naming one object over and over).
// A caller passes what fits its use: the settings file's own limit for a
// whole file, far less for a small list held inside a value. An XML list
// declaring anything in its document type (entities above all) is refused.
//
// A value the file form or our types cannot hold is left out of the array
// or dictionary holding it (a whole list that is nothing else is refused),
// never changed into another: a text holding a NUL character or another
// character XML cannot hold, not UTF-8 or with an unpaired surrogate; an integer beyond 64 signed bits; a real too
// large for a double; a date that does not read or lies outside the range
// toXml writes. So is a dictionary entry whose key is no such text. A key
// holding a NUL character refuses the whole list.
PlistValue parse(std::string_view bytes, std::size_t maxExpandedBytes = maxBytes);

// How often parse ran on this thread, and the units of work it did (a value
// made, a byte copied, a tag or run of text taken): what tests hold a read's
// work to, rather than a clock.
struct ReadCounters {
    std::uint64_t parses = 0;
    std::uint64_t steps = 0;
};
ReadCounters& readCounters();

// The XML form. Fails for text holding a NUL character, not UTF-8 or
// holding another character XML cannot hold (a control character other than
// tab and line breaks, U+FFFE, U+FFFF), for a date outside the range of the
// form (December 1932 to January 2069) and beyond maxDepth.
std::string toXml(const PlistValue& value);

// The bytes the texts, keys and data of `value` take at the least in the
// XML form (each "&" as "&amp;", "<" as "&lt;", a carriage return as
// "&#13;", data in base64), markup
// aside: whether a value can fit the XML form, told without writing it.
std::size_t xmlTextBytes(const PlistValue& value);

// How many values `value` takes in the XML form as the reader counts them
// against maxElements: keys count, and an archive reference is the
// dictionary of one key it is written as.
std::size_t countValues(const PlistValue& value);

}  // namespace propertyList
}  // namespace zel
