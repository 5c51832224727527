#include "Platform/Defaults/PropertyList.h"

#include "Platform/Foundation/Utf8.h"

#include <expat.h>
#include <plist/plist.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <locale.h>
#include <memory>
#include <optional>

namespace zel::propertyList {

ReadCounters& readCounters() {
    thread_local ReadCounters counters;
    return counters;
}

namespace {

// Dates in the property-list forms count from 2001-01-01T00:00:00Z.
constexpr std::int64_t referenceDateUnix = 978307200;

[[noreturn]] void tooDeep() { throw Error("nested deeper than " + std::to_string(maxDepth) + " levels"); }
[[noreturn]] void tooMany() { throw Error("more than " + std::to_string(maxElements) + " values"); }
[[noreturn]] void tooLarge(std::size_t limit) {
    throw Error("expands to more than " + std::to_string(limit) + " bytes");
}

struct NodeDeleter {
    void operator()(void* node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

// A date the file form holds: whole seconds from the reference date that fit
// in 32 bits (December 1932 to January 2069). Anything else is no date of
// ours, and is left out rather than wrapped or clamped into one.
std::optional<PlistDate> dateFromReference(std::int64_t sinceReference) {
    if (sinceReference < std::numeric_limits<std::int32_t>::min() ||
        sinceReference > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return PlistDate(std::chrono::seconds(sinceReference + referenceDateUnix));
}

// Why no input can make a read go over its bytes again: the XML parser is
// handed the whole text in one call and tokenises each byte once, never
// looking back; each run of text reaches us once and is appended once to the
// value being built, and a finished value is moved into its container, never
// copied. The binary walker reads the trailer and then follows references:
// each object is decoded where a reference names it, and the only repeated
// work, an object named again, is paid for below before it is done. Nothing
// is searched or scanned ahead; a dictionary entry costs a map insert, at
// most logarithmic in a count the values bound keeps small.
//
// What one read may take, counted as it goes: values (keys included), the
// bytes of texts, keys and data it makes, and a step for each unit of work
// it does. Every loop of either reader spends here before it does the work.
class Budget {
public:
    Budget(std::size_t inputBytes, std::size_t maxExpandedBytes)
        : maxExpandedBytes_(maxExpandedBytes),
          // A binary list may name one object many times; an honest one
          // (shared keys, shared small values) makes a few times its size.
          // Past this the work would grow with the references, not the file.
          maxWork_(workPerInputByte * inputBytes + workAllowance) {}

    void value() {
        if (++values_ + promised_ > maxElements) tooMany();
        work(valueWork);
    }
    // A binary container's references each make at least one value: the
    // list is refused before any of them is read when they cannot fit, and
    // room made for them up front stays within the values bound.
    void promise(std::uint64_t count) {
        if (count > maxElements - values_ - promised_) tooMany();
        promised_ += std::size_t(count);
    }
    void redeem(std::size_t count) { promised_ -= count; }
    void bytes(std::size_t count) {
        bytes_ += count;
        if (bytes_ > maxExpandedBytes_) tooLarge(maxExpandedBytes_);
        work(count);
    }
    void work(std::size_t units) {
        work_ += units;
        readCounters().steps += units;
        if (work_ > maxWork_) throw Error("takes more work to read than its size allows");
    }

    static constexpr std::size_t valueWork = 4;
    static constexpr std::size_t workPerInputByte = 8;
    static constexpr std::size_t workAllowance = 1024 * 1024;

private:
    std::size_t maxExpandedBytes_;
    std::size_t maxWork_;
    std::size_t values_ = 0;
    std::size_t promised_ = 0;
    std::size_t bytes_ = 0;
    std::size_t work_ = 0;
};

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isXmlSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isXmlSpace(text.back())) text.remove_suffix(1);
    return text;
}

// A signed 64-bit integer, in decimal or (after "0x") hexadecimal; none for
// anything else or a number beyond 64 signed bits.
std::optional<std::int64_t> integerFromText(std::string_view text) {
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;  // the magnitude of the lowest value
    std::uint64_t magnitude = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') digit = unsigned(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
        else return std::nullopt;
        if (magnitude > (limit - digit) / base) return std::nullopt;
        magnitude = magnitude * base + digit;
    }
    if (negative) return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(magnitude);
    if (magnitude >= limit) return std::nullopt;
    return std::int64_t(magnitude);
}

// A real in the C locale's form, "nan" and "inf"/"infinity" with an
// optional sign included; none for other text, and for a finite number too
// large for a double (it would read as infinity, another value).
std::optional<double> realFromText(std::string_view text) {
    text = trimmed(text);
    if (text.empty() || text.size() > 400) return std::nullopt;
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const std::string number(text);
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(number.c_str(), &end, cLocale);
    if (end != number.c_str() + number.size()) return std::nullopt;
    if (errno == ERANGE && std::isinf(value)) return std::nullopt;
    return value;
}

// "2024-05-01T12:00:00Z", the form the XML writer gives.
std::optional<PlistDate> dateFromText(std::string_view text) {
    text = trimmed(text);
    if (text.size() != 20) return std::nullopt;
    auto number = [&](std::size_t at, std::size_t digits) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                                           std::chrono::day(unsigned(*day))};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    const std::int64_t unix = std::chrono::sys_days(date).time_since_epoch().count() * 86400 + *hour * 3600 +
                              *minute * 60 + *second;
    return dateFromReference(unix - referenceDateUnix);
}

// Base64 with white space anywhere between its characters; none when it is
// anything else.
std::optional<PlistData> dataFromText(std::string_view text) {
    PlistData out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int held = 0;
    int padding = 0;
    for (const char c : text) {
        int sextet = -1;
        if (c >= 'A' && c <= 'Z') sextet = c - 'A';
        else if (c >= 'a' && c <= 'z') sextet = c - 'a' + 26;
        else if (c >= '0' && c <= '9') sextet = c - '0' + 52;
        else if (c == '+') sextet = 62;
        else if (c == '/') sextet = 63;
        else if (c == '=') {
            ++padding;
            continue;
        } else if (isXmlSpace(c)) {
            continue;
        } else {
            return std::nullopt;
        }
        if (padding > 0) return std::nullopt;
        group = (group << 6) | std::uint32_t(sextet);
        if (++held == 4) {
            out.push_back(std::uint8_t(group >> 16));
            out.push_back(std::uint8_t(group >> 8));
            out.push_back(std::uint8_t(group));
            group = 0;
            held = 0;
        }
    }
    if (held == 1 || padding > 2) return std::nullopt;
    if (held == 2) out.push_back(std::uint8_t(group >> 4));
    if (held == 3) {
        out.push_back(std::uint8_t(group >> 10));
        out.push_back(std::uint8_t(group >> 2));
    }
    return out;
}

// XML holds no control character but tab and line breaks, nor U+FFFE and
// U+FFFF, not even as references: a file holding one would not read back at
// all. For UTF-8 text without a NUL.
bool xmlHoldsCharacters(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = std::uint8_t(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        if (c == 0xEF && i + 2 < text.size() && std::uint8_t(text[i + 1]) == 0xBF &&
            (std::uint8_t(text[i + 2]) == 0xBE || std::uint8_t(text[i + 2]) == 0xBF))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The XML form, read by a streaming parser that hands us each tag and run of
// text once, in order: the values are built in its callbacks, and every
// bound is counted there as the text streams by.

class XmlReader {
public:
    XmlReader(std::string_view text, std::size_t maxExpandedBytes) : input_(text), budget_(text.size(), maxExpandedBytes) {}

    PlistValue read() {
        std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr),
                                                                            &XML_ParserFree);
        if (!parser) throw std::bad_alloc();
        parser_ = parser.get();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &XmlReader::onStart, &XmlReader::onEnd);
        XML_SetCharacterDataHandler(parser_, &XmlReader::onText);
        // A document type may name the form; one declaring anything of its
        // own (entities above all: text that expands on every use) is no
        // property list of ours.
        XML_SetStartDoctypeDeclHandler(parser_, &XmlReader::onDoctype);
        XML_SetEntityDeclHandler(parser_, &XmlReader::onEntityDeclaration);
        XML_SetSkippedEntityHandler(parser_, &XmlReader::onSkippedEntity);
        XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);

