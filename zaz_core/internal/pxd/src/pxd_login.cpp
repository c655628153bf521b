// The device login on a connected socket: the accepting side challenges, the
// connecting side answers with its login blob signed by the session key, and
// the accepting side opens the blob and answers. Runs on its own thread with
// blocking-style I/O under a time budget, and reports once through the
// callback.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include <openssl/crypto.h>

#include "pxd_internal.h"
#include "pxd_ptr.h"
#include "vpl_error.h"
#include "vpl_random.h"
#include "vpl_socket.h"
#include "vpl_th.h"
#include "vpl_time.h"

namespace {

using pxd::BlobPtr;
using pxd::KeyPtr;
using pxd::PacketPtr;
using pxd::RecordPtr;

const char kInvalidCluster[] = "pxd_invalid_cluster";

// The login's own copy of what the caller gave.
struct Login {
    int socket = -1;
    int opaque = 0;
    pxd_login_callback_t callback = nullptr;
    bool incoming = false;
    long long id = 0;
    std::string blob;       // connecting side
    std::string sessionKey; // connecting side
    std::string blobKey;    // accepting side
    uint64_t userId = 0;
    uint64_t deviceId = 0;
    std::string instance;

    uint64_t sequence = 0;
    uint64_t tag = 0;
    int error = PXD_RESULT_OP_FAILED;
    bool called = false;

