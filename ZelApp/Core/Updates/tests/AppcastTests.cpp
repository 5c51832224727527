/*
 * Tests the update code's feed parsing, version comparison, signature checking and tar extraction,
 * each through its public function. Feed cases wrap item snippets in a fixed RSS channel. Refusals
 * are matched by a fragment of the UpdateError message rather than by the full text. Keys and
 * archives come from the support fixtures, which build Ed25519 keys and ustar bytes in memory, so
 * only a temporary folder is touched.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Testing/Files.h"
#include "Platform/Testing/TempFolder.h"
#include "ZelApp/Core/Updates/Appcast.h"
#include "ZelApp/Core/Updates/Archive.h"
#include "ZelApp/Core/Updates/tests/support/UpdateFixtures.h"

using namespace zel;
using namespace zel::update;

namespace {

// Wraps item elements in an XML declaration, an rss element declaring the zel namespace and a
// titled channel, so each case writes only its items. An empty argument gives a channel with no
// items.
std::string appcastWith(const std::string& items) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:zel="urn:zel:appcast"><channel><title>Veltrix</title>)" +
           items + "</channel></rss>";
}

// A complete item. The escaped ampersand in the description must come back decoded, and the length
// attribute must parse as a number. It is the first expected AppcastItem in ReadsItsItems.
const std::string goodItem = R"(<item><title>Veltrix 2.1</title><description>Fixes &amp; more</description>
  <zel:version>210</zel:version><zel:shortVersionString>2.1</zel:shortVersionString>
  <enclosure url="https://updates.example/Veltrix-2.1.tar" length="4096" zel:edSignature="c2ln" type="application/x-tar"/>
</item>)";

// Returns the UpdateError message, or an empty string when the feed parses. Any other exception
// type escapes and fails the test.
std::string errorOf(const std::string& xml) {
    try {
        parseAppcast(xml);
        return "";
    } catch (const UpdateError& e) {
        return e.what();
    }
}

}  // namespace

TEST(Appcast, ReadsItsItems) {
    // The second item carries only a version, a criticalUpdate flag and an enclosure URL, which
    // exercises the fallbacks for the absent fields.
    const auto items = parseAppcast(appcastWith(goodItem + R"(<item><zel:version>300</zel:version><zel:criticalUpdate/>
        <enclosure url="https://updates.example/3.tar"/></item>)"));
    ASSERT_EQ(items.size(), 2u);
    // The aggregate's order is title, description, version, display version, critical, URL,
    // length, signature.
    EXPECT_EQ(items[0], (AppcastItem{"Veltrix 2.1", "Fixes & more", "210", "2.1", false,
                                     "https://updates.example/Veltrix-2.1.tar", 4096, "c2ln"}));
    // With no shortVersionString, the display version falls back to the version itself.
    EXPECT_EQ(items[1].displayVersion, "300");
    EXPECT_TRUE(items[1].critical);
    EXPECT_EQ(items[1].signature, std::nullopt);
    EXPECT_EQ(items[1].length, std::nullopt);
    // A channel without items parses to an empty list rather than an error.
    EXPECT_TRUE(parseAppcast(appcastWith("")).empty());
}

TEST(Appcast, RefusesWhatIsNoFeed) {
    struct Case {
        const char* name;
        std::string xml;
        const char* part;
    };
    // Each case pairs an input with a fragment its error must contain. "cut off" keeps only the
    // first 200 characters of a valid feed. "too large" is 2 << 20 = 2097152 spaces, which the
    // parser must refuse by size before reading.
    for (const auto& c : std::vector<Case>{
             {"not XML", "{\"version\": 2}", "malformed"},
             {"cut off", appcastWith(goodItem).substr(0, 200), "malformed"},
             {"another document", "<html><body/></html>", "not an update feed"},
             {"document type with entities",
              "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
              "<rss><channel><item><title>&b;</title></item></channel></rss>",
              "document type"},
             {"no version", appcastWith(R"(<item><enclosure url="https://x/1.tar"/></item>)"), "no version"},
             {"plain http", appcastWith(R"(<item><zel:version>2</zel:version><enclosure url="http://x/1.tar"/></item>)"),
              "HTTPS"},
             {"bad length",
              appcastWith(R"(<item><zel:version>2</zel:version><enclosure url="https://x/1.tar" length="12k"/></item>)"),
              "length"},
             {"too large", std::string(2 << 20, ' '), "too large"},
         }) {
        SCOPED_TRACE(c.name);
        const auto error = errorOf(c.xml);
        // errorOf returns "" for an accepted feed, so find gives npos there and an accepted case
        // fails too.
        EXPECT_NE(error.find(c.part), std::string::npos) << error;
    }
}

TEST(Appcast, VersionOrder) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Each case gives the expected sign of compareVersions(a, b), and the opposite order is
    // checked for the negated result. Numeric parts compare as numbers ("1.10" > "1.9") and
    // leading zeros do not count ("0010" == "10"). A missing part ranks lower ("2.0.1" > "2.0"),
    // while a letter suffix ranks below the plain release ("2.0b1" < "2.0"). The 30-digit pair
    // exceeds any 64-bit integer, so digits must be compared as text.
    for (const auto& c : {Case{"1.10", "1.9", 1}, Case{"2.0", "2.0", 0}, Case{"2.0.1", "2.0", 1},
                          Case{"2.0b1", "2.0", -1}, Case{"2.0b2", "2.0b10", -1}, Case{"210", "99", 1},
                          Case{"0010", "10", 0}, Case{"3", "2.99.99", 1}, Case{"1.0a", "1.0b", -1},
                          Case{"123456789012345678901234567890", "123456789012345678901234567889", 1}}) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compareVersions(c.a, c.b), c.order);
        EXPECT_EQ(compareVersions(c.b, c.a), -c.order);
    }
    // newestUpdate takes the greatest version above the current one, whatever the list order. With
    // "100", the items 150, 210 and 200 qualify and 210 wins. With "210", none is newer, so it
    // returns nullopt.
    const std::vector<AppcastItem> items = {{.version = "150"}, {.version = "210"}, {.version = "90"}, {.version = "200"}};
    EXPECT_EQ(newestUpdate(items, "100")->version, "210");
    EXPECT_EQ(newestUpdate(items, "210"), std::nullopt);
}

TEST(Signature, OnlyTheKeysOwnSignatureOfTheSameBytesHolds) {
    const auto key = test::SigningKey::make();
    const auto other = test::SigningKey::make();
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    const auto signature = key.sign(data);
    EXPECT_TRUE(verifySignature(key.publicKeyBase64, signature, data));
    auto tampered = data;
    // Flipping one bit of one byte must break verification, as must dropping the last byte below.
    tampered[2] ^= 1;
    EXPECT_FALSE(verifySignature(key.publicKeyBase64, signature, tampered));
    EXPECT_FALSE(verifySignature(key.publicKeyBase64, signature, std::vector<uint8_t>(data.begin(), data.end() - 1)));
    EXPECT_FALSE(verifySignature(other.publicKeyBase64, signature, data));
    // Empty or non-base64 signatures give false rather than throwing.
    EXPECT_FALSE(verifySignature(key.publicKeyBase64, "", data));
    EXPECT_FALSE(verifySignature(key.publicKeyBase64, "not base64!", data));
    EXPECT_FALSE(verifySignature("c2hvcnQ=", signature, data));
    EXPECT_EQ(base64Decode("aGk="), (std::vector<uint8_t>{'h', 'i'}));
    // Decoding accepts a missing padding character but rejects a single character, which cannot
    // hold a whole byte.
    EXPECT_EQ(base64Decode("aGk"), (std::vector<uint8_t>{'h', 'i'}));
    EXPECT_EQ(base64Decode("a"), std::nullopt);
}

TEST(Archive, UnpacksFilesAndFoldersWithTheirExecuteBits) {
    zel::testing::TempFolder folder;
    const auto target = folder / "out";
    // Type '5' members are folders and '0' members are files. The 700-byte file spans two 512-byte
    // data blocks, and mode 0755 must survive as the owner execute bit checked below.
    extractArchive(test::ustar({{"./", '5'},
                                {"./bin/", '5'},
                                {"./bin/ZelApp", '0', "#!/bin/sh\n", 0755},
                                {"./Info.plist", '0', std::string(700, 'x')}}),
                   target);
    EXPECT_EQ(zel::testing::readFile(target / "bin" / "ZelApp"), "#!/bin/sh\n");
    EXPECT_EQ(zel::testing::readFile(target / "Info.plist").size(), 700u);
    const auto perms = std::filesystem::status(target / "bin" / "ZelApp").permissions();
    EXPECT_NE(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
}

TEST(Archive, RefusesLinksEscapesAndDamage) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* part;
    };
    auto good = test::ustar({{"a", '0', "hello"}});
    auto badSum = good;
    // Changing a name byte after the checksum was computed makes the header's stored sum disagree.
    badSum[0] = 'b';
    // Symbolic ('2') and hard ('1') links are refused by type. Names with "..", including one that
    // climbs past its own folder, and absolute names are refused as leaving the target. "no end"
    // omits the two closing zero blocks. "cut in a file" keeps the 512-byte header plus 88 bytes
    // of the padded data block.
    for (const auto& c : std::vector<Case>{
             {"symbolic link", test::ustar({{"bin", '2', "", 0777, "/usr/bin"}}), "other than files"},
             {"hard link", test::ustar({{"x", '1', "", 0644, "/etc/passwd"}}), "other than files"},
             {"parent folder", test::ustar({{"../evil", '0', "x"}}), "outside"},
             {"inner parent", test::ustar({{"bin/../../evil", '0', "x"}}), "outside"},
             {"absolute", test::ustar({{"/tmp/evil", '0', "x"}}), "outside"},
             {"checksum", badSum, "damaged"},
             {"no end", test::ustar({{"a", '0', "hello"}}, false), "ends early"},
             {"cut in a file", std::vector<uint8_t>(good.begin(), good.begin() + 600), "ends early"},
         }) {
        SCOPED_TRACE(c.name);
        zel::testing::TempFolder folder;
        try {
            extractArchive(c.bytes, folder / "out");
            // Reached only when extraction accepted the damaged bytes.
            ADD_FAILURE() << "accepted";
        } catch (const UpdateError& e) {
            EXPECT_NE(std::string(e.what()).find(c.part), std::string::npos) << e.what();
        }
        // Checks that no entry named evil appeared beside the temporary folder.
        EXPECT_FALSE(std::filesystem::exists(folder.path().parent_path() / "evil"));
    }
}
