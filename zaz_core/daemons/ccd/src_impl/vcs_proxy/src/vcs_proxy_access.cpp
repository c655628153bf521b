// Access info, dataset change pages and preview downloads.
#include <cstdlib>
#include <memory>

#include "VcsTransaction.h"
#include "ccd_error.h"
#include "ccd_json.h"
#include "config.h"
#include "http_request.h"
#include "log.h"
#include "log_url.h"
#include "rudiz_soap.h"
#include "vcs_proxy.h"
#include "vcs_proxy_request.h"
#include "vpl_fs.h"
#include "vpl_http_uri.h"

namespace {

// The service code an error answer carries in "x-vq-status-code", as an
// engine code; false when there is none.
bool serviceErrorOf(VPLHttp2& http, int& code)
{
    // The look-up hands over a string that this function has to free, so free() follows as soon as
    // strtol has read it. Text that does not start with a number reads as 0.
    char* value = http.FindResponseHeader("x-vq-status-code");
    if (value == nullptr) {
        return false;
    }
    long number = strtol(value, nullptr, 10);
    free(value);
    // Both bounds fit an int, so the cast below cannot change the value: 99999999999 is passed on
    // as 10000 and -5000000 as -1000000.
    if (number > 10000) {
        number = 10000;
    } else if (number < -1000000) {
        number = -1000000;
    }
    code = VPLSoapUtil_InfraErrToVPLErr((int)number);
    return true;
}

} // namespace

// Asks the dataset's server for the URL and headers of a later transfer. Category "c", dataset 42,
// path "a/b.txt" and method "PUT" give "/vcs/c/accessinfo/42/a/b.txt?method=PUT". Failures return
// before accessUrl and the two header lists are touched. On success the lists are appended to, not
// cleared, so entries the caller left in them stay in front.
int VCSgetAccessInfo(uint64_t userId, uint64_t datasetId, const std::string& sessionHandle,
                     const std::string& serviceTicket, const std::string& method, const std::string& path,
                     const std::string& contentType, const std::string& category, const std::string& version,
                     std::string& accessUrl, std::vector<std::string>& headerNames,
                     std::vector<std::string>& headerValues, const std::string& locationName)
{
    // Both texts become part of the request path, so they are checked before the URL is built. An
    // empty text passes.
    if (!VcsProxy_PathIsSafe(path) || !VcsProxy_PathIsSafe(category)) {
        LOG_ERROR("Unexpected path %s", path.c_str());
        return -1;
    }
    std::string server;
    VCS_getServer(server, userId, datasetId);
    std::string urlPath = "/vcs/";
    if (!category.empty()) {
        urlPath += category + "/";
    }
    urlPath += "accessinfo/" + std::to_string(datasetId) + "/";
    // A path that brings its own query, such as "a.txt?x=1", gets "&method=", so the URL does not
    // end up with a second "?".
    if (path.empty()) {
        urlPath += "?method=" + method;
    } else {
        urlPath += path + (path.find('?') == std::string::npos ? "?method=" : "&method=") + method;
    }

    VPLHttp2 http;
    int rv = VcsProxy_Prepare(http, userId, VcsProxy_Url(server, urlPath), sessionHandle, serviceTicket,
                              ccdConfig.debugVcsHttp != 0);
    if (rv != 0) {
        return rv;
    }
    // The version goes out only together with a category.
    if (!category.empty()) {
        http.AddRequestHeader("X-vq-version", version);
    }
    http.AddRequestHeader("contentType", contentType);
    std::string answer;
    rv = http.Get(answer);
    if (rv < 0) {
        LOG_ERROR("VPLHttp_Request failed!, %d", rv);
        return rv;
    }
    // A result of 0 or more from Get says only that an answer came; an HTTP error shows in the
    // status.
    int status = http.GetStatusCode();
    int serviceCode = 0;
    // A service code that maps to no failure (0) must not turn an error
    // answer into success with nothing filled in: the status decides then.
    if (status != 200 && serviceErrorOf(http, serviceCode) && serviceCode < 0) {
        return serviceCode;
    }
    rv = translateHttpStatusCode(status);
    if (rv != 0) {
        return rv;
    }

    JSON_Node root;
    if (JSON_Parse(answer, root) != 0) {
        LOG_ERROR("cJSON2_Parse error!");
        return -1;
    }
    // Read into a local first, so that an answer without a "header" object leaves the caller's
    // accessUrl as it was.
    std::string url;
    const JSON_Node* header = nullptr;
    if (JSON_getString(&root, "accessUrl", url) != 0 || JSON_getJSONObject(&root, "header", header) != 0) {
        LOG_ERROR("missing parameter(s)");
        return -1;
    }
    accessUrl = url;
    LOG_DEBUG("accessUrl=%s, locationName=%s", LOG_UrlForLog(accessUrl).c_str(), locationName.c_str());
    // Names and values are pushed in pairs: entry i of one list belongs to entry i of the other. A
    // member that is not a string is left out of both.
    for (const JSON_Node& member : header->children) {
        if (member.type != JSON_STRING) {
            continue;
        }
        // The values are what authorises the transfer at the data path:
        // only the names go to the log.
        LOG_INFO("access header: %s", member.name.c_str());
        headerNames.push_back(member.name);
        headerValues.push_back(member.valueString);
    }
    return 0;
}