        // One call over the whole text: the parser tokenises it once.
        const auto status = XML_Parse(parser_, input_.data(), int(input_.size()), XML_TRUE);
        if (failure_) std::rethrow_exception(failure_);
        if (status != XML_STATUS_OK)
            throw Error(std::string("not a readable XML property list (") + XML_ErrorString(XML_GetErrorCode(parser_)) +
                        ", line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ")");
        if (!root_) {
            if (sawValue_) throw Error("holds nothing but a value the file form cannot hold");
            throw Error("not a readable XML property list (no value)");
        }
        return std::move(*root_);
    }

private:
    enum class Kind { plist, array, dictionary, key, string, integer, real, boolTrue, boolFalse, date, data };

    struct Frame {
        Kind kind;
        PlistArray array;
        PlistDictionary dictionary;
        std::optional<std::string> key;
        bool hasValue = false;  // a plist element holds one
    };

    static std::optional<Kind> kindOf(std::string_view name) {
        static constexpr std::pair<std::string_view, Kind> names[] = {
            {"plist", Kind::plist},     {"array", Kind::array},    {"dict", Kind::dictionary},
            {"key", Kind::key},         {"string", Kind::string},  {"integer", Kind::integer},
            {"real", Kind::real},       {"true", Kind::boolTrue},  {"false", Kind::boolFalse},
            {"date", Kind::date},       {"data", Kind::data},
        };
        for (const auto& [text, kind] : names)
            if (name == text) return kind;
        return std::nullopt;
    }

    // Callbacks run inside the C parser: nothing may be thrown through it.
    // The first failure stops it and is thrown once it has returned.
    template <class F>
    static void guarded(void* user, F&& body) {
        auto* self = static_cast<XmlReader*>(user);
        if (self->failure_) return;
        try {
            body(*self);
        } catch (...) {
            self->failure_ = std::current_exception();
            XML_StopParser(self->parser_, XML_FALSE);
        }
    }

    static void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** /*attributes*/) {
        guarded(user, [name](XmlReader& self) { self.start(name); });
    }
    static void XMLCALL onEnd(void* user, const XML_Char* /*name*/) {
        guarded(user, [](XmlReader& self) { self.end(); });
    }
    static void XMLCALL onText(void* user, const XML_Char* text, int length) {
        guarded(user, [text, length](XmlReader& self) { self.characters(std::string_view(text, std::size_t(length))); });
    }
    static void XMLCALL onDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int internalSubset) {
        guarded(user, [internalSubset](XmlReader&) {
            if (internalSubset) throw Error("a document type with declarations of its own");
        });
    }
    static void XMLCALL onEntityDeclaration(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                            const XML_Char*, const XML_Char*, const XML_Char*) {
        guarded(user, [](XmlReader&) -> void { throw Error("an entity declaration"); });
    }
    static void XMLCALL onSkippedEntity(void* user, const XML_Char*, int) {
        guarded(user, [](XmlReader&) -> void { throw Error("a reference to an unknown entity"); });
    }

    [[noreturn]] static void malformed(const std::string& why) { throw Error("XML property list: " + why); }

    bool inText() const { return !stack_.empty() && stack_.back().kind >= Kind::key; }

    void start(std::string_view name) {
        budget_.work(1);
        const auto kind = kindOf(name);
        if (!kind) malformed("an element <" + std::string(name.substr(0, 40)) + "> of no value type");
        if (inText()) malformed("an element inside a text value");
        if (*kind == Kind::plist) {
            if (!stack_.empty() || root_ || sawValue_) malformed("<plist> inside a value");
            stack_.push_back(Frame{Kind::plist, {}, {}, {}, false});
            return;
        }
        budget_.value();
        Frame* parent = stack_.empty() ? nullptr : &stack_.back();
        if (*kind == Kind::key) {
            if (!parent || parent->kind != Kind::dictionary || parent->key) malformed("a key outside a dictionary's entries");
        } else if (!parent) {
            if (sawValue_) malformed("more than one value at the top");
        } else if (parent->kind == Kind::plist) {
            if (parent->hasValue) malformed("more than one value in <plist>");
            parent->hasValue = true;
        } else if (parent->kind == Kind::dictionary && !parent->key) {
            malformed("a dictionary value without its key");
        }
        sawValue_ = sawValue_ || stack_.empty() || stack_.back().kind == Kind::plist;
        if (*kind == Kind::array || *kind == Kind::dictionary) {
            if (++depth_ > maxDepth) tooDeep();
        }
        text_.clear();
        stack_.push_back(Frame{*kind, {}, {}, {}, false});
    }

    void characters(std::string_view text) {
        // Only the text of a key or a value is kept; white space (or
        // anything else) between elements is not part of any value.
        if (!inText()) {
            budget_.work(1);
            return;
        }
        budget_.bytes(text.size());
        text_ += text;
    }

    void end() {
        budget_.work(1);
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        std::optional<PlistValue> value;
        switch (frame.kind) {
            case Kind::plist:
                return;
            case Kind::key:
                stack_.back().key = std::move(text_);
                text_.clear();
                return;
            case Kind::array:
                --depth_;
                value = std::move(frame.array);
                break;
            case Kind::dictionary:
                --depth_;
                if (frame.key) malformed("a dictionary key without its value");
                value = std::move(frame.dictionary);
                break;
            case Kind::string:
                value = std::move(text_);
                break;
            case Kind::integer:
                if (auto number = integerFromText(text_)) value = *number;
                break;
            case Kind::real:
                if (auto number = realFromText(text_)) value = *number;
                break;
            case Kind::boolTrue:
                value = true;
                break;
            case Kind::boolFalse:
                value = false;
                break;
            case Kind::date:
                if (auto date = dateFromText(text_)) value = *date;
                break;
            case Kind::data:
                if (auto data = dataFromText(text_)) value = std::move(*data);
                break;
        }
        text_.clear();
        deliver(std::move(value));
    }

    // A value the file form cannot hold (a number past 64 bits, a date out
    // of range) arrives as none and is left out of what holds it.
    void deliver(std::optional<PlistValue> value) {
        if (stack_.empty() || stack_.back().kind == Kind::plist) {
            if (value) root_ = std::move(value);
            return;
        }
        Frame& parent = stack_.back();
        if (parent.kind == Kind::array) {
            if (value) parent.array.push_back(std::move(*value));
        } else {
            std::string key = std::move(*parent.key);
            parent.key.reset();
            if (value) parent.dictionary.insert_or_assign(std::move(key), std::move(*value));
        }
    }

    std::string_view input_;
    Budget budget_;
    XML_Parser parser_ = nullptr;
    std::exception_ptr failure_;
    std::vector<Frame> stack_;
    std::size_t depth_ = 0;
    std::string text_;
    std::optional<PlistValue> root_;
    bool sawValue_ = false;
};

