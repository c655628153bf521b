// The "ds" handler: a dataset-changes request goes over HTTPS to the storage
// cluster that holds the caller's dataset.
#include <cinttypes>
#include <cstdlib>
#include <string>
#include <vector>

#include "HttpStream.h"
#include "handlers.h"
#include "log.h"
#include "rudiz_vs_directory_service_types.pb.h"
#include "vcs_proxy.h"
#include "vpl_http_uri.h"

namespace HttpSvc {
namespace Ccd {

Handler_ds::Handler_ds(HttpStream* hs) : Handler(hs)
{
    LOG_INFO("Handler_ds[%p]: Created for HttpStream[%p]", (void*)this, (void*)hs);
}

Handler_ds::~Handler_ds()
{
    LOG_INFO("Handler_ds[%p]: Destroyed", (void*)this);
}

int Handler_ds::_Run()
{
    LOG_INFO("Handler_ds[%p]: Run", (void*)this);
    if (CheckReqHeaders(hs) != 0) {
        return 0;
    }
    const std::string uri = hs->GetUri();
    std::vector<std::string> segments;
    VPLHttp_SplitUri(uri, segments);
    // "/ds/datasetchanges/<dataset id>..."
    uint64_t datasetId = 0;
    bool idOk = segments.size() >= 3 && segments[1] == "datasetchanges" && !segments[2].empty() &&
                HttpSvc_ParseDecimalU64(segments[2], datasetId);
    if (!idOk) {
        LOG_ERROR("Handler_ds[%p]: Unexpected URI: uri %s", (void*)this, uri.c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    rudiz::vsDirectory::DatasetDetail detail;
    if (VCS_getOwnedDatasetDetail(hs->GetUserId(), datasetId, detail) != 0) {
        LOG_ERROR("Handler_ds[%p]: Unknown dataset: did %" PRIu64, (void*)this, datasetId);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    hs->SetUri("https://" + detail.storageclusterhostname() + ":" + std::to_string(detail.storageclusterport()) +
               "/vcs" + uri.substr(3));
    HttpSvc_Utils_SetDeviceIdHeader(hs);
    hs->RemoveReqHeader(HTTPSVC_HDR_HOST);
    return HttpSvc_ForwardToHttp(hs);
}

} // namespace Ccd
} // namespace HttpSvc
