// The session token of the application login: Base64 of a JSON object with
// the identity service's login answer and device-credential answer, as
// another engine of the family kept them. Its secrets are opaque bytes and
// never logged.
#include <map>
#include <vector>

#include "HttpStream.h"
#include "ccd_error.h"
#include "ccd_json.h"
#include "handler_iot.h"
#include "log.h"
#include "rudiz_ias_service_types.pb.h"
#include "vplex_base64.h"

namespace HttpSvc {
namespace Ccd {

namespace {

const char kInvalidToken[] = "sessionToken is invalid.";

// Decodes Base64 text into bytes, skipping characters outside the alphabet.
bool DecodeBase64(const std::string& text, std::string& bytes)
{
    std::vector<char> buf((text.size() + 3) / 4 * 3 + 1);
    size_t len = buf.size();
    VPL_DecodeBase64(text.data(), text.size(), buf.data(), &len);
    bytes.assign(buf.data(), len < buf.size() ? len : buf.size());
    return true;
}

// One member of a token half. A member that is absent, null or of the other
// type counts as missing.
struct Member {
    enum Kind { TEXT, BYTES, NUMBER, OPTIONAL_TEXT } kind;
    const char* name;
};

struct Values {
    std::map<std::string, std::string> text;
    std::map<std::string, int64_t> number;
};

// Reads the members in order; the name of the first missing one, or null.
const char* ReadMembers(const JSON_Node& half, const std::vector<Member>& members, Values& out)
{
    for (const Member& m : members) {
        if (m.kind == Member::NUMBER) {
            int64_t v = 0;
            if (JSON_getInt64(&half, m.name, v) != 0) {
                return m.name;
            }
            out.number[m.name] = v;
            continue;
        }
        std::string v;
        if (JSON_getString(&half, m.name, v) != 0) {
            if (m.kind == Member::OPTIONAL_TEXT) {
                continue;
            }
            return m.name;
        }
        if (m.kind == Member::BYTES && !DecodeBase64(v, v)) {
            return m.name;
        }
        out.text[m.name] = v;
    }
    return nullptr;
}

} // namespace

int Handler_iot::decodeSessionToken(const std::string& token, rudiz::ias::DeviceSessionInfoBlob& blob, uint64_t& userId,
                                    uint64_t& deviceId)
{
    std::string decoded;
    if (!DecodeBase64(token, decoded)) {
        LOG_ERROR("Handler_iot[%p]: Out of memory in handling HttpStream[%p]", (void*)this, (void*)hs);
        HttpSvc_Utils_SetCompleteResponse(hs, 500, formErrorBodyJson(CCD_ERROR_REST_OUT_OF_MEMORY, "Out of memory"),
                                          HTTPSVC_CONTENT_TYPE_JSON);
        return -1;
    }
    JSON_Node root;
    if (decoded.empty() || JSON_Parse(decoded, root) != 0 || root.type != JSON_OBJECT) {
        LOG_ERROR("Handler_iot[%p]: The session token is not valid JSON", (void*)this);
        HttpSvc_Utils_SetCompleteResponse(hs, 400, formErrorBodyJson(CCD_ERROR_REST_INVALID_TOKEN, kInvalidToken),
                                          HTTPSVC_CONTENT_TYPE_JSON);
        return -1;
    }
    if (setUserCred(root, blob, userId) != 0 || setDeviceCred(root, blob, deviceId) != 0) {
        return -1;
    }
    return 0;
}

int Handler_iot::setUserCred(const JSON_Node& token, rudiz::ias::DeviceSessionInfoBlob& blob, uint64_t& userId)
{
    auto refuse = [&]() {
        HttpSvc_Utils_SetCompleteResponse(hs, 400, formErrorBodyJson(CCD_ERROR_REST_INVALID_TOKEN, kInvalidToken),
                                          HTTPSVC_CONTENT_TYPE_JSON);
        return -1;
    };
    const JSON_Node* login = nullptr;
    if (JSON_getJSONObject(&token, "login", login) != 0 || login->type != JSON_OBJECT) {
        LOG_ERROR("Handler_iot[%p]: Miss login json object", (void*)this);
        return refuse();
    }
    static const std::vector<Member> kLogin = {
        {Member::TEXT, "version"},
        {Member::TEXT, "messageId"},
        {Member::NUMBER, "timestamp"},
        {Member::NUMBER, "errorCode"},
        {Member::NUMBER, "sessionHandle"},
        {Member::BYTES, "sessionSecret"},
        {Member::TEXT, "accountId"},
        {Member::NUMBER, "userId"},
        {Member::OPTIONAL_TEXT, "displayName"},
        {Member::NUMBER, "storageClusterId"},
    };
    Values v;
    if (const char* missing = ReadMembers(*login, kLogin, v)) {
        LOG_ERROR("Handler_iot[%p]: Miss %s in login", (void*)this, missing);
        return refuse();
    }
    rudiz::ias::LoginResponseType* r = blob.mutable_usercreds();
    r->mutable_header()->set_version(v.text["version"]);
    r->mutable_header()->set_messageid(v.text["messageId"]);
    r->mutable_header()->set_timestamp((uint64_t)v.number["timestamp"]);
    r->mutable_header()->set_errorcode((int32_t)(uint32_t)(uint64_t)v.number["errorCode"]);
    r->set_sessionhandle((uint64_t)v.number["sessionHandle"]);
    r->set_sessionsecret(v.text["sessionSecret"]);
    r->set_accountid(v.text["accountId"]);
    r->set_userid((uint64_t)v.number["userId"]);
    if (v.text.count("displayName") != 0) {
        r->set_displayname(v.text["displayName"]);
    }
    r->set_storageclusterid(v.number["storageClusterId"]);
    userId = (uint64_t)v.number["userId"];
    return 0;
}

int Handler_iot::setDeviceCred(const JSON_Node& token, rudiz::ias::DeviceSessionInfoBlob& blob, uint64_t& deviceId)
{
    auto refuse = [&]() {
        HttpSvc_Utils_SetCompleteResponse(hs, 400, formErrorBodyJson(CCD_ERROR_REST_INVALID_TOKEN, kInvalidToken),
                                          HTTPSVC_CONTENT_TYPE_JSON);
        return -1;
    };
    const JSON_Node* creds = nullptr;
    if (JSON_getJSONObject(&token, "deviceCredentials", creds) != 0 || creds->type != JSON_OBJECT) {
        LOG_ERROR("Handler_iot[%p]: Miss deviceCredentials json object", (void*)this);
        return refuse();
    }
    static const std::vector<Member> kDevice = {
        {Member::TEXT, "version"},
        {Member::NUMBER, "deviceId"},
        {Member::TEXT, "messageId"},
        {Member::NUMBER, "timestamp"},
        {Member::NUMBER, "errorCode"},
        {Member::BYTES, "secretDeviceCredentials"},
        {Member::BYTES, "clearDeviceCredentials"},
        {Member::BYTES, "renewalToken"},
        {Member::NUMBER, "issueDate"},
        {Member::NUMBER, "serialNumber"},
    };
    Values v;
    if (const char* missing = ReadMembers(*creds, kDevice, v)) {
        LOG_ERROR("Handler_iot[%p]: Miss %s in deviceCredentials", (void*)this, missing);
        return refuse();
    }
    rudiz::ias::RenewVirtualDeviceCredentialsResponseType* r = blob.mutable_devicecreds();
    r->mutable_header()->set_version(v.text["version"]);
    r->mutable_header()->set_deviceid((uint64_t)v.number["deviceId"]);
    r->mutable_header()->set_messageid(v.text["messageId"]);
    r->mutable_header()->set_timestamp((uint64_t)v.number["timestamp"]);
    r->mutable_header()->set_errorcode((int32_t)(uint32_t)(uint64_t)v.number["errorCode"]);
    r->set_secretdevicecredentials(v.text["secretDeviceCredentials"]);
    r->set_cleardevicecredentials(v.text["clearDeviceCredentials"]);
    r->set_renewaltoken(v.text["renewalToken"]);
    r->set_issuedate((uint64_t)v.number["issueDate"]);
    r->set_serialnumber((uint64_t)v.number["serialNumber"]);
    deviceId = (uint64_t)v.number["deviceId"];
    return 0;
}

} // namespace Ccd
} // namespace HttpSvc
