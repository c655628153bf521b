// What every call-interface function shares: the request and response dumps
// in the log, the status record, the order of the steps, and the recurring
// checks with their refusal codes.
#pragma once

#include <cstdint>
#include <string>

#include <google/protobuf/message_lite.h>

#include "cache.h"
#include "cache_player.h"
#include "ccdi_rpc.pb.h"
#include "rpc.pb.h"

// The dumps. The messages have no text form on purpose: one would put
// passwords, tickets and credential attributes in the log. So only the
// framing lines are written.
void CCDProtobufRpcDebugRequestCallback(const std::string& name, bool valid,
                                        const google::protobuf::MessageLite& request);
void CCDProtobufRpcDebugResponseCallback(const std::string& name, const RpcStatus& status,
                                         const google::protobuf::MessageLite* response);
// The texts the two dumps log (prefix and suffix around the empty body).
std::string Ccdi_RequestDumpText(const std::string& name, bool valid);
std::string Ccdi_ResponseDumpText(const std::string& name, const RpcStatus& status,
                                  const google::protobuf::MessageLite* response);

// Runs one call: request dump, initResponse (gives the response's required
// fields their empty values before anything can fail), work (the result),
// the status record and the response dump. A null response dumps the empty
// ccd::NoParamResponse.
template <typename InitResponse, typename Work>
int Ccdi_RunFrame(const char* functionName, const google::protobuf::MessageLite& request,
                  google::protobuf::MessageLite* response, InitResponse initResponse, Work work)
{
    std::string name(functionName);
    CCDProtobufRpcDebugRequestCallback(name, true, request);
    initResponse();
    int rv = work();
    RpcStatus status;
    status.set_status(RpcStatus::OK);
    status.set_app_status(rv);
    if (response != nullptr) {
        CCDProtobufRpcDebugResponseCallback(name, status, response);
    } else {
        CCDProtobufRpcDebugResponseCallback(name, status, &ccd::NoParamResponse::default_instance());
    }
    return rv;
}

// The recurring checks. Each logs its own failure and returns its code.

// Read hold on the cache ("Failed to obtain lock"; -14171 before the cache
// is initialised).
int Ccdi_LockForRead(CacheAutoLock& lock);
// The signed-in user of that id, under the caller's read hold; -14118.
int Ccdi_GetUserByUserId(uint64_t userId, CachePlayer** user);
// The activation of the named user (byUserId) or of the user that syncs,
// then that user's record under the caller's read hold; -14118.
int Ccdi_GetUserByActivation(bool byUserId, uint64_t userId, uint32_t* activationId, CachePlayer** user);
// Brings the items of the user's cache up to date; caller holds no hold.
int Ccdi_RefreshBeforeRead(uint32_t activationId, const CacheItemMask& mask);
// The directory-service session of the user.
int Ccdi_GetVsdsSession(uint64_t userId, VsdsSessionInfo& session);

// Items of the user's cache to mark stale after a change at the directory
// service.
enum Ccdi_DirtyItem {
    CCDI_DIRTY_DATASETS = 0,
    CCDI_DIRTY_SUBSCRIPTIONS = 1,
    CCDI_DIRTY_LINKED_DEVICES = 2,
};
void Ccdi_MarkDirty(uint64_t userId, Ccdi_DirtyItem item);
