#include "Platform/Foundation/Json.h"

#include <cmath>
#include <limits>

namespace zel::json {

namespace {

std::string typeName(const Json& v) { return v.type_name(); }

[[noreturn]] void fail(const std::string& what) { throw Error(what); }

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

Json parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        throw Error(std::string("malformed JSON: ") + e.what());
    }
}

std::string dump(const Json& value) {
    checkFinite(value);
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
        case Json::value_t::number_unsigned: {
            const uint64_t u = v.get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) fail("integer out of range");
            return static_cast<int64_t>(u);
        }
        case Json::value_t::number_float:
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
    if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) fail("integer out of range");
    return static_cast<int>(i);
}

template <>
double as<double>(const Json& v) {
    if (!v.is_number()) fail("expected a number, found " + typeName(v));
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
    fail("expected a UUID, found \"" + v.get<std::string>() + "\"");
}

template <class T>
T get(const Json& object, std::string_view key) {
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
    if (it == object.end() || it->is_null()) return std::nullopt;
    try {
        return as<T>(*it);
    } catch (const Error& e) {
        throw Error("\"" + std::string(key) + "\": " + e.what());
    }
}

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
