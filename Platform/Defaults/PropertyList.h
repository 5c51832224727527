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

// A value a writer refuses for passing its bounds (values or bytes).
class TooLarge : public Error {
public:
    using Error::Error;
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
// is read as expat alone reads it, as a conforming reader does; one
// declaring an entity in its document type is refused, and the document
// type's other declarations count with attributes (see below).
//
// A value our types cannot hold is left out of the array or dictionary
// holding it (a whole list that is nothing else is refused), never changed
// into another: a text holding a NUL character, not UTF-8 or with an
// unpaired surrogate; an integer beyond 64 signed bits; a real too large
// for a double; a date that does not read or lies outside the range the
// writers take. So is a dictionary entry whose key is no such text. A key
// holding a NUL character refuses the whole list. Control characters,
// U+FFFE and U+FFFF are kept wherever they stand, raw or as references,
// though XML 1.0 holds them nowhere: other writers put them in texts, and
// a file must not be lost over one. So are they in a document in UTF-16 or
// Latin-1, and in a reference with any number of leading zeros. Attributes,
// which no value uses, may take at most 64 KiB of an XML list, with the
// declarations of its document type.
//
// A raw carriage return in a text reads as XML reads it, a line break (a
// line feed, with one after it or alone), unless `carriageReturns` keeps
// it: earlier releases of this program wrote carriage returns raw.
enum class CarriageReturns { asLineBreaks, kept };
PlistValue parse(std::string_view bytes, std::size_t maxExpandedBytes = maxBytes,
                 CarriageReturns carriageReturns = CarriageReturns::asLineBreaks);

// parse with CarriageReturns::kept, telling too whether a carriage return
// that stood raw was kept in a key or a value. Where none was, the value
// is also what CarriageReturns::asLineBreaks reads: one read serves both.
// Where every carriage return in a text stood raw, as did what followed it
// there (`lineBreaksFollow`), keptAsLineBreaks makes it that reading.
struct KeptReading {
    PlistValue value;
    bool rawCarriageReturnsInTexts = false;
    bool lineBreaksFollow = true;
};
KeptReading parseKeepingCarriageReturns(std::string_view bytes, std::size_t maxExpandedBytes = maxBytes);
// Makes `kept.value` in place what CarriageReturns::asLineBreaks reads of
// the same bytes: each carriage return in a text, with a line feed after
// it or alone, a line feed. False when that reading does not follow from
// it (a carriage return not raw, a line feed after one that was not, two
// keys of a dictionary made one): the value is then changed in part, and
// the bytes must be parsed again.
bool keptAsLineBreaks(KeptReading& kept);

// How often parse ran on this thread, and the units of work it did (a value
// made, a byte copied, a tag or run of text taken): what tests hold a read's
// work to, rather than a clock.
struct ReadCounters {
    std::uint64_t parses = 0;
    std::uint64_t steps = 0;
};
ReadCounters& readCounters();

// What a writer may make at most: values as the reader counts them (keys
// included), and bytes of the written form. A reader takes whatever a
// writer makes within the default bounds.
struct WriteLimits {
    std::size_t values = maxElements;
    std::size_t bytes = maxBytes;
};

// The XML form; what parse reads back equal. Throws Error for text
// holding a NUL character or that is not UTF-8, a date outside the range
// of the forms (December 1932 to January 2069), nesting beyond maxDepth,
// and a value that would pass `limits`: counted as it is written, and
// refused the moment it passes.
std::string toXml(const PlistValue& value, WriteLimits limits = {});
// The same of a dictionary, written as it stands: a settings file's values
// are not copied into one value to be written.
std::string toXml(const PlistDictionary& values, WriteLimits limits = {});
// The bytes toXml would give, or its refusal, without keeping them.
std::size_t xmlSize(const PlistValue& value, WriteLimits limits = {});
std::size_t xmlSize(const PlistDictionary& values, WriteLimits limits = {});
// The XML forms this program's saves have written: `current`, this
// writer's, and those of its earlier releases, which wrote through a
// library: a document-type line after the declaration; texts as they
// stand but for "&", "<" and ">" (control characters, U+FFFE and U+FFFF
// raw; carriage returns raw in the first of them, as "&#13;" in the later
// ones, which refused the rest); archive references signed, as every
// integer; reals to 17 significant digits, zero as "0.0"; base64 lines
// narrower at each level (76 characters less 8 a level, from the eighth on
// 12), and an empty data value on two lines.
enum class XmlForm { current, earlierRawCarriageReturns, earlierCarriageReturnReferences };

// Whether `bytes` begin as a file in the earlier forms does (the
// declaration, then a document-type line naming a property list): a file
// that does not was written by no save of theirs.
bool beginsAsEarlierForm(std::string_view bytes);
// toXml in `form`; an earlier form is begun with the declaration and
// document-type line of `headOf`, a file of that form. What a save writes
// in place of a file of an earlier release that this writer's form would
// take past the bound (Error when `headOf` does not begin so).
std::string toXml(const PlistDictionary& values, WriteLimits limits, XmlForm form, std::string_view headOf);

// What toXml would give, told without keeping it: its bytes, its values,
// and whether it is `compareWith` to the letter (a file this writer
// wrote). In an earlier form, whatever document-type line `compareWith`
// has after the declaration is taken for the one that form wrote, and
// only `same` is told: the measure ends at the first byte that differs.
struct XmlMeasure {
    std::size_t bytes = 0;
    std::size_t values = 0;
    bool same = false;
};
XmlMeasure measureXml(const PlistValue& value, std::string_view compareWith, WriteLimits limits = {},
                      XmlForm form = XmlForm::current);
XmlMeasure measureXml(const PlistDictionary& values, std::string_view compareWith, WriteLimits limits = {},
                      XmlForm form = XmlForm::current);
// The binary form, refusing what toXml refuses (an archive reference is
// an object of its own here, counted as one value).
std::string toBinary(const PlistValue& value, WriteLimits limits = {});

// How many values `value` takes in the XML form as the reader counts them
// against maxElements: keys count, and an archive reference is the
// dictionary of one key it is written as.
std::size_t countValues(const PlistValue& value);

}  // namespace propertyList
}  // namespace zel