// The empty category and version drop the category word from the path and the X-vq-version header
// from the request.
int VCSgetAccessInfoForFile(uint64_t userId, uint64_t datasetId, const std::string& sessionHandle,
                            const std::string& serviceTicket, const std::string& method, const std::string& path,
                            const std::string& contentType, std::string& accessUrl,
                            std::vector<std::string>& headerNames, std::vector<std::string>& headerValues,
                            const std::string& locationName)
{
    return VCSgetAccessInfo(userId, datasetId, sessionHandle, serviceTicket, method, path, contentType, "", "",
                            accessUrl, headerNames, headerValues, locationName);
}

// Reads one page of a dataset's change list. Dataset 42 with changeSince 7, pageSize 100 and
// includeDeleted 1 asks for "/vcs/datasetchanges/42?changeSince=7&max=100&includeDeleted=true";
// zeros leave the parameters out, and an includeDeleted other than 1 counts as off.
int VCSgetDatasetChanges(uint64_t userId, const std::string& sessionHandle, const std::string& serviceTicket,
                         uint64_t datasetId, uint64_t changeSince, int pageSize, int includeDeleted, int& httpStatus,
                         std::string& answer)
{
    std::string server;
    // Each dataset's change list lives on that dataset's own server.
    VCS_getServer(server, userId, datasetId);
    std::string urlPath = "/vcs/datasetchanges/" + std::to_string(datasetId);
    // The first parameter written takes the "?" and switches sep to "&", so whichever ones are
    // left out, the query starts correctly.
    const char* sep = "?";
    if (changeSince != 0) {
        urlPath += sep + std::string("changeSince=") + std::to_string(changeSince);
        sep = "&";
    }
    if (pageSize != 0) {
        urlPath += sep + std::string("max=") + std::to_string(pageSize);
        sep = "&";
    }
    if (includeDeleted == 1) {
        urlPath += sep + std::string("includeDeleted=true");
    }

    VPLHttp2 http;
    int rv = VcsProxy_Prepare(http, userId, VcsProxy_Url(server, urlPath), sessionHandle, serviceTicket,
                              ccdConfig.debugVcsHttp != 0);
    if (rv != 0) {
        return rv;
    }
    // -1 marks a request that got no answer. When VcsProxy_Prepare fails, the caller's httpStatus
    // is not touched at all.
    httpStatus = -1;
    rv = http.Get(answer);
    if (rv < 0) {
        return rv;
    }
    httpStatus = http.GetStatusCode();
    return translateHttpStatusCode(httpStatus);
}

