/*
 * Plays a device against an in-process rendezvous server over loopback TCP and checks how login is
 * answered and how broken challenges are received. The server speaks first: the device reads a
 * challenge, echoes it in a signed login with a minted blob, then reads the answer. One server
 * serves every case of a test, so its counters and fault switches carry over from one connection
 * to the next.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "pxd.h"
#include "pxd_ptr.h"
#include "pxd_mint.h"
#include "pxd_server.h"

namespace {

using pxd_stand_in::BlobContents;
using pxd_stand_in::RendezvousServer;

using pxd::PacketPtr;
using pxd::RecordPtr;

const std::string kServerKey = "rendezvous server blob key";
const std::string kSessionKey = "device session key 20";

// A device speaking the protocol by hand over a real TCP connection.
class RawDevice {
public:
    // The outcome is kept for connected() because a gtest ASSERT cannot be used in a constructor;
    // tests check it before reading.
    explicit RawDevice(uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        connected_ = connect(fd_, (sockaddr*)&addr, sizeof(addr)) == 0;
    }
    ~RawDevice() { close(fd_); }
    bool connected() const { return connected_; }

    // The next packet, or null when the server closed or sent nothing valid.
    // A check that does not match the length gives the four bytes read.
    PacketPtr Read()
    {
        std::string bytes;
        // Four bytes of header first, then the whole packet's length, header included: a length of
        // 80 leaves 76 to read.
        size_t want = 4;
        while (bytes.size() < want) {
            pollfd p = {fd_, POLLIN, 0};
            // The ten seconds apply to each wait, not to the whole packet.
            if (poll(&p, 1, 10000) <= 0) {
                return nullptr;
            }
            char c[512];
            // Capped at what this packet still lacks, so bytes of a following packet stay in the
            // socket for the next Read().
            ssize_t n = recv(fd_, c, std::min(sizeof(c), want - bytes.size()), 0);
            if (n <= 0) {
                return nullptr;
            }
            bytes.append(c, (size_t)n);
            if (want == 4 && bytes.size() == 4) {
                uint16_t check = (uint16_t)(((uint8_t)bytes[0] << 8) | (uint8_t)bytes[1]);
                uint16_t length = (uint16_t)(((uint8_t)bytes[2] << 8) | (uint8_t)bytes[3]);
                // A header of FF AF 00 50 passes: the complement of FFAF is 0050. Without the cast
                // back to 16 bits, integer promotion would leave high bits set and no header would
                // match.
                if ((uint16_t)~check != length) {
                    break;
                }
                want = length;
            }
        }
        return PacketPtr(pxd_packet_from_bytes(bytes.data(), (int)bytes.size()));
    }

    // Signing works on the packed bytes, so it comes after packing. A failed ASSERT here leaves
    // only Send(), and the caller runs on. MSG_NOSIGNAL turns a closed peer into a failed check
    // instead of a SIGPIPE that ends the test program.
    void Send(pxd_unpacked_t* record, const pxd_key_t* key)
    {
        PacketPtr packet(pxd_pack(record, 0, nullptr));
        ASSERT_NE(packet, nullptr);
        pxd_sign_packet(key, packet.get());
        ASSERT_EQ(send(fd_, packet->buffer, (size_t)packet->length, MSG_NOSIGNAL), packet->length);
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::string RendezvousBlob(const std::string& serverKey)
{
    BlobContents contents;
    contents.clientUserId = 7;
    contents.clientDeviceId = 200;
    contents.sessionKey = kSessionKey;
    contents.clientInstance = "2000";
    return pxd_stand_in::MintBlob(contents, serverKey);
}

TEST(PxdStandIn, LogsDevicesIn)
{
    RendezvousServer server({kServerKey, "pxd.test", 0, "127.0.0.1", {}});
    ASSERT_EQ(server.Start(), 0);
    struct Case {
        const char* name;
        std::string blob;
        bool staleEcho;
        int answer;
    };
    // Each refusal has a single cause: the second blob differs only in its minting key, the third
    // case only in its echo.
    const Case cases[] = {
        {"minted blob", RendezvousBlob(kServerKey), false, Send_pxd_response},
        {"foreign blob", RendezvousBlob("another server's key"), false, Reject_pxd_credentials},
        {"stale challenge echo", RendezvousBlob(kServerKey), true, Reject_pxd_credentials},
    };
    pxd::KeyPtr key(pxd_create_key(kSessionKey.data(), (int)kSessionKey.size()));
    std::string previous(16, '\0');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawDevice device(server.Port());
        ASSERT_TRUE(device.connected());
        PacketPtr raw = device.Read();
        ASSERT_NE(raw, nullptr);
        // Shared by both unpacks of one connection and started afresh for the next.
        uint64_t sequence = 0;
        RecordPtr challenge(pxd_unpack(raw.get(), &sequence, 0));
        ASSERT_NE(challenge, nullptr);
        ASSERT_EQ(challenge->type, (uint32_t)Send_pxd_challenge);
        EXPECT_STREQ(challenge->cluster, "pxd.test");
        ASSERT_EQ(challenge->address_length, 4);
        EXPECT_EQ(memcmp(challenge->address, "\x7f\x00\x00\x01", 4), 0);
        std::string echoed((const char*)challenge->challenge, (size_t)challenge->challenge_length);
        EXPECT_NE(echoed, previous); // fresh for every connection
        previous = echoed;
        if (c.staleEcho) {
            // Flipped after `previous` took the real challenge; the length stays right, so only
            // the content is wrong.
            echoed[0] ^= 1;
        }
        // The record only points into `echoed`, the blob and the challenge, so these must outlive
        // Send().
        pxd_unpacked_t login{};
        login.type = Send_pxd_login;
        login.tag = challenge->server_time;
        login.op_id = 3;
        login.connection_id = challenge->connection_id;
        login.challenge = (const uint8_t*)echoed.data();
        login.challenge_length = (int)echoed.size();
        login.blob = (const uint8_t*)c.blob.data();
        login.blob_length = (int)c.blob.size();
        login.cluster = (char*)"pxd.test";
        device.Send(&login, key.get());
        PacketPtr answerRaw = device.Read();
        ASSERT_NE(answerRaw, nullptr);
        RecordPtr answer(pxd_unpack(answerRaw.get(), &sequence, challenge->server_time));
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->type, (uint32_t)c.answer);
        if (c.answer == Send_pxd_response) {
            EXPECT_EQ(answer->result, 5u);
            EXPECT_EQ(answer->op_id, 3u);
            // The server was configured without the session key, which travels inside the blob.
            EXPECT_TRUE(pxd_verify_packet(key.get(), answerRaw.get()));
        }
    }
    EXPECT_EQ(server.LoginsAccepted(), 1);
    EXPECT_EQ(server.LoginsRejected(), 2);
}

TEST(PxdStandIn, Misbehaviours)
{
    RendezvousServer server({kServerKey, "pxd.test", 0, "127.0.0.1", {}});
    ASSERT_EQ(server.Start(), 0);
    struct Case {
        const char* name;
        // Null for the case driven by closeAfter alone.
        std::atomic<bool>* flag;
        long closeAfter;
    };
    const Case cases[] = {
        {"stale tag", &server.staleTag, -1},
        {"stale sequence", &server.staleSequence, -1},
        {"check mismatch", &server.checkMismatch, -1},
        {"close after 10 bytes", nullptr, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared on each pass, or the previous case's fault would still be on. Switches must be
        // set before connecting, since the challenge comes unasked.
        server.staleTag = server.staleSequence = server.checkMismatch = false;
        if (c.flag != nullptr) {
            *c.flag = true;
        }
        server.closeAfterBytes = c.closeAfter;
        RawDevice device(server.Port());
        ASSERT_TRUE(device.connected());
        PacketPtr raw = device.Read();
        if (c.closeAfter >= 0) {
            EXPECT_EQ(raw, nullptr); // cut short: nothing whole arrived
            continue;
        }
        ASSERT_NE(raw, nullptr);
        uint64_t sequence = 0;
        // Read() still returns a packet for these three faults, the four header bytes in the
        // mismatch case; refusing it is left to pxd_unpack.
        EXPECT_EQ(RecordPtr(pxd_unpack(raw.get(), &sequence, 0)), nullptr);
    }
}

} // namespace
