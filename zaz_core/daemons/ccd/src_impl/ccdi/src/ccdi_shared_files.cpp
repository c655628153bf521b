// The shared-file calls: store, share, unshare and delete through the
// shared-files module, and the listing from photo sync's shared-files table.
#include <string>
#include <vector>

#include "cache.h"
#include "ccdi.h"
#include "ccdi_frame.h"
#include "log.h"
#include "photo_sync.h"
#include "shared_files.h"

namespace {

typedef unsigned long long ull;

// The activation of field 1's user, or of the signed-in user.
template <class Input>
int activationOf(const Input& request, uint32_t& activationId)
{
    int rv = Cache_GetActivationIdForSyncUser(&activationId, request.has_user_id() ? 1 : 0, request.user_id());
    if (rv != 0) {
        LOG_ERROR("Cache_GetActivationIdForSyncUser(%llu):%d", (ull)request.user_id(), rv);
    }
    return rv;
}

template <class Input>
std::vector<std::string> recipientsOf(const Input& request)
{
    return std::vector<std::string>(request.recipients().begin(), request.recipients().end());
}

} // namespace

int CCDISharedFilesStoreFile(const ccd::SharedFilesStoreFileInput& request, ccd::SharedFilesStoreFileOutput* response)
{
    return Ccdi_RunFrame(
        "CCDISharedFilesStoreFile", request, response, [] {},
        [&] {
            uint32_t activationId = 0;
            int rv = activationOf(request, activationId);
            if (rv != 0) {
                return rv;
            }
            uint64_t compId = 0;
            std::string name;
            rv = SharedFiles_StoreFile(activationId, request.file_path(), request.opaque_metadata(),
                                       request.preview_path(), compId, name);
            if (rv != 0) {
                LOG_ERROR("SharedFiles_StoreFile(%s,%s):%d", request.file_path().c_str(),
                          request.preview_path().c_str(), rv);
                return rv;
            }
            response->set_comp_id(compId);
            response->set_name(name);
            return 0;
        });
}

int CCDISharedFilesShareFile(const ccd::SharedFilesShareFileInput& request)
{
    return Ccdi_RunFrame(
        "CCDISharedFilesShareFile", request, nullptr, [] {},
        [&] {
            uint32_t activationId = 0;
            int rv = activationOf(request, activationId);
            if (rv != 0) {
                return rv;
            }
            rv = SharedFiles_ShareFile(activationId, request.name(), request.comp_id(), recipientsOf(request),
                                       request.send_mail());
            if (rv != 0) {
                LOG_ERROR("SharedFiles_ShareFile(%s,%llu):%d", request.name().c_str(), (ull)request.comp_id(), rv);
            }
            return rv;
        });
}

int CCDISharedFilesUnshareFile(const ccd::SharedFilesUnshareFileInput& request)
{
    return Ccdi_RunFrame(
        "CCDISharedFilesUnshareFile", request, nullptr, [] {},
        [&] {
            uint32_t activationId = 0;
            int rv = activationOf(request, activationId);
            if (rv != 0) {
                return rv;
            }
            rv = SharedFiles_UnshareFile(activationId, request.name(), request.comp_id(), recipientsOf(request));
            if (rv != 0) {
                LOG_ERROR("SharedFiles_UnshareFile(%s,%llu):%d", request.name().c_str(), (ull)request.comp_id(), rv);
            }
            return rv;
        });
}

int CCDISharedFilesDeleteSharedFile(const ccd::SharedFilesDeleteSharedFileInput& request)
{
    return Ccdi_RunFrame(
        "CCDISharedFilesDeleteSharedFile", request, nullptr, [] {},
        [&] {
            uint32_t activationId = 0;
            int rv = activationOf(request, activationId);
            if (rv != 0) {
                return rv;
            }
            rv = SharedFiles_DeleteFile(activationId, request.name(), request.comp_id());
            if (rv != 0) {
                LOG_ERROR("SharedFiles_DeleteFile(%s,%llu):%d", request.name().c_str(), (ull)request.comp_id(), rv);
            }
            return rv;
        });
}

int CCDISharedFilesQuery(const ccd::SharedFilesQueryInput& request, ccd::SharedFilesQueryOutput* response)
{
    return Ccdi_RunFrame(
        "CCDISharedFilesQuery", request, response, [] {},
        [&] {
            uint32_t activationId = 0;
            int rv = activationOf(request, activationId);
            if (rv != 0) {
                return rv;
            }
            rv = SyncDown_QuerySharedFilesItems(request.sync_feature(), request.search(), request.sort(),
                                                response->mutable_objects());
            if (rv != 0) {
                LOG_ERROR("SyncDown_QuerySharedFilesItems(userId:%llu,syncFeat:%d,search:%s,sort:%s):%d",
                          (ull)request.user_id(), (int)request.sync_feature(), request.search().c_str(),
                          request.sort().c_str(), rv);
            }
            return rv;
        });
}
