/*
 * Exercises the frame codec end to end. Frames are encoded and decoded back, and one is compared
 * byte for byte against a hand-written wire layout. Malformed byte streams built with Body must
 * each fail with one specific FrameError. The limit tests check both sides: the encoder throws
 * FrameLimitExceeded for a body past the depth, element or size limits, and a frame forced out
 * with loosened limits is still refused by a decoder using the defaults.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "Platform/IPC/FrameCodec.h"
#include "Platform/IPC/tests/IpcTestSupport.h"

using namespace zel::ipc;
using namespace zel::ipc::test;

namespace {

// Uses the default limits on both sides, so any body passed here must fit them.
DecodedFrame roundTrip(const Frame& f) { return decodeFrame(encodeFrame(f)); }

// nested(1) is an empty dictionary, nested(2) holds one empty array, and nested(3) holds an array
// inside an array; each container past the first adds one level.
Dictionary nested(size_t containers) {
    // The body dictionary is the first container; arrays make up the rest.
    Value v = Array{};
    for (size_t i = 2; i < containers; ++i) v = Array{v};
    Dictionary d;
    if (containers > 1) d.set("n", v);
    return d;
}

// The limit cases treat this body as count plus two elements, so maxElements - 2 bools lands
// exactly on the limit.
Dictionary manyBools(size_t count) {
    Dictionary d;
    d.set("a", Array(count, Value(true)));
    return d;
}

}  // namespace

TEST(FrameCodec, EveryTypeSurvivesBitExactly) {
    const Dictionary body = everyType();
    // Serials are zero for message and admitted and nonzero for request and reply; the reply uses
    // the largest uint64 to show that all eight serial bytes survive.
    for (const auto& [kind, serial] : {std::pair{FrameKind::message, uint64_t{0}},
                                       std::pair{FrameKind::request, uint64_t{7}},
                                       std::pair{FrameKind::reply, std::numeric_limits<uint64_t>::max()},
                                       std::pair{FrameKind::admitted, uint64_t{0}}}) {
        DecodedFrame d = roundTrip(Frame{kind, serial, body});
        ASSERT_TRUE(d.frame) << describe(d.error);
        EXPECT_EQ(d.frame->kind, kind);
        EXPECT_EQ(d.frame->serial, serial);
        // identical is used rather than the == of the limit test, matching this test's bit-exact
        // claim.
        EXPECT_TRUE(identical(d.frame->body, body));
    }
}

TEST(FrameCodec, WireLayoutIsLittleEndianTagged) {
    Dictionary body;
    body.setUInt64("a", 0x0102030405060708);
    // The length prefix counts only what follows it: 1 kind byte + 8 serial + 5 dictionary header
    // + 5 key + 9 value = 28.
    const std::vector<uint8_t> expected = {
        28, 0, 0, 0,                    // body length
        2,                              // request
        9, 0, 0, 0, 0, 0, 0, 0,         // serial
        8, 1, 0, 0, 0,                  // dictionary of one entry
        1, 0, 0, 0, 'a',                // key
        3, 8, 7, 6, 5, 4, 3, 2, 1,      // uint64
    };
    EXPECT_EQ(encodeFrame(Frame{FrameKind::request, 9, body}), expected);
}

TEST(FrameCodec, MalformedFramesAreRefusedWithTheirCause) {
    const FrameLimits limits;
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        FrameError error;
    };
    // Only a length prefix one past the limit, with no body after it, so the size must be refused
    // from the prefix alone.
    std::vector<uint8_t> oversized = Body().u32(static_cast<uint32_t>(limits.maxBodyBytes + 1)).bytes;
    // The value announces 100 bytes after its tag, but only one byte follows.
    std::vector<uint8_t> cut = Body::message(1).key("s").u8(5).u32(100).u8('x').frame();
    // Dropping the last byte leaves the stream one short of its prefix; the next case appends a
    // byte the prefix does not cover.
    std::vector<uint8_t> shortOfPrefix = Body::message(0).frame();
    shortOfPrefix.pop_back();
    std::vector<uint8_t> longerThanPrefix = Body::message(0).frame();
    longerThanPrefix.push_back(0);

    const Case cases[] = {
        {"empty body", Body().u32(0).bytes, FrameError::emptyBody},
        {"oversized", oversized, FrameError::tooLarge},
        {"value cut off", cut, FrameError::truncated},
        {"fewer bytes than announced", shortOfPrefix, FrameError::truncated},
        {"more bytes than announced", longerThanPrefix, FrameError::trailingBytes},
        {"body shorter than a header", Body().u8(1).u64(0).frame(), FrameError::truncated},
        {"unknown kind", Body().u8(5).u64(0).u8(8).u32(0).frame(), FrameError::unknownKind},
        {"message with a serial", Body().u8(1).u64(5).u8(8).u32(0).frame(), FrameError::badSerial},
        {"request without a serial", Body().u8(2).u64(0).u8(8).u32(0).frame(), FrameError::badSerial},
        {"greeting with a serial", Body().u8(4).u64(1).u8(8).u32(0).frame(), FrameError::badSerial},
        {"body is an array", Body().u8(1).u64(0).u8(7).u32(0).frame(), FrameError::notDictionary},
        {"body tag unknown", Body().u8(1).u64(0).u8(0).u32(0).frame(), FrameError::unknownTag},
        {"value tag unknown", Body::message(1).key("x").u8(9).u64(0).frame(), FrameError::unknownTag},
        {"bool of 2", Body::message(1).key("b").u8(1).u8(2).frame(), FrameError::badBool},
        {"key twice", Body::message(2).key("k").u8(1).u8(1).key("k").u8(1).u8(0).frame(), FrameError::duplicateKey},
        {"bytes after the dictionary", Body::message(0).u8(0).frame(), FrameError::trailingBytes},
        // A count the remaining bytes cannot hold is refused before anything is reserved.
        {"array count beyond the body", Body::message(1).key("a").u8(7).u32(5000).u8(1).u8(1).frame(),
         FrameError::truncated},
        {"dictionary count beyond the body", Body::message(3000).frame(), FrameError::truncated},
        {"array count beyond the element limit", Body::message(1).key("a").u8(7).u32(0xFFFFFFFF).frame(),
         FrameError::tooManyElements},
    };
    for (const auto& c : cases) {
        // The same limits that sized the oversized and element-count cases are passed explicitly,
        // so each case sits exactly past them.
        DecodedFrame d = decodeFrame(c.frame, limits);
        EXPECT_FALSE(d.frame) << c.name;
        EXPECT_EQ(d.error, c.error) << c.name << ": " << describe(d.error);
    }
}

TEST(FrameCodec, DepthAndElementLimitsHoldOnBothSides) {
    const FrameLimits limits;
    struct Case {
        const char* name;
        Dictionary body;
        FrameError error;  // none: within the limits
    };
    const Case cases[] = {
        {"deepest allowed", nested(limits.maxDepth), FrameError::none},
        {"one level deeper", nested(limits.maxDepth + 1), FrameError::tooDeep},
        {"most elements allowed", manyBools(limits.maxElements - 2), FrameError::none},
        {"one element more", manyBools(limits.maxElements - 1), FrameError::tooManyElements},
    };
    for (const auto& c : cases) {
        if (c.error == FrameError::none) {
            DecodedFrame d = roundTrip(Frame{FrameKind::message, 0, c.body});
            ASSERT_TRUE(d.frame) << c.name << ": " << describe(d.error);
            EXPECT_EQ(d.frame->body, c.body) << c.name;
            continue;
        }
        try {
            // Exceeding a limit must throw here; returning normally is recorded as a failure.
            encodeFrame(Frame{FrameKind::message, 0, c.body}, limits);
            ADD_FAILURE() << c.name << " was encoded";
        } catch (const FrameLimitExceeded& e) {
            EXPECT_EQ(e.error(), c.error) << c.name;
        }
        // What a careless sender would have written is refused on arrival too.
        FrameLimits loose;
        // Loose limits let the encoder write bodies the defaults would refuse, so the check that
        // follows exercises the decoder's own limits.
        loose.maxDepth = loose.maxElements = 1 << 20;
        DecodedFrame d = decodeFrame(encodeFrame(Frame{FrameKind::message, 0, c.body}, loose), limits);
        EXPECT_EQ(d.error, c.error) << c.name;
    }

    Dictionary big;
    // The data alone fills maxBodyBytes, so the frame header, key and value tag push the body past
    // the limit.
    big.set("d", Data(limits.maxBodyBytes, 0));
    try {
        encodeFrame(Frame{FrameKind::message, 0, big}, limits);
        ADD_FAILURE() << "oversized message was encoded";
    } catch (const FrameLimitExceeded& e) {
        EXPECT_EQ(e.error(), FrameError::tooLarge);
    }
}
