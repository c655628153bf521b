// Credentials derived from alice's real session at the stand-in, and the
// tunnel's credential queries answered from the session or the identity
// service.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "cache_credentials.h"
#include "cache_internal.h"
#include "ccd_error.h"
#include "engine_user_fixture.h"

namespace monitor_test {
namespace {

std::string Base64(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                            reinterpret_cast<const unsigned char*>(bytes.data()), (int)bytes.size());
    out.resize((size_t)n);
    return out;
}

std::string Unbase64(const std::string& text)
{
    std::string out(text.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                            reinterpret_cast<const unsigned char*>(text.data()), (int)text.size());
    if (n < 0) {
        return "<bad base64>";
    }
    size_t len = (size_t)n;
    if (!text.empty() && text.back() == '=') {
        len--;
    }
    if (text.size() > 1 && text[text.size() - 2] == '=') {
        len--;
    }
    out.resize(len);
    return out;
}

std::string Hex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::string Hex64(uint64_t v)
{
    std::string bytes;
    for (int shift = 56; shift >= 0; shift -= 8) {
        bytes.push_back((char)((v >> shift) & 0xff));
    }
    return Hex(bytes);
}

using CacheCredentialsTest = EngineUserTest;

TEST_F(CacheCredentialsTest, TheOpenPlatformCredentialIsTheApplicationTicketInBase64)
{
    std::string stored;
    EXPECT_EQ(CCD_ERROR_NOT_FOUND, Cache_GetYubCredential(stored));
    std::string credential;
    ASSERT_EQ(0, Cache_CreateYubCredential(credential));
    EXPECT_EQ(28u, credential.size());
    EXPECT_EQ(Base64(user_->details().session().app_ticket()), credential);
    ASSERT_EQ(0, Cache_SetYubCredential(credential));
    ASSERT_EQ(0, Cache_GetYubCredential(stored));
    EXPECT_EQ(credential, stored);

    ASSERT_EQ(0, Cache_LockWrite());
    user_->clearRecord();
    Cache_Unlock();
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, Cache_GetYubCredential(stored));
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, Cache_CreateYubCredential(credential));
}

TEST_F(CacheCredentialsTest, TheApplicationHeaderHasAllElevenFieldsInOrder)
{
    // A user without account id, tickets or application id: empty texts
    // still carry their length, the application id is 0.
    ASSERT_EQ(0, Cache_LockWrite());
    user_->clearRecord();
    user_->initSummary(0x0a0b0c0d0e0f1011ull, "bob", "");
    user_->playerIndex = 0;
    cache_getMutableSession(*user_).set_session_handle(0x0102030405060708ull);
    Cache_Unlock();

    std::string header;
    ASSERT_EQ(0, Cache_CreateVqlCredential(header));
    const std::string expected = "0001"                     // version
                                 "0a0b0c0d0e0f1011"         // user id
                                 "00000000"                 // account id
                                 + Hex64(DeviceId()) +      // device id
                                 "00000004" + Hex("orvo") + // partner id
                                 "0000000000000000"         // application id
                                 "0000000000000000"         // cluster id
                                 "0102030405060708"         // session handle
                                 "00000000"
                                 "00000000"
                                 "00000000"; // three tickets
    EXPECT_EQ(expected, Hex(Unbase64(header)));

    // The application id is read as a hexadecimal number; the tickets are
    // written as their Base64 texts.
    ASSERT_EQ(0, Cache_LockWrite());
    user_->cachedData.mutable_summary()->set_app_id("1f");
    cache_getMutableSession(*user_).set_ias_ticket("ias");
    Cache_Unlock();
    ASSERT_EQ(0, Cache_CreateVqlCredential(header));
    std::string bytes = Hex(Unbase64(header));
    EXPECT_NE(std::string::npos, bytes.find("000000000000001f")) << bytes;
    EXPECT_NE(std::string::npos, bytes.find("00000004" + Hex(Base64("ias")) + "0000000000000000")) << bytes;
}

