#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/JsonFwd.h"
#include "Platform/Foundation/Uuid.h"

namespace zel {

namespace json {

// A document that cannot be read as the record it should be, or a value that
// cannot be written. The text names the offending key where there is one.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Json parse(std::string_view text);
// Compact text. Fails on a NaN or an infinity anywhere in the document
// instead of writing something a reader would take for another value.
std::string dump(const Json& value);
// A JSON number for a double; fails for NaN and the infinities.
Json number(double value);

// Typed reading of one value. Integers never come from a fraction or from
// another type; a whole number written as 3.0 is accepted.
template <class T>
T as(const Json& value);

template <>
bool as<bool>(const Json& value);
template <>
int64_t as<int64_t>(const Json& value);
template <>
uint64_t as<uint64_t>(const Json& value);
template <>
int as<int>(const Json& value);
template <>
double as<double>(const Json& value);
template <>
std::string as<std::string>(const Json& value);
template <>
Uuid as<Uuid>(const Json& value);

// Member reading: `get` fails when the key is missing, `optional` treats a
// missing key and null alike as absent; both fail for a value of the wrong type.
template <class T>
T get(const Json& object, std::string_view key);
template <class T>
std::optional<T> optional(const Json& object, std::string_view key);

inline bool isFloat(const Json& value) { return value.is_number_float(); }

// Adds a member whose key the object does not hold yet, at its end, without
// looking for the key along the object's members as `object[key]` does: for
// writers whose keys come from a map, where that look made writing a large
// map quadratic. A key the object already holds would be written twice.
void appendNew(Json& object, std::string key, Json value);

// UUIDs go out upper case.
inline Json uuid(const Uuid& u) { return u.upper(); }

}  // namespace json
}  // namespace zel
