#include "Platform/Defaults/PropertyList.h"

#include "Platform/Foundation/Utf8.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <locale.h>
#include <memory>
#include <optional>
#include <type_traits>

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

// Scanning eight bytes at a time: a text of megabytes is mostly bytes that
// need nothing, and going over them one by one was most of a read or a write.
namespace words {

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

inline std::uint64_t load(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}
// Whether a byte of `word` is below `n` (at most 0x80), is `c`, or is not
// ASCII. Each is exact about whether there is such a byte at all (only the
// bytes above the first one found may be wrongly marked).
constexpr std::uint64_t below(std::uint64_t word, std::uint8_t n) { return (word - ones * n) & ~word & highs; }
constexpr std::uint64_t equal(std::uint64_t word, std::uint8_t c) { return below(word ^ (ones * c), 1); }
constexpr std::uint64_t high(std::uint64_t word) { return word & highs; }

// How many bytes from `at` are plain: ASCII, no control character, none of `a`, `b`, `c`.
inline std::size_t plainRun(std::string_view text, std::size_t at, char a, char b, char c) {
    const std::size_t start = at;
    while (at + 8 <= text.size()) {
        const std::uint64_t word = load(text.data() + at);
        if (high(word) | below(word, 0x20) | equal(word, std::uint8_t(a)) | equal(word, std::uint8_t(b)) |
            equal(word, std::uint8_t(c)))
            break;
        at += 8;
    }
    for (; at < text.size(); ++at) {
        const auto byte = std::uint8_t(text[at]);
        if (byte < 0x20 || byte >= 0x80 || byte == std::uint8_t(a) || byte == std::uint8_t(b) || byte == std::uint8_t(c))
            break;
    }
    return at - start;
}

// Whether `byte` ends a quiet run: a control character other than tab and
// line feed (and carriage return, when `carriageReturnsQuiet`: they go to
// the parser as they stand), the first byte of every character from U+F000
// on (0xEF, among them the noncharacters XML holds nowhere), `a` or `b`.
constexpr bool endsQuietRun(std::uint8_t byte, char a, char b, bool carriageReturnsQuiet) {
    return (byte < 0x20 && byte != '\t' && byte != '\n' && !(byte == '\r' && carriageReturnsQuiet)) || byte == 0xEF ||
           byte == std::uint8_t(a) || byte == std::uint8_t(b);
}

// Whether the character from U+F000 on whose last two bytes are `second`
// and `third` is one of those XML holds nowhere (U+FFFE, U+FFFF) or of the
// mapper's own range (U+FDD0 to U+FDEF).
constexpr bool isMappedFromEF(std::uint8_t second, std::uint8_t third) {
    return (second == 0xBF && (third == 0xBE || third == 0xBF)) || (second == 0xB7 && third >= 0x90 && third <= 0xAF);
}

// How many bytes from `at` (up to `end`) are quiet: no byte ends a run.
// Any text but markup and control characters is quiet, in any script; only
// a word holding a line feed, a tab or a character from U+F000 on is gone
// over byte by byte, and of the last only those the mapper takes end it.
inline std::size_t quietRun(std::string_view text, std::size_t at, std::size_t end, char a, char b,
                            bool carriageReturnsQuiet) {
    const std::size_t start = at;
    for (;;) {
        while (at + 8 <= end) {
            const std::uint64_t word = load(text.data() + at);
            if (below(word, 0x20) | equal(word, 0xEF) | equal(word, std::uint8_t(a)) | equal(word, std::uint8_t(b)))
                break;
            at += 8;
        }
        const std::size_t chunk = std::min(end, at + 8);
        for (; at < chunk; ++at) {
            const auto byte = std::uint8_t(text[at]);
            if (!endsQuietRun(byte, a, b, carriageReturnsQuiet)) continue;
            if (byte == 0xEF && at + 2 < end) {
                // Continuation bytes only: never markup passed over unseen.
                const auto second = std::uint8_t(text[at + 1]), third = std::uint8_t(text[at + 2]);
                if ((second & 0xC0) == 0x80 && (third & 0xC0) == 0x80 && !isMappedFromEF(second, third)) {
                    at += 2;
                    continue;
                }
            }
            return at - start;
        }
        if (at >= end) return at - start;
    }
}

// How long the well-formed UTF-8 character at `at` is, its first byte not
// ASCII; 0 where there is none (an overlong form, a surrogate, a value past
// U+10FFFF, a sequence cut short).
inline std::size_t characterLength(std::string_view text, std::size_t at) {
    const auto lead = std::uint8_t(text[at]);
    std::size_t length = 0;
    // The second byte's range rules out what the lead alone does not.
    std::uint8_t low = 0x80, top = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) top = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) top = 0x8F;
    } else {
        return 0;
    }
    if (length > text.size() - at) return 0;
    const auto second = std::uint8_t(text[at + 1]);
    if (second < low || second > top) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((std::uint8_t(text[at + i]) & 0xC0) != 0x80) return 0;
    return length;
}