    ~Login()
    {
        OPENSSL_cleanse(sessionKey.data(), sessionKey.size());
        OPENSSL_cleanse(blobKey.data(), blobKey.size());
    }
};

constexpr VPLTime_t kStep = 100 * 1000;

// Reads or writes exactly n bytes: 5, or 9 (budget used up), 6 (I/O error),
// 14 (peer closed).
int sync_io(Login& l, uint8_t* buffer, int n, bool write)
{
    int budget = (pxd_get_param(PXD_PARAM_SYNC_IO_LIMIT) * 1000) / 100;
    int done = 0;
    while (done < n) {
        // Each step of the budget waits at most 100 ms for the socket and
        // ends as soon as it is ready, so no step sleeps through bytes that
        // have already arrived.
        VPLSocket_poll__t entry = {l.socket, (uint16_t)(write ? VPLSOCKET_POLL_OUT : VPLSOCKET_POLL_RDNORM), 0};
        int ready = VPLSocket_Poll(&entry, 1, kStep);
        int rc = VPL_ERR_AGAIN;
        if (ready > 0) {
            rc = write ? VPLSocket_Send(l.socket, buffer + done, n - done)
                       : VPLSocket_Recv(l.socket, buffer + done, n - done);
        } else if (ready < 0 && ready != VPL_ERR_INTR) {
            rc = ready;
        }
        if (rc == VPL_ERR_AGAIN || rc == VPL_ERR_INTR) {
            if (--budget <= 0) {
                PXD_WARN("login %lli:  sync_io timed out", l.id);
                return PXD_RESULT_TIMED_OUT;
            }
            if (ready > 0) {
                VPLThread_Sleep(kStep); // ready but would block: wait the step out
            }
            continue;
        }
        if (rc == 0 && !write) {
            PXD_WARN("login %lli:  The socket was closed", l.id);
            return PXD_RESULT_CONNECTION_LOST;
        }
        if (rc <= 0) {
            PXD_WARN("login %lli:  sync_io got an I/O error", l.id);
            return PXD_RESULT_OP_FAILED;
        }
        done += rc;
    }
    return PXD_RESULT_SUCCESSFUL;
}

// Reads one packet of the expected type (0: an answer to a login).
RecordPtr sync_read_packet(Login& l, int expected)
{
    uint8_t check[2];
    int rc = sync_io(l, check, 2, false);
    if (rc != PXD_RESULT_SUCCESSFUL) {
        PXD_WARN("login %lli:  sync_read_packet failed in I/O:  %d", l.id, rc);
        l.error = rc;
        return nullptr;
    }
    int length = (uint16_t) ~((check[0] << 8) | check[1]);
    if (length < PXD_HEADER_SIZE || length > pxd_get_param(PXD_PARAM_PACKET_SIZE)) {
        PXD_WARN("login %lli:  sync_read_packet got a check size of %d", l.id, length);
        return nullptr;
    }
    uint8_t* buffer = (uint8_t*)malloc((size_t)length);
    if (buffer == nullptr) {
        PXD_ERROR("login %lli:  malloc failed for a sync_read_packet buffer", l.id);
        return nullptr;
    }
    PacketPtr raw((pxd_packet_t*)calloc(1, sizeof(pxd_packet_t)));
    if (raw == nullptr) {
        free(buffer);
        PXD_ERROR("login %lli:  sync_read_packet failed in malloc", l.id);
        return nullptr;
    }
    raw->buffer = buffer;
    raw->length = length;
    memcpy(buffer, check, 2);
    rc = sync_io(l, buffer + 2, length - 2, false);
    if (rc != PXD_RESULT_SUCCESSFUL) {
        PXD_WARN("login %lli:  sync_read_packet failed in I/O", l.id);
        l.error = rc;
        return nullptr;
    }
    RecordPtr record(pxd_unpack(raw.get(), nullptr, l.tag));
    if (record == nullptr) {
        PXD_WARN("login %lli:  sync_read_packet failed in pxd_unpack", l.id);
        return nullptr;
    }
    record->raw = raw.release();
    int type = (int)record->type;
    if (expected == 0) {
        if (type != Reject_ccd_credentials && type != Send_ccd_response) {
            PXD_WARN("login %lli:  sync_read_packet got %s (%d) in response to a login", l.id, pxd_type_name(type),
                     type);
            return nullptr;
        }
    } else if (type != expected) {
        PXD_WARN("sync_read_packet expected %s (%d), got %s (%d)", pxd_type_name(expected), expected,
                 pxd_type_name(type), type);
        return nullptr;
    }
    PXD_INFO("login %lli:  got a packet of type %s (%d)", l.id, pxd_type_name(type), type);
    return record;
}

int sync_write_packet(Login& l, pxd_unpacked_t* record, const pxd_key_t* key)
{
    record->tag = l.tag;
    record->sequence = l.sequence++;
    PacketPtr packet(pxd_pack(record, 0, nullptr));
    if (packet == nullptr) {
        return PXD_RESULT_OP_FAILED;
    }
    if (key != nullptr) {
        pxd_sign_packet(key, packet.get());
    }
    int rc = sync_io(l, packet->buffer, packet->length, true);
    if (rc == PXD_RESULT_SUCCESSFUL) {
        PXD_INFO("login %lli:  sent a packet of type %s (%d)", l.id, pxd_type_name((int)record->type),
                 (int)record->type);
    }
    return rc;
}

void call_back(Login& l, int result, pxd_blob_t* blob)
{
    l.called = true;
    pxd_cb_data_t data{};
    data.op_opaque = l.opaque;
    data.result = (uint64_t)result;
    data.socket = l.socket;
    data.blob = blob;
    if (result != PXD_RESULT_SUCCESSFUL) {
        // The socket is closed before the caller hears of the failure, so
        // the caller never races the close.
        PXD_WARN("login %lli:  failed with code \"%s\" (%d)", l.id, pxd_result_name((uint64_t)result), result);
        VPLSocket_Close(l.socket);
    }
    if (l.callback != nullptr) {
        l.callback(&data);
    }
}

int check_ccd_login(Login& l)
{
    VPLNet_addr_t peer = VPLSocket_GetPeerAddr(l.socket);
    VPLNet_port_t peerPort = VPLSocket_GetPeerPort(l.socket);
    // The challenge must not be guessable: it comes from the system's
    // random source, not from the jitter generator.
    uint8_t challenge[PXD_CHALLENGE_SIZE];
    if (VPLRandom_Bytes(challenge, sizeof(challenge)) != VPL_OK) {
        PXD_ERROR("login %lli:  no random bytes for the challenge", l.id);
        return PXD_RESULT_OP_FAILED;
    }
    uint64_t connectionId = pxd_next_connection_id();
    uint64_t serverTime = (uint64_t)VPLTime_GetWallClockTime() / 1000;

    pxd_unpacked_t out{};
    out.type = Send_ccd_challenge;
    out.connection_id = connectionId;
    out.challenge = challenge;
    out.challenge_length = sizeof(challenge);
    out.cluster = (char*)kInvalidCluster;
    out.server_time = serverTime;
    out.address = (const uint8_t*)&peer;
    out.address_length = 4;
    out.port = ntohs(peerPort);
    int rc = sync_write_packet(l, &out, nullptr);
    if (rc != PXD_RESULT_SUCCESSFUL) {
        return rc;
    }
    l.tag = serverTime;
    RecordPtr answer = sync_read_packet(l, Send_ccd_login);
    if (answer == nullptr) {
        return l.error;
    }
    if (answer->connection_id != connectionId || answer->challenge_length != PXD_CHALLENGE_SIZE ||
        CRYPTO_memcmp(answer->challenge, challenge, PXD_CHALLENGE_SIZE) != 0) {
        PXD_WARN("login %lli:  The challenge or the connection id was invalid.", l.id);
        return PXD_RESULT_OP_FAILED;
    }
    int result = PXD_RESULT_SUCCESSFUL;
    KeyPtr blobKey(pxd_create_key(l.blobKey.data(), (int)l.blobKey.size()));
    pxd_error_t error{};
    BlobPtr blob(blobKey ? pxd_unpack_blob(answer->blob, answer->blob_length, blobKey.get(), &error) : nullptr);
    KeyPtr sessionKey;
    if (blob == nullptr) {
        PXD_WARN("login %lli:  The ccd blob was invalid.", l.id);
        result = PXD_RESULT_CREDENTIALS_REJECTED;
    } else if (blob->server_user_id != l.userId || blob->server_device_id != l.deviceId ||
               blob->server_instance == nullptr || l.instance != blob->server_instance) {
        PXD_WARN("login %lli:  The ccd user, device, or instance id was invalid.", l.id);
        result = PXD_RESULT_CREDENTIALS_REJECTED;
    } else {
        sessionKey.reset(pxd_create_key(blob->key, blob->key_length));
        result = sessionKey && pxd_verify_packet(sessionKey.get(), answer->raw) ? PXD_RESULT_SUCCESSFUL
                                                                                 : PXD_RESULT_OP_FAILED;
    }
    if (result == PXD_RESULT_SUCCESSFUL) {
        pxd_unpacked_t response{};
        response.type = Send_ccd_response;
        response.result = PXD_RESULT_SUCCESSFUL;
        rc = sync_write_packet(l, &response, sessionKey.get());
        call_back(l, rc, blob.get());
        return rc;
    }
    if (result == PXD_RESULT_CREDENTIALS_REJECTED) {
        pxd_unpacked_t reject{};
        reject.type = Reject_ccd_credentials;
        sync_write_packet(l, &reject, nullptr);
        VPLThread_Sleep((VPLTime_t)pxd_get_param(PXD_PARAM_REJECT_LIMIT) * 1000000);
    }
    return result;
}

int run_outgoing(Login& l)
{
    KeyPtr key(pxd_create_key(l.sessionKey.data(), (int)l.sessionKey.size()));
    if (key == nullptr) {
        return PXD_RESULT_OP_FAILED;
    }
    RecordPtr challenge = sync_read_packet(l, Send_ccd_challenge);
    if (challenge == nullptr) {
        return l.error;
    }
    PXD_INFO("login %lli:  received tag %llu", l.id, (unsigned long long)challenge->server_time);
    l.tag = challenge->server_time;
    pxd_unpacked_t login{};
    login.type = Send_ccd_login;
    login.connection_id = challenge->connection_id;
    login.challenge = challenge->challenge;
    login.challenge_length = challenge->challenge_length;
    login.blob = (const uint8_t*)l.blob.data();
    login.blob_length = (int)l.blob.size();
    int rc = sync_write_packet(l, &login, key.get());
    if (rc != PXD_RESULT_SUCCESSFUL) {
        return rc;
    }
    RecordPtr answer = sync_read_packet(l, 0);
    if (answer == nullptr) {
        return l.error;
    }
    if (answer->type == Reject_ccd_credentials) {
        PXD_WARN("login %lli:  The server CCD rejected the credentials", l.id);
        return PXD_RESULT_CREDENTIALS_REJECTED;
    }
    if (!pxd_verify_packet(key.get(), answer->raw)) {
        return PXD_RESULT_OP_FAILED;
    }
    return answer->result > 0xFFFF ? PXD_RESULT_OP_FAILED : (int)answer->result;
}

void* run_login(void* arg)
{
    std::unique_ptr<Login> l((Login*)arg);
    int result = l->incoming ? check_ccd_login(*l) : run_outgoing(*l);
    if (!l->called) {
        call_back(*l, result, nullptr);
    }
    return nullptr;
}

} // namespace

