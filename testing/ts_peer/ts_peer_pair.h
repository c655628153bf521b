// An engine device and a test peer of one user introduced to each other, for
// programs that run both in one process: each lists the other as a device of
// the user, the peer has its server key and the engine a session credential
// for the peer minted with it, and neither has a rendezvous credential (so
// only direct links are made).
#pragma once

#include <string>

#include "TestLocalInfo.h"
#include "ccd_error.h"
#include "pxd_mint.h"

inline void TsPeer_Introduce(Ts2::TestLocalInfo& engine, Ts2::TestLocalInfo& peer, const std::string& serverKey,
                             const std::string& sessionKey)
{
    engine.AddDevice(peer.GetDeviceId(), 5);
    peer.AddDevice(engine.GetDeviceId(), 5);
    peer.SetCcdServerKey(serverKey);
    pxd_stand_in::BlobContents c;
    c.clientUserId = engine.GetUserId();
    c.clientDeviceId = engine.GetDeviceId();
    c.clientInstance = std::to_string(engine.GetInstanceId());
    c.serverUserId = peer.GetUserId();
    c.serverDeviceId = peer.GetDeviceId();
    c.serverInstance = std::to_string(peer.GetInstanceId());
    c.sessionKey = sessionKey;
    engine.SetCcdToCcdCredential(sessionKey, pxd_stand_in::MintBlob(c, serverKey));
    engine.SetPxdCredential("", "", CCD_ERROR_TS_CREDENTIALS);
    peer.SetPxdCredential("", "", CCD_ERROR_TS_CREDENTIALS);
}