// UTF-8 validity, its ASCII taken eight bytes at a time and every other
// character at once.
inline bool isUtf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        while (at + 8 <= text.size() && !high(load(text.data() + at))) at += 8;
        if (at >= text.size()) break;
        if (std::uint8_t(text[at]) < 0x80) {
            ++at;
        } else if (const std::size_t length = characterLength(text, at)) {
            at += length;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace words

// `code` (a Unicode scalar value) in UTF-8 at `out`; where it ends.
inline char* putUtf8(char* out, char32_t code) {
    if (code < 0x80) {
        *out++ = char(code);
    } else if (code < 0x800) {
        *out++ = char(0xC0 | (code >> 6));
        *out++ = char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = char(0xE0 | (code >> 12));
        *out++ = char(0x80 | ((code >> 6) & 0x3F));
        *out++ = char(0x80 | (code & 0x3F));
    } else {
        *out++ = char(0xF0 | (code >> 18));
        *out++ = char(0x80 | ((code >> 12) & 0x3F));
        *out++ = char(0x80 | ((code >> 6) & 0x3F));
        *out++ = char(0x80 | (code & 0x3F));
    }
    return out;
}

inline void appendUtf8(std::string& out, char32_t code) {
    char bytes[4];
    out.append(bytes, std::size_t(putUtf8(bytes, code) - bytes));
}

// UTF-16 code units as UTF-8 appended to `out`; false at an unpaired
// surrogate (what is appended by then stays).
bool appendFromUtf16(std::string& out, std::string_view units, bool bigEndian) {
    const auto unitAt = [&](std::size_t i) {
        const auto first = std::uint32_t(std::uint8_t(units[i])), second = std::uint32_t(std::uint8_t(units[i + 1]));
        return bigEndian ? first << 8 | second : second << 8 | first;
    };
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
        std::uint32_t code = unitAt(i);
        if (code >= 0xDC00 && code <= 0xDFFF) return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (i + 3 >= units.size()) return false;
            const std::uint32_t low = unitAt(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        appendUtf8(out, code);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Characters XML 1.0 holds nowhere: control characters other than tab and
// line breaks, U+FFFE and U+FFFF, raw or as references. Other writers put
// them in settings texts (an earlier version of this program among them)
// and the other platform's reader takes them, but expat refuses the whole
// document at the first one. So before expat sees the bytes, each such
// character becomes one of the noncharacters U+FDD0 to U+FDEF, which XML
// holds, and the text handler turns it back: control character c is
// U+FDD0 + c, U+FFFE is U+FDDA and U+FFFF is U+FDDD (the places of tab,
// line feed and carriage return, which never need it). A noncharacter of
// that range the document holds itself goes through behind U+FDD9, the
// place of tab, which marks the next character as standing for itself.
// A document in another encoding expat reads (UTF-16, Latin-1) is made
// UTF-8 first, so its characters are mapped alike.
//
// On the way, a character reference in the text of an element becomes the
// character it names where that cannot change how the parser reads what
// stands around it: the parser then hands over a text in one run rather
// than a piece per reference. Not those that raw would be markup ("&",
// "<", ">", and "]", which could end "]]>"); not the carriage return, nor
// a line feed after a raw carriage return, which would read as one line
// break together; none outside the top element, where raw white space is
// taken and a reference is not; and none after an "&" left to the parser
// until its ";", so that no reference the document does not hold is
// assembled from resolved characters (the parser refuses the one it does).

namespace mapped {

constexpr char32_t first = 0xFDD0;
constexpr unsigned escape = 9;
constexpr unsigned nonCharacterFFFE = 10;
constexpr unsigned nonCharacterFFFF = 13;
// After the escape in place of a character of the range: a carriage return
// that stood raw, kept (handed over so, not as a reference, a long run of
// them is one run of text to the parser, not a token each).
constexpr char keptCarriageReturn = 'r';

// The place of `code` in the range, when XML cannot hold it.
constexpr std::optional<unsigned> placeOf(std::uint32_t code) {
    if (code < 0x20 && code != '\t' && code != '\n' && code != '\r') return code;
    if (code == 0xFFFE) return nonCharacterFFFE;
    if (code == 0xFFFF) return nonCharacterFFFF;
    return std::nullopt;
}

constexpr bool isOwn(std::uint32_t code) { return code >= first && code < first + 32; }

enum class Encoding { utf8, utf16BigEndian, utf16LittleEndian, latin1, other };

// What the document is written in: a byte-order mark, the first bytes of
// UTF-16, else the XML declaration's encoding (none is UTF-8; US-ASCII is
// UTF-8 too). An encoding of any other name is left to expat, which reads
// no other.
Encoding encodingOf(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return Encoding::utf8;
    if (bytes.starts_with("\xFE\xFF")) return Encoding::utf16BigEndian;
    if (bytes.starts_with("\xFF\xFE")) return Encoding::utf16LittleEndian;
    if (bytes.size() >= 2 && (bytes[0] == '\0') != (bytes[1] == '\0'))
        return bytes[0] == '\0' ? Encoding::utf16BigEndian : Encoding::utf16LittleEndian;
    if (bytes.size() >= 2 && bytes[0] == '\0') return Encoding::other;
    if (!bytes.starts_with("<?xml")) return Encoding::utf8;
    const std::string_view declaration = bytes.substr(0, std::min<std::size_t>(bytes.find("?>"), 1024));
    std::size_t at = declaration.find("encoding");
    if (at == std::string_view::npos) return Encoding::utf8;
    at += 8;
    while (at < declaration.size() && (declaration[at] == '=' || isXmlSpace(declaration[at]))) ++at;
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return Encoding::other;
    const std::size_t close = declaration.find(declaration[at], at + 1);
    if (close == std::string_view::npos) return Encoding::other;
    std::string name(declaration.substr(at + 1, close - at - 1));
    for (char& c : name) c = char(std::tolower(std::uint8_t(c)));
    if (name == "utf-8" || name == "us-ascii") return Encoding::utf8;
    if (name == "iso-8859-1") return Encoding::latin1;
    return Encoding::other;
}

// The document in UTF-8, its byte-order mark left out (the parser is told
// the encoding, whatever the declaration says).
std::string asUtf8(std::string_view bytes, Encoding encoding) {
    std::string out;
    if (encoding == Encoding::latin1) {
        out.reserve(bytes.size() + bytes.size() / 8);
        for (const char c : bytes) appendUtf8(out, char32_t(std::uint8_t(c)));
        return out;
    }
    if (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE")) bytes.remove_prefix(2);
    if (bytes.size() % 2 != 0) throw Error("not a readable XML property list (UTF-16 of an odd number of bytes)");
    out.reserve(bytes.size() / 2 * 3);
    if (!appendFromUtf16(out, bytes, encoding == Encoding::utf16BigEndian))
        throw Error("not a readable XML property list (UTF-16 holding an unpaired surrogate)");
    return out;
}

// Makes the bytes handed to expat: the document with each character XML
// cannot hold put in the range above, in pieces of any size. A character
// reference is mapped where it is one (in text and attribute values), not
// where it is literal text (a CDATA section, a comment); raw characters
// are mapped everywhere, since expat takes them nowhere.
//
// It also counts the bytes of attributes: expat keeps every distinct
// attribute name it meets for the whole document, so a few megabytes of
// names cost it ten times that. A property list has one attribute, a
// version; a document with more than maxAttributeBytes of them is refused.
// The declarations of a document type (but its comments and instructions)
// are kept alike, and count with them.
class Mapper {
public:
    static constexpr std::size_t maxAttributeBytes = 64 * 1024;
    // The most one step may write: a mapped character behind its escape,
    // or the longest opening copied whole.
    static constexpr std::size_t maxPiece = 16;

    // `keepCarriageReturns`: a raw carriage return inside the top element
    // (between elements or in a text) is handed over as the escape and
    // keptCarriageReturn, which the reader makes a carriage return, where
    // the parser would read a line break.
    Mapper(std::string_view input, bool keepCarriageReturns)
        : in_(input), keepCarriageReturns_(keepCarriageReturns) {}

    bool done() const { return at_ >= in_.size(); }
    // Whether a raw carriage return was kept in the text of a key or a
    // value (where keeping it changes what is read).
    bool rawCarriageReturnsInTexts() const { return rawCarriageReturnsInTexts_; }
    // Whether every carriage return in a text stood raw, and what followed
    // each there stood raw after it (no reference, comment, instruction or
    // CDATA section): the line breaks they read as are then known from the
    // text they were kept in.
    bool lineBreaksFollow() const { return lineBreaksFollow_; }
    // Whether anything was put in the range yet: until then, what the
    // parser hands over needs nothing put back.
    bool marked() const { return marked_; }

    // Fills `out` with up to `room` bytes (at least maxPiece); returns how many.
    std::size_t fill(char* out, std::size_t room) {
        char* const begin = out;
        char* const end = out + room - maxPiece;
        while (at_ < in_.size() && out < end) {
            // Where the state ends only at one character (text at "<", a
            // comment at "-", a CDATA section at "]", an instruction at
            // "?"), the bytes before it that need nothing go as they stand.
            const char stop = state_ == State::content       ? '<'
                              : state_ == State::comment     ? '-'
                              : state_ == State::cdata       ? ']'
                              : state_ == State::instruction ? '?'
                                                             : '\0';
            if (stop) {
                const std::size_t limit = std::min(in_.size(), at_ + std::size_t(end - out));
                const std::size_t run = words::quietRun(in_, at_, limit, stop, state_ == State::content ? '&' : stop,
                                                        !keepCarriageReturns_);
                std::memcpy(out, in_.data() + at_, run);
                out += run;
                at_ += run;
                if (at_ >= in_.size() || out >= end) break;
            }
            const auto c = std::uint8_t(in_[at_]);
            if (state_ == State::attributes || (state_ == State::declaration && inSubset_)) {
                if (++attributeBytes_ > maxAttributeBytes)
                    throw Error("XML property list: attributes taking more than " + std::to_string(maxAttributeBytes) +
                                " bytes with the document type's declarations");
            }
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                out = put(out, *placeOf(c));
                ++at_;
                continue;
            }
            if (c == '\r' && keepCarriageReturns_ && state_ == State::content && depth_ > 0) {
                // A run of them at once: a text may be nothing else.
                do {
                    if (inTextElement_) {
                        rawCarriageReturnsInTexts_ = true;
                        const char next = at_ + 1 < in_.size() ? in_[at_ + 1] : '\0';
                        const char after = at_ + 2 < in_.size() ? in_[at_ + 2] : '\0';
                        if (next == '&' || (next == '<' && (after == '!' || after == '?'))) lineBreaksFollow_ = false;
                    }
                    out = put(out, escape);
                    *out++ = keptCarriageReturn;
                    ++at_;
                } while (at_ < in_.size() && in_[at_] == '\r' && out < end);
                continue;
            }
            if (c == 0xEF && at_ + 2 < in_.size()) {
                const auto b1 = std::uint8_t(in_[at_ + 1]), b2 = std::uint8_t(in_[at_ + 2]);
                if (b1 == 0xBF && (b2 == 0xBE || b2 == 0xBF)) {
                    out = put(out, b2 == 0xBE ? nonCharacterFFFE : nonCharacterFFFF);
                    at_ += 3;
                    continue;
                }
                if (b1 == 0xB7 && b2 >= 0x90 && b2 <= 0xAF) {
                    out = put(out, escape);
                    std::memcpy(out, in_.data() + at_, 3);
                    out += 3;
                    at_ += 3;
                    continue;
                }
            }
            if (c == '&' && (state_ == State::content || state_ == State::attributes) && at_ >= verbatimEnd_) {
                if (mapReference(out)) continue;
                // Left to the parser: what follows, up to its ";", reaches
                // the parser as it stands.
                verbatimEnd_ = std::min(in_.size(), in_.find(';', at_ + 1)) + 1;
            }
            const std::size_t opening = step(c);
            // The rest of an opening or closing just seen (ASCII markup)
            // goes as it stands, so that none of it is read again as the
            // start of another.
            std::memcpy(out, in_.data() + at_, 1 + opening);
            out += 1 + opening;
            at_ += 1 + opening;
        }
        return std::size_t(out - begin);
    }

private:
    enum class State { content, name, attributes, endTag, comment, cdata, instruction, declaration };

    template <std::size_t N>
    bool ahead(const char (&text)[N]) const {
        constexpr std::size_t length = N - 1;
        if (in_.size() - at_ < length) return false;
        for (std::size_t i = 0; i < length; ++i)
            if (in_[at_ + i] != text[i]) return false;
        return true;
    }

    // Moves through markup on a byte that is not mapped, and says how many
    // of the bytes after it belong to the same opening or closing.
    std::size_t step(std::uint8_t c) {
        switch (state_) {
            case State::content: {
                if (c != '<') return 0;
                const char next = at_ + 1 < in_.size() ? in_[at_ + 1] : '\0';
                if (next == '/') {
                    inTextElement_ = false;
                    return enter(State::endTag, 1);
                }
                if (next == '?') return enter(State::instruction, 1);
                if (next != '!') {
                    nameAt_ = at_ + 1;
                    return enter(State::name, 0);
                }
                if (ahead("<!--")) return enter(State::comment, 3);
                if (ahead("<![CDATA[")) return enter(State::cdata, 8);
                return enter(State::declaration, 1);
            }
            case State::name:
                if (c == '>' || isXmlSpace(char(c))) {
                    // A value's own text, where no element stands.
                    static constexpr std::string_view texts[] = {"key",  "string", "integer", "real",
                                                                 "date", "data",   "true",    "false"};
                    const std::string_view name = in_.substr(nameAt_, at_ - nameAt_);
                    inTextElement_ = std::find(std::begin(texts), std::end(texts), name) != std::end(texts);
                }
                if (c == '>') endStartTag();
                else if (isXmlSpace(char(c))) state_ = State::attributes;
                return 0;
            case State::attributes:
            case State::declaration:
                if (quote_) {
                    if (c == quote_) quote_ = 0;
                } else if (c == '"' || c == '\'') {
                    quote_ = char(c);
                } else if (state_ == State::declaration && c == '[') {
                    inSubset_ = true;
                } else if (state_ == State::declaration && inSubset_ && c == ']') {
                    inSubset_ = false;
                } else if (state_ == State::declaration && inSubset_ && c == '<') {
                    // A document type's own comments and instructions may
                    // hold quotes and ">" of their own.
                    if (ahead("<!--")) return enter(State::comment, 3);
                    if (ahead("<?")) return enter(State::instruction, 1);
                } else if (c == '>' && !(state_ == State::declaration && inSubset_)) {
                    if (state_ == State::attributes) endStartTag();
                    else state_ = State::content;
                }
                return 0;
            case State::endTag:
                if (c == '>') {
                    state_ = State::content;
                    if (depth_ > 0) --depth_;
                }
                return 0;
            case State::comment:
                return c == '-' && ahead("-->") ? enter(afterMarkup(), 2) : 0;
            case State::cdata:
                return c == ']' && ahead("]]>") ? enter(State::content, 2) : 0;
            case State::instruction:
                return c == '?' && ahead("?>") ? enter(afterMarkup(), 1) : 0;
        }
        return 0;
    }

    // U+FDD0 + place, in UTF-8.
    char* put(char* out, unsigned place) {
        marked_ = true;
        *out++ = char(0xEF);
        *out++ = char(0xB7);
        *out++ = char(0x90 + place);
        return out;
    }

    std::size_t enter(State state, std::size_t rest) {
        state_ = state;
        return rest;
    }
    // Where a comment or an instruction ends: in the document type's own
    // declarations when it stood there.
    State afterMarkup() const { return inSubset_ ? State::declaration : State::content; }

    // At the ">" of a start tag: an element opens unless it is empty ("/>").
    void endStartTag() {
        state_ = State::content;
        if (in_[at_ - 1] != '/') ++depth_;
    }

    // "&#n;" or "&#xh;", with any number of leading zeros: a character XML
    // cannot hold (or one of the range's own) is written as the mapped
    // character, and inside the top element's text any other as itself,
    // but for those the comment above the namespace keeps as references.
    // Anything else (no reference, or one to no character) is left to the
    // parser.
    bool mapReference(char*& out) {
        std::size_t i = at_ + 1;
        if (i >= in_.size() || in_[i] != '#') return false;
        ++i;
        const bool hex = i < in_.size() && in_[i] == 'x';
        if (hex) ++i;
        const std::size_t digitsAt = i;
        std::uint32_t code = 0;
        for (; i < in_.size() && in_[i] != ';'; ++i) {
            const char d = in_[i];
            unsigned v = 0;
            if (d >= '0' && d <= '9') v = unsigned(d - '0');
            else if (hex && d >= 'a' && d <= 'f') v = unsigned(d - 'a' + 10);
            else if (hex && d >= 'A' && d <= 'F') v = unsigned(d - 'A' + 10);
            else return false;
            // Past the last character: held there, and left to the parser.
            code = std::min<std::uint32_t>(code * (hex ? 16 : 10) + v, 0x110000);
        }
        if (i >= in_.size() || i == digitsAt) return false;
        if (code == '\r') lineBreaksFollow_ = false;
        if (const auto place = placeOf(code)) {
            out = put(out, *place);
        } else if (isOwn(code)) {
            out = put(out, escape);
            out = put(out, unsigned(code - first));
        } else if (state_ == State::content && depth_ > 0 && code != '&' && code != '<' && code != '>' &&
                   code != ']' && code != '\r' && !(code == '\n' && at_ > 0 && in_[at_ - 1] == '\r') &&
                   code < 0x110000 && (code < 0xD800 || code > 0xDFFF)) {
            out = putUtf8(out, code);
        } else {
            return false;
        }
        if (state_ == State::attributes) attributeBytes_ += i - at_;
        at_ = i + 1;
        return true;
    }

    std::string_view in_;
    bool keepCarriageReturns_;
    std::size_t at_ = 0;
    State state_ = State::content;
    char quote_ = 0;
    // Elements open around the current byte.
    std::size_t depth_ = 0;
    std::size_t attributeBytes_ = 0;
    bool marked_ = false;
    // Inside a document type's own declarations ("[" ... "]").
    bool inSubset_ = false;
    // Where the bytes after an "&" left to the parser end: no reference
    // before it is resolved.
    std::size_t verbatimEnd_ = 0;
    // Where the name of the last start tag begins, and whether the
    // element it opened holds a value's text.
    std::size_t nameAt_ = 0;
    bool inTextElement_ = false;
    bool rawCarriageReturnsInTexts_ = false;
    bool lineBreaksFollow_ = true;
};

}  // namespace mapped

// ---------------------------------------------------------------------------
// The XML form, read by a streaming parser that hands us each tag and run of
// text once, in order: the values are built in its callbacks, and every
// bound is counted there as the text streams by.

class XmlReader {
public:
    XmlReader(std::string_view text, std::size_t maxExpandedBytes, CarriageReturns carriageReturns)
        : input_(text), budget_(text.size(), maxExpandedBytes), carriageReturns_(carriageReturns) {}

    PlistValue read() {
        const mapped::Encoding encoding = mapped::encodingOf(input_);
        mapping_ = encoding != mapped::Encoding::other;
        // What expat reads, told as UTF-8 whatever the declaration says.
        std::string converted;
        if (mapping_ && encoding != mapped::Encoding::utf8) converted = mapped::asUtf8(input_, encoding);
        const std::string_view source = converted.empty() ? input_ : converted;
        std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
            XML_ParserCreate(mapping_ ? "UTF-8" : nullptr), &XML_ParserFree);
        if (!parser) throw std::bad_alloc();
        parser_ = parser.get();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &XmlReader::onStart, &XmlReader::onEnd);
        XML_SetCharacterDataHandler(parser_, &XmlReader::onText);
        // A document type may name the form, and hold comments and
        // declarations that change no value; one declaring an entity (text
        // that expands on every use) is no property list of ours.
        XML_SetEntityDeclHandler(parser_, &XmlReader::onEntityDeclaration);
        XML_SetSkippedEntityHandler(parser_, &XmlReader::onSkippedEntity);
        XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);

        const XML_Status status = mapping_ ? feedMapped(source) : feedWhole();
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

    bool rawCarriageReturnsInTexts() const { return rawCarriageReturnsInTexts_; }
    bool lineBreaksFollow() const { return lineBreaksFollow_; }

private:
    // One call over the whole text: the parser tokenises it once.
    XML_Status feedWhole() { return XML_Parse(parser_, input_.data(), int(input_.size()), XML_TRUE); }

    // The mapped text in pieces, written straight into the parser's own
    // buffer: no copy of the whole document is made. (The parser counts
    // lines over each piece but the last, a sixth of the time its reading
    // takes, which one piece of the whole would save for as many bytes
    // again held while it reads.) A piece is at least as large as what the
    // parser still holds unparsed (the start of a token it has not seen the
    // end of), so that going over that again costs no more than the new
    // bytes: a token of any size is tokenised a bounded number of times.
    XML_Status feedMapped(std::string_view source) {
        constexpr std::size_t piece = 256 * 1024;
        mapped::Mapper mapper(source, carriageReturns_ == CarriageReturns::kept);
        mapper_ = &mapper;
        std::size_t fed = 0;
        for (;;) {
            const XML_Index parsed = XML_GetCurrentByteIndex(parser_);
            const std::size_t held = parsed < 0 ? fed : fed - std::size_t(parsed);
            const std::size_t room = std::max(piece, held);
            if (room > std::size_t(std::numeric_limits<int>::max() / 2)) throw Error("too large to read");
            void* buffer = XML_GetBuffer(parser_, int(room));
            if (!buffer) throw std::bad_alloc();
            const std::size_t length = mapper.fill(static_cast<char*>(buffer), room);
            fed += length;
            const bool last = mapper.done();
            const XML_Status status = XML_ParseBuffer(parser_, int(length), last ? XML_TRUE : XML_FALSE);
            if (status != XML_STATUS_OK || failure_ || last) {
                mapper_ = nullptr;
                rawCarriageReturnsInTexts_ = mapper.rawCarriageReturnsInTexts();
                lineBreaksFollow_ = mapper.lineBreaksFollow();
                return status;
            }
        }
    }

    // Appends text handed over by the parser, each mapped character put
    // back as the character it stands for.
    void appendText(std::string_view text) {
        if (!mapper_ || !mapper_->marked()) {
            text_ += text;
            return;
        }
        for (;;) {
            const std::size_t at = text.find('\xEF');
            if (escaped_ && !text.empty() && text.front() == mapped::keptCarriageReturn) {
                text_ += '\r';
                text.remove_prefix(1);
                escaped_ = false;
                continue;
            }
            if (escaped_ && !text.empty()) {
                // The character after the escape stands for itself.
                text_ += text.substr(0, 3);
                text.remove_prefix(std::min<std::size_t>(3, text.size()));
                escaped_ = false;
                continue;
            }
            if (at == std::string_view::npos || at + 2 >= text.size()) {
                text_ += text;
                return;
            }
            text_ += text.substr(0, at);
            text.remove_prefix(at);
            // Kept carriage returns, a run of them at once.
            constexpr std::string_view kept = "\xEF\xB7\x99r";
            std::size_t run = 0;
            while (text.substr(run * kept.size(), kept.size()) == kept) ++run;
            if (run > 0) {
                text_.append(run, '\r');
                text.remove_prefix(run * kept.size());
                continue;
            }
            const auto b1 = std::uint8_t(text[1]), b2 = std::uint8_t(text[2]);
            if (b1 != 0xB7 || b2 < 0x90 || b2 > 0xAF) {
                text_ += text.substr(0, 3);
                text.remove_prefix(3);
                continue;
            }
            const unsigned place = b2 - 0x90;
            text.remove_prefix(3);
            if (place == mapped::escape) escaped_ = true;
            else if (place == mapped::nonCharacterFFFE) text_ += "\xEF\xBF\xBE";
            else if (place == mapped::nonCharacterFFFF) text_ += "\xEF\xBF\xBF";
            else text_ += char(place);
        }
    }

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
        escaped_ = false;
        stack_.push_back(Frame{*kind, {}, {}, {}, false});
    }

    void characters(std::string_view text) {
        // Only the text of a key or a value is kept; white space (or
        // anything else) between elements is not part of any value.
        if (!inText()) {
            budget_.work(1);
            return;
        }
        const std::size_t before = text_.size();
        appendText(text);
        budget_.bytes(text_.size() - before);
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
                if (text_.find('\0') != std::string::npos) malformed("a dictionary key holding a NUL character");
                // Copied, not moved: a text takes no more than its own
                // bytes, and the one buffer grows once for the whole read.
                stack_.back().key = std::string(text_);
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
                // Our texts hold no NUL character.
                if (text_.find('\0') == std::string::npos) value = std::string(text_);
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
    CarriageReturns carriageReturns_;
    // Whether the parser reads the mapped text, what maps it while it does,
    // and whether the last character it handed over was the escape.
    bool mapping_ = false;
    const mapped::Mapper* mapper_ = nullptr;
    bool escaped_ = false;
    // Whether a carriage return that stood raw was kept in a key or a
    // value, and whether the line breaks it reads as follow from the text.
    bool rawCarriageReturnsInTexts_ = false;
    bool lineBreaksFollow_ = true;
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
        if (!appendFromUtf16(out, units, true) || out.find('\0') != std::string::npos) return std::nullopt;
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
            if (!words::isUtf8(ascii)) return std::nullopt;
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

// ---------------------------------------------------------------------------
// The writers. Each goes through the value once, in order, and counts the
// bounds as it writes: a value that would pass one is refused the moment
// it does, and a count alone (what the written form would take) is the
// same walk with nothing kept.

// Where a writer's bytes go: a text, or nowhere when only their number is wanted.
class Output {
public:
    Output(std::string* text, std::size_t limit, const char* form) : text_(text), limit_(limit), form_(form) {}

    // Thrown by put at the first byte that differs from what is compared,
    // when that is all that is asked.
    struct Differs {};

    // Also tells whether what is written is `bytes` to the letter; with
    // `stopAtDifference`, by throwing Differs at once when it is not.
    void compareWith(std::string_view bytes, bool stopAtDifference = false) {
        compared_ = bytes;
        same_ = true;
        stopAtDifference_ = stopAtDifference;
    }

    void put(std::string_view bytes) {
        if (same_ && (bytes.size() > compared_.size() - std::min(written_, compared_.size()) ||
                      std::memcmp(compared_.data() + written_, bytes.data(), bytes.size()) != 0)) {
            same_ = false;
            if (stopAtDifference_) throw Differs{};
        }
        written_ += bytes.size();
        if (written_ > limit_)
            throw TooLarge("would take more than " + std::to_string(limit_) + " bytes written as " + form_);
        if (text_) text_->append(bytes);
    }
    std::size_t written() const { return written_; }
    bool same() const { return same_ && written_ == compared_.size(); }

private:
    std::string* text_;
    std::size_t limit_;
    const char* form_;
    std::size_t written_ = 0;
    std::string_view compared_;
    bool same_ = false;
    bool stopAtDifference_ = false;
};

// Values as the reader of the form counts them, against the bound.
class ValueCount {
public:
    explicit ValueCount(std::size_t limit) : limit_(limit) {}
    void add(std::size_t count) {
        count_ += count;
        if (count_ > limit_) throw TooLarge("would hold more than " + std::to_string(limit_) + " values");
    }
    std::size_t count() const { return count_; }

private:
    std::size_t limit_;
    std::size_t count_ = 0;
};

void checkContainerDepth(std::size_t depth) {
    if (depth >= maxDepth) tooDeep();
}

void checkUtf8(std::string_view text) {
    // The forms hold UTF-8 (or UTF-16 made from it): other bytes would be another text.
    if (!words::isUtf8(text)) throw Error("text that is not UTF-8 cannot be written");
}

[[noreturn]] void nulInText() { throw Error("text holding a NUL character cannot be written"); }

// "&#1;" to "&#31;": how the writer gives a control character.
std::string_view controlReference(std::uint8_t c) {
    // Never destroyed, as the writer's indentation (a save while the process exits).
    static constexpr auto references = [] {
        std::array<std::array<char, 6>, 32> all{};
        for (std::size_t c = 0; c < all.size(); ++c) {
            auto& reference = all[c];
            std::size_t n = 0;
            reference[n++] = '&';
            reference[n++] = '#';
            if (c >= 10) reference[n++] = char('0' + c / 10);
            reference[n++] = char('0' + c % 10);
            reference[n++] = ';';
        }
        return all;
    }();
    const auto& reference = references[c];
    return std::string_view(reference.data(), c >= 10 ? 5 : 4);
}

std::int32_t dateSinceReference(const PlistDate& date) {
    const std::int64_t sinceReference = date.time_since_epoch().count() - referenceDateUnix;
    if (sinceReference < std::numeric_limits<std::int32_t>::min() ||
        sinceReference > std::numeric_limits<std::int32_t>::max())
        throw Error("date outside the range of the property-list form");
    return std::int32_t(sinceReference);
}

// The XML form: tab-indented lines, keys in the dictionary's order, data
// in base64 lines of 68 characters. A character XML cannot hold (a control
// character other than tab and line feed, U+FFFE, U+FFFF) is written as a
// decimal character reference ("&#27;"), which the reader maps back; a
// carriage return too ("&#13;"), since a reader takes a raw one for a line
// break. "&", "<" and ">" are written as entities. A NUL character is
// refused: no text of ours holds one. The earlier releases' forms (XmlForm)
// differ from it where it says.
class XmlWriter {
public:
    XmlWriter(Output& out, std::size_t maxValues, XmlForm form = XmlForm::current)
        : out_(out), values_(maxValues), form_(form) {}

    std::size_t values() const { return values_.count(); }

    // The earlier forms' declaration and document type come before this
    // from whoever measures against them.
    // A value, or a dictionary as one (a settings file's values are written
    // without being copied into a value first).
    template <class Value>
    void document(const Value& value) {
        if (form_ == XmlForm::current) out_.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
        out_.put("<plist version=\"1.0\">\n");
        if constexpr (std::is_same_v<Value, PlistDictionary>) {
            values_.add(1);
            dictionary(value, 0);
        } else {
            write(value, 0);
        }
        out_.put("</plist>\n");
    }

private:
    void indent(std::size_t depth) {
        // Never destroyed: settings are still saved while the process exits
        // (by objects that outlive the first write), after every function's
        // own static objects are gone.
        static constexpr auto tabs = [] {
            std::array<char, maxDepth + 2> all{};
            all.fill('\t');
            return all;
        }();
        out_.put(std::string_view(tabs.data(), std::min(depth, tabs.size())));
    }

    void line(std::size_t depth, std::string_view text) {
        indent(depth);
        out_.put(text);
        out_.put("\n");
    }

    // One pass over the text both checks that it is UTF-8 and finds what
    // must be written otherwise.
    void text(std::string_view text) {
        const bool current = form_ == XmlForm::current;
        const bool carriageReturnReferences = form_ != XmlForm::earlierRawCarriageReturns;
        std::size_t run = 0;
        for (std::size_t i = 0; i < text.size();) {
            const auto c = std::uint8_t(text[i]);
            std::string_view replacement;
            std::size_t width = 1;
            if (c >= 0x80) {
                width = words::characterLength(text, i);
                if (width == 0) throw Error("text that is not UTF-8 cannot be written");
                const bool nonCharacter = width == 3 && c == 0xEF && std::uint8_t(text[i + 1]) == 0xBF &&
                                          (std::uint8_t(text[i + 2]) == 0xBE || std::uint8_t(text[i + 2]) == 0xBF);
                if (!nonCharacter || !current) {
                    i += width;
                    continue;
                }
                replacement = std::uint8_t(text[i + 2]) == 0xBE ? "&#65534;" : "&#65535;";
            } else if (c == '&') {
                replacement = "&amp;";
            } else if (c == '<') {
                replacement = "&lt;";
            } else if (c == '>') {
                replacement = "&gt;";
            } else if (c == 0) {
                nulInText();
            } else if (c == '\r' && carriageReturnReferences) {
                replacement = "&#13;";
            } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && current) {
                replacement = controlReference(c);
            } else {
                i += 1 + words::plainRun(text, i + 1, '&', '<', '>');
                continue;
            }
            out_.put(text.substr(run, i - run));
            out_.put(replacement);
            i += width;
            run = i;
        }
        out_.put(text.substr(run));
    }

    void data(const PlistData& bytes, std::size_t depth) {
        const bool current = form_ == XmlForm::current;
        if (current && bytes.empty()) {
            line(depth, "<data></data>");
            return;
        }
        static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // Ours: 68 characters a line. The earlier forms': lines of 76
        // characters less a tab's 8 for each level, down to 12 at the
        // eighth, indented no further.
        const std::size_t tabs = current ? depth : std::min<std::size_t>(depth, 8);
        const std::size_t bytesPerLine = current ? 51 : (76 - 8 * tabs) / 4 * 3;
        line(depth, "<data>");
        char encoded[80];
        for (std::size_t at = 0; at < bytes.size(); at += bytesPerLine) {
            const std::size_t end = std::min(bytes.size(), at + bytesPerLine);
            std::size_t n = 0;
            for (std::size_t i = at; i < end; i += 3) {
                const std::uint32_t group = std::uint32_t(bytes[i]) << 16 |
                                            (i + 1 < end ? std::uint32_t(bytes[i + 1]) << 8 : 0) |
                                            (i + 2 < end ? std::uint32_t(bytes[i + 2]) : 0);
                encoded[n++] = alphabet[(group >> 18) & 63];
                encoded[n++] = alphabet[(group >> 12) & 63];
                encoded[n++] = i + 1 < end ? alphabet[(group >> 6) & 63] : '=';
                encoded[n++] = i + 2 < end ? alphabet[group & 63] : '=';
            }
            line(tabs, std::string_view(encoded, n));
        }
        line(depth, "</data>");
    }

    template <class Number>
    void number(std::size_t depth, std::string_view open, Number value, std::string_view close) {
        char digits[32];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        indent(depth);
        out_.put(open);
        out_.put(std::string_view(digits, std::size_t(result.ptr - digits)));
        out_.put(close);
    }

    // Seventeen significant digits, as printf's "%.17g" gives them.
    void earlierReal(std::size_t depth, double real) {
        char digits[32];
        const auto result = std::to_chars(digits, digits + sizeof digits, real, std::chars_format::general, 17);
        indent(depth);
        out_.put("<real>");
        out_.put(std::string_view(digits, std::size_t(result.ptr - digits)));
        out_.put("</real>\n");
    }

    void write(const PlistValue& value, std::size_t depth) {
        values_.add(1);
        switch (value.type()) {
            case PlistValue::Type::boolean:
                line(depth, *value.getIf<bool>() ? "<true/>" : "<false/>");
                return;
            case PlistValue::Type::integer:
                number(depth, "<integer>", *value.getIf<std::int64_t>(), "</integer>\n");
                return;
            case PlistValue::Type::real: {
                const double real = *value.getIf<double>();
                if (std::isnan(real)) line(depth, "<real>nan</real>");
                else if (std::isinf(real)) line(depth, real > 0 ? "<real>+infinity</real>" : "<real>-infinity</real>");
                else if (form_ == XmlForm::current) number(depth, "<real>", real, "</real>\n");
                else if (real == 0) line(depth, "<real>0.0</real>");
                else earlierReal(depth, real);
                return;
            }
            case PlistValue::Type::string:
                indent(depth);
                out_.put("<string>");
                text(*value.getIf<std::string>());
                out_.put("</string>\n");
                return;
            case PlistValue::Type::data:
                data(*value.getIf<PlistData>(), depth);
                return;
            case PlistValue::Type::date: {
                dateSinceReference(*value.getIf<PlistDate>());
                const auto days = std::chrono::floor<std::chrono::days>(*value.getIf<PlistDate>());
                const std::chrono::year_month_day date(days);
                const std::chrono::hh_mm_ss time(*value.getIf<PlistDate>() - days);
                char formatted[64];
                std::snprintf(formatted, sizeof formatted, "<date>%04d-%02u-%02uT%02d:%02d:%02dZ</date>",
                              int(date.year()), unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                              int(time.minutes().count()), int(time.seconds().count()));
                line(depth, formatted);
                return;
            }
            case PlistValue::Type::uid:
                // The dictionary of one key the reader takes it back as.
                checkContainerDepth(depth);
                values_.add(2);
                line(depth, "<dict>");
                line(depth + 1, "<key>CF$UID</key>");
                // The earlier writer gave every integer signed.
                if (form_ == XmlForm::current)
                    number(depth + 1, "<integer>", value.getIf<PlistUid>()->value, "</integer>\n");
                else
                    number(depth + 1, "<integer>", std::int64_t(value.getIf<PlistUid>()->value), "</integer>\n");
                line(depth, "</dict>");
                return;
            case PlistValue::Type::array: {
                checkContainerDepth(depth);
                const PlistArray& array = *value.getIf<PlistArray>();
                if (array.empty()) return line(depth, "<array/>");
                line(depth, "<array>");
                for (const PlistValue& element : array) write(element, depth + 1);
                line(depth, "</array>");
                return;
            }
            case PlistValue::Type::dictionary:
                dictionary(*value.getIf<PlistDictionary>(), depth);
                return;
        }
    }

    void dictionary(const PlistDictionary& entries, std::size_t depth) {
        checkContainerDepth(depth);
        if (entries.empty()) return line(depth, "<dict/>");
        line(depth, "<dict>");
        for (const auto& [key, element] : entries) {
            values_.add(1);
            indent(depth + 1);
            out_.put("<key>");
            text(key);
            out_.put("</key>\n");
            write(element, depth + 1);
        }
        line(depth, "</dict>");
    }

    Output& out_;
    ValueCount values_;
    XmlForm form_;
};

// The binary form: every value and key an object of its own, written
// before the array or dictionary that refers to it, so the top object is
// the last; texts in ASCII where they are, else UTF-16.
class BinaryWriter {
public:
    BinaryWriter(Output& out, std::size_t maxValues) : out_(out), maxValues_(maxValues) {}

    void document(const PlistValue& value) {
        // References take the width the number of objects needs, known
        // before the first is written.
        ValueCount objects(maxValues_);
        countObjects(value, objects);
        referenceSize_ = widthOf(objects.count());
        offsets_.reserve(objects.count());
        out_.put("bplist00");
        const std::uint64_t top = write(value, 0);
        const std::uint64_t table = out_.written();
        const std::size_t offsetSize = widthOf(table);
        for (const std::uint64_t offset : offsets_) bigEndian(offset, offsetSize);
        out_.put(std::string_view("\0\0\0\0\0\0", 6));
        out_.put(std::string(1, char(offsetSize)) + char(referenceSize_));
        bigEndian(offsets_.size(), 8);
        bigEndian(top, 8);
        bigEndian(table, 8);
    }

private:
    static std::size_t widthOf(std::uint64_t value) {
        std::size_t width = 1;
        while (width < 8 && value >> (8 * width)) width *= 2;
        return width;
    }

    void bigEndian(std::uint64_t value, std::size_t size) {
        char bytes[8];
        for (std::size_t i = 0; i < size; ++i) bytes[i] = char(value >> (8 * (size - 1 - i)));
        out_.put(std::string_view(bytes, size));
    }

    void marker(std::uint8_t kind, std::uint64_t count) {
        if (count < 15) return out_.put(std::string(1, char(kind << 4 | count)));
        out_.put(std::string(1, char(kind << 4 | 0x0F)));
        const std::size_t width = widthOf(count);
        out_.put(std::string(1, char(0x10 | std::countr_zero(width))));
        bigEndian(count, width);
    }

    static void countObjects(const PlistValue& value, ValueCount& count) {
        count.add(1);
        if (const auto* array = value.getIf<PlistArray>()) {
            for (const PlistValue& element : *array) countObjects(element, count);
        } else if (const auto* dictionary = value.getIf<PlistDictionary>()) {
            count.add(dictionary->size());
            for (const auto& [key, element] : *dictionary) countObjects(element, count);
        }
    }

    // Starts an object; its number.
    std::uint64_t begin() {
        offsets_.push_back(out_.written());
        return offsets_.size() - 1;
    }

    std::uint64_t text(std::string_view text) {
        checkUtf8(text);
        if (text.find('\0') != std::string_view::npos) nulInText();
        const std::size_t plain = words::plainRun(text, 0, '\0', '\0', '\0');
        const bool ascii = std::all_of(text.begin() + std::ptrdiff_t(plain), text.end(),
                                       [](char c) { return std::uint8_t(c) < 0x80; });
        const std::uint64_t object = begin();
        if (ascii) {
            marker(0x5, text.size());
            out_.put(text);
            return object;
        }
        const std::u32string codes = *utf8::decode(text);
        std::string units;
        units.reserve(codes.size() * 2);
        auto unit = [&units](std::uint32_t u) {
            units += char(u >> 8);
            units += char(u & 0xFF);
        };
        for (const char32_t code : codes) {
            if (code >= 0x10000) {
                unit(0xD800 + ((code - 0x10000) >> 10));
                unit(0xDC00 + ((code - 0x10000) & 0x3FF));
            } else {
                unit(code);
            }
        }
        marker(0x6, units.size() / 2);
        out_.put(units);
        return object;
    }

    std::uint64_t write(const PlistValue& value, std::size_t depth) {
        switch (value.type()) {
            case PlistValue::Type::boolean: {
                const std::uint64_t object = begin();
                out_.put(*value.getIf<bool>() ? "\x09" : "\x08");
                return object;
            }
            case PlistValue::Type::integer: {
                const std::int64_t number = *value.getIf<std::int64_t>();
                const std::size_t width = number < 0 ? 8 : widthOf(std::uint64_t(number));
                const std::uint64_t object = begin();
                out_.put(std::string(1, char(0x10 | std::countr_zero(width))));
                bigEndian(std::uint64_t(number), width);
                return object;
            }
            case PlistValue::Type::real: {
                const std::uint64_t object = begin();
                out_.put("\x23");
                bigEndian(std::bit_cast<std::uint64_t>(*value.getIf<double>()), 8);
                return object;
            }
            case PlistValue::Type::date: {
                const double seconds = dateSinceReference(*value.getIf<PlistDate>());
                const std::uint64_t object = begin();
                out_.put("\x33");
                bigEndian(std::bit_cast<std::uint64_t>(seconds), 8);
                return object;
            }
            case PlistValue::Type::data: {
                const PlistData& data = *value.getIf<PlistData>();
                const std::uint64_t object = begin();
                marker(0x4, data.size());
                out_.put(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
                return object;
            }
            case PlistValue::Type::string:
                return text(*value.getIf<std::string>());
            case PlistValue::Type::uid: {
                const std::uint64_t reference = value.getIf<PlistUid>()->value;
                const std::size_t width = widthOf(reference);
                const std::uint64_t object = begin();
                out_.put(std::string(1, char(0x80 | (width - 1))));
                bigEndian(reference, width);
                return object;
            }
            case PlistValue::Type::array: {
                checkContainerDepth(depth);
                std::vector<std::uint64_t> elements;
                elements.reserve(value.getIf<PlistArray>()->size());
                for (const PlistValue& element : *value.getIf<PlistArray>()) elements.push_back(write(element, depth + 1));
                const std::uint64_t object = begin();
                marker(0xA, elements.size());
                for (const std::uint64_t element : elements) bigEndian(element, referenceSize_);
                return object;
            }
            case PlistValue::Type::dictionary: {
                checkContainerDepth(depth);
                const PlistDictionary& dictionary = *value.getIf<PlistDictionary>();
                std::vector<std::uint64_t> keys, elements;
                keys.reserve(dictionary.size());
                elements.reserve(dictionary.size());
                for (const auto& [key, element] : dictionary) {
                    keys.push_back(text(key));
                    elements.push_back(write(element, depth + 1));
                }
                const std::uint64_t object = begin();
                marker(0xD, keys.size());
                for (const std::uint64_t key : keys) bigEndian(key, referenceSize_);
                for (const std::uint64_t element : elements) bigEndian(element, referenceSize_);
                return object;
            }
        }
        throw Error("a value of an unknown type");
    }

    Output& out_;
    std::size_t maxValues_;
    std::size_t referenceSize_ = 1;
    std::vector<std::uint64_t> offsets_;
};

}  // namespace

PlistValue parse(std::string_view bytes, std::size_t maxExpandedBytes, CarriageReturns carriageReturns) {
    ++readCounters().parses;
    if (bytes.size() > maxBytes) throw Error("larger than " + std::to_string(maxBytes) + " bytes");
    if (bytes.size() >= 8 && bytes.substr(0, 8) == "bplist00") return BinaryReader(bytes, maxExpandedBytes).read();
    return XmlReader(bytes, maxExpandedBytes, carriageReturns).read();
}

KeptReading parseKeepingCarriageReturns(std::string_view bytes, std::size_t maxExpandedBytes) {
    ++readCounters().parses;
    if (bytes.size() > maxBytes) throw Error("larger than " + std::to_string(maxBytes) + " bytes");
    if (bytes.size() >= 8 && bytes.substr(0, 8) == "bplist00") return {BinaryReader(bytes, maxExpandedBytes).read()};
    XmlReader reader(bytes, maxExpandedBytes, CarriageReturns::kept);
    PlistValue value = reader.read();
    return {std::move(value), reader.rawCarriageReturnsInTexts(), reader.lineBreaksFollow()};
}

namespace {

// A carriage return and a line feed after it, or one alone, as a line feed.
void asLineBreaks(std::string& text) {
    std::size_t at = text.find('\r');
    if (at == std::string::npos) return;
    std::size_t out = at;
    for (; at < text.size(); ++at) {
        if (text[at] != '\r') {
            text[out++] = text[at];
            continue;
        }
        text[out++] = '\n';
        if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
    }
    text.resize(out);
}

}  // namespace

bool keptAsLineBreaks(KeptReading& kept) {
    if (!kept.rawCarriageReturnsInTexts) return true;
    if (!kept.lineBreaksFollow) return false;
    // Iterative: a value may nest as deep as the reader allows. Every
    // carriage return in a text stood raw: each reads as a line break.
    std::vector<PlistValue*> pending{&kept.value};
    while (!pending.empty()) {
        PlistValue* next = pending.back();
        pending.pop_back();
        if (auto* text = next->getIf<std::string>()) {
            asLineBreaks(*text);
        } else if (auto* array = next->getIf<PlistArray>()) {
            for (PlistValue& element : *array) pending.push_back(&element);
        } else if (auto* dictionary = next->getIf<PlistDictionary>()) {
            // A key changed may meet another: which of the two the file
            // holds is the later in it, which the dictionary no longer
            // tells. Then it is read again.
            std::vector<PlistDictionary::node_type> changed;
            for (auto entry = dictionary->begin(); entry != dictionary->end();) {
                const auto following = std::next(entry);
                if (entry->first.find('\r') != std::string::npos) changed.push_back(dictionary->extract(entry));
                entry = following;
            }
            for (auto& node : changed) {
                asLineBreaks(node.key());
                if (!dictionary->insert(std::move(node)).inserted) return false;
            }
            for (auto& [key, element] : *dictionary) pending.push_back(&element);
        }
    }
    return true;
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

namespace {

template <class Value>
std::size_t xmlSizeOf(const Value& value, WriteLimits limits) {
    Output out(nullptr, limits.bytes, "XML");
    XmlWriter(out, limits.values).document(value);
    return out.written();
}

template <class Value>
std::string toXmlOf(const Value& value, WriteLimits limits) {
    // Counted first, so that the text takes its own size and no more (it
    // would otherwise grow by doubling, to twice a large file).
    std::string text;
    text.reserve(xmlSizeOf(value, limits));
    Output out(&text, limits.bytes, "XML");
    XmlWriter(out, limits.values).document(value);
    return text;
}

// How long the declaration and document-type line of the earlier releases'
// form are at the start of `bytes`; none when they do not begin so. That
// writer named the form's document type on a line of its own after the
// declaration: whatever such line `bytes` have there (naming a property
// list, declaring nothing) is taken for its.
std::optional<std::size_t> earlierHeadLength(std::string_view bytes) {
    constexpr std::string_view head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"";
    const std::size_t end = bytes.find(">\n", head.size());
    if (!bytes.starts_with(head) || end > 1024 ||
        bytes.substr(0, end).find_first_of("[<\n", head.size()) != std::string_view::npos)
        return std::nullopt;
    return end + 2;
}

template <class Value>
XmlMeasure measureXmlOf(const Value& value, std::string_view compareWith, WriteLimits limits, XmlForm form) {
    Output out(nullptr, limits.bytes, "XML");
    const bool earlier = form != XmlForm::current;
    out.compareWith(compareWith, earlier);
    try {
        if (earlier) {
            const auto head = earlierHeadLength(compareWith);
            if (!head) return {};
            out.put(compareWith.substr(0, *head));
        }
        XmlWriter writer(out, limits.values, form);
        writer.document(value);
        return {out.written(), writer.values(), out.same()};
    } catch (const Output::Differs&) {
        return {};
    }
}

}  // namespace

std::string toXml(const PlistValue& value, WriteLimits limits) { return toXmlOf(value, limits); }
std::string toXml(const PlistDictionary& values, WriteLimits limits) { return toXmlOf(values, limits); }

std::string toXml(const PlistDictionary& values, WriteLimits limits, XmlForm form, std::string_view headOf) {
    if (form == XmlForm::current) return toXml(values, limits);
    const auto head = earlierHeadLength(headOf);
    if (!head) throw Error("not a file of an earlier release's form to take the head of");
    std::string text;
    // About the size of the file it replaces, not twice it by doubling.
    text.reserve(std::min(limits.bytes, headOf.size() + 64 * 1024));
    Output out(&text, limits.bytes, "XML");
    out.put(headOf.substr(0, *head));
    XmlWriter(out, limits.values, form).document(values);
    return text;
}

bool beginsAsEarlierForm(std::string_view bytes) { return earlierHeadLength(bytes).has_value(); }

std::size_t xmlSize(const PlistValue& value, WriteLimits limits) { return xmlSizeOf(value, limits); }
std::size_t xmlSize(const PlistDictionary& values, WriteLimits limits) { return xmlSizeOf(values, limits); }

XmlMeasure measureXml(const PlistValue& value, std::string_view compareWith, WriteLimits limits, XmlForm form) {
    return measureXmlOf(value, compareWith, limits, form);
}
XmlMeasure measureXml(const PlistDictionary& values, std::string_view compareWith, WriteLimits limits,
                      XmlForm form) {
    return measureXmlOf(values, compareWith, limits, form);
}

std::string toBinary(const PlistValue& value, WriteLimits limits) {
    std::string bytes;
    Output out(&bytes, limits.bytes, "a binary property list");
    BinaryWriter(out, limits.values).document(value);
    return bytes;
}

}  // namespace zel::propertyList
