/*
 * Tests Dictionary's typed getters, which answer zero or null for a missing key or for a value of
 * another type, and its equality across nested values.
 */
#include <gtest/gtest.h>

#include "Platform/IPC/Message.h"

using namespace zel::ipc;

TEST(IpcDictionary, TypedGettersGiveZeroForMissingKeysAndOtherTypes) {
    Dictionary d;
    d.setBool("flag", true).setUInt64("u", 7).setInt64("i", -3).setDouble("d", 2.5).setString("s", "x");
    d.set("list", Array{Value(true), Value(uint64_t{1})});

    EXPECT_TRUE(d.getBool("flag"));
    EXPECT_EQ(d.getUInt64("u"), 7u);
    EXPECT_EQ(d.getInt64("i"), -3);
    EXPECT_EQ(d.getDouble("d"), 2.5);
    EXPECT_EQ(d.getString("s"), "x");
    ASSERT_NE(d.getArray("list"), nullptr);
    EXPECT_EQ(d.getArray("list")->size(), 2u);

    // Signed and unsigned integers stay distinct types.
    EXPECT_EQ(d.getUInt64("i"), 0u);
    // A uint64 entry read as int64 gives 0, not the stored 7.
    EXPECT_EQ(d.getInt64("u"), 0);
    EXPECT_FALSE(d.getBool("u"));
    EXPECT_EQ(d.getUInt64("flag"), 0u);
    EXPECT_EQ(d.getArray("flag"), nullptr);
    EXPECT_EQ(d.getUInt64("missing"), 0u);
    EXPECT_TRUE(d.contains("flag"));
    EXPECT_FALSE(d.contains("missing"));
}

TEST(IpcDictionary, NestedValuesCompareByTypeAndContent) {
    Dictionary inner;
    inner.setUInt64("n", 1);
    Dictionary a;
    a.set("inner", inner);
    Dictionary b = a;
    EXPECT_EQ(a, b);
    Dictionary signedInner;
    signedInner.setInt64("n", 1);
    // The replacement differs from the original only in the signedness of its one entry, and that
    // alone must make the dictionaries unequal.
    b.set("inner", signedInner);
    EXPECT_FALSE(a == b);
}
