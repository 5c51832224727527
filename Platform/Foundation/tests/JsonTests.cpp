/*
 * Tests the json helpers layered over the Json library type. Integer reads refuse fractions, other
 * types and values out of range. 64-bit unsigned values round-trip, and non-finite numbers are
 * never written. Required and optional members are read with type checks, and objects keep
 * insertion order. The parser's result and error text must match the library's own reader. The
 * file also tests Uuid's text forms and their JSON use.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Platform/Foundation/Json.h"

using namespace zel;

namespace {

struct IntCase {
    const char* text;
    std::optional<int64_t> expected;  // absent: reading must fail
};

}  // namespace

TEST(Json, IntegersNeverComeFromFractionsOrOtherTypes) {
    // Whole-valued numbers written with a fraction or an exponent, such as "3.0" and "1e3", still
    // read as integers. "9223372036854775808" is one past the int64 maximum and fails.
    const IntCase cases[] = {
        {"42", 42},
        {"-7", -7},
        {"3.0", 3},
        {"1e3", 1000},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"2.5", std::nullopt},
        {"-0.1", std::nullopt},
        {"\"42\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Json v = json::parse(c.text);
        if (c.expected) {
            EXPECT_EQ(json::as<int64_t>(v), *c.expected);
        } else {
            EXPECT_THROW(json::as<int64_t>(v), json::Error);
        }
    }
    // 4294967296 is 2^32: it fits int64 but is too large for a 32-bit int, so the narrower read
    // throws.
    EXPECT_THROW(json::as<int>(json::parse("4294967296")), json::Error);
}

TEST(Json, UnsignedSixtyFourBitValuesRoundTrip) {
    // 2^63 and the uint64 maximum lie beyond int64, which exercises the unsigned path.
    for (uint64_t v : {uint64_t{0}, uint64_t{1} << 63, std::numeric_limits<uint64_t>::max() - 1,
                       std::numeric_limits<uint64_t>::max()}) {
        Json doc = {{"revision", v}};
        const Json back = json::parse(json::dump(doc));
        EXPECT_EQ(json::get<uint64_t>(back, "revision"), v);
    }
    // An unsigned read refuses negative and fractional numbers.
    EXPECT_THROW(json::as<uint64_t>(json::parse("-1")), json::Error);
    EXPECT_THROW(json::as<uint64_t>(json::parse("1.5")), json::Error);
}

TEST(Json, NonFiniteNumbersAreNeverWritten) {
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (double d : bad) {
        // NaN and both infinities are refused when wrapped directly. dump refuses them even nested
        // inside an array inside an object.
        EXPECT_THROW(json::number(d), json::Error);
        Json nested = {{"fans", Json::array({Json{{"rpm", d}}})}};
        EXPECT_THROW(json::dump(nested), json::Error);
    }
    // A finite value wraps and is written unchanged.
    EXPECT_EQ(json::dump(Json{{"t", json::number(42.5)}}), R"({"t":42.5})");
}

TEST(Json, NumbersWrittenWithAFractionReadBackAsFloatingPoint) {
    // 2.0 is written with a fraction and so reads back as floating point, while 2 reads back as an
    // integer. Either one can be read as a double.
    const Json back = json::parse(json::dump(Json{{"a", 2.0}, {"b", 2}}));
    EXPECT_TRUE(json::isFloat(back["a"]));
    EXPECT_FALSE(json::isFloat(back["b"]));
    EXPECT_EQ(json::as<double>(back["a"]), 2.0);
    EXPECT_EQ(json::as<double>(back["b"]), 2.0);
}

TEST(Json, MembersAreRequiredOrOptionalButNeverOfTheWrongType) {
    // An explicit null counts as absent for optional() but not as a valid value.
    const Json doc = json::parse(R"({"name":"Fan","count":2,"gone":null})");
    EXPECT_EQ(json::get<std::string>(doc, "name"), "Fan");
    EXPECT_EQ(json::optional<int>(doc, "count"), 2);
    EXPECT_EQ(json::optional<int>(doc, "missing"), std::nullopt);
    EXPECT_EQ(json::optional<int>(doc, "gone"), std::nullopt);
    // get() throws on a missing member, and optional() still throws when the member has the wrong
    // type.
    EXPECT_THROW(json::get<int>(doc, "missing"), json::Error);
    EXPECT_THROW(json::optional<int>(doc, "name"), json::Error);
    try {
        json::get<bool>(doc, "count");
        FAIL();
    } catch (const json::Error& e) {
        // The error names the offending key in quotes.
        EXPECT_NE(std::string(e.what()).find("\"count\""), std::string::npos);
    }
    EXPECT_THROW(json::parse("{\"a\":"), json::Error);
}

TEST(Json, ObjectsKeepTheOrderTheirKeysWereWrittenIn) {
    Json doc;
    doc["zeta"] = 1;
    doc["alpha"] = 2;
    doc["mid"] = 3;
    // Keys come out in insertion order, not sorted.
    EXPECT_EQ(json::dump(doc), R"({"zeta":1,"alpha":2,"mid":3})");
}

// Our reader finds repeated keys through an index; what it builds must be
// what the library's own reader builds, for every shape of document.
TEST(Json, ReadsEveryDocumentAsTheLibrarysOwnReaderDoes) {
    const std::vector<std::string> documents = {
        R"(null)", R"(true)", R"(-12)", R"(18446744073709551615)", R"(2.5e3)", R"("a\u00e9\n")", R"([])", R"({})",
        R"({"b":1,"a":{"y":[1,{"k":null},[]],"x":"t"},"c":[{}]})",
        R"({"a":1,"b":2,"a":3})",                      // a repeated key keeps its first place, takes its last value
        R"({"a":{"x":1},"b":0,"a":{"y":2}})",          // and its last value whole
        R"([{"a":1,"a":2},{"a":3}])",                  // each object has keys of its own
        R"({"":1,"\u0000":2," ":3})",
    };
    for (const auto& text : documents) {
        SCOPED_TRACE(text);
        // Both readers' results are compared through their dumped text.
        EXPECT_EQ(json::dump(json::parse(text)), json::dump(Json::parse(text)));
    }
    // Each malformed input must fail in both readers, and ours must report the library's message
    // prefixed with "malformed JSON: ".
    for (const std::string malformed : {"", "{", "[1,]", R"({"a" 1})", R"({"a":1}x)", "[1]]", "nul", R"("\ud800")"}) {
        SCOPED_TRACE(malformed);
        std::string library;
        try {
            const Json read = Json::parse(malformed);
            ADD_FAILURE() << "the library read " << read.dump();
        } catch (const Json::exception& e) {
            library = e.what();
        }
        try {
            const Json read = json::parse(malformed);
            ADD_FAILURE() << "read " << read.dump();
        } catch (const json::Error& e) {
            EXPECT_EQ(e.what(), "malformed JSON: " + library);
        }
    }
}

TEST(Json, MembersAddedFromAMapKeepItsOrderAndReadBack) {
    Json doc = Json::object();
    // The 10000 keys are appended in descending order, so the first key being k9999 shows that the
    // order was kept at scale.
    for (int i = 9999; i >= 0; --i) json::appendNew(doc, "k" + std::to_string(i), i);
    ASSERT_EQ(doc.size(), 10000u);
    EXPECT_EQ(doc.begin().key(), "k9999");
    const Json back = json::parse(json::dump(doc));
    // The document read back equals the one built, values and order alike.
    EXPECT_EQ(back, doc);
    EXPECT_EQ(back.at("k17"), 17);
    Json notAnObject = Json::array();
    // appendNew throws on anything that is not an object.
    EXPECT_THROW(json::appendNew(notAnObject, "a", 1), json::Error);
}

TEST(Uuid, WrittenUpperCaseReadInAnyCase) {
    const std::string upper = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    // The input mixes lower- and upper-case digits, and both are accepted.
    const auto u = Uuid::parse("e621e1f8-c36c-495a-93FC-0c247a3e6e5f");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->upper(), upper);
    EXPECT_EQ(u->lower(), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    // json::uuid writes the upper-case form as a JSON string.
    EXPECT_EQ(json::dump(json::uuid(*u)), "\"" + upper + "\"");
    EXPECT_EQ(json::as<Uuid>(Json("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")), *u);

    // These are refused: empty text, text without dashes, text one digit short, a non-hex digit,
    // and an underscore where a dash belongs.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-93FC_0C247A3E6E5F"}) {
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    }
    EXPECT_THROW(json::as<Uuid>(Json("not-a-uuid")), json::Error);
}

TEST(Uuid, RandomUuidsAreVersionFourAndDistinct) {
    const Uuid a = Uuid::random();
    const Uuid b = Uuid::random();
    EXPECT_NE(a, b);
    // Character 14 carries the version digit set by random().
    EXPECT_EQ(a.upper()[14], '4');
    // Character 19 carries the variant bits, so it must be 8, 9, A or B.
    EXPECT_TRUE(std::string("89AB").find(a.upper()[19]) != std::string::npos);
    EXPECT_EQ(Uuid::parse(a.lower()), a);
    // A default-constructed Uuid is all zeros.
    EXPECT_TRUE(Uuid().isNil());
}
