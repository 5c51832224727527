/*
 * Tests handleCall, which answers a fixed-size CallBlock request against a Machine's SMC keys.
 * Requests are built byte by byte: the key reversed in bytes 0 to 3, a little-endian size at 28,
 * the command at 42, an index at 44 and data from 48. Replies carry the result at 40, with key
 * size, type and attributes at 28, 32 and 36. The commands used are 9 for key information, 5 for
 * read, 6 for write and 8 for the key at an index. The last argument says whether the peer may
 * write. onlyFieldsSet confirms that a reply leaves every other byte at zero.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "MachineSim/Core/SmcProtocol.h"
#include "TestProfiles.h"

using namespace zel;
using namespace zel::machine::sim;
using namespace zel::machine::sim::test;

namespace {

// Input blocks built byte by byte from the layout, not through the helpers
// under test, so a wrong offset or byte order in either shows.
CallBlock request(uint8_t cmd, std::string_view key = {}, uint32_t size = 0, uint32_t index = 0,
                  std::vector<uint8_t> data = {}) {
    CallBlock b{};
    // "F0Tg" gives b[3]='F', b[2]='0', b[1]='T', b[0]='g'. This is the order le32 reads, as with
    // the type field, where "flt " reads as 0x666C7420.
    for (size_t i = 0; i < key.size(); ++i) b[3 - i] = static_cast<uint8_t>(key[i]);  // first character at 3
    // Least significant byte first, so a size of 4 becomes 04 00 00 00 at bytes 28 to 31.
    for (int i = 0; i < 4; ++i) b[28 + i] = static_cast<uint8_t>(size >> (8 * i));
    b[42] = cmd;
    for (int i = 0; i < 4; ++i) b[44 + i] = static_cast<uint8_t>(index >> (8 * i));
    std::copy(data.begin(), data.end(), b.begin() + 48);
    return b;
}

// Undoes the reversal to give the key in reading order.
std::string keyAt(const CallBlock& out) { return {char(out[3]), char(out[2]), char(out[1]), char(out[0])}; }

uint32_t le32(const CallBlock& out, size_t at) {
    // The top byte is widened before the 24-bit shift so the shift is done in unsigned 32 bits
    // rather than in int.
    return out[at] | out[at + 1] << 8 | out[at + 2] << 16 | uint32_t(out[at + 3]) << 24;
}

// True when every byte outside the listed [offset, offset+width) fields is 0.
bool onlyFieldsSet(const CallBlock& out, std::initializer_list<std::pair<size_t, size_t>> fields) {
    for (size_t i = 0; i < out.size(); ++i) {
        bool inField = false;
        // A byte is inside a field when at <= i < at + width.
        for (auto [at, width] : fields) inField |= i >= at && i < at + width;
        if (!inField && out[i] != 0) return false;
    }
    return true;
}

class SmcProtocol : public ::testing::Test {
protected:
    // Each test gets a fresh machine from the built-in laptop profile, so writes in one test never
    // reach another.
    Machine machine{builtIn("apple-silicon-laptop")};
};

}  // namespace

TEST_F(SmcProtocol, KeyInformationReportsSizeTypeAndAttributes) {
    const CallBlock out = handleCall(machine, request(9, "F0Tg"), false);
    // Result 0 is success. The reply holds only size, type and the attribute byte, with bit 0x80
    // set for readable; the key is not echoed.
    EXPECT_EQ(out[40], 0);
    EXPECT_EQ(le32(out, 28), 4u);
    EXPECT_EQ(le32(out, 32), 0x666C7420u);  // "flt "
    EXPECT_EQ(out[36] & 0x80, 0x80);        // readable
    EXPECT_TRUE(onlyFieldsSet(out, {{28, 4}, {32, 4}, {36, 1}}));

    const CallBlock mode = handleCall(machine, request(9, "F0Md"), false);
    EXPECT_EQ(le32(mode, 28), 1u);
    EXPECT_EQ(le32(mode, 32), 0x75693820u);  // "ui8 "
}

TEST_F(SmcProtocol, ReadReturnsTheValueInTheDataField) {
    // The value comes back in the host's float layout, hence the memcpy, with nothing else set.
    const CallBlock out = handleCall(machine, request(5, "F0Mx", 4), false);
    EXPECT_EQ(out[40], 0);
    float maximum;
    std::memcpy(&maximum, &out[48], 4);
    EXPECT_EQ(maximum, 5779.0f);
    EXPECT_TRUE(onlyFieldsSet(out, {{48, 4}}));
}

TEST_F(SmcProtocol, WriteTakesTheDataFieldAndChangesTheKey) {
    const float minimum = 1500;
    std::vector<uint8_t> data(4);
    std::memcpy(data.data(), &minimum, 4);
    // The peer may write here. The reply carries only a zero result, and the key's value changes.
    const CallBlock out = handleCall(machine, request(6, "F1Mn", 4, 0, data), true);
    EXPECT_EQ(out[40], 0);
    EXPECT_TRUE(onlyFieldsSet(out, {}));
    EXPECT_EQ(number(machine, "F1Mn"), 1500.0);
}

TEST_F(SmcProtocol, KeyAtIndexWalksEveryKeyOnceInAscendingOrder) {
    const CallBlock count = handleCall(machine, request(5, "#KEY", 4), false);
    ASSERT_EQ(count[40], 0);
    // #KEY's data is read most significant byte first, unlike the little-endian header fields, and
    // must equal keyCount().
    const uint32_t n = uint32_t(count[48]) << 24 | count[49] << 16 | count[50] << 8 | count[51];
    ASSERT_EQ(n, machine.keyCount());

    std::vector<std::string> keys;
    for (uint32_t i = 0; i < n; ++i) {
        // Each key comes back in bytes 0 to 3 alone, and each must be known to key information.
        const CallBlock out = handleCall(machine, request(8, {}, 0, i), false);
        ASSERT_EQ(out[40], 0) << i;
        EXPECT_TRUE(onlyFieldsSet(out, {{0, 4}}));
        keys.push_back(keyAt(out));
        EXPECT_EQ(handleCall(machine, request(9, keys.back()), false)[40], 0) << keys.back();
    }
    // Sorted with no equal neighbours means strictly ascending, with #KEY first.
    EXPECT_EQ(keys.front(), "#KEY");
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    for (const char* expected : {"FNum", "Ftst", "F0Ac", "F0Tg", "F0Mn", "F0Mx", "F0Md", "F1Md", "Tp01", "TB1T"})
        EXPECT_NE(std::find(keys.begin(), keys.end(), expected), keys.end()) << expected;

    // The same walk again gives the same order.
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(keyAt(handleCall(machine, request(8, {}, 0, i), false)), keys[i]);
}

TEST_F(SmcProtocol, EveryFailureAnswersANonZeroResultAndChangesNothing) {
    const std::vector<uint8_t> target{0x00, 0x00, 0xFA, 0x44};  // 2000 as a float
    struct Case {
        const char* what;
        CallBlock in;
        bool writeAllowed;
        uint8_t result;
    };
    // Each case expects its own smcresult code and a reply where only the result byte may be
    // non-zero. A write refused for the peer and an unknown command still fail even though the
    // data would be valid.
    const Case cases[] = {
        {"information of an unknown key", request(9, "ZZZZ"), false, smcresult::keyNotFound},
        {"read of an unknown key", request(5, "ZZZZ", 4), false, smcresult::keyNotFound},
        {"write of an unknown key", request(6, "ZZZZ", 4, 0, target), true, smcresult::keyNotFound},
        {"read with the wrong size", request(5, "F0Tg", 2), false, smcresult::keySizeMismatch},
        {"write with the wrong size", request(6, "F0Tg", 2, 0, target), true, smcresult::keySizeMismatch},
        {"write of a read-only key", request(6, "F0Ac", 4, 0, target), true, smcresult::keyNotWritable},
        {"write by a peer that may not write", request(6, "F0Tg", 4, 0, target), false, smcresult::keyNotWritable},
        {"mode other than 0 or 1", request(6, "Ftst", 1, 0, {2}), true, smcresult::badArgument},
        {"negative speed", request(6, "F0Tg", 4, 0, {0x00, 0x00, 0x80, 0xBF}), true, smcresult::badArgument},
        {"index past the last key", request(8, {}, 0, uint32_t(machine.keyCount())), false,
         smcresult::keyIndexOutOfRange},
        {"unknown command", request(7, "F0Tg", 4), true, smcresult::badCommand},
    };
    // Kept so the loop can be checked afterwards: no failing case may change F0Tg or Ftst.
    const double targetBefore = *number(machine, "F0Tg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CallBlock out = handleCall(machine, c.in, c.writeAllowed);
        EXPECT_EQ(out[40], c.result);
        EXPECT_TRUE(onlyFieldsSet(out, {{40, 1}}));
    }
    EXPECT_EQ(number(machine, "F0Tg"), targetBefore);
    EXPECT_EQ(number(machine, "Ftst"), 0.0);
}

TEST(SmcProtocolLongKeys, AKeyLongerThanTheDataFieldIsReadAndWrittenInItsFirst32Bytes) {
    Json doc = smallProfileDocument();
    std::string hex;
    // Forty copies of "ab" make a 40-byte key, longer than the 32 bytes the check below reads from
    // offset 48.
    for (int i = 0; i < 40; ++i) hex += "ab";
    doc["smc"]["keys"].push_back({{"key", "LONG"}, {"type", "ch8*"}, {"bytes", hex}, {"writable", true}});
    Machine machine(MachineProfile::parse(doc));

    // Information reports the full 40 bytes, but a read of size 40 returns only the first 32, in
    // bytes 48 to 79.
    const CallBlock info = handleCall(machine, request(9, "LONG"), false);
    EXPECT_EQ(le32(info, 28), 40u);
    const CallBlock read = handleCall(machine, request(5, "LONG", 40), false);
    ASSERT_EQ(read[40], 0);
    for (size_t i = 48; i < 80; ++i) EXPECT_EQ(read[i], 0xAB);

    // A write must state the key's full size of 40 even though only 32 bytes travel; a size of 32
    // is refused. The accepted write replaces the first 32 bytes and leaves the last 8 as 0xAB.
    EXPECT_EQ(handleCall(machine, request(6, "LONG", 32, 0, std::vector<uint8_t>(32, 1)), true)[40],
              smcresult::keySizeMismatch);
    EXPECT_EQ(handleCall(machine, request(6, "LONG", 40, 0, std::vector<uint8_t>(32, 1)), true)[40], 0);
    const auto bytes = machine.read(code("LONG")).bytes;
    ASSERT_EQ(bytes.size(), 40u);
    EXPECT_EQ(std::count(bytes.begin(), bytes.begin() + 32, 1), 32);
    EXPECT_EQ(std::count(bytes.begin() + 32, bytes.end(), 0xAB), 8);
}
