// The calls that let a caller reach a service with the signed-in user's
// credentials without holding them itself.
#include <stdlib.h>

#include <sstream>
#include <string>

#include "cache.h"
#include "cache_credentials.h"
#include "cache_player.h"
#include "ccd_error.h"
#include "ccd_types_util.h"
#include "ccdi.h"
#include "ccdi_frame.h"
#include "config.h"
#include "file_utils.h"
#include "log.h"
#include "query.h"
#include "vplhttp2.h"

namespace {

// Standard Base64 without line breaks.
int encodeTicket(const std::string& ticket, std::string& out)
{
    char* text = nullptr;
    int rv = Util_EncodeBase64(ticket.data(), ticket.size(), &text, nullptr, 0, 0);
    if (rv == 0) {
        out = text != nullptr ? text : "";
    } else {
        LOG_ERROR("error %d when generating service ticket", rv);
    }
    free(text);
    return rv;
}

std::string signedText(uint64_t handle)
{
    return std::to_string(static_cast<int64_t>(handle));
}

// The host of an infrastructure service prefix ("https://<host>:443").
int hostOf(ccd::InfraHttpService_t service, const ccd::CachedUserSummary* user, std::string& host)
{
    std::ostringstream prefix;
    int rv = Query_GetUrlPrefix(prefix, service, true, user);
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", "Query_GetUrlPrefix", rv);
        return rv;
    }
    std::string text = prefix.str();
    size_t start = text.find("://");
    size_t colon = text.rfind(':');
    host = text.substr(start + 3, colon - start - 3);
    return 0;
}

} // namespace

int CCDIGetInfraHttpInfo(const ccd::GetInfraHttpInfoInput& request, ccd::GetInfraHttpInfoOutput* response)
{
    return Ccdi_RunFrame(
        "CCDIGetInfraHttpInfo", request, response, [&] { response->set_url_prefix(""); },
        [&] {
            CacheAutoLock lock;
            int rv = Ccdi_LockForRead(lock);
            if (rv < 0) {
                return rv;
            }
            const ccd::CachedUserSummary* summary = nullptr;
            if (request.has_user_id()) {
                CachePlayer* user = nullptr;
                rv = Ccdi_GetUserByUserId(request.user_id(), &user);
                if (rv != 0) {
                    return rv;
                }
                summary = &user->cachedData.summary();
                const ccd::UserSession& session = user->details().session();
                response->set_session_handle(signedText(session.session_handle()));
                const std::string& ticket =
                    request.service() == ccd::INFRA_HTTP_SERVICE_VCS ? session.vs_ticket() : session.ops_ticket();
                std::string encoded;
                rv = encodeTicket(ticket, encoded);
                if (rv != 0) {
                    return rv;
                }
                response->set_service_ticket(encoded);
            }
            // The caller sends the credentials it is handed here; they go
            // only with a prefix whose server is checked.
            const bool secure = request.secure() || summary != nullptr;
            std::ostringstream prefix;
            rv = Query_GetUrlPrefix(prefix, request.service(), secure, summary);
            if (rv != 0) {
                LOG_ERROR("%s failed: %d", "Query_GetUrlPrefix", rv);
                return rv;
            }
            response->set_url_prefix(prefix.str());
            return 0;
        });
}

int CCDIGetLocalHttpInfo(const ccd::GetLocalHttpInfoInput& request, ccd::GetLocalHttpInfoOutput* response)
{
    return Ccdi_RunFrame(
        "CCDIGetLocalHttpInfo", request, response,
        [&] {
            response->set_session_handle("");
            response->set_service_ticket("");
            response->set_url_prefix("");
        },
        [&] {
            CacheAutoLock lock;
            int rv = Ccdi_LockForRead(lock);
            if (rv < 0) {
                return rv;
            }
            CachePlayer* user = nullptr;
            rv = Ccdi_GetUserByUserId(request.user_id(), &user);
            if (rv != 0) {
                return rv;
            }
            const ccd::UserSession& session = user->details().session();
            response->set_session_handle(signedText(session.session_handle()));
            std::string encoded;
            rv = encodeTicket(session.vs_ticket(), encoded);
            if (rv != 0) {
                return rv;
            }
            response->set_service_ticket(encoded);
            std::ostringstream prefix;
            rv = Query_GetUrlPrefix(prefix, request.service());
            if (rv != 0) {
                LOG_ERROR("%s failed: %d", "Query_GetUrlPrefix", rv);
                return rv;
            }
            response->set_url_prefix(prefix.str());
            if (request.get_yub_credential()) {
                response->set_yub_credential("");
                std::string credential;
                rv = Cache_GetYubCredential(credential);
                if (rv < 0) {
                    LOG_ERROR("error %d when cache get yub credential", rv);
                    return rv;
                }
                response->set_yub_credential(credential);
            }
            return 0;
        });
}

