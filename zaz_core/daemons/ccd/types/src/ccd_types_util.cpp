// Account attribute JSON, LAN service names, dataset kinds, upload states and
// the rules of an infrastructure HTTP request.
#include "ccd_types_util.h"

#include <nlohmann/json.hpp>

#include "vplex_base64.h"

namespace {

// Unsigned decimal without sign, spaces or overflow.
bool parseDecimalU64(const std::string& text, uint64_t* out)
{
    if (text.empty()) {
        return false;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

// One JSON string item, written by the JSON library so that every control
// character comes out escaped; '/' keeps the escaped form the service has
// always received.
std::string jsonStringItem(const std::string& text)
{
    std::string quoted = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(quoted.size());
    for (char c : quoted) {
        if (c == '/') {
            out += "\\/";
        } else {
            out += c;
        }
    }
    return out;
}

// The path with the escapes that servers decode before they resolve it
// ("%2e", "%2f", "%5c", any letter case) turned into their characters.
std::string decodePathEscapes(const std::string& route)
{
    std::string out;
    for (size_t i = 0; i < route.size(); i++) {
        if (route[i] == '%' && i + 2 < route.size()) {
            const char hi = route[i + 1];
            const char lo = static_cast<char>(route[i + 2] | 0x20);
            if (hi == '2' && (lo == 'e' || lo == 'f')) {
                out += lo == 'e' ? '.' : '/';
                i += 2;
                continue;
            }
            if (hi == '5' && lo == 'c') {
                out += '\\';
                i += 2;
                continue;
            }
        }
        out += route[i];
    }
    return out;
}

// The operation path goes below "/ops/"; it must not climb out of it, also
// when written with escapes, or carry characters that would end the request
// line.
bool isPlainOperationPath(const std::string& path)
{
    for (unsigned char c : path) {
        if (c <= 0x20 || c == 0x7f) {
            return false;
        }
    }
    const std::string route = decodePathEscapes(path.substr(0, path.find_first_of("?#")));
    if (route.find('\\') != std::string::npos) {
        return false;
    }
    size_t start = 0;
    while (true) {
        size_t slash = route.find('/', start);
        std::string segment = route.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment == "." || segment == "..") {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
        start = slash + 1;
    }
}

bool encodeTicket(const std::string& ticket, std::string* out)
{
    if (ticket.empty()) {
        return false;
    }
    size_t capacity = (ticket.size() + 2) / 3 * 4 + 1;
    std::vector<char> buf(capacity);
    size_t size = capacity;
    VPL_EncodeBase64(ticket.data(), ticket.size(), buf.data(), &size, false, false);
    if (size > capacity || size == 0) {
        return false;
    }
    out->assign(buf.data(), size - 1);
    return true;
}

} // namespace

std::string CcdTypes_UserAttribute129Json(const ccd::CreateUserAndAccountInput& input)
{
    const std::string* items[] = {&input.profile_item_1(), &input.profile_item_2(), &input.profile_item_3(),
                                  &input.country(), &input.language()};
    std::string out = "[";
    for (size_t i = 0; i < sizeof(items) / sizeof(items[0]); i++) {
        if (i > 0) {
            out += ", ";
        }
        out += jsonStringItem(*items[i]);
    }
    out += "]";
    return out;
}

int CcdTypes_ParseLanServiceName(const std::string& serviceName, uint64_t* userId, uint64_t* deviceId)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t sep = serviceName.find('_', start);
        parts.push_back(serviceName.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
        if (sep == std::string::npos) {
            break;
        }
        start = sep + 1;
    }
    uint64_t user = 0;
    uint64_t device = 0;
    if (parts.size() != 3 || !parseDecimalU64(parts[0], &user) || !parseDecimalU64(parts[1], &device)) {
        return CCDT_ERR_PARAMETER;
    }
    if (userId != nullptr) {
        *userId = user;
    }
    if (deviceId != nullptr) {
        *deviceId = device;
    }
    return 0;
}

bool CcdTypes_LanDeviceInfoEquals(const ccd::LanDeviceInfo& a, const ccd::LanDeviceInfo& b)
{
    const ccd::LanDeviceRouteInfo& ra = a.route_info();
    const ccd::LanDeviceRouteInfo& rb = b.route_info();
    return a.type() == b.type() && a.unique_id() == b.unique_id() && a.name() == b.name() &&
           ra.interface_type() == rb.interface_type() && ra.has_ipv4_address() == rb.has_ipv4_address() &&
           ra.ipv4_address() == rb.ipv4_address() && ra.has_ipv6_address() == rb.has_ipv6_address() &&
           ra.ipv6_address() == rb.ipv6_address() && ra.has_tunnel_port() == rb.has_tunnel_port() &&
           ra.tunnel_port() == rb.tunnel_port() && a.has_device_id() == b.has_device_id() &&
           a.device_id() == b.device_id() && a.has_user_id() == b.has_user_id() && a.user_id() == b.user_id();
}

int CcdTypes_MapNewDatasetType(int newDatasetType, CcdTypes_DatasetTypeMapping* out)
{
    ccd::NewDatasetType_t kind;
    if (out == nullptr || CcdTypes_ToEnum(newDatasetType, ccd::NewDatasetType_t_IsValid, &kind) != 0) {
        return CCDT_ERR_UNSUPPORTED_TYPE;
    }
    // Directory dataset type and storage kind per requested kind.
    struct Row {
        ccd::NewDatasetType_t kind;
        int directoryType;
        int storageType;
        bool viaDatasetManager;
    };
    static const Row rows[] = {
        {ccd::NEW_DATASET_TYPE_MEDIA, 13, 1, false},
        {ccd::NEW_DATASET_TYPE_USER, 1, 1, false},
        {ccd::NEW_DATASET_TYPE_CACHE, 7, 0, false},
        {ccd::NEW_DATASET_TYPE_FS, 15, 1, false},
        {ccd::NEW_DATASET_TYPE_USER_CONTENT_METADATA, 18, 0, false},
        {ccd::NEW_DATASET_TYPE_CVR, 23, -1, true},
    };
    for (const Row& row : rows) {
        if (row.kind != kind) {
            continue;
        }
        rudiz::vsDirectory::DatasetType directoryType;
        if (CcdTypes_ToEnum(row.directoryType, rudiz::vsDirectory::DatasetType_IsValid, &directoryType) != 0) {
            return CCDT_ERR_UNSUPPORTED_TYPE;
        }
        out->directoryType = directoryType;
        out->storageType = row.storageType;
        out->viaDatasetManager = row.viaDatasetManager;
        return 0;
    }
    return CCDT_ERR_UNSUPPORTED_TYPE;
}

void CcdTypes_MapAsyncUploadStatus(uint32_t status, ccd::AsyncUploadState_t* state, int32_t* errorCode)
{
    struct Row {
        ccd::AsyncUploadState_t state;
        int32_t error;
    };
    static const Row rows[] = {
        {ccd::ASYNC_UPLOAD_STATE_QUEUED, 0},    {ccd::ASYNC_UPLOAD_STATE_UPLOADING, 0},
        {ccd::ASYNC_UPLOAD_STATE_SUCCEEDED, 0}, {ccd::ASYNC_UPLOAD_STATE_FAILED, -1},
        {ccd::ASYNC_UPLOAD_STATE_UPLOADING, 0}, {ccd::ASYNC_UPLOAD_STATE_FAILED, -16120},
        {ccd::ASYNC_UPLOAD_STATE_UPLOADING, 0},
    };
    Row row = {ccd::ASYNC_UPLOAD_STATE_FAILED, -1};
    if (status < sizeof(rows) / sizeof(rows[0])) {
        row = rows[status];
    }
    if (state != nullptr) {
        *state = row.state;
    }
    if (errorCode != nullptr) {
        *errorCode = row.error;
    }
}

bool CcdTypes_AsyncUploadStatusRaisesEvent(uint32_t status)
{
    return status == 2 || status == 3;
}

void CcdTypes_FillAsyncUploadCompletion(uint64_t transactionId, uint64_t userId, uint64_t handle, uint32_t status,
                                        ccd::EventAsyncUploadCompletion* event)
{
    if (event == nullptr) {
        return;
    }
    ccd::AsyncUploadState_t state;
    int32_t error;
    CcdTypes_MapAsyncUploadStatus(status, &state, &error);
    event->set_transaction_id(transactionId);
    event->set_user_id(userId);
    event->set_handle(handle);
    event->set_upload_status(status);
    event->set_upload_state(state);
    event->set_error_code(error);
}

int CcdTypes_PlanInfraHttpRequest(const ccd::InfraHttpRequestInput& input, const CcdTypes_InfraHttpUser* user,
                                  const std::string& globalHost, CcdTypes_InfraHttpRequestPlan* plan)
{
    if (plan == nullptr) {
        return CCDT_ERR_PARAMETER;
    }
    *plan = CcdTypes_InfraHttpRequestPlan();
    const bool withUser = input.has_user_id();
    std::string encodedTicket;
    if (withUser) {
        if (user == nullptr) {
            return CCDT_ERR_NOT_SIGNED_IN;
        }
        if (input.privileged_operation()) {
            return CCDT_ERR_NOT_ALLOWED;
        }
        // Credentials with an empty ticket would only be refused by the
        // service; the request does not go out without a ticket.
        if (!encodeTicket(user->serviceTicket, &encodedTicket)) {
            return CCDT_ERR_PARAMETER;
        }
    }

    std::string host;
    switch (input.service()) {
    case ccd::INFRA_HTTP_SERVICE_DEFAULT:
        host = withUser ? user->regionalHost : globalHost;
        break;
    case ccd::INFRA_HTTP_SERVICE_GLOBAL:
        host = globalHost;
        break;
    case ccd::INFRA_HTTP_SERVICE_REGIONAL:
        if (!withUser) {
            return CCDT_ERR_PARAMETER;
        }
        host = user->regionalHost;
        break;
    default:
        // The cloud storage service and unknown numbers have no place here.
        return CCDT_ERR_PARAMETER;
    }
    if (!isPlainOperationPath(input.path())) {
        return CCDT_ERR_PARAMETER;
    }

    // Credentials never travel in clear, whatever the input asks.
    const bool secure = withUser || input.secure();
    plan->url = (secure ? "https://" : "http://") + host + (secure ? ":443" : ":80") + "/ops/" + input.path();
    plan->isPost = input.method() == ccd::INFRA_HTTP_REQUEST_METHOD_POST;
    if (plan->isPost) {
        plan->body = input.post_data();
    }
    plan->headers.emplace_back("request_locale", "en_us");
    plan->headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    if (withUser) {
        plan->headers.emplace_back("sessionHandle", std::to_string(static_cast<int64_t>(user->sessionHandle)));
        plan->headers.emplace_back("serviceTicket", encodedTicket);
    }
    plan->timeoutSec = 30;
    return 0;
}
