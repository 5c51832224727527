// Our XML reading against a conforming one: expat alone, handed the
// document as it stands, its events read as a property list. The reader
// maps characters XML holds nowhere and resolves references before expat
// sees them; none of that may change what a document reads as, nor make a
// document expat refuses read.
#include <gtest/gtest.h>

#include <expat.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Platform/Defaults/PropertyList.h"
#include "Platform/Defaults/tests/DefaultsTestSupport.h"

using namespace zel;

namespace {
namespace conforming {

// A character XML holds nowhere has no conforming reading. The document
// expat reads holds a private-use character in its place (U+E000 + c for
// control character c, U+E0FE and U+E0FF for U+FFFE and U+FFFF), which
// nothing else in these documents uses; its reading puts the character
// back: what a conforming reader would give were the character allowed.
constexpr char32_t standInBase = 0xE000;
char32_t standInFor(char32_t code) { return code < 0x20 ? standInBase + code : standInBase + (code & 0xFF); }

std::string putBack(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (std::uint8_t(text[i]) == 0xEE && i + 2 < text.size() &&
            (std::uint8_t(text[i + 1]) == 0x80 || std::uint8_t(text[i + 1]) == 0x83)) {
            const char32_t code = 0xE000 | (char32_t(std::uint8_t(text[i + 1]) & 0x3F) << 6) |
                                  char32_t(std::uint8_t(text[i + 2]) & 0x3F);
            if (code < 0xE020) {
                out += char(code - standInBase);
                i += 2;
                continue;
            }
            if (code == 0xE0FE || code == 0xE0FF) {
                out += zel::testing::inUtf8(0xFF00 | (code & 0xFF));
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The conforming reading: expat's events as a tree of elements and the
// text each holds directly, read as a property list. Nothing but what the
// documents below use: dict, key, string, array, true, false.
struct Element {
    std::string name;
    std::string text;
    std::vector<Element> children;
};

struct TreeBuilder {
    std::vector<Element> open;
    std::optional<Element> root;
    bool refused = false;
};

std::optional<PlistValue> valueOf(const Element& element, bool& refused) {
    const std::string text = putBack(element.text);
    if (element.name == "string") {
        if (text.find('\0') != std::string::npos) return std::nullopt;
        return text;
    }
    if (element.name == "true") return true;
    if (element.name == "false") return false;
    if (element.name == "array") {
        PlistArray array;
        for (const Element& child : element.children)
            if (auto value = valueOf(child, refused)) array.push_back(std::move(*value));
        return array;
    }
    if (element.name == "dict") {
        PlistDictionary dictionary;
        for (std::size_t i = 0; i + 1 < element.children.size(); i += 2) {
            const std::string key = putBack(element.children[i].text);
            if (element.children[i].name != "key" || key.find('\0') != std::string::npos) {
                refused = true;
                return std::nullopt;
            }
            if (auto value = valueOf(element.children[i + 1], refused))
                dictionary.insert_or_assign(key, std::move(*value));
        }
        return dictionary;
    }
    refused = true;
    return std::nullopt;
}

// None when a conforming reader refuses the document.
std::optional<PlistValue> conformingReading(const std::string& document) {
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr), &XML_ParserFree);
    TreeBuilder builder;
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(
        parser.get(),
        [](void* user, const XML_Char* name, const XML_Char**) {
            static_cast<TreeBuilder*>(user)->open.push_back(Element{name, {}, {}});
        },
        [](void* user, const XML_Char*) {
            auto* b = static_cast<TreeBuilder*>(user);
            Element done = std::move(b->open.back());
            b->open.pop_back();
            if (b->open.empty()) b->root = std::move(done);
            else b->open.back().children.push_back(std::move(done));
        });
    XML_SetCharacterDataHandler(parser.get(), [](void* user, const XML_Char* text, int length) {
        auto* b = static_cast<TreeBuilder*>(user);
        if (!b->open.empty()) b->open.back().text.append(text, std::size_t(length));
    });
    // A property list declares no entity.
    XML_SetEntityDeclHandler(parser.get(), [](void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                              const XML_Char*, const XML_Char*, const XML_Char*) {
        static_cast<TreeBuilder*>(user)->refused = true;
    });
    if (XML_Parse(parser.get(), document.data(), int(document.size()), XML_TRUE) != XML_STATUS_OK) return std::nullopt;
    if (builder.refused || !builder.root || builder.root->name != "plist" || builder.root->children.size() != 1)
        return std::nullopt;
    bool refused = false;
    auto value = valueOf(builder.root->children.front(), refused);
    if (refused) return std::nullopt;
    return value;
}

std::optional<PlistValue> ourReading(const std::string& document) {
    try {
        return propertyList::parse(document);
    } catch (const propertyList::Error&) {
        return std::nullopt;
    }
}

std::string shown(const std::optional<PlistValue>& value) {
    if (!value) return "(refused)";
    try {
        return propertyList::toXml(*value);
    } catch (const propertyList::Error& e) {
        return std::string("(unprintable: ") + e.what() + ")";
    }
}

// Two spellings of one document: what our reader reads (characters XML
// holds nowhere as they are) and what expat reads (their stand-ins).
struct Document {
    std::string ours;
    std::string expats;
    void add(const std::string& both) {
        ours += both;
        expats += both;
    }
    void add(const std::string& forOurs, const std::string& forExpat) {
        ours += forOurs;
        expats += forExpat;
    }
};

// A reference to `code` in any spelling: decimal or hexadecimal, either
// case, with leading zeros.
std::string reference(std::mt19937& random, char32_t code) {
    const std::string zeros(random() % 4 == 0 ? random() % 4 : 0, '0');
    char digits[16];
    switch (random() % 3) {
        case 0: std::snprintf(digits, sizeof digits, "%u", unsigned(code)); return "&#" + zeros + digits + ";";
        case 1: std::snprintf(digits, sizeof digits, "%x", unsigned(code)); return "&#x" + zeros + digits + ";";
        default: std::snprintf(digits, sizeof digits, "%X", unsigned(code)); return "&#x" + zeros + digits + ";";
    }
}

// Characters a text may hold: line breaks, markup, digits and letters that
// could complete a reference, every plane, the reader's own range, and
// U+F000 to U+FFFD.
const char32_t characters[] = {'a',    'Z',    ' ',    '\t',   '\n',    '\r',   '&',    '<',    '>',    ']',
                               '#',    ';',    'x',    '6',    '0',     'A',    '"',    '\'',   0xE9,   0x85,
                               0x4E2D, 0xF000, 0xF8FF, 0xFB01, 0xFDD0,  0xFDD9, 0xFDEF, 0xFEFF, 0xFF21, 0xFFFD,
                               0x1F600};
// Characters XML holds nowhere.
const char32_t forbidden[] = {0x00, 0x01, 0x08, 0x0B, 0x0C, 0x1B, 0x1F, 0xFFFE, 0xFFFF};

// One piece of a text (of a key or a value).
void addTextPiece(std::mt19937& random, Document& d) {
    switch (random() % 16) {
        case 0:
        case 1: {  // a character raw, where raw it is text
            const char32_t c = characters[random() % std::size(characters)];
            if (c == '&' || c == '<') d.add(reference(random, c));
            else d.add(zel::testing::inUtf8(c));
            break;
        }
        case 2:
        case 3:
        case 4:  // a character as a reference
            d.add(reference(random, characters[random() % std::size(characters)]));
            break;
        case 5: {  // line breaks raw and referenced, side by side
            static const char* const breaks[] = {"\r", "\n", "\r\n", "\r&#10;", "\r&#xA;", "\r&#0010;", "&#13;\n",
                                                 "&#13;&#10;", "\r\r\n", "\n\r"};
            d.add(breaks[random() % std::size(breaks)]);
            break;
        }
        case 6: {  // a character XML holds nowhere, raw or referenced
            const char32_t c = forbidden[random() % std::size(forbidden)];
            if (random() % 2 == 0) d.add(zel::testing::inUtf8(c), zel::testing::inUtf8(standInFor(c)));
            else d.add(reference(random, c), reference(random, standInFor(c)));
            break;
        }
        case 7: {  // entities
            static const char* const entities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
            d.add(entities[random() % std::size(entities)]);
            break;
        }
        case 8: {  // a CDATA section, its references and line breaks as text
            static const char* const inside[] = {"&#10;", "\r", "\r\n", "&amp;", "]]", "a<b", "&#1;", "]"};
            d.add("<![CDATA[" + std::string(inside[random() % std::size(inside)]) + "]]>");
            break;
        }
        case 9: {  // a comment or an instruction within the text
            static const char* const markup[] = {"<!-- &#10; \r -->", "<!---->", "<?zel &#65; > ?>", "<?zel?>",
                                                 "<!-- it's > -->"};
            d.add(markup[random() % std::size(markup)]);
            break;
        }
        case 10: {  // what is left of a reference, or a reference made of references
            static const char* const broken[] = {"&",          "&#",       "&#x",        "&am",          ";",
                                                 "&#&#54;&#48;;", "&#x&#65;;", "&#x&#x41;;", "&&#35;49;&#59;",
                                                 "&a&#109;p;", "&#xD800;", "&#x110000;", "&#;",          "]]>",
                                                 "&#1&#48;;"};
            d.add(broken[random() % std::size(broken)]);
            break;
        }
        default: {  // plain words
            static const char* const words[] = {"fan", "note", " speed ", "curve", "\t", "1"};
            d.add(words[random() % std::size(words)]);
            break;
        }
    }
}

void addText(std::mt19937& random, Document& d, std::size_t pieces) {
    for (std::size_t n = random() % (pieces + 1); n > 0; --n) addTextPiece(random, d);
}

// What stands between elements: white space raw, and at times a
// reference, a comment or an instruction.
void addBetween(std::mt19937& random, Document& d) {
    static const char* const between[] = {"", "\n", "\r\n", "\t", "\r", " ", "&#10;", "&#32;", "<!-- x -->",
                                          "<?zel?>", "\r&#10;", "a"};
    d.add(between[random() % std::size(between)]);
}

const char* const heads[] = {
    "",
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
    "<?xml version=\"1.0\"?>\r\n",
    ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" "
     "\"http://www.example.com/DTDs/PropertyList-1.0.dtd\">\n"),
    "<!DOCTYPE plist []>",
    "<!DOCTYPE plist [ ]>\n",
    "<!DOCTYPE plist [<!-- it's a \"comment\" > ] -->]>\n",
    "<!DOCTYPE plist [<?zel a > b ] ?>\n<!-- and ' another -->\n]>",
    "<!DOCTYPE plist [<!ELEMENT plist ANY><!ATTLIST plist version CDATA \"1.0\">]>\n",
    "<!DOCTYPE plist [<!ENTITY e \"x\">]>\n",
    "&#10;",
    "&#32;<!-- -->",
    "\xEF\xBB\xBF",
};
const char* const tails[] = {"", "\n", "\r\n", "<!-- end -->\n", "&#10;", "&#32;", "\xEF\xBB\xBF"};

// A property list of a dictionary of texts (and an array of them), keys
// drawn from few so that keys differing in one piece meet, and any of it
// at times placed across the edge of the pieces the reader hands expat.
Document generate(std::uint32_t seed, bool acrossEdges) {
    std::mt19937 random(seed);
    Document d;
    d.add(heads[random() % std::size(heads)]);
    d.add("<plist version=\"1.0\">");
    addBetween(random, d);
    d.add("<dict>");
    const std::size_t entries = 1 + random() % 4;
    const std::size_t edgeAt = random() % entries;
    for (std::size_t i = 0; i < entries; ++i) {
        addBetween(random, d);
        d.add("<key>");
        if (random() % 2 == 0) d.add("note");
        addText(random, d, 2);
        d.add("</key>");
        addBetween(random, d);
        if (random() % 5 == 0) {
            d.add("<array>");
            for (std::size_t n = random() % 3; n > 0; --n) {
                d.add("<string>");
                addText(random, d, 4);
                d.add("</string>");
                addBetween(random, d);
            }
            d.add("</array>");
            continue;
        }
        d.add("<string>");
        if (acrossEdges && i == edgeAt) {
            // Within a few bytes of the first piece's end, whatever each
            // spelling expands to before it.
            const std::size_t edge = 256 * 1024;
            const std::size_t filler = edge - std::min(edge - 64, d.ours.size()) - random() % 48;
            d.add(std::string(filler, 'f'));
        }
        addText(random, d, 8);
        d.add("</string>");
    }
    addBetween(random, d);
    d.add("</dict>");
    addBetween(random, d);
    d.add("</plist>");
    d.add(tails[random() % std::size(tails)]);
    return d;
}

void expectConformingReading(const Document& d, const std::string& trace) {
    const auto expected = conformingReading(d.expats);
    const auto read = ourReading(d.ours);
    EXPECT_EQ(shown(read), shown(expected)) << trace << "\n" << d.ours;
}

}  // namespace conforming
}  // namespace