TEST_F(CacheCredentialsTest, TunnelQueriesAreServedFromTheSessionUntilReset)
{
    auto serverKeyCalls = [&] { return identity().calls("GetServerKey").size(); };
    size_t before = serverKeyCalls();
    TsCredQuery q;
    q.type = TS_CRED_QUERY_SVR_KEY;
    q.userId = kAlice;
    Cache_TSCredQuery(&q);
    ASSERT_EQ(0, q.result);
    std::string key = q.credential;
    EXPECT_FALSE(key.empty());
    EXPECT_EQ(before + 1, serverKeyCalls());

    // Kept in the session and the user's file: no second call.
    Cache_TSCredQuery(&q);
    EXPECT_EQ(0, q.result);
    EXPECT_EQ(key, q.credential);
    EXPECT_EQ(before + 1, serverKeyCalls());
    ccd::CachedUserSummary summary;
    ccd::CachedUserDetails onDisk;
    ASSERT_EQ(0, readCachedUserData(kAlice, &summary, &onDisk));
    EXPECT_EQ(key, onDisk.session().ccd_server_key());

    // A reset forgets it; the next query asks again.
    TsCredQuery reset = q;
    reset.resetCred = true;
    Cache_TSCredQuery(&reset);
    EXPECT_EQ(0, reset.result);
    Cache_TSCredQuery(&q);
    EXPECT_EQ(0, q.result);
    EXPECT_EQ(before + 2, serverKeyCalls());

    TsCredQuery unknown;
    unknown.type = 4;
    unknown.userId = kAlice;
    Cache_TSCredQuery(&unknown);
    EXPECT_EQ(CCD_ERROR_NOT_IMPLEMENTED, unknown.result);
}

TEST_F(CacheCredentialsTest, NothingIsStoredWhenTheUserSignedOutDuringTheQuery)
{
    identity().BeforeNextAnswer("GetServerKey", [&] {
        ASSERT_EQ(0, Cache_LockWrite());
        user_->clearRecord();
        Cache_Unlock();
    });
    TsCredQuery q;
    q.type = TS_CRED_QUERY_SVR_KEY;
    q.userId = kAlice;
    Cache_TSCredQuery(&q);
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, q.result);
    EXPECT_TRUE(q.credential.empty());
    ccd::CachedUserSummary summary;
    ccd::CachedUserDetails onDisk;
    ASSERT_EQ(0, readCachedUserData(kAlice, &summary, &onDisk));
    EXPECT_FALSE(onDisk.session().has_ccd_server_key());
    ASSERT_EQ(0, Cache_Lock());
    EXPECT_EQ(nullptr, cache_getUserByUserId(kAlice));
    Cache_Unlock();
}

TEST_F(CacheCredentialsTest, ProtocolVersionsOfLinkedDevices)
{
    ASSERT_EQ(0, Cache_LockWrite());
    auto* devices = user_->cachedData.mutable_details()->mutable_linked_devices();
    auto add = [&](uint64_t id, const char* version) {
        rudiz::vsDirectory::DeviceInfo* d = devices->Add();
        d->set_deviceid(id);
        d->set_deviceclass("Linux");
        if (version != nullptr) {
            d->set_protocolversion(version);
        }
    };
    add(500, "4");
    add(501, nullptr);
    Cache_Unlock();
    struct Case {
        uint64_t device;
        int version;
    };
    const Case cases[] = {{DeviceId(), 5}, {500, 4}, {501, 0}, {502, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        EXPECT_EQ(c.version, Cache_GetDeviceCcdProtocolVersion(kAlice, true, c.device));
    }
    EXPECT_EQ(CCD_ERROR_NOT_SIGNED_IN, Cache_GetDeviceCcdProtocolVersion(kAlice + 1, true, 500));
}

} // namespace
} // namespace monitor_test