// ---------------------------------------------------------------------------
// The binary form, walked once from its top object: each object is decoded
// where a reference names it, into our own value, with every bound counted
// before the work it pays for. Nothing else reads these bytes.

class BinaryReader {
public:
    BinaryReader(std::string_view bytes, std::size_t maxExpandedBytes)
        : bytes_(bytes), budget_(bytes.size(), maxExpandedBytes) {}

    PlistValue read() {
        constexpr std::size_t trailerSize = 32;
        if (bytes_.size() < 8 + trailerSize) fail("too short");
        const std::uint64_t trailer = bytes_.size() - trailerSize;
        offsetSize_ = std::uint8_t(bytes_[trailer + 6]);
        refSize_ = std::uint8_t(bytes_[trailer + 7]);
        count_ = readUnsigned(trailer + 8, 8);
        const std::uint64_t top = readUnsigned(trailer + 16, 8);
        tableOffset_ = readUnsigned(trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) fail("bad reference sizes");
        if (tableOffset_ < 8 || tableOffset_ > trailer) fail("offset table out of bounds");
        if (count_ > (trailer - tableOffset_) / offsetSize_) fail("offset table out of bounds");
        if (top >= count_) fail("top object out of bounds");
        auto value = valueAt(top, 0);
        if (!value) throw Error("holds nothing but a value the file form cannot hold");
        return std::move(*value);
    }

private:
    [[noreturn]] static void fail(const std::string& why) { throw Error("binary property list: " + why); }