TEST(ConformingReading, GeneratedDocumentsReadAsExpatAloneReadsThemOrAreRefusedAlike) {
    // Seeded: the same documents each run. Small documents of every shape,
    // then a few with a text across the edge of the first piece.
    std::size_t refused = 0, read = 0;
    for (std::uint32_t seed = 1; seed <= 4000; ++seed) {
        const conforming::Document d = conforming::generate(seed, false);
        (conforming::conformingReading(d.expats) ? read : refused) += 1;
        conforming::expectConformingReading(d, "seed " + std::to_string(seed));
        if (::testing::Test::HasFailure()) break;
    }
    for (std::uint32_t seed = 1; seed <= 60 && !::testing::Test::HasFailure(); ++seed)
        conforming::expectConformingReading(conforming::generate(seed, true), "across the edge, seed " + std::to_string(seed));
    // Both outcomes are exercised, not one alone.
    EXPECT_GT(read, 500u);
    EXPECT_GT(refused, 500u);
}

TEST(ConformingReading, LineBreaksMadeFromAReadingThatKeptCarriageReturnsAreTheReadingAsXml) {
    // The same documents read keeping raw carriage returns: where the line
    // breaks are said to follow from that reading, they are this reader's
    // reading as XML to the letter; a document is refused by both or none.
    std::size_t made = 0, readAgain = 0;
    for (std::uint32_t seed = 1; seed <= 4000 && !::testing::Test::HasFailure(); ++seed) {
        for (const bool acrossEdges : {false, true}) {
            if (acrossEdges && seed > 60) continue;
            const std::string document = conforming::generate(seed, acrossEdges).ours;
            const std::string trace = "seed " + std::to_string(seed) + (acrossEdges ? " across the edge" : "");
            std::optional<PlistValue> asXml;
            try {
                asXml = propertyList::parse(document);
            } catch (const propertyList::Error&) {
            }
            std::optional<propertyList::KeptReading> kept;
            try {
                kept = propertyList::parseKeepingCarriageReturns(document);
            } catch (const propertyList::Error&) {
            }
            ASSERT_EQ(kept.has_value(), asXml.has_value()) << trace << "\n" << document;
            if (!kept) continue;
            const bool hadReturns = kept->rawCarriageReturnsInTexts;
            if (!propertyList::keptAsLineBreaks(*kept)) {
                ++readAgain;
                continue;
            }
            made += hadReturns;
            EXPECT_EQ(conforming::shown(kept->value), conforming::shown(asXml)) << trace << "\n" << document;
        }
    }
    // Both ways are exercised.
    EXPECT_GT(made, 100u) << readAgain;
    EXPECT_GT(readAgain, 100u) << made;
}

