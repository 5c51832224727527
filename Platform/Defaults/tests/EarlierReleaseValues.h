#pragma once

// The settings the files in fixtures/earlier-* hold: values of every kind,
// written there by earlier releases' writers (fixtures/make_earlier.sh
// builds each from its commit and writes these with it). Only what those
// releases' value type had is used here, so that they compile it too.

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "Platform/Defaults/PropertyList.h"

namespace zel::testing {

// `controlCharacters`: the first releases wrote control characters, U+FFFE
// and U+FFFF as they stand; later ones refused them.
inline PlistDictionary earlierReleaseValues(bool controlCharacters) {
    PlistData bytes;
    for (int i = 0; i < 200; ++i) bytes.push_back(std::uint8_t(i * 7));
    // Data at every depth from 2 to 11: their lines narrow with depth.
    PlistValue nested = PlistData(bytes.begin(), bytes.begin() + 100);
    for (int depth = 0; depth < 9; ++depth) {
        if (depth % 2 == 0) {
            nested = PlistArray{PlistData(bytes.begin(), bytes.begin() + 57 + depth), std::move(nested)};
        } else {
            PlistDictionary level;
            level.emplace("data", PlistData(bytes.begin(), bytes.begin() + 10 * depth));
            level.emplace("deeper", std::move(nested));
            nested = std::move(level);
        }
    }
    PlistDictionary values{
        {"appMode", "manual"},
        {"useShorterTitles", true},
        {"logToFile", false},
        {"updateIntervalSecs", 2},
        {"negative", -5},
        {"largest", std::numeric_limits<std::int64_t>::max()},
        {"smallest", std::numeric_limits<std::int64_t>::min()},
        {"a tenth", 0.1},
        {"whole real", 2.0},
        {"zero", 0.0},
        {"third", 1.0 / 3},
        {"large real", 1.7976931348623157e308},
        {"small real", 5e-324},
        {"negative real", -273.15},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"negative infinity", -std::numeric_limits<double>::infinity()},
        {"date", PlistDate(std::chrono::seconds(1'700'000'000))},
        {"earliest date", PlistDate(std::chrono::seconds(978'307'200 - 2'147'483'648LL))},
        {"archive reference", PlistUid{7}},
        {"text", "plain"},
        {"markup", "a <b> & c >> d"},
        {"unicode", "\xE6\xB8\xA9\xE5\xBA\xA6 \xC3\x9C" "berhitzung \xF0\x9F\x8C\xA1"},
        {"empty text", ""},
        {"carriage returns", "line\r\nnext\rlast\r"},
        {"tabs and lines", "\ta\n\tb\n"},
        {"fanProfilesJSON", "[{\"id\":\"4C1B0D2E-0000-4000-8000-000000000001\",\"name\":\"Quiet\",\"rpm\":[1200,1300]}]"},
        {"data", bytes},
        {"empty data", PlistData{}},
        {"one byte", PlistData{0xFF}},
        {"empty array", PlistArray{}},
        {"empty dictionary", PlistDictionary{}},
        {"nested", std::move(nested)},
        {"key <&>", 1},
        {"", "an empty key"},
        {"strings", PlistArray{"one", "two", PlistArray{"three", PlistDictionary{{"four", 4}}}}},
    };
    if (controlCharacters) {
        values.emplace("control characters", "bell\x07 escape\x1B unit\x1F end\x01");
        values.emplace("noncharacters", "\xEF\xBF\xBE and \xEF\xBF\xBF");
    }
    return values;
}

}  // namespace zel::testing
