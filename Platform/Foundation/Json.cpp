/*
 * Reads JSON text into Json values, writes them back, and converts members to C++ types with range
 * checks. Reading goes through an event-driven reader that keeps member order and finds repeated
 * keys through a hash index of each open object. Writing refuses non-finite floats. The as<T>
 * conversions check type and range; get and optional look a key up and prefix any conversion error
 * with the key's name. Errors of this file are thrown as json::Error.
 */
#include "Platform/Foundation/Json.h"

#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

namespace zel::json {

namespace {

std::string typeName(const Json& v) { return v.type_name(); }

[[noreturn]] void fail(const std::string& what) { throw Error(what); }

// Walks arrays and objects recursively, since a non-finite float may sit at any depth; iterating
// an object yields its values.
void checkFinite(const Json& v) {
    switch (v.type()) {
        case Json::value_t::number_float:
            if (!std::isfinite(v.get<double>())) fail("a non-finite number cannot be written as JSON");
            break;
        case Json::value_t::array:
        case Json::value_t::object:
            for (const auto& element : v) checkFinite(element);
            break;
        default:
            break;
    }
}

// A float that holds a whole number exactly, within [lo, hi].
template <class I>
std::optional<I> wholeFloat(double d) {
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    // 2^63 and 2^64 are exact doubles; compare against them, not the integer limits.
    constexpr double upper = std::is_signed_v<I> ? 9223372036854775808.0 : 18446744073709551616.0;
    constexpr double lower = std::is_signed_v<I> ? -9223372036854775808.0 : 0.0;
    // The largest int64 is not a double: 9223372036854775807.0 rounds to 2^63, equals `upper` and
    // is rejected, so the cast below never overflows. -2^63 is exact and allowed.
    if (d < lower || d >= upper) return std::nullopt;
    return static_cast<I>(d);
}

const Json& member(const Json& object, std::string_view key) {
    if (!object.is_object()) fail("expected an object holding \"" + std::string(key) + "\"");
    auto it = object.find(std::string(key));
    if (it == object.end()) fail("missing key \"" + std::string(key) + "\"");
    return *it;
}

}  // namespace

// Declared here so OrderedReader can append members before the definition further down.
void appendMember(Json::object_t& members, std::string key, Json value);

namespace {

// Builds the document as the library's own reader does (a repeated key keeps
// its first place and takes its last value), but finds a key already seen
// through an index of the object being read: the library looks each one up
// along the object's members, so a journal of ten thousand entries cost some
// fifty million comparisons to read.
class OrderedReader {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // The whole document once parsing has ended.
    Json result;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
    bool string(string_t& v) { return put(Json(std::move(v))); }
    bool binary(binary_t& v) { return put(Json::binary(std::move(static_cast<binary_t::container_type&>(v)))); }

    // The empty object is placed where the next value goes, then becomes the innermost open
    // container with an empty key index.
    bool start_object(std::size_t) {
        open_.push_back({place(Json::object()), {}});
        return true;
    }
    bool key(string_t& name) {
        Open& object = open_.back();
        auto& members = *object.value->get_ptr<Json::object_t*>();
        // Maps the name to the position it will take; try_emplace copies the name into the index
        // before it is moved into the member.
        const auto [at, fresh] = object.index.try_emplace(name, members.size());
        if (fresh) appendMember(members, std::move(name), Json());
        // Positional access through the underlying container. For {"a":1,"b":2,"a":3} the index
        // holds a→0 and b→1; the second "a" points back at position 0, so the result is
        // {"a":3,"b":2}.
        slot_ = &static_cast<Json::object_t::Container&>(members)[at->second].second;
        return true;
    }
    bool end_object() {
        // The object's index goes with it; only the innermost object's index is ever consulted.
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        open_.push_back({place(Json::array()), {}});
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        // Rethrows the library's own exception; parse turns it into an Error.
        throw e;
    }

private:
    struct Open {
        // Points at the container in place: the document, a member or an array element.
        Json* value;
        // Key to member position; stays empty for arrays.
        std::unordered_map<std::string, std::size_t> index;
    };

