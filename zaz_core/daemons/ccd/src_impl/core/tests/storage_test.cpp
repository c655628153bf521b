#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "ccd_storage.h"

namespace {

TEST(StorageLayoutTest, RootIsCleanedUp)
{
    struct Case {
        const char* appData;
        const char* root;
    };
    const Case cases[] = {
        {"/var/mobile/app//Documents/", "/var/mobile/app/Documents/cc"},
        {"/data\\\\x//", "/data/x/cc"},
        {"rel", "rel/cc"},
    };
    for (const Case& c : cases) {
        CCDStorage_Init(c.appData);
        EXPECT_STREQ(c.root, CCDStorage_GetRoot()) << c.appData;
    }
}

TEST(StorageLayoutTest, BuildersFormatBelowTheRootAndReportTheFullLength)
{
    CCDStorage_Init("/r");
    constexpr uint64_t user = 0x1a;
    using Builder = std::function<int(int, char*)>;
    auto perUser = [](int (*f)(uint64_t, int, char*)) {
        return Builder([f](int len, char* buf) { return f(user, len, buf); });
    };
    struct Row {
        Builder build;
        int bufLen;
        const char* text;
        size_t fullLength;
    };
    const std::string userData = "/r/cc/cache/users/000000000000001a/userdata.bin";
    const Row rows[] = {
        {CCDStorage_GetMainStatePath, 1024, "/r/cc/cache/main.bin", 20},
        {CCDStorage_GetUsersCacheDir, 1024, "/r/cc/cache/users", 17},
        {CCDStorage_GetDeviceDir, 1024, "/r/cc/device/", 13},
        {CCDStorage_GetRenewalTokenPath, 1024, "/r/cc/device/renewal_token", 26},
        {CCDStorage_GetAsyncUploadDir, 1024, "/r/cc/asyn_upload/", 18},
        {perUser(CCDStorage_GetUserCacheDir), 1024, "/r/cc/cache/users/000000000000001a", 34},
        {perUser(CCDStorage_GetUserDataPath), 1024, userData.c_str(), userData.size()},
        {perUser(CCDStorage_GetUserSyncDownDir), 1024, "/r/cc/cache/users/000000000000001a/sd/", 38},
        {perUser(CCDStorage_GetUserSharedWithMeDir), 1024, "/r/cc/cache/users/000000000000001a/shared/swm", 45},
        // Cut at the buffer: 9 characters and the zero; the full length back.
        {CCDStorage_GetMainStatePath, 10, "/r/cc/cac", 20},
        {perUser(CCDStorage_GetUserDataPath), 10, "/r/cc/cac", userData.size()},
        {CCDStorage_GetDocPondraDir, 0, "", 11},
    };
    for (const Row& r : rows) {
        char buf[1024] = "";
        int rv = r.build(r.bufLen, buf);
        EXPECT_STREQ(r.text, buf);
        EXPECT_EQ((int)r.fullLength, rv) << r.text;
    }
}

} // namespace
