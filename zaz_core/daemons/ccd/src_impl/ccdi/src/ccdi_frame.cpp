/*
 * Gives the CCDI calls their common steps: logging a request and its response, read-locking the
 * cache, finding a user's record, refreshing cache items before a read and marking them dirty
 * after a change. The usual order for a read is refresh, lock, lookup, and the records found may
 * be used only while the caller's lock is held. The lookups here do not take that lock themselves.
 * Failures are logged and passed back as codes for the caller to return.
 */
#include "ccdi_frame.h"

#include "cache_monitor.h"
#include "ccd_error.h"
#include "ccd_util.h"
#include "log.h"

namespace {

const char kStars[] = "*********************";

} // namespace

// Contains the call's name and validity only, never the request's fields.
std::string Ccdi_RequestDumpText(const std::string& name, bool valid)
{
    std::string text = name + " request";
    if (!valid) {
        text += " (not valid)";
    }
    text += ":\n";
    text += kStars;
    text += "\n";
    return text;
}

// Has three forms: an RPC failure gives the status and its detail, a negative return code gives
// just that code, and anything else adds the body part. A code of -5, for example, ends the text
// after \"Return code = -5.\"
std::string Ccdi_ResponseDumpText(const std::string& name, const RpcStatus& status,
                                  const google::protobuf::MessageLite* response)
{
    std::string text = name + " response:\n";
    if (status.status() != RpcStatus::OK) {
        text += "RPC status was " + std::to_string(static_cast<int>(status.status())) + ":\n" + status.error_detail() +
                "\n";
        return text;
    }
    text += "Return code = " + std::to_string(status.app_status()) + ".\n";
    if (status.app_status() < 0) {
        return text;
    }
    text += kStars;
    text += "\n";
    if (response == nullptr) {
        text += "(no response)\n";
    } else if (name.find("MCAQueryMetadataObjects") != std::string::npos) {
        // The list can be very long; only its length is worth a log line.
        int count = 0;
        // The call is recognised by its name alone, so the message's type is checked before the
        // cast; with another type the count stays 0.
        if (response->GetTypeName() == ccd::MCAQueryMetadataObjectsOutput::default_instance().GetTypeName()) {
            count = static_cast<const ccd::MCAQueryMetadataObjectsOutput*>(response)->objects_size();
        }
        text += "(condensing potentially large response log)\n";
        text += "Number of content_objects: " + std::to_string(count) + "\n";
    }
    return text;
}

void CCDProtobufRpcDebugRequestCallback(const std::string& name, bool valid, const google::protobuf::MessageLite&)
{
    Util_LogSensitiveString(Ccdi_RequestDumpText(name, valid).c_str(), "", kStars, __FILE__, __LINE__, __func__);
}

void CCDProtobufRpcDebugResponseCallback(const std::string& name, const RpcStatus& status,
                                         const google::protobuf::MessageLite* response)
{
    Util_LogSensitiveString(Ccdi_ResponseDumpText(name, status, response).c_str(), "", kStars, __FILE__, __LINE__,
                            __func__);
}

// The lock is the caller's object and stays held after the return. Callers must test for a
// negative code, since other values are passed on unchanged.
int Ccdi_LockForRead(CacheAutoLock& lock)
{
    int rv = lock.LockForRead();
    if (rv < 0) {
        LOG_ERROR("Failed to obtain lock");
    }
    return rv;
}

int Ccdi_GetUserByUserId(uint64_t userId, CachePlayer** user)
{
    *user = cache_getUserByUserId(userId);
    if (*user == nullptr) {
        LOG_ERROR("userId %llu not signed in", (unsigned long long)userId);
        return CCD_ERROR_NOT_SIGNED_IN;
    }
    return 0;
}

// Clears the record pointer first, so every failure leaves it null. The second check covers a user
// who signed out after the activation id was read.
int Ccdi_GetUserByActivation(bool byUserId, uint64_t userId, uint32_t* activationId, CachePlayer** user)
{
    *user = nullptr;
    int rv = Cache_GetActivationIdForSyncUser(activationId, byUserId ? 1 : 0, userId);
    if (rv != 0) {
        return rv;
    }
    *user = cache_getUserByActivationId(*activationId);
    if (*user == nullptr) {
        LOG_INFO("User is no longer logged in");
        return CCD_ERROR_NOT_SIGNED_IN;
    }
    return 0;
}

int Ccdi_RefreshBeforeRead(uint32_t activationId, const CacheItemMask& mask)
{
    int rv = CacheMonitor_UpdateIfNeeded(activationId, mask);
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", "CacheMonitor_UpdateIfNeeded", rv);
    }
    return rv;
}

int Ccdi_GetVsdsSession(uint64_t userId, VsdsSessionInfo& session)
{
    int rv = Cache_GetSessionForVsdsByUser(userId, session);
    if (rv != 0) {
        LOG_ERROR("Could not get session for user:%llu", (unsigned long long)userId);
    }
    return rv;
}

// The item's value indexes both the name table and the mask, so the table must keep the order of
// Ccdi_DirtyItem, and a new item needs a name here.
void Ccdi_MarkDirty(uint64_t userId, Ccdi_DirtyItem item)
{
    static const char* const kNames[] = {"CacheMonitor_MarkDatasetsDirty", "CacheMonitor_MarkSubscriptionsDirty",
                                         "CacheMonitor_MarkLinkedDevicesDirty"};
    LOG_DEBUG("%s", kNames[item]);
    CacheItemMask mask;
    mask.items[item] = true;
    CacheMonitor_MarkDirty(userId, mask);
}
