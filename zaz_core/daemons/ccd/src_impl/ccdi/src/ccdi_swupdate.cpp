#include <inttypes.h>

#include "ccdi.h"
#include "ccdi_frame.h"
#include "config.h"
#include "log.h"
#include "swupdate.h"
#include "vpl_trace.h"

int CCDISWUpdateCheck(const ccd::SWUpdateCheckInput& request, ccd::SWUpdateCheckOutput* response)
{
    int rv = Ccdi_RunFrame(
        "CCDISWUpdateCheck", request, response,
        [&] {
            response->set_update_mask(0);
            response->set_latest_app_version("");
            response->set_latest_ccd_version("");
            response->set_change_log("");
        },
        [&] {
            int rv = SWUpdate_Init();
            if (rv < 0) {
                LOG_ERROR("SWUpdate_Init failed with error code %d", rv);
                return rv;
            }
            uint64_t mask = 0;
            uint64_t appSize = 0;
            std::string latestApp;
            std::string changeLog;
            std::string latestEngine;
            bool autoUpdateDisabled = false;
            bool isQA = false;
            bool infraDownload = false;
            rv = SWUpdateCheck(request.app_guid(), request.app_version(),
                               request.has_update_cache() && request.update_cache(), mask, appSize, latestApp,
                               changeLog, latestEngine, autoUpdateDisabled, isQA, infraDownload, ccdConfig.userGroup,
                               request.partner_id(), request.partner_password(), request.sdk_version());
            if (rv != 0) {
                LOG_ERROR("app_guid %s version %s returned %d", request.app_guid().c_str(),
                          request.app_version().c_str(), rv);
                return rv;
            }
            response->set_update_mask(mask);
            response->set_app_size(appSize);
            response->set_latest_app_version(latestApp);
            response->set_change_log(changeLog);
            response->set_latest_ccd_version(latestEngine);
            response->set_is_qa(isQA);
            response->set_is_auto_update_disabled(autoUpdateDisabled);
            response->set_infra_download(infraDownload);
            return 0;
        });
    ASSERT_OR_DIE(response->IsInitialized());
    return rv;
}

int CCDISWUpdateBeginDownload(const ccd::SWUpdateBeginDownloadInput& request,
                              ccd::SWUpdateBeginDownloadOutput* response)
{
    int rv = Ccdi_RunFrame(
        "CCDISWUpdateBeginDownload", request, response, [&] { response->set_handle(0); },
        [&] {
            uint64_t handle = 0;
            int rv = SWUpdateBeginDownload(request.app_guid(), request.app_version(), handle, request.partner_id(),
                                           request.partner_password(), request.sdk_version());
            if (rv != 0) {
                LOG_ERROR("app_guid %s version %s returned %d", request.app_guid().c_str(),
                          request.app_version().c_str(), rv);
                return rv;
            }
            response->set_handle(handle);
            return 0;
        });
    ASSERT_OR_DIE(response->IsInitialized());
    return rv;
}

int CCDISWUpdateGetDownloadProgress(const ccd::SWUpdateGetDownloadProgressInput& request,
                                    ccd::SWUpdateGetDownloadProgressOutput* response)
{
    int rv = Ccdi_RunFrame(
        "CCDISWUpdateGetDownloadProgress", request, response,
        [&] {
            response->set_total_transfer_size(0);
            response->set_bytes_transferred(0);
            response->set_download_state(ccd::SW_UPDATE_DOWNLOAD_STATE_IN_PROGRESS);
        },
        [&] {
            uint64_t size = 0;
            uint64_t soFar = 0;
            int state = 0;
            int rv = SWUpdateGetDownloadProgress(request.handle(), size, soFar, state);
            if (rv != 0) {
                LOG_ERROR("handle0x%016" PRIx64 " returned %d", request.handle(), rv);
                return rv;
            }
            response->set_total_transfer_size(size);
            response->set_bytes_transferred(soFar);
            // The module only reports states 1 to 5.
            ASSERT_OR_DIE(ccd::SWUpdateDownloadState_t_IsValid(state));
            response->set_download_state((ccd::SWUpdateDownloadState_t)state);
            return 0;
        });
    ASSERT_OR_DIE(response->IsInitialized());
    return rv;
}

int CCDISWUpdateEndDownload(const ccd::SWUpdateEndDownloadInput& request)
{
    return Ccdi_RunFrame(
        "CCDISWUpdateEndDownload", request, nullptr, [] {},
        [&] { return SWUpdateEndDownload(request.handle(), request.file_location()); });
}

int CCDISWUpdateCancelDownload(const ccd::SWUpdateCancelDownloadInput& request)
{
    return Ccdi_RunFrame(
        "CCDISWUpdateCancelDownload", request, nullptr, [] {},
        [&] { return SWUpdateCancelDownload(request.handle()); });
}

int CCDISWUpdateSetCcdVersion(const ccd::SWUpdateSetCcdVersionInput& request)
{
    return Ccdi_RunFrame(
        "CCDISWUpdateSetCcdVersion", request, nullptr, [] {},
        [&] {
            // A failed set-up shows as the module's refusal in the next step.
            SWUpdate_Init();
            return SWUpdateSetCcdVersion(request.ccd_guid(), request.ccd_version());
        });
}
