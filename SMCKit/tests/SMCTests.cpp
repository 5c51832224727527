/*
 * Tests SMC against a FakeSMC transport that records every request block. A read asks for key
 * information (command 9) once per key, caches it, then reads (command 5). A write checks the
 * cached size before sending (command 6), and key(index) asks by index (command 8). The tests pin
 * the block's wire layout and the error each failure throws. They also check that a failed call
 * leaves the object usable, that number and keyType give nullopt instead of throwing, and that the
 * cache holds across threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "SMCKit/SMC.h"
#include "SMCKit/testing/FakeSMC.h"
#include "SMCKit/tests/SMCErrorCapture.h"

using namespace zel;
using zel::smctest::errorOf;

namespace {

// Dereferences without a check, so only four-byte texts may be passed.
SMCKeyCode code(std::string_view text) { return *SMCKeyCode::fromText(text); }

// Reads four bytes starting at at as a little-endian 32-bit value, the order in which the block
// carries the key and the size.
uint32_t le32(const SMCBlock& block, size_t at) {
    return uint32_t(block[at]) | uint32_t(block[at + 1]) << 8 | uint32_t(block[at + 2]) << 16 |
           uint32_t(block[at + 3]) << 24;
}

// Every byte of `block` outside the listed offsets is zero.
void expectZeroExcept(const SMCBlock& block, std::initializer_list<std::pair<size_t, size_t>> ranges) {
    // Each range is a start offset and a byte count, so {42, 1} covers only the command byte.
    for (size_t i = 0; i < block.size(); ++i) {
        bool listed = false;
        for (auto [from, count] : ranges) listed = listed || (i >= from && i < from + count);
        if (!listed) {
            EXPECT_EQ(block[i], 0) << "byte " << i;
        }
    }
}

struct SMCFixture : ::testing::Test {
    FakeSMC fake;
    std::unique_ptr<SMC> smc;
    void SetUp() override {
        // The fifth argument comes back as the third field of the key information. The fourth,
        // left empty, lets the size follow the byte count. The order of adding sets the indices
        // that key(index) answers, so TC0P is index 2.
        fake.addKey("F0Ac", "flt ", {0x00, 0x00, 0xFA, 0x44}, std::nullopt, 0xD4)
            .addKey("F0Mn", "fpe2", {0x12, 0xC0})
            .addKey("TC0P", "sp78", {0x2A, 0x80})
            .addKey("ZZZ ", "ch8*", {0x41});
        smc = std::make_unique<SMC>(fake.transport());
    }
};

}  // namespace

TEST(SMCKeyCode, TakesExactlyFourUTF8Bytes) {
    struct Case {
        const char* text;
        std::optional<uint32_t> raw;
    };
    // The raw value holds the first character in its top byte: "FNum" is 0x46 0x4E 0x75 0x6D.
    // Length counts bytes, not characters, so "éé" passes and "éé!" fails at five bytes.
    const Case cases[] = {
        {"FNum", 0x464E756D},
        {"FS! ", 0x46532120},
        {"#KEY", 0x234B4559},
        {"flt ", 0x666C7420},
        {"\xC3\xA9\xC3\xA9", 0xC3A9C3A9},  // "éé": two characters, four bytes
        {"FNu", std::nullopt},
        {"FNumX", std::nullopt},
        {"", std::nullopt},
        {"\xC3\xA9\xC3\xA9!", std::nullopt},
    };
    for (const auto& c : cases) {
        auto k = SMCKeyCode::fromText(c.text);
        ASSERT_EQ(k.has_value(), c.raw.has_value()) << c.text;
        if (k) {
            EXPECT_EQ(k->raw, *c.raw) << c.text;
        }
    }
}

TEST(SMCKeyCode, DescriptionReplacesInvalidUTF8) {
    struct Case {
        uint32_t raw;
        const char* text;
    };
    // Invalid UTF-8 becomes U+FFFD (EF BF BD). A lone FF is one replacement, and a sequence cut
    // off by the next byte or by the end is also one. An encoded surrogate loses every byte.
    const Case cases[] = {
        {0x464E756D, "FNum"},
        {0xC3A9C3A9, "\xC3\xA9\xC3\xA9"},
        {0xFF414243, "\xEF\xBF\xBD" "ABC"},
        {0xFFFFFFFF, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {0xE2824142, "\xEF\xBF\xBD" "AB"},  // a cut-off sequence is one replacement
        {0xEDA08041, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "A"},  // surrogate: each byte replaced
        {0x41F09F98, "A\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(SMCKeyCode{c.raw}.description(), c.text) << std::hex << c.raw;
    EXPECT_EQ(SMCKeyCode{0x464E756D}, code("FNum"));
}

TEST(SMCError, DescriptionsReadAsTheSystemWritesThem) {
    // Open and call failures print their status as eight lowercase hex digits, with -1 shown as
    // its two's complement 0xffffffff. SMC results print in decimal.
    const std::pair<SMCError, const char*> cases[] = {
        {SMCError::openFailed(static_cast<int32_t>(0xE00002C7u)), "IOServiceOpen failed: 0xe00002c7"},
        {SMCError::openFailed(-1), "IOServiceOpen failed: 0xffffffff"},
        {SMCError::callFailed(1), "IOConnectCallStructMethod failed: 0x00000001"},
        {SMCError::smcResult(132), "SMC returned result 132"},
        {SMCError::sizeMismatch(2, 1), "SMC size mismatch: key expects 2 bytes, got 1"},
        {SMCError::keyNotFound("FNu"), "SMC key not found: FNu"},
        {SMCError::serviceNotFound(), "AppleSMC service not found"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.description(), text);
        // what() must carry the same text as description().
        EXPECT_STREQ(error.what(), text);
    }
}

TEST_F(SMCFixture, ReadSendsKeyInformationThenReadBlocksInTheWireLayout) {
    SMCValue value = smc->read(code("F0Ac"));
    EXPECT_EQ(value.key, code("F0Ac"));
    EXPECT_EQ(value.info, (SMCKeyInfo{4, code("flt "), 0xD4}));
    EXPECT_EQ(value.bytes, (std::vector<uint8_t>{0x00, 0x00, 0xFA, 0x44}));
    EXPECT_EQ(value.doubleValue(), 2000.0);

    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    // Key information: key little-endian at 0 (first character at 3), command 9.
    EXPECT_EQ(calls[0][3], 'F');
    EXPECT_EQ(calls[0][0], 'c');
    EXPECT_EQ(le32(calls[0], 0), code("F0Ac").raw);
    EXPECT_EQ(calls[0][42], 9);
    expectZeroExcept(calls[0], {{0, 4}, {42, 1}});
    // Read: key, the size from the information at 28, command 5.
    EXPECT_EQ(le32(calls[1], 0), code("F0Ac").raw);
    // The size comes from the key information just returned, not from anything the caller passed.
    EXPECT_EQ(le32(calls[1], 28), 4u);
    EXPECT_EQ(calls[1][42], 5);
    expectZeroExcept(calls[1], {{0, 4}, {28, 4}, {42, 1}});
}

TEST_F(SMCFixture, WriteAndKeyAtIndexBlocks) {
    const std::vector<uint8_t> bytes{0x1F, 0x40};
    // This makes two calls: the key information for F0Mn, then the write, with the size at 28 and
    // the data from byte 48.
    smc->write(code("F0Mn"), bytes);
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1][42], 6);
    EXPECT_EQ(le32(calls[1], 28), 2u);
    EXPECT_EQ(calls[1][48], 0x1F);
    EXPECT_EQ(calls[1][49], 0x40);
    expectZeroExcept(calls[1], {{0, 4}, {28, 4}, {42, 1}, {48, 2}});
    EXPECT_EQ(fake.bytes("F0Mn"), bytes);

    fake.clearCalls();
    // Makes index 0x01020304 fail with result 7, so the request block can be inspected. The index
    // goes little-endian at 44, so 0x04 comes first.
    fake.failIndex(0x01020304, 7);
    EXPECT_EQ(errorOf([&] { smc->key(0x01020304); }), SMCError::smcResult(7));
    calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][42], 8);
    EXPECT_EQ(calls[0][44], 0x04);
    EXPECT_EQ(calls[0][47], 0x01);
    expectZeroExcept(calls[0], {{42, 1}, {44, 4}});
    // With no failure set, index 2 is the third key the fixture added.
    EXPECT_EQ(smc->key(2), code("TC0P"));
}

TEST_F(SMCFixture, KeyInformationIsAskedOncePerKey) {
    smc->read(code("TC0P"));
    // The key information call plus the read.
    EXPECT_EQ(fake.callCount(), 2u);
    smc->read(code("TC0P"));
    EXPECT_EQ(fake.callCount(), 3u);  // one call for the second read
    smc->write(code("TC0P"), std::vector<uint8_t>{0x30, 0x00});
    // The write reuses the cached size of 2, so only the write itself goes out.
    EXPECT_EQ(fake.callCount(), 4u);
    // keyInfo answers from the cache without a call.
    EXPECT_EQ(smc->keyInfo(code("TC0P")).size, 2u);
    EXPECT_EQ(fake.callCount(), 4u);
}

TEST_F(SMCFixture, FailedKeyInformationIsNotCached) {
    // Makes the key-information command (9) for F0Ac answer with result 133; passing 0 below
    // removes the failure.
    fake.failKey("F0Ac", 9, 133);
    EXPECT_EQ(errorOf([&] { smc->keyInfo(code("F0Ac")); }), SMCError::smcResult(133));
    fake.failKey("F0Ac", 9, 0);
    EXPECT_EQ(smc->keyInfo(code("F0Ac")).type, code("flt "));
    // Two information calls: the failed answer was not kept, so the second keyInfo asked again.
    EXPECT_EQ(fake.callCount(), 2u);
}

TEST_F(SMCFixture, FailuresCarryTheirStatusAndLeaveTheObjectUsable) {
    // The key-not-found result comes from the fake's key-information answer for the unknown key.
    EXPECT_EQ(errorOf([&] { smc->read(code("NOPE")); }), SMCError::smcResult(FakeSMC::keyNotFoundResult));
    fake.failKey("TC0P", 5, 130);
    EXPECT_EQ(errorOf([&] { smc->read(code("TC0P")); }).description(), "SMC returned result 130");
    fake.failKey("F0Mn", 6, 131);
    EXPECT_EQ(errorOf([&] { smc->write(code("F0Mn"), std::vector<uint8_t>{1, 2}); }), SMCError::smcResult(131));

    // failCalls makes the transport itself fail, which surfaces as callFailed rather than as an
    // SMC result.
    fake.failCalls(static_cast<int32_t>(0xE00002CDu));
    const SMCError e = errorOf([&] { smc->read(code("F0Ac")); });
    EXPECT_EQ(e, SMCError::callFailed(static_cast<int32_t>(0xE00002CDu)));
    EXPECT_EQ(e.description(), "IOConnectCallStructMethod failed: 0xe00002cd");
    // number swallows the same failure and gives nullopt.
    EXPECT_EQ(smc->number("F0Ac"), std::nullopt);

    fake.failCalls(0);
    // With the transport failure cleared, the same object reads again.
    EXPECT_EQ(smc->read(code("F0Ac")).doubleValue(), 2000.0);
}

TEST_F(SMCFixture, WriteOfTheWrongSizeSendsNothing) {
    // Caches F0Mn's size of 2 first, and clearCalls then lets the count below show that the size
    // check sent nothing.
    smc->keyInfo(code("F0Mn"));
    fake.clearCalls();
    const SMCError e = errorOf([&] { smc->write(code("F0Mn"), std::vector<uint8_t>{0x01}); });
    EXPECT_EQ(e.kind(), SMCError::Kind::sizeMismatch);
    EXPECT_EQ(e.expected(), 2u);
    EXPECT_EQ(e.got(), 1);
    EXPECT_EQ(e.description(), "SMC size mismatch: key expects 2 bytes, got 1");
    EXPECT_EQ(fake.callCount(), 0u);
    // The stored value is unchanged from the fixture's.
    EXPECT_EQ(fake.bytes("F0Mn"), (std::vector<uint8_t>{0x12, 0xC0}));
}

// A write for a machine whose keys are not known is one call, its size the
// bytes' own: the SMC judges the key (and the size).
TEST_F(SMCFixture, AWriteWithoutAskingIsOneCallTheSMCJudges) {
    // No key-information call comes first, so the size written at 28 is the 2 bytes given.
    smc->writeWithoutAsking("F0Mn", std::vector<uint8_t>{0x1F, 0x40});
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(le32(calls[0], 0), code("F0Mn").raw);
    EXPECT_EQ(calls[0][42], 6);
    EXPECT_EQ(le32(calls[0], 28), 2u);
    expectZeroExcept(calls[0], {{0, 4}, {28, 4}, {42, 1}, {48, 2}});
    EXPECT_EQ(fake.bytes("F0Mn"), (std::vector<uint8_t>{0x1F, 0x40}));

    fake.clearCalls();
    EXPECT_EQ(errorOf([&] { smc->writeWithoutAsking("NOPE", std::vector<uint8_t>{0}); }),
              SMCError::smcResult(FakeSMC::keyNotFoundResult));
    // The unknown key costs exactly one call, and the error is the SMC's answer to the write
    // itself.
    EXPECT_EQ(fake.callCount(), 1u);
}

TEST(SMC, KeysLongerThanTheBlockUseItsFirst32Bytes) {
    FakeSMC fake;
    std::vector<uint8_t> stored(32);
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<uint8_t>(i + 1);
    // The size of 40 overrides the 32 stored bytes.
    fake.addKey("BIG!", "ch8*", stored, 40);
    SMC smc(fake.transport());

    SMCValue value = smc.read(code("BIG!"));
    EXPECT_EQ(value.info.size, 40u);
    // The read returns the 32 bytes the block carries, though the size sent at 28 is 40.
    EXPECT_EQ(value.bytes, stored);
    EXPECT_EQ(le32(fake.calls().back(), 28), 40u);

    // The size check compares against the key's 40, so 32 bytes fail even though they would fill
    // the block.
    EXPECT_EQ(errorOf([&] { smc.write(code("BIG!"), std::vector<uint8_t>(32, 0xAA)); }),
              SMCError::sizeMismatch(40, 32));

    std::vector<uint8_t> written(40);
    for (size_t i = 0; i < written.size(); ++i) written[i] = static_cast<uint8_t>(0x80 + i);
    fake.clearCalls();
    smc.write(code("BIG!"), written);
    const SMCBlock sent = fake.calls().at(0);
    EXPECT_EQ(le32(sent, 28), 40u);
    // Compares the bytes from 48 to the block's end with the start of written, so only the bytes
    // that fit in the block are checked.
    EXPECT_TRUE(std::equal(sent.begin() + 48, sent.end(), written.begin()));
}

TEST(SMC, KeyCountFoldsTheBytesFirstByteMostSignificant) {
    FakeSMC fake;
    fake.addKey("#KEY", "ui32", {0x00, 0x00, 0x04, 0xD2});
    SMC smc(fake.transport());
    // #KEY's four bytes are read with the first byte most significant, so 0x000004D2 is 1234.
    EXPECT_EQ(smc.keyCount(), 1234);

    // Adding #KEY again replaces its bytes, and keyCount reads them afresh. All-ones gives
    // 4294967295, so the count is not taken as signed.
    fake.addKey("#KEY", "ui32", {0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(smc.keyCount(), 4294967295);
}

TEST(SMC, AllKeysSkipsIndicesThatFail) {
    FakeSMC fake;
    fake.addKey("AAAA", "ui8 ", {1}).addKey("BBBB", "ui8 ", {2}).addKey("CCCC", "ui8 ", {3});
    fake.addKey("#KEY", "ui32", {0, 0, 0, 3});
    // Index 1 is BBBB, the second key added, so only it drops from the list.
    fake.failIndex(1, 132);
    SMC smc(fake.transport());
    EXPECT_EQ(smc.allKeys(), (std::vector<SMCKeyCode>{code("AAAA"), code("CCCC")}));

    fake.failKey("#KEY", 5, 132);
    // When #KEY cannot be read, allKeys gives an empty list rather than throwing.
    EXPECT_TRUE(smc.allKeys().empty());
    // Clears the read failure, so that only the transport failure set next accounts for the empty
    // list.
    fake.failKey("#KEY", 5, 0);
    fake.failCalls(SMCStatus::ioError);
    EXPECT_TRUE(smc.allKeys().empty());
}

TEST_F(SMCFixture, TextFormsOfTheKey) {
    EXPECT_EQ(smc->read("TC0P").doubleValue(), 42.5);
    // A three-character text is not a key code, so the error names the text exactly as given.
    EXPECT_EQ(errorOf([&] { smc->read("TC0"); }), SMCError::keyNotFound("TC0"));
    EXPECT_EQ(errorOf([&] { smc->write("F0Mn0", std::vector<uint8_t>{1, 2}); }).description(),
              "SMC key not found: F0Mn0");
    smc->write("F0Mn", std::vector<uint8_t>{0x1F, 0x40});
    EXPECT_EQ(smc->number("F0Mn"), 2000.0);

    EXPECT_EQ(smc->number("TC0"), std::nullopt);
    // ZZZ is read, but its ch8* type has no decoding.
    EXPECT_EQ(smc->number("ZZZ "), std::nullopt);  // a type the codec does not know
    EXPECT_EQ(smc->number("NOPE"), std::nullopt);

    EXPECT_EQ(smc->keyType("F0Ac"), "flt ");
    EXPECT_EQ(smc->keyType("F0Mn"), "fpe2");
    EXPECT_EQ(smc->keyType("NOPE"), std::nullopt);
    EXPECT_EQ(smc->keyType("F0Ac!"), std::nullopt);
}

TEST_F(SMCFixture, ThreadsSharingOneObjectAskForKeyInformationOnce) {
    constexpr int threads = 4, reads = 100;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            // Each thread reads 100 times through the one shared SMC.
            for (int i = 0; i < reads; ++i) EXPECT_EQ(smc->number("F0Ac"), 2000.0);
        });
    for (auto& w : workers) w.join();
    size_t infoCalls = 0;
    for (const auto& call : fake.calls()) infoCalls += call[42] == 9;
    EXPECT_EQ(infoCalls, 1u);
    // One key-information call in all, then one read call per number.
    EXPECT_EQ(fake.callCount(), 1u + threads * reads);
}