// Receives the preview body chunk by chunk for VCSgetPreview, which passes its transaction as ctx.
// Returning count means the chunk was taken; returning 0 reports that it could not be stored.
int vcs_preview_recv_callback(VPLHttp2* http, void* ctx, const char* buf, uint32_t count)
{
    VcsTransaction* t = static_cast<VcsTransaction*>(ctx);
    // An error answer's body is an error page, not a picture: it is taken
    // and dropped, and the status decides the result.
    int status = http->GetStatusCode();
    if (status < 200 || status > 299) {
        return (int)count;
    }
    uint32_t written = 0;
    // A write may take fewer bytes than asked, so the rest is offered again from where it stopped.
    // A result of 0 counts as a failure too, since repeating it could loop forever.
    while (written < count) {
        ssize_t n = VPLFile_Write(t->file, buf + written, count - written);
        if (n <= 0) {
            return 0;
        }
        written += (uint32_t)n;
    }
    return (int)count;
}

// Downloads a preview into transaction.file through vcs_preview_recv_callback. With fullPath set,
// the request's URI is used as the server path unchanged; otherwise it must have the form
// "preview/..." and is moved below "/vcs/".
int VCSgetPreview(VcsTransaction& transaction, uint64_t datasetId, int fullPath)
{
    const std::string uri = transaction.request != nullptr ? transaction.request->uri() : std::string();
    LOG_INFO("request ======>%s", uri.c_str());
    LOG_INFO("VCSgetPreview ====================================");
    LOG_INFO("transaction uid ======>%llu", (unsigned long long)transaction.uid);
    LOG_INFO("transaction device id======>%llu", (unsigned long long)transaction.deviceid);
    LOG_INFO("dataset id======>%llu", (unsigned long long)datasetId);

    std::string path;
    if (fullPath != 0) {
        // The URI is appended straight to the server address here, hence the stricter check. A
        // transaction without a request has an empty URI and is refused by it.
        if (!VcsProxy_StoredUrlIsSafe(uri)) {
            LOG_ERROR("uri_token mismatch: %s", uri.c_str());
            return CCD_ERROR_PARAMETER;
        }
        path = uri;
    } else {
        std::vector<std::string> segments;
        VPLHttp_SplitUri(uri, segments);
        if (segments.size() < 2) {
            LOG_ERROR("uri_token less than 2: %lu", (unsigned long)segments.size());
            return CCD_ERROR_PARAMETER;
        }
        if (segments[0] != "preview") {
            LOG_ERROR("uri_token mismatch: %s", segments[0].c_str());
            return CCD_ERROR_PARAMETER;
        }
        // The 8 covers "preview" and the slash after it: "/preview/42/a.jpg" leaves "42/a.jpg" and
        // becomes "/vcs/preview/42/a.jpg".
        std::string rest = uri.substr(uri.find("preview") + 8);
        LOG_INFO("comppath and param======>%s", rest.c_str());
        path = "/vcs/preview/" + rest;
    }
    if (!VcsProxy_PathIsSafe(path)) {
        LOG_ERROR("uri_token mismatch: %s", uri.c_str());
        return CCD_ERROR_PARAMETER;
    }
    std::string server;
    VCS_getServer(server, transaction.uid, datasetId);
    std::string url = VcsProxy_Url(server, path);
    LOG_INFO("url=%s", url.c_str());

    // own stays empty if the transaction brings its own HTTP object. It must live to the end of
    // the function, because http may point into it.
    std::unique_ptr<VPLHttp2> own;
    VPLHttp2* http = VcsProxy_RequestObject(transaction, own);
    // The empty handle and ticket make VcsProxy_Prepare fetch the credentials of transaction.uid
    // itself.
    int rv = VcsProxy_Prepare(*http, transaction.uid, url, "", "", ccdConfig.debugVqrHttp != 0);
    if (rv != 0) {
        return rv;
    }
    rv = http->Get(vcs_preview_recv_callback, &transaction, vcs_progress_callback, nullptr);
    return VcsProxy_Result(*http, rv, false);
}
