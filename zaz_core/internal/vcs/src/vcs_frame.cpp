#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "file_utils.h"
#include "vcs_common.h"
#include "vcs_log.h"
#include "vpl_http_util.h"
#include "vplhttp2.h"

int addSessionHeadersHelper(const VcsSession& session, VPLHttp2& request, unsigned version)
{
    int rv;
    if (version > 1) {
        rv = request.AddRequestHeader("X-vq-version", std::to_string(version));
        if (rv != 0) {
            LOG_ERROR("AddRequestHeader:%d, %s:%d", rv, "X-vq-version", (int)version);
            return rv;
        }
    }
    rv = request.AddRequestHeader("X-vq-userId", vcs_u64(session.userId));
    if (rv != 0) {
        LOG_ERROR("AddRequestHeader:%d, %s:%llu", rv, "X-vq-userId", (unsigned long long)session.userId);
        return rv;
    }
    if (session.deviceId != 0) {
        rv = request.AddRequestHeader("X-vq-deviceId", std::to_string((int64_t)session.deviceId));
        if (rv != 0) {
            LOG_ERROR("AddRequestHeader:%d, %s:%llu", rv, "X-vq-deviceId", (unsigned long long)session.deviceId);
            return rv;
        }
    }
    rv = request.AddRequestHeader("X-vq-sessionHandle", std::to_string(session.sessionHandle));
    if (rv != 0) {
        LOG_ERROR("AddRequestHeader:%d, %s:%llu", rv, "X-vq-sessionHandle", (unsigned long long)session.sessionHandle);
        return rv;
    }
    char* ticket = nullptr;
    rv = Util_EncodeBase64(session.serviceTicket.data(), session.serviceTicket.size(), &ticket, nullptr, 0, 0);
    if (rv != 0) {
        LOG_ERROR("error %d when generating service ticket", rv);
        free(ticket);
        return rv;
    }
    rv = request.AddRequestHeader("X-vq-serviceTicket", ticket ? ticket : "");
    free(ticket);
    if (rv != 0) {
        LOG_ERROR("AddRequestHeader:%d, %s", rv, "X-vq-serviceTicket");
        return rv;
    }
    rv = request.AddRequestHeader("Content-Type", "application/json");
    if (rv != 0) {
        LOG_ERROR("AddRequestHeader:%d, Content-Type", rv);
        return rv;
    }
    return 0;
}

int addSessionHeaders(const VcsSession& session, VPLHttp2& request)
{
    int rv = addSessionHeadersHelper(session, request, 3);
    if (rv != 0)
        LOG_ERROR("addSessionHeadersHelper:%d", rv);
    return rv;
}

int vcs_translate_http_status_code(int status)
{
    if (status >= 200 && status <= 299)
        return 0;
    if (status == 401 || (status >= 500 && status <= 599))
        return CCD_ERROR_TRANSIENT;
    if (status >= 400 && status <= 499)
        return CCD_ERROR_HTTP_REQUEST;
    return CCD_ERROR_USER_ID_ZERO;
}

bool parseVcsErrCode(const std::string& body, int& code)
{
    static const char kPattern[] = "ERRCODE(####)";
    static const size_t kPrefix = 8; // "ERRCODE("
    code = 0;
    if (body.size() < sizeof(kPattern) - 1 || body.compare(0, kPrefix, kPattern, kPrefix) != 0)
        return false;
    int n = 0;
    for (size_t i = kPrefix; i < kPrefix + 4; i++) {
        if (body[i] < '0' || body[i] > '9')
            return false;
        n = n * 10 + (body[i] - '0');
    }
    if (body[kPrefix + 4] != ')')
        return false;
    code = -(30000 + n);
    return true;
}

std::string vcs_u64(uint64_t value)
{
    return std::to_string(value);
}

std::string vcs_make_url(const VcsSession& session, const VcsDataset& dataset, const char* word,
                         const std::string* path, const VcsQuery& query)
{
    std::string url = session.urlPrefix + "/vcs/" + dataset.category + "/" + word + "/" + vcs_u64(dataset.id);
    if (path) {
        std::string trimmed;
        Util_TrimSlashes(*path, trimmed);
        url += "/" + VPLHttp_EncodeUri(trimmed, "/");
    }
    for (size_t i = 0; i < query.size(); i++)
        url += (i == 0 ? "?" : "&") + query[i].first + "=" + query[i].second;
    return url;
}

void vcs_log_failed_answer(const char* op, int rv, const std::string& url, const std::string& response)
{
    VCS_WRN(op, "rv=%d, url=\"%s\", response: %.*s", rv, url.c_str(), VCS_BODY_ARGS(response));
}

namespace {

// The service ticket rides in the headers: it goes only to a server whose
// certificate is checked.
bool credentialsAllowedTo(const std::string& url)
{
    return strncasecmp(url.c_str(), "https://", 8) == 0 || VPLHttp2_GetAllowCredentialsOverHttp();
}

} // namespace

int vcs_run_request(const VcsSession& session, VPLHttp2& request, const VcsCall& call, std::string& response)
{
    const char* op = call.op;
    response.clear();
    int rv = request.SetDebug(call.debug != 0);
    if (rv != 0)
        VCS_WRN(op, "SetDebug failed(%d), Not critical. Continuing.", rv);

    rv = request.SetUri(call.url);
    if (rv != 0) {
        VCS_ERR(op, "SetUri:%d, %s", rv, call.url.c_str());
        return rv;
    }
    if (!credentialsAllowedTo(call.url)) {
        VCS_ERR(op, "Refusing to send the session to a server that is not reached over https: %s", call.url.c_str());
        return VPL_ERR_INVALID;
    }
    rv = addSessionHeaders(session, request);
    if (rv != 0) {
        VCS_ERR(op, "Error adding session headers:%d", rv);
        return rv;
    }
    if (call.jsonBody && call.debug == 1)
        VCS_LOG(LOG_LEVEL_ALWAYS, op, "jsonBody:%s", call.body.c_str());

    request.useOnce();
    if (strcmp(call.method, "GET") == 0)
        rv = request.Get(response);
    else if (strcmp(call.method, "DELETE") == 0)
        rv = request.Delete(response);
    else
        rv = request.Post(call.body, response);
    if (rv != 0) {
        VCS_TRANSFER_ERR(rv, op, "http %s returned:%d", call.method, rv);
        return rv;
    }

    rv = vcs_translate_http_status_code(request.GetStatusCode());
    if (rv != 0) {
        VCS_ERR(op, "vcs_translate_http_status_code:%d, %s", rv, call.context.c_str());
    } else if (parseVcsErrCode(response, rv)) {
        VCS_WRN(op, "VCS_ERRCODE(%d)", rv);
    } else if (call.parse) {
        rv = call.parse(response);
    }
    if (rv != 0)
        vcs_log_failed_answer(op, rv, call.url, response);
    return rv;
}
