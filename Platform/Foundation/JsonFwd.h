#pragma once

// The JSON value type by name alone, for headers that only pass values on
// (declarations, references): their readers do not parse the JSON library.
// The files that build, read or write values include Json.h.
#include <nlohmann/json_fwd.hpp>

namespace zel {

// Objects keep the order their keys were written in, so a record that must
// be written in a fixed key order is, and a document read back keeps its own.
using Json = nlohmann::ordered_json;

}  // namespace zel
