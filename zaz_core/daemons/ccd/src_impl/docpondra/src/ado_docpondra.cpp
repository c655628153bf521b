// The glue between the cloud-document queue and the engine.
#include <atomic>

#include "EventManagerPb.h"
#include "ado_docpondra.h"
#include "cache.h"
#include "cache_player.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "ccdi_rpc.pb.h"
#include "log.h"

#include "ado_docpondra_state.h"

int ADO_Init_DocPondra(void)
{
    if (AdoDocPondra_IsInitialised()) {
        LOG_WARN("Already initialized");
        return CCD_ERROR_ALREADY_INIT;
    }
    CloudDocMgr_setTicketHandler(VcsCloudDoc_HandleTicket);
    char root[1024];
    int len = CCDStorage_GetDocPondraDir(sizeof(root), root);
    if (len < 0 || len >= (int)sizeof(root)) {
        LOG_ERROR("Failed to initialize Cloud Doc: %d", CCD_ERROR_PARAMETER);
        return CCD_ERROR_PARAMETER;
    }
    int rv = CloudDocMgr_init(root, DocPondra_CompletionCb, DocPondra_EngineStateCb);
    if (rv != 0) {
        LOG_ERROR("Failed to initialize Cloud Doc: %d", rv);
        return rv;
    }
    AdoDocPondra_SetInitialised(true);
    return 0;
}

int ADO_Enable_DocPondra(void)
{
    if (!AdoDocPondra_IsInitialised()) {
        LOG_ERROR("Not initialized");
        return CCD_ERROR_NOT_RUNNING;
    }
    uint64_t userId = 0;
    {
        CacheAutoLock lock;
        int rv = lock.LockForRead();
        if (rv != 0) {
            LOG_ERROR("Failed to obtain lock");
            return rv;
        }
        CachePlayer* user = cache_getUserByPlayerIndex(0);
        if (user) {
            userId = user->user_id();
        }
    }
    if (userId == 0) {
        LOG_WARN("No logged-in user; not enabling Cloud Doc.");
        return 0;
    }
    int rv = CloudDocMgr_startProcessing(userId);
    if (rv != 0) {
        LOG_ERROR("Failed to enable Cloud Doc: %d", rv);
    }
    return rv;
}

int ADO_Disable_DocPondra(int purge)
{
    if (!AdoDocPondra_IsInitialised()) {
        // Nothing runs when no cloud document was asked for in this process.
        LOG_INFO("Not initialized");
        return CCD_ERROR_NOT_RUNNING;
    }
    int rv = CloudDocMgr_stopProcessing(purge);
    if (rv != 0) {
        LOG_ERROR("Failed to disable Cloud Doc: %d", rv);
    }
    return 0;
}

int DocPondra_CompletionCb(int changeType, const char* name, const char* newname, uint64_t mtime, int result,
                           const char* docname, uint64_t compid, uint64_t revision)
{
    // The event's change type takes only the valid values; any other would
    // end the process when set.
    if (!ccd::DocPondraChangeType_IsValid(changeType)) {
        LOG_ERROR("Invalid parameters, change_type = %d, name = %s", changeType, name ? name : "(null)");
        return -1;
    }
    auto* event = new ccd::CcdiEvent();
    ccd::EventDocPondraCompletion* c = event->mutable_doc_pondra_completion();
    c->set_change_type((ccd::DocPondraChangeType)changeType);
    // Renames and deletes may carry no name: the document's name stands in.
    c->set_name(name ? name : (docname ? docname : ""));
    if (newname) {
        c->set_new_name(newname);
    }
    if (mtime != 0) {
        c->set_modify_time(mtime);
    }
    c->set_result(result);
    if (docname) {
        c->set_doc_name(docname);
    }
    if (compid != 0) {
        c->set_comp_id(compid);
    }
    if (revision != 0) {
        c->set_revision(revision);
    }
    EventManagerPb_AddEvent(event);
    return 0;
}

int DocPondra_EngineStateCb(int value)
{
    auto* event = new ccd::CcdiEvent();
    event->mutable_doc_pondra_engine_state_change()->set_active(value != 0);
    EventManagerPb_AddEvent(event);
    return 0;
}