    std::uint64_t readUnsigned(std::uint64_t at, std::size_t size) const {
        if (at > bytes_.size() || size > bytes_.size() - at) fail("reference out of bounds");
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) value = (value << 8) | std::uint8_t(bytes_[at + i]);
        return value;
    }

    // An object's kind (the high half of its marker), the count its marker
    // gives (entries, characters or bytes) and where its contents begin.
    struct Marked {
        std::uint8_t kind;
        std::uint64_t count;
        std::uint64_t at;
    };
    Marked marked(std::uint64_t object) {
        if (object >= count_) fail("reference out of bounds");
        const std::uint64_t offset = readUnsigned(tableOffset_ + object * offsetSize_, offsetSize_);
        if (offset < 8 || offset >= tableOffset_) fail("object out of bounds");
        const std::uint8_t marker = std::uint8_t(bytes_[offset]);
        Marked m{std::uint8_t(marker >> 4), std::uint64_t(marker & 0x0F), offset + 1};
        // Only data, texts and containers give their count this way.
        const bool counted = m.kind == 0x4 || m.kind == 0x5 || m.kind == 0x6 || m.kind == 0xA || m.kind == 0xC ||
                             m.kind == 0xD;
        if (counted && m.count == 0x0F) {
            const std::uint8_t sizeMarker = std::uint8_t(readUnsigned(m.at, 1));
            if ((sizeMarker >> 4) != 0x1 || (sizeMarker & 0x0F) > 3) fail("bad object size");
            const std::size_t sizeBytes = std::size_t{1} << (sizeMarker & 0x0F);
            m.count = readUnsigned(m.at + 1, sizeBytes);
            m.at += 1 + sizeBytes;
        }
        return m;
    }

    // Where `count` units of `unit` bytes from `m` lie, when all of them lie
    // before the offset table.
    std::string_view contents(const Marked& m, std::uint64_t count, std::uint64_t unit) const {
        if (m.at > tableOffset_ || count > (tableOffset_ - m.at) / unit) fail("object out of bounds");
        return bytes_.substr(m.at, count * unit);
    }

    std::uint64_t reference(std::string_view refs, std::uint64_t index) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < refSize_; ++i) value = (value << 8) | std::uint8_t(refs[index * refSize_ + i]);
        return value;
    }

    // UTF-16 (big-endian) as UTF-8; none when a surrogate is unpaired or
    // the text holds a NUL character.
    static std::optional<std::string> fromUtf16(std::string_view units) {
        std::string out;
        out.reserve(units.size() / 2 * 3);
        for (std::size_t i = 0; i < units.size(); i += 2) {
            std::uint32_t code = (std::uint32_t(std::uint8_t(units[i])) << 8) | std::uint8_t(units[i + 1]);
            if (code >= 0xDC00 && code <= 0xDFFF) return std::nullopt;
            if (code >= 0xD800 && code <= 0xDBFF) {
                if (i + 3 >= units.size()) return std::nullopt;
                const std::uint32_t low = (std::uint32_t(std::uint8_t(units[i + 2])) << 8) | std::uint8_t(units[i + 3]);
                if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
            if (code == 0) return std::nullopt;
            if (code < 0x80) {
                out += char(code);
            } else if (code < 0x800) {
                out += char(0xC0 | (code >> 6));
                out += char(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                out += char(0xE0 | (code >> 12));
                out += char(0x80 | ((code >> 6) & 0x3F));
                out += char(0x80 | (code & 0x3F));
            } else {
                out += char(0xF0 | (code >> 18));
                out += char(0x80 | ((code >> 12) & 0x3F));
                out += char(0x80 | ((code >> 6) & 0x3F));
                out += char(0x80 | (code & 0x3F));
            }
        }
        return out;
    }

    // A text object as UTF-8; none for one the file form cannot hold (a NUL
    // character, bytes that are no UTF-8, an unpaired surrogate). `isKey`
    // refuses what is no text at all, and a NUL character, for the whole list.
    std::optional<std::string> text(const Marked& m, bool isKey) {
        if (m.kind == 0x5) {
            const std::string_view ascii = contents(m, m.count, 1);
            budget_.bytes(ascii.size());
            if (ascii.find('\0') != std::string_view::npos) {
                if (isKey) fail("a dictionary key holding a NUL character");
                return std::nullopt;
            }
            if (!utf8::isValid(ascii) || !xmlHoldsCharacters(ascii)) return std::nullopt;
            return std::string(ascii);
        }
        if (m.kind == 0x6) {
            const std::string_view units = contents(m, m.count, 2);
            budget_.bytes(units.size() / 2 * 3);
            auto decoded = fromUtf16(units);
            if (isKey && !decoded) {
                for (std::size_t i = 0; i < units.size(); i += 2)
                    if (units[i] == 0 && units[i + 1] == 0) fail("a dictionary key holding a NUL character");
            }
            if (decoded && !xmlHoldsCharacters(*decoded)) return std::nullopt;
            return decoded;
        }
        fail("a dictionary key that is not text");
    }

    // `depth` counts the arrays and dictionaries around the object.
    std::optional<PlistValue> valueAt(std::uint64_t object, std::size_t depth) {
        budget_.value();
        const Marked m = marked(object);
        switch (m.kind) {
            case 0x0:
                if (m.count == 0x8) return false;
                if (m.count == 0x9) return true;
                fail("an object of an unknown kind");
            case 0x1: {
                if (m.count > 4) fail("an integer of an unknown size");
                const std::size_t size = std::size_t{1} << m.count;
                contents(m, size, 1);
                budget_.work(size);
                if (size < 8) return std::int64_t(readUnsigned(m.at, size));
                if (size == 8) return std::int64_t(readUnsigned(m.at, 8));
                // Sixteen bytes, signed: ours when the high half only
                // extends the sign of the low.
                const std::uint64_t high = readUnsigned(m.at, 8);
                const std::uint64_t low = readUnsigned(m.at + 8, 8);
                const bool lowNegative = (low >> 63) != 0;
                if ((high == 0 && !lowNegative) || (high == ~std::uint64_t{0} && lowNegative)) return std::int64_t(low);
                return std::nullopt;
            }
            case 0x2: {
                if (m.count == 2) {
                    const std::uint32_t raw = std::uint32_t(readUnsigned(contents(m, 4, 1).data() - bytes_.data(), 4));
                    float value = 0;
                    std::memcpy(&value, &raw, sizeof value);
                    return double(value);
                }
                if (m.count == 3) {
                    const std::uint64_t raw = readUnsigned(contents(m, 8, 1).data() - bytes_.data(), 8);
                    double value = 0;
                    std::memcpy(&value, &raw, sizeof value);
                    return value;
                }
                fail("a real of an unknown size");
            }
            case 0x3: {
                if (m.count != 3) fail("a date of an unknown size");
                const std::uint64_t raw = readUnsigned(contents(m, 8, 1).data() - bytes_.data(), 8);
                double seconds = 0;
                std::memcpy(&seconds, &raw, sizeof seconds);
                // Whole seconds, as the XML form keeps them.
                if (!std::isfinite(seconds) || std::abs(seconds) > 1e15) return std::nullopt;
                if (auto date = dateFromReference(std::int64_t(std::floor(seconds)))) return PlistValue(*date);
                return std::nullopt;
            }
            case 0x4: {
                const std::string_view data = contents(m, m.count, 1);
                budget_.bytes(data.size());
                const auto* begin = reinterpret_cast<const std::uint8_t*>(data.data());
                return PlistData(begin, begin + data.size());
            }
            case 0x5:
            case 0x6:
                if (auto value = text(m, false)) return PlistValue(std::move(*value));
                return std::nullopt;
            case 0x8: {
                const std::size_t size = std::size_t(m.count) + 1;
                if (size > 8) fail("a reference of an unknown size");
                contents(m, size, 1);
                return PlistUid{readUnsigned(m.at, size)};
            }
            case 0xA: {
                if (depth >= maxDepth) tooDeep();
                const std::string_view refs = contents(m, m.count, refSize_);
                budget_.promise(m.count);
                PlistArray array;
                array.reserve(std::size_t(m.count));
                for (std::uint64_t i = 0; i < m.count; ++i) {
                    budget_.redeem(1);
                    if (auto element = valueAt(reference(refs, i), depth + 1)) array.push_back(std::move(*element));
                }
                return array;
            }
            case 0xD: {
                if (depth >= maxDepth) tooDeep();
                if (m.count > (tableOffset_ - std::min(m.at, tableOffset_)) / 2) fail("object out of bounds");
                const std::string_view refs = contents(m, m.count * 2, refSize_);
                budget_.promise(m.count * 2);
                PlistDictionary dictionary;
                for (std::uint64_t i = 0; i < m.count; ++i) {
                    budget_.redeem(2);
                    budget_.value();
                    auto key = text(marked(reference(refs, i)), true);
                    auto element = valueAt(reference(refs, m.count + i), depth + 1);
                    // A key the file form cannot hold leaves its entry out.
                    if (key && element) dictionary.insert_or_assign(std::move(*key), std::move(*element));
                }
                return dictionary;
            }
            default:
                fail("an object of an unknown kind");
        }
    }

    std::string_view bytes_;
    Budget budget_;
    std::uint8_t offsetSize_ = 0;
    std::uint8_t refSize_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t tableOffset_ = 0;
};

void checkText(const std::string& text) {
    if (text.find('\0') != std::string::npos) throw Error("text holding a NUL character cannot be written");
    // The XML form is UTF-8 throughout: other bytes would make it another text, or no XML.
    if (!utf8::isValid(text)) throw Error("text that is not UTF-8 cannot be written");
    if (!xmlHoldsCharacters(text)) throw Error("text holding a character XML cannot hold cannot be written");
}

Node toNode(const PlistValue& value, std::size_t depth) {
    const bool container =
        value.type() == PlistValue::Type::array || value.type() == PlistValue::Type::dictionary;
    if (container && depth >= maxDepth) tooDeep();
    Node node;
    switch (value.type()) {
        case PlistValue::Type::boolean:
            node.reset(plist_new_bool(*value.getIf<bool>() ? 1 : 0));
            break;
        case PlistValue::Type::integer:
            // Written back signed: the writer prints integers the parser
            // marked as negative-capable, which includes every new one.
            node.reset(plist_new_uint(static_cast<std::uint64_t>(*value.getIf<std::int64_t>())));
            break;
        case PlistValue::Type::real:
            node.reset(plist_new_real(*value.getIf<double>()));
            break;
        case PlistValue::Type::string: {
            const std::string& text = *value.getIf<std::string>();
            checkText(text);
            node.reset(plist_new_string(text.c_str()));
            break;
        }
        case PlistValue::Type::data: {
            const PlistData& data = *value.getIf<PlistData>();
            node.reset(plist_new_data(reinterpret_cast<const char*>(data.data()), data.size()));
            break;
        }
        case PlistValue::Type::date: {
            const std::int64_t sinceReference =
                value.getIf<PlistDate>()->time_since_epoch().count() - referenceDateUnix;
            if (sinceReference < std::numeric_limits<std::int32_t>::min() ||
                sinceReference > std::numeric_limits<std::int32_t>::max()) {
                throw Error("date outside the range of the property-list form");
            }
            node.reset(plist_new_date(static_cast<std::int32_t>(sinceReference), 0));
            break;
        }
        case PlistValue::Type::uid:
            node.reset(plist_new_uid(value.getIf<PlistUid>()->value));
            break;
        case PlistValue::Type::array: {
            node.reset(plist_new_array());
            for (const PlistValue& element : *value.getIf<PlistArray>()) {
                Node child = toNode(element, depth + 1);
                plist_array_append_item(node.get(), child.release());
            }
            break;
        }
        case PlistValue::Type::dictionary: {
            node.reset(plist_new_dict());
            for (const auto& [key, element] : *value.getIf<PlistDictionary>()) {
                checkText(key);
                Node child = toNode(element, depth + 1);
                plist_dict_set_item(node.get(), key.c_str(), child.release());
            }
            break;
        }
    }
    if (!node) throw Error("out of memory");
    return node;
}

}  // namespace