int CCDIInfraHttpRequest(const ccd::InfraHttpRequestInput& request, ccd::InfraHttpRequestOutput* response)
{
    return Ccdi_RunFrame(
        "CCDIInfraHttpRequest", request, response, [&] { response->set_response_code(0); },
        [&] {
            CcdTypes_InfraHttpRequestPlan plan;
            {
                CacheAutoLock lock;
                int rv = Ccdi_LockForRead(lock);
                if (rv < 0) {
                    return rv;
                }
                CachePlayer* user = nullptr;
                if (request.has_user_id()) {
                    rv = Ccdi_GetUserByUserId(request.user_id(), &user);
                    if (rv != 0) {
                        return rv;
                    }
                }
                if (request.privileged_operation()) {
                    LOG_ERROR("Cannot request privileged_operation in this configuration!");
                    return CCD_ERROR_NOT_ALLOWED;
                }
                if (request.service() == ccd::INFRA_HTTP_SERVICE_VCS) {
                    LOG_ERROR("INFRA_HTTP_SERVICE_VCS service not supported for this CCDI api.");
                    return CCD_ERROR_PARAMETER;
                }
                CcdTypes_InfraHttpUser planUser;
                if (user != nullptr) {
                    planUser.sessionHandle = user->details().session().session_handle();
                    planUser.serviceTicket = user->details().session().ops_ticket();
                    if (request.service() != ccd::INFRA_HTTP_SERVICE_GLOBAL) {
                        rv = hostOf(ccd::INFRA_HTTP_SERVICE_REGIONAL, &user->cachedData.summary(),
                                    planUser.regionalHost);
                        if (rv != 0) {
                            return rv;
                        }
                    }
                }
                std::string globalHost;
                rv = hostOf(ccd::INFRA_HTTP_SERVICE_GLOBAL, nullptr, globalHost);
                if (rv != 0) {
                    return rv;
                }
                // A request for a user goes over https whatever the input
                // asks, and never with an empty ticket.
                rv = CcdTypes_PlanInfraHttpRequest(request, user != nullptr ? &planUser : nullptr, globalHost, &plan);
                if (rv != 0) {
                    if (rv == CCD_ERROR_PARAMETER) {
                        const int service = (int)request.service();
                        if (service < 1 || service > 3) {
                            LOG_ERROR("Unknown service: %d", service);
                        } else {
                            LOG_ERROR("A path or ticket that cannot be sent");
                        }
                    }
                    return rv;
                }
                // Nothing below touches the cache: a slow service must not
                // hold up its writers.
            }

            VPLHttp2 http;
            int rv = http.SetUri(plan.url);
            if (rv == 0) {
                rv = http.SetTimeout((uint64_t)plan.timeoutSec * 1000000ull);
            }
            LOG_INFO("Calling VPLHttp_Request(\"%s\")", plan.url.c_str());
            for (size_t i = 0; rv == 0 && i < plan.headers.size(); i++) {
                rv = http.AddRequestHeader(plan.headers[i].first, plan.headers[i].second);
            }
            if (rv == 0 && ccdConfig.debugInfraHttp) {
                http.SetDebug(true);
            }
            std::string body;
            if (rv == 0) {
                rv = plan.isPost ? http.Post(plan.body, body) : http.Get(body);
                response->set_response_data(body);
            }
            if (rv != 0) {
                response->set_response_code(CCD_ERROR_HTTP_REQUEST);
                if (rv < 0) {
                    LOG_ERROR("VPLHttp_Request(\"%s\") returned %d", plan.url.c_str(), rv);
                }
            } else {
                response->set_response_code(http.GetStatusCode());
            }
            return rv;
        });
}