int pxd_login(pxd_login_t* login, pxd_error_t* error)
{
    pxd_set_error(error, 0, nullptr);
    Login* l = new (std::nothrow) Login;
    if (l == nullptr) {
        pxd_set_error(error, -9000, "malloc failed for the login information");
        return -9000;
    }
    l->socket = login->socket;
    l->opaque = login->opaque;
    l->callback = login->callback;
    l->incoming = login->incoming != 0;
    if (l->incoming) {
        if (login->id == nullptr || login->blob_key == nullptr || login->blob_key_length <= 0) {
            delete l;
            pxd_set_error(error, -9007, "The login has no identity or blob key");
            return -9007;
        }
        l->blobKey.assign((const char*)login->blob_key, (size_t)login->blob_key_length);
        l->userId = login->id->user_id;
        l->deviceId = login->id->device_id;
        l->instance = login->id->instance != nullptr ? login->id->instance : "";
    } else {
        const pxd_cred_t* c = login->credentials;
        if (c == nullptr || c->blob == nullptr || c->blob_length <= 0 || c->key == nullptr || c->key_length <= 0) {
            delete l;
            pxd_set_error(error, -9007, "The login has no credentials");
            return -9007;
        }
        l->blob.assign((const char*)c->blob, (size_t)c->blob_length);
        l->sessionKey.assign((const char*)c->key, (size_t)c->key_length);
    }
    if (login->login_id == 0) {
        login->login_id = pxd_next_request_id();
    }
    l->id = (long long)login->login_id;
    int rc = Util_SpawnThread(run_login, l, 256 * 1024, 0, nullptr);
    if (rc != 0) {
        PXD_ERROR("The thread creation for pxd_login failed: %d", rc);
        delete l;
        pxd_set_error(error, rc, "The thread creation failed in pxd_login");
        return rc;
    }
    return 0;
}