PlistValue parse(std::string_view bytes, std::size_t maxExpandedBytes) {
    ++readCounters().parses;
    if (bytes.size() > maxBytes) throw Error("larger than " + std::to_string(maxBytes) + " bytes");
    if (bytes.size() >= 8 && bytes.substr(0, 8) == "bplist00") return BinaryReader(bytes, maxExpandedBytes).read();
    return XmlReader(bytes, maxExpandedBytes).read();
}

std::size_t xmlTextBytes(const PlistValue& value) {
    auto escaped = [](std::string_view text) {
        std::size_t size = text.size();
        for (const char c : text) {
            if (c == '&' || c == '\r') size += 4;
            else if (c == '<' || c == '>') size += 3;
        }
        return size;
    };
    std::size_t bytes = 0;
    std::vector<const PlistValue*> pending{&value};
    while (!pending.empty()) {
        const PlistValue* next = pending.back();
        pending.pop_back();
        if (const auto* text = next->getIf<std::string>()) {
            bytes += escaped(*text);
        } else if (const auto* data = next->getIf<PlistData>()) {
            bytes += (data->size() + 2) / 3 * 4;
        } else if (const auto* array = next->getIf<PlistArray>()) {
            for (const PlistValue& element : *array) pending.push_back(&element);
        } else if (const auto* dictionary = next->getIf<PlistDictionary>()) {
            for (const auto& [key, element] : *dictionary) {
                bytes += escaped(key);
                pending.push_back(&element);
            }
        }
    }
    return bytes;
}