    // Where the next value goes: the document itself, the member whose key
    // was just read, or the end of the array being read. A member's or
    // element's address is kept only while its own contents are read, and
    // nothing is added to its container until it ends.
    bool put(Json&& value) { return place(std::move(value)) != nullptr; }
    Json* place(Json&& value) {
        if (open_.empty()) {
            result = std::move(value);
            return &result;
        }
        Json& container = *open_.back().value;
        if (container.is_array()) {
            auto& elements = *container.get_ptr<Json::array_t*>();
            elements.push_back(std::move(value));
            // The address is kept only when the value is itself a container pushed onto open_.
            return &elements.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }

    std::vector<Open> open_;
    Json* slot_ = nullptr;
};

}  // namespace

// Appends without looking for the key, which keeps it constant-time; the caller must know the key
// is new, or it would be stored twice.
void appendMember(Json::object_t& members, std::string key, Json value) {
    static_cast<Json::object_t::Container&>(members).emplace_back(std::move(key), std::move(value));
}

void appendNew(Json& object, std::string key, Json value) {
    if (!object.is_object()) fail("expected an object to add \"" + key + "\" to");
    appendMember(*object.get_ptr<Json::object_t*>(), std::move(key), std::move(value));
}

Json parse(std::string_view text) {
    try {
        OrderedReader reader;
        Json::sax_parse(text.begin(), text.end(), &reader);
        // Any exception the library raises, including those from parse_error, is reported as
        // malformed JSON.
        return std::move(reader.result);
    } catch (const Json::exception& e) {
        throw Error(std::string("malformed JSON: ") + e.what());
    }
}

std::string dump(const Json& value) {
    checkFinite(value);
    // A single compact line; non-ASCII text is written as UTF-8 unescaped, and invalid UTF-8 in a
    // string makes the library throw instead of replacing it.
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
}

Json number(double value) {
    if (!std::isfinite(value)) fail("a non-finite number cannot be written as JSON");
    return Json(value);
}

template <>
bool as<bool>(const Json& v) {
    if (!v.is_boolean()) fail("expected a boolean, found " + typeName(v));
    return v.get<bool>();
}

template <>
int64_t as<int64_t>(const Json& v) {
    switch (v.type()) {
        case Json::value_t::number_integer:
            return v.get<int64_t>();
        // An unsigned value is accepted up to INT64_MAX; 10000000000000000000 fails as out of
        // range.
        case Json::value_t::number_unsigned: {
            const uint64_t u = v.get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) fail("integer out of range");
            return static_cast<int64_t>(u);
        }
        case Json::value_t::number_float:
            // A whole float such as 5.0 gives 5; a fraction falls through to fail, which never
            // returns.
            if (auto i = wholeFloat<int64_t>(v.get<double>())) return *i;
            fail("expected an integer, found a fraction");
        default:
            fail("expected an integer, found " + typeName(v));
    }
}

template <>
uint64_t as<uint64_t>(const Json& v) {
    switch (v.type()) {
        case Json::value_t::number_unsigned:
            return v.get<uint64_t>();
        case Json::value_t::number_integer: {
            const int64_t i = v.get<int64_t>();
            // A float -1.0 is refused by wholeFloat's lower bound of 0.0; -0.0 passes as 0.
            if (i < 0) fail("expected an unsigned integer, found a negative one");
            return static_cast<uint64_t>(i);
        }
        case Json::value_t::number_float:
            if (auto u = wholeFloat<uint64_t>(v.get<double>())) return *u;
            fail("expected an unsigned integer, found a fraction or a negative number");
        default:
            fail("expected an unsigned integer, found " + typeName(v));
    }
}

template <>
int as<int>(const Json& v) {
    const int64_t i = as<int64_t>(v);
    // Narrows after the 64-bit conversion, so 3000000000 fails here while type errors come from
    // as<int64_t>.
    if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) fail("integer out of range");
    return static_cast<int>(i);
}

template <>
double as<double>(const Json& v) {
    if (!v.is_number()) fail("expected a number, found " + typeName(v));
    // Any number kind is accepted; an integer above 2^53 may come back rounded.
    return v.get<double>();
}

template <>
std::string as<std::string>(const Json& v) {
    if (!v.is_string()) fail("expected a string, found " + typeName(v));
    return v.get<std::string>();
}

template <>
Uuid as<Uuid>(const Json& v) {
    if (auto u = Uuid::parse(as<std::string>(v))) return *u;
    // as<std::string> has already thrown for a non-string, so get<std::string> here cannot fail.
    fail("expected a UUID, found \"" + v.get<std::string>() + "\"");
}

template <class T>
T get(const Json& object, std::string_view key) {
    // member names the key in its own errors, so only conversion errors below get the key prefix.
    const Json& v = member(object, key);
    try {
        return as<T>(v);
    } catch (const Error& e) {
        throw Error("\"" + std::string(key) + "\": " + e.what());
    }
}

template <class T>
std::optional<T> optional(const Json& object, std::string_view key) {
    if (!object.is_object()) fail("expected an object holding \"" + std::string(key) + "\"");
    auto it = object.find(std::string(key));
    // A missing key and an explicit null both give nullopt; a present value of the wrong type
    // still throws.
    if (it == object.end() || it->is_null()) return std::nullopt;
    try {
        return as<T>(*it);
    } catch (const Error& e) {
        throw Error("\"" + std::string(key) + "\": " + e.what());
    }
}

// Explicitly instantiates get and optional for each type listed, since their definitions live in
// this file.
#define ZEL_JSON_MEMBER_ACCESS(T)                                  \
    template T get<T>(const Json&, std::string_view);              \
    template std::optional<T> optional<T>(const Json&, std::string_view);
ZEL_JSON_MEMBER_ACCESS(bool)
ZEL_JSON_MEMBER_ACCESS(int64_t)
ZEL_JSON_MEMBER_ACCESS(uint64_t)
ZEL_JSON_MEMBER_ACCESS(int)
ZEL_JSON_MEMBER_ACCESS(double)
ZEL_JSON_MEMBER_ACCESS(std::string)
ZEL_JSON_MEMBER_ACCESS(Uuid)
#undef ZEL_JSON_MEMBER_ACCESS

}  // namespace zel::json
