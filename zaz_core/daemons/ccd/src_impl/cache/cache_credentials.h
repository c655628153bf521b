// Credentials derived from the signed-in user's session, and the small
// identity look-ups other components ask of the cache. Every call takes the
// cache lock itself; results are 0 or a negative engine code: -14118 when no
// user (or not the given user) is signed in, -14174 when the item is absent.
#pragma once

#include <cstdint>
#include <string>

#include "ccd_types.pb.h"

// The open-platform credential: Base64 of the session's application ticket.
int Cache_CreateYubCredential(std::string& out);
int Cache_SetYubCredential(const std::string& credential);
int Cache_GetYubCredential(std::string& out);

// The application credential header, Base64 of the binary record
// (big-endian integers, texts as a 4-byte length and their bytes).
int Cache_CreateVqlCredential(std::string& out);
int Cache_SetVqlCredential(const std::string& credential);
int Cache_GetVqlCredential(std::string& out);

// The signed-in user's cluster id as decimal text, and application id.
int Cache_GetClusterId(std::string& out);
int Cache_GetApplicationId(std::string& out);

// A new accepted pairing token from the identity service for the signed-in
// user; furtherData may be null.
int Cache_CreateAcceptedPairingToken(const std::string& tokenType, const char* furtherData, std::string& token);

// The protocol version of one of the user's linked devices (5 for this
// device), -1 when the device is not listed, 0 when it lists none, or a
// negative code. Refreshes the linked devices first unless cachedOnly.
int Cache_GetDeviceCcdProtocolVersion(uint64_t userId, bool cachedOnly, uint64_t deviceId);
// This device's name in the user's linked-device list.
int Cache_GetDeviceInfo(uint64_t userId, std::string& deviceName);
int Cache_GetQuilletSettings(uint64_t userId, ccd::QuilletSettings& out);

// A credential query of the tunnel transport, answered in place.
enum TsCredQueryType {
    TS_CRED_QUERY_SVR_KEY = 1,  // this engine's server key
    TS_CRED_QUERY_PXD_CRED = 2, // the rendezvous login credential
    TS_CRED_QUERY_CCD_CRED = 3, // the login credential for another engine
};
struct TsCredQuery {
    int type = 0;
    bool resetCred = false;
    uint64_t userId = 0;
    uint64_t serverUserId = 0;
    uint64_t serverDeviceId = 0;
    uint32_t serverInstanceId = 0;
    int result = 0;
    std::string credential;
    std::string key;
    uint32_t instanceId = 0;
};
// Answers from the session when it holds the credential, else fetches it from
// the identity service and keeps it; with resetCred, forgets it instead.
// Sets query->result (-14113 for an unknown type).
void Cache_TSCredQuery(TsCredQuery* query);
