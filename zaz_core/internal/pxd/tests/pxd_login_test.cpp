/*
 * Runs pxd logins over a local socket pair and checks the result code, the session key and who
 * ends up owning each socket. Accept and Connect start a login on either end; each passes Record
 * as callback with a number that picks its slot in g_outcomes, and Wait blocks on that slot until
 * the result is in. SetUp must run before each round, because it clears the slots and makes a
 * fresh pair. Some tests drive one end by hand, or leave it silent, to see how the other side
 * gives up.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <string>

#include "manual_clock.h"
#include "pxd.h"
#include "pxd_mint.h"
#include "pxd_test_util.h"

using namespace pxd_test;

namespace {

// What a login reports, kept in static storage: the login threads may still
// touch it after a test has finished looking.
struct Outcome {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    uint64_t result = 0;
    int socket = -1;
    // Taken inside the callback, so a test can tell a socket closed before the report from one
    // closed after it.
    bool socketOpenAtCallback = false;
    std::string sessionKey;
};
std::array<Outcome, 2> g_outcomes;

void Record(pxd_cb_data_t* data)
{
    // The opaque value is the slot number itself, not a pointer.
    Outcome& o = g_outcomes[(size_t)data->op_opaque];
    std::lock_guard<std::mutex> lock(o.mutex);
    o.result = data->result;
    o.socket = data->socket;
    o.socketOpenAtCallback = fcntl(data->socket, F_GETFD) != -1;
    // The key is copied out so that later checks do not depend on the callback's data. Without a
    // blob the field keeps its old value, which is why SetUp clears it.
    if (data->blob != nullptr) {
        o.sessionKey.assign((const char*)data->blob->key, (size_t)data->blob->key_length);
    }
    o.done = true;
    o.cv.notify_all();
}

uint64_t Wait(int which)
{
    // The done flag stays set until the next SetUp, so a callback that ran before this call is not
    // missed.
    Outcome& o = g_outcomes[(size_t)which];
    std::unique_lock<std::mutex> lock(o.mutex);
    o.cv.wait(lock, [&] { return o.done; });
    return o.result;
}

const std::string kBlobKey = "accepting device's blob key";
const std::string kSessionKey = "the session key of 20";
const pxd_id_t kAccepting = {"", 7, 300, "3000"};

pxd_stand_in::BlobContents Contents()
{
    // These contents name the accepting device exactly; a test that wants a refusal changes one
    // field of its copy.
    pxd_stand_in::BlobContents contents;
    contents.clientUserId = 7;
    contents.clientDeviceId = 200;
    contents.serverUserId = kAccepting.user_id;
    contents.serverDeviceId = kAccepting.device_id;
    contents.sessionKey = kSessionKey;
    contents.clientInstance = "2000";
    contents.serverInstance = kAccepting.instance;
    return contents;
}

class PxdLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests that loop call SetUp again for each round. A done flag left over from the round
        // before would let Wait return the old result at once.
        for (Outcome& o : g_outcomes) {
            std::lock_guard<std::mutex> lock(o.mutex);
            o.done = false;
            o.result = 0;
            o.socket = -1;
            o.sessionKey.clear();
        }
        CloseOpen();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    }
    void TearDown() override
    {
        CloseOpen();
        pxd_reset_params();
    }
    // The test's own ends that no login has closed.
    void CloseOpen()
    {
        for (int& fd : fds_) {
            // A failed login closes its socket itself, so a number that is no longer open is
            // skipped. Setting it to -1 makes a second call harmless.
            if (fd >= 0 && fcntl(fd, F_GETFD) != -1) {
                close(fd);
            }
            fd = -1;
        }
    }

    // The accepting side on fds_[0], reporting to outcome 0.
    void Accept()
    {
        pxd_login_t login{};
        login.socket = fds_[0];
        login.opaque = 0;
        login.callback = Record;
        login.incoming = 1;
        login.id = &kAccepting;
        login.blob_key = (const uint8_t*)kBlobKey.data();
        login.blob_key_length = (int)kBlobKey.size();
        login.login_id = 1;
        ASSERT_EQ(pxd_login(&login, nullptr), 0);
    }

    // The connecting side on fds_[1], reporting to outcome 1.
    void Connect(const std::string& blob, const std::string& key)
    {
        // The credentials point into these strings, and the login goes on after Connect returns,
        // so the bytes are kept in the fixture and not in the caller's temporaries.
        blob_ = blob;
        key_ = key;
        pxd_cred_t* cred = &cred_;
        cred->blob = (const uint8_t*)blob_.data();
        cred->blob_length = (int)blob_.size();
        cred->key = (const uint8_t*)key_.data();
        cred->key_length = (int)key_.size();
        pxd_login_t login{};
        login.socket = fds_[1];
        login.opaque = 1;
        login.callback = Record;
        login.credentials = cred;
        ASSERT_EQ(pxd_login(&login, nullptr), 0);
        EXPECT_NE(login.login_id, 0u); // assigned and visible to the caller
        loginId_ = login.login_id;
    }

    int fds_[2] = {-1, -1};
    std::string blob_;
    std::string key_;
    pxd_cred_t cred_{};
    uint64_t loginId_ = 0;
};

bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

TEST_F(PxdLogin, MintedBlobLogsBothSidesIn)
{
    Accept();
    Connect(pxd_stand_in::MintBlob(Contents(), kBlobKey), kSessionKey);
    EXPECT_EQ(Wait(0), 5u);
    EXPECT_EQ(Wait(1), 5u);
    EXPECT_EQ(g_outcomes[0].sessionKey, kSessionKey);
    EXPECT_EQ(g_outcomes[0].socket, fds_[0]);
    // Both sockets stay the callers' and still carry bytes.
    ASSERT_EQ(write(fds_[1], "k", 1), 1);
    char c = 0;
    ASSERT_EQ(read(fds_[0], &c, 1), 1);
    EXPECT_EQ(c, 'k');
}

TEST_F(PxdLogin, RefusedCredentials)
{
    zaz::faults::ManualClock clock;
    clock.AutoAdvance(20 * 1000);
    struct Case {
        const char* name;
        uint64_t device;
        std::string key;
        uint64_t accepting;
        uint64_t connecting;
    };
    // In the first case the blob names device 301 while the accepting side is 300, and both sides
    // report 15. In the second the blob is right but the connecting side holds a different key
    // from the one inside it, so the two sides report different codes.
    const Case cases[] = {
        {"blob for another device", 301, kSessionKey, 15, 15},
        {"wrong session key", kAccepting.device_id, "not the session key", 6, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Clock values are in microseconds, so the pause checked below is five seconds of the
        // manual clock.
        VPLTime_t start = clock.Monotonic();
        pxd_stand_in::BlobContents contents = Contents();
        contents.serverDeviceId = c.device;
        Accept();
        Connect(pxd_stand_in::MintBlob(contents, kBlobKey), c.key);
        EXPECT_EQ(Wait(0), c.accepting);
        EXPECT_EQ(Wait(1), c.connecting);
        EXPECT_FALSE(IsOpen(fds_[0]));
        EXPECT_FALSE(IsOpen(fds_[1]));
        EXPECT_FALSE(g_outcomes[0].socketOpenAtCallback);
        if (c.accepting == 15) {
            EXPECT_GE(clock.Monotonic() - start, 5u * 1000 * 1000); // the reject pause
        }
    }
}

// The test plays the connecting device by hand.
TEST_F(PxdLogin, WrongEchoIsRefused)
{
    for (int which = 0; which < 2; which++) {
        SCOPED_TRACE(which == 0 ? "challenge" : "connection id");
        SetUp();
        Accept();
        uint8_t head[2];
        ASSERT_EQ(read(fds_[1], head, 2), 2);
        // A packet starts with the complement of its length. For 30 (0x001E) the bytes are FF E1;
        // the complement is computed as an int, and the cast cuts it back to 0x001E.
        int length = (uint16_t)~((head[0] << 8) | head[1]);
        std::string bytes((const char*)head, 2);
        // Growing the string keeps the two bytes already read, and the rest is read in behind
        // them.
        bytes.resize((size_t)length);
        ASSERT_EQ(read(fds_[1], &bytes[2], (size_t)length - 2), length - 2);
        PacketPtr raw = Raw(bytes);
        RecordPtr challenge(pxd_unpack(raw.get(), nullptr, 0));
        ASSERT_NE(challenge, nullptr);
        ASSERT_EQ(challenge->type, (uint32_t)Send_ccd_challenge);
        EXPECT_STREQ(challenge->cluster, "pxd_invalid_cluster");
        std::string echoed((const char*)challenge->challenge, (size_t)challenge->challenge_length);
        pxd_unpacked_t login{};
        login.type = Send_ccd_login;
        login.tag = challenge->server_time;
        // Each round spoils one field: round 0 flips a bit of the challenge, round 1 sends the
        // connection id plus one.
        login.connection_id = challenge->connection_id + (which == 1 ? 1 : 0);
        if (which == 0) {
            echoed[3] ^= 0x40;
        }
        login.challenge = (const uint8_t*)echoed.data();
        login.challenge_length = (int)echoed.size();
        std::string blob = pxd_stand_in::MintBlob(Contents(), kBlobKey);
        login.blob = (const uint8_t*)blob.data();
        login.blob_length = (int)blob.size();
        PacketPtr packet(pxd_pack(&login, 0, nullptr));
        // Signed with the same session key the blob carries, so the wrong echo is the one thing
        // left to refuse.
        KeyPtr key(pxd_create_key(kSessionKey.data(), (int)kSessionKey.size()));
        pxd_sign_packet(key.get(), packet.get());
        ASSERT_EQ(write(fds_[1], packet->buffer, (size_t)packet->length), packet->length);
        EXPECT_EQ(Wait(0), 6u);
        EXPECT_FALSE(IsOpen(fds_[0]));
        char c;
        EXPECT_EQ(read(fds_[1], &c, 1), 0); // no answer: the socket was closed
    }
}

TEST_F(PxdLogin, SilentPeerTimesOut)
{
    zaz::faults::ManualClock clock;
    clock.AutoAdvance(5 * 1000);
    VPLTime_t start = clock.Monotonic();
    // The other end stays open but never answers, so the login sees neither data nor end of file
    // and has to run out of time.
    Connect(pxd_stand_in::MintBlob(Contents(), kBlobKey), kSessionKey);
    EXPECT_EQ(Wait(1), 9u);
    EXPECT_FALSE(IsOpen(fds_[1]));
    EXPECT_GE(clock.Monotonic() - start, 5u * 1000 * 1000); // most of the 6 s budget
}

TEST_F(PxdLogin, CheckAnnouncingABadSizeFailsAtOnce)
{
    // 29 is one less than the 30 header bytes that Wire counts, and 8193 is one more than 8192.
    for (uint16_t length : {29, 8193}) {
        SCOPED_TRACE(length);
        SetUp();
        Connect(pxd_stand_in::MintBlob(Contents(), kBlobKey), kSessionKey);
        // Just the two check bytes are sent, FF E2 for 29, so the refusal cannot depend on the
        // rest of a packet arriving.
        std::string check = U16((uint16_t)~length);
        ASSERT_EQ(write(fds_[0], check.data(), 2), 2);
        EXPECT_EQ(Wait(1), 6u);
        EXPECT_FALSE(IsOpen(fds_[1]));
    }
}

} // namespace
