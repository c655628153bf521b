// The session token of the application login: Base64 of a JSON object with
// the identity service's login answer and device-credential answer, as
// another engine of the family kept them. Its secrets are opaque bytes and
// never logged.
#include "session_token_decode.h"

#include <map>
#include <vector>

#include "ccd_json.h"
#include "vplex_base64.h"

namespace {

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

// The login half; the name of what is missing, or null.
const char* setUserCred(const JSON_Node& token, rudiz::ias::DeviceSessionInfoBlob& blob, uint64_t& userId)
{
    const JSON_Node* login = nullptr;
    if (JSON_getJSONObject(&token, "login", login) != 0 || login->type != JSON_OBJECT) {
        return "login";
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
        return missing;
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
    return nullptr;
}

// The device-credential half; the name of what is missing, or null.
const char* setDeviceCred(const JSON_Node& token, rudiz::ias::DeviceSessionInfoBlob& blob, uint64_t& deviceId)
{
    const JSON_Node* creds = nullptr;
    if (JSON_getJSONObject(&token, "deviceCredentials", creds) != 0 || creds->type != JSON_OBJECT) {
        return "deviceCredentials";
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
        return missing;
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
    return nullptr;
}

} // namespace

const char* SessionToken_Decode(const std::string& token, rudiz::ias::DeviceSessionInfoBlob& blob, uint64_t& userId,
                                uint64_t& deviceId)
{
    std::string decoded;
    JSON_Node root;
    if (!DecodeBase64(token, decoded) || decoded.empty() || JSON_Parse(decoded, root) != 0 ||
        root.type != JSON_OBJECT) {
        return "JSON";
    }
    const char* missing = setUserCred(root, blob, userId);
    return missing != nullptr ? missing : setDeviceCred(root, blob, deviceId);
}