TEST(ConformingReading, ReferencesNextToRawLineBreaksAndMadeOfReferences) {
    // The shapes outside testing found, each with what a conforming reader gives.
    using conforming::conformingReading;
    const auto inPlist = [](const std::string& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
    };
    struct Case {
        const char* name;
        std::string document;
        std::optional<PlistValue> expected;
    };
    const Case cases[] = {
        {"a referenced line feed after a raw carriage return", inPlist("<string>a\r&#10;b</string>"), "a\n\nb"},
        {"in hexadecimal and with leading zeros", inPlist("<string>a\r&#xA;\r&#0010;b</string>"), "a\n\n\n\nb"},
        {"keys that differ only there stay two",
         inPlist("<dict><key>note&#10;</key><string>mine</string><key>note\r&#10;</key><string>other</string></dict>"),
         PlistDictionary{{"note\n", "mine"}, {"note\n\n", "other"}}},
        {"a raw carriage return and line feed are one line break", inPlist("<string>a\r\nb\rc</string>"), "a\nb\nc"},
        {"a reference made of a reference", inPlist("<string>a&#x&#65;;b</string>"), std::nullopt},
        {"markup made of references", inPlist("<string>&#&#54;&#48;;key&#&#54;&#50;;</string>"), std::nullopt},
        {"an entity made of a reference", inPlist("<string>&am&#112;;</string>"), std::nullopt},
        {"a reference to white space before the top element", "&#32;<plist><string>a</string></plist>", std::nullopt},
        {"and after it", "<plist><string>a</string></plist>&#10;", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(conforming::shown(conforming::ourReading(c.document)), conforming::shown(c.expected));
        // The oracle agrees with what is written here.
        EXPECT_EQ(conforming::shown(conformingReading(c.document)), conforming::shown(c.expected));
    }
}

TEST(ConformingReading, ADocumentTypeOfCommentsAndDeclarationsIsReadAndOneDeclaringEntitiesRefused) {
    const std::string body = "<plist version=\"1.0\"><string>a</string></plist>";
    struct Case {
        const char* type;
        bool read;
    };
    const Case cases[] = {
        {"<!DOCTYPE plist []>", true},
        {"<!DOCTYPE plist [\n]>", true},
        {"<!DOCTYPE plist [<!-- a comment holding ' and > -->]>", true},
        {"<!DOCTYPE plist [<?zel an instruction ' > ?>]>", true},
        {"<!DOCTYPE plist [<!ELEMENT plist ANY>]>", true},
        {"<!DOCTYPE plist [<!ENTITY e \"expands\">]>", false},
        {"<!DOCTYPE plist [<!ENTITY % e \"expands\">]>", false},
        {"<!DOCTYPE plist [<!-- ]> --><!ENTITY e \"x\">]>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string document = std::string(c.type) + body;
        EXPECT_EQ(conforming::ourReading(document).has_value(), c.read);
        EXPECT_EQ(conforming::conformingReading(document).has_value(), c.read);
    }
    // A document type's declarations are bounded as attributes are.
    std::string many = "<!DOCTYPE plist [";
    for (int i = 0; many.size() < 70 * 1024; ++i) many += "<!ELEMENT e" + std::to_string(i) + " ANY>";
    EXPECT_FALSE(conforming::ourReading(many + "]>" + body).has_value());
    std::string comments = "<!DOCTYPE plist [";
    while (comments.size() < 70 * 1024) comments += "<!-- a comment costs the parser nothing it keeps -->";
    EXPECT_TRUE(conforming::ourReading(comments + "]>" + body).has_value());
}
