// Delete and rename of a document of the user's cloud-document dataset.
#include <nlohmann/json.hpp>

#include "config.h"
#include "log.h"
#include "vcs_proxy.h"
#include "vcs_proxy_request.h"
#include "virtual_device.h"

namespace {

// The dataset id and the URL of one request on the cloud-document dataset's
// server. 0 or the look-up's code.
int cloudDocUrl(uint64_t userId, const char* word, const std::string& pathAndQuery, std::string& url)
{
    uint64_t datasetId = 0;
    int rv = VCS_getDatasetID(userId, VCS_PROXY_CLOUD_DOC_DATASET, datasetId);
    if (rv < 0) {
        LOG_ERROR("Failed to get datasetid, %d", rv);
        return rv;
    }
    if (!VcsProxy_PathIsSafe(pathAndQuery)) {
        LOG_ERROR("Unexpected path %s", pathAndQuery.c_str());
        return -1;
    }
    std::string server;
    VCS_getServer(server, userId, VCS_PROXY_CLOUD_DOC_DATASET);
    url = VcsProxy_Url(server, std::string("/vcs/") + word + "/" + std::to_string(datasetId) + "/" + pathAndQuery);
    return 0;
}

// The result of a finished request whose status the caller keeps.
int statusResult(VPLHttp2& http, int rv, int& httpStatus)
{
    if (rv < 0) {
        return VcsProxy_Result(http, rv, true);
    }
    httpStatus = http.GetStatusCode();
    return translateHttpStatusCode(httpStatus);
}

} // namespace

int VCSdeleteFile(uint64_t userId, const std::string& sessionHandle, const std::string& serviceTicket,
                  const std::string& pathAndQuery, std::string& answer, int& httpStatus)
{
    LOG_INFO("VCSdeleteFile ====================================");
    std::string server;
    VCS_getServer(server, userId, VCS_PROXY_CLOUD_DOC_DATASET);
    LOG_INFO("Server ====================>%s", server.c_str());
    LOG_INFO("transaction uid ===========>%llu", (unsigned long long)userId);
    LOG_INFO("transaction device id======>%llu", (unsigned long long)VirtualDevice_GetDeviceId());
    LOG_INFO("request ===================>%s", pathAndQuery.c_str());

    std::string url;
    int rv = cloudDocUrl(userId, "file", pathAndQuery, url);
    if (rv != 0) {
        return rv;
    }
    VPLHttp2 http;
    rv = VcsProxy_Prepare(http, userId, url, sessionHandle, serviceTicket, ccdConfig.debugVcsHttp != 0);
    if (rv != 0) {
        return rv;
    }
    return statusResult(http, http.Delete(answer), httpStatus);
}

int VCSmoveFile(uint64_t userId, const std::string& sessionHandle, const std::string& serviceTicket,
                const std::string& pathAndQuery, std::string& answer, int& httpStatus)
{
    LOG_INFO("VCSmoveFile ====================================");
    LOG_INFO("transaction uid      ======>%llu", (unsigned long long)userId);
    LOG_INFO("transaction device id======>%llu", (unsigned long long)VirtualDevice_GetDeviceId());
    LOG_INFO("request ======>%s", pathAndQuery.c_str());

    std::string url;
    int rv = cloudDocUrl(userId, "filemetadata", pathAndQuery, url);
    if (rv != 0) {
        return rv;
    }
    // A text without a query of its own starts one, so that the parameter
    // never ends up glued to the document's name.
    url += pathAndQuery.find('?') == std::string::npos ? "?prefixServiceName=clouddoc" : "&prefixServiceName=clouddoc";
    nlohmann::ordered_json body;
    body["updateDevice"] = VirtualDevice_GetDeviceId();

    VPLHttp2 http;
    rv = VcsProxy_Prepare(http, userId, url, sessionHandle, serviceTicket, ccdConfig.debugVcsHttp != 0);
    if (rv != 0) {
        return rv;
    }
    return statusResult(http, http.Post(body.dump(), answer), httpStatus);
}
