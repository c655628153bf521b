#include <gtest/gtest.h>

#include "yub_data_classes.h"

namespace {

TEST(VQCCDAccount, ResetEmptiesEverything)
{
    VQCCDAccount account;
    account.setUserId(18446744073709551615ull);
    account.setUserName("alice");
    account.setPassword("secret-pw");
    account.setAccountId("acc");
    account.setStatusCode(3);
    account.setClusterId("c1");
    EXPECT_EQ(account.userId(), 18446744073709551615ull);

    const std::string text = account.describe();
    EXPECT_NE(text.find("18446744073709551615"), std::string::npos) << text;
    EXPECT_NE(text.find("alice"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret-pw"), std::string::npos) << text;

    account.reset();
    EXPECT_EQ(account.userId(), 0u);
    EXPECT_EQ(account.userName(), std::nullopt);
    EXPECT_EQ(account.password(), std::nullopt);
    EXPECT_EQ(account.accountId(), std::nullopt);
    EXPECT_EQ(account.statusCode(), std::nullopt);
    EXPECT_EQ(account.clusterId(), std::nullopt);
}

TEST(VQDocument, StartsEmptyAndKeepsConflictZeroOrOne)
{
    VQDocument document;
    EXPECT_EQ(document.createTime(), std::nullopt);
    EXPECT_EQ(document.fileRemoteUrl(), std::nullopt);
    EXPECT_EQ(document.deviceId(), 0u);
    EXPECT_EQ(document.isConflict(), 0);
    for (uint8_t value : {uint8_t(1), uint8_t(2), uint8_t(255), uint8_t(0)}) {
        document.setIsConflict(value);
        EXPECT_EQ(document.isConflict(), value != 0 ? 1 : 0) << int(value);
    }
}

} // namespace