std::size_t countValues(const PlistValue& value) {
    // Iterative: a value may nest as deep as the reader allows.
    std::size_t count = 0;
    std::vector<const PlistValue*> pending{&value};
    while (!pending.empty()) {
        const PlistValue* next = pending.back();
        pending.pop_back();
        ++count;
        if (const auto* array = next->getIf<PlistArray>()) {
            for (const PlistValue& element : *array) pending.push_back(&element);
        } else if (const auto* dictionary = next->getIf<PlistDictionary>()) {
            count += dictionary->size();
            for (const auto& [key, element] : *dictionary) pending.push_back(&element);
        } else if (next->type() == PlistValue::Type::uid) {
            count += 2;
        }
    }
    return count;
}

std::string toXml(const PlistValue& value) {
    Node root = toNode(value, 0);
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (!xml) throw Error("the property list could not be written");
    const std::string_view written(xml, length);
    // A carriage return in a text is written as it stands, and an XML
    // reader takes it for a line break: as a reference it reads back itself.
    // The writer ends its own lines with line feeds alone.
    std::string text;
    text.reserve(written.size());
    for (std::size_t at = 0;;) {
        const std::size_t cr = written.find('\r', at);
        text += written.substr(at, cr == std::string_view::npos ? std::string_view::npos : cr - at);
        if (cr == std::string_view::npos) break;
        text += "&#13;";
        at = cr + 1;
    }
    plist_to_xml_free(xml);
    return text;
}

}  // namespace zel::propertyList
