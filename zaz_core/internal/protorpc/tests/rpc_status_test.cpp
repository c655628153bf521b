/*
 * Checks RpcStatus as it appears on the wire: the exact bytes of a negative app_status, which
 * status numbers the parser keeps, a full round trip, and the generated validity check. The tests
 * share no state.
 */
#include "rpc.pb.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RpcStatusTest, NegativeAppStatusTakesTenByteVarintAndIsNotInitialised)
{
    RpcStatus st;
    st.set_app_status(-9096);
    EXPECT_FALSE(st.IsInitialized());
    std::string bytes;
    ASSERT_TRUE(st.SerializePartialToString(&bytes));
    // Tag 0x18 is field 3 as a varint. A negative int32 is sign-extended to 64 bits, so -9096
    // takes ten bytes and the message eleven.
    const std::string expected("\x18\xf8\xb8\xff\xff\xff\xff\xff\xff\xff\x01", 11);
    EXPECT_EQ(expected, bytes);

    st.set_status(RpcStatus::OK);
    EXPECT_TRUE(st.IsInitialized());
}

TEST(RpcStatusTest, StatusValuesFromTheWire)
{
    struct Case {
        unsigned char value;
        bool kept;
    } cases[] = {{0, true}, {7, true}, {8, false}, {9, false}, {10, true}, {11, false}};
    for (const auto& c : cases) {
        // Tag 0x08 is field 1 as a varint. An undeclared number such as 8 still parses but leaves
        // status unset, hence the partial parse: a full one would fail on the missing required
        // field.
        const char wire[] = {0x08, static_cast<char>(c.value)};
        RpcStatus st;
        ASSERT_TRUE(st.ParsePartialFromArray(wire, 2)) << int(c.value);
        EXPECT_EQ(c.kept, st.has_status()) << int(c.value);
        if (c.kept) {
            EXPECT_EQ(c.value, static_cast<unsigned>(st.status()));
        }
    }
}

TEST(RpcStatusTest, RoundTripAndTypeNames)
{
    RpcStatus st;
    st.set_status(RpcStatus::ERROR_10);
    st.set_error_detail("detail");
    st.set_app_status(-14903);
    std::string bytes;
    ASSERT_TRUE(st.SerializeToString(&bytes));
    RpcStatus back;
    ASSERT_TRUE(back.ParseFromString(bytes));
    EXPECT_EQ(RpcStatus::ERROR_10, back.status());
    EXPECT_EQ("detail", back.error_detail());
    EXPECT_EQ(-14903, back.app_status());

    EXPECT_EQ("RpcStatus", st.GetTypeName());
    RpcRequestHeader hdr;
    EXPECT_EQ("RpcRequestHeader", hdr.GetTypeName());
    EXPECT_FALSE(hdr.IsInitialized());
    hdr.set_name("x");
    EXPECT_TRUE(hdr.IsInitialized());
}

TEST(RpcStatusTest, StatusValidityMatchesTheDeclaredValues)
{
    for (int v = -1; v <= 12; ++v) {
        // 8 and 9 are a gap in the enum, so a plain range check up to 10 would be wrong.
        const bool valid = (v >= 0 && v <= 7) || v == 10;
        EXPECT_EQ(valid, RpcStatus_Status_IsValid(v)) << v;
    }
}

} // namespace
