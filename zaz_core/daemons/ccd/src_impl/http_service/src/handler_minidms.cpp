// The "minidms" handler: pins (PUT, GET, DELETE of /minidms/pin/<path>),
// the protocol information, and a cloud PC's device information through the
// tunnel.
#include "handler_minidms.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "HttpStream.h"
#include "HttpStream_Helper.h"
#include "cache.h"
#include "ccd_error.h"
#include "ccd_local_credential.h"
#include "ccdi.h"
#include "ccdi_rpc.pb.h"
#include "ccd_util.h"
#include "file_utils.h"
#include "http_service.h"
#include "log.h"
#include "pin_manager.h"
#include "vpl_http_uri.h"

namespace HttpSvc {
namespace Ccd {

namespace {

// Answers the requests under /minidms/ in two steps: ResourceTable picks the operation by resource
// name, and for pins PinMethodTable picks again by HTTP method. The three pin operations get their
// key from pinnedPath, so a path is put into the same form whether it is stored, read or removed.
// PUT checks the file, the source device and the object before it stores the pin; GET reads the
// pin back and turns it into a signed loopback URL under /mm/. An operation returns 0 once it has
// set a response, even an error status; a non-zero result leaves process_deviceinfo only when the
// response header has already gone out.
constexpr char kPinPrefix[] = "/minidms/pin/";
constexpr char kSuccessBody[] = "{ \"result\":\"success\"}";
constexpr char kProtocolInfo[] =
    "{\"protocol\" : \"http-get\",\"network\" : \"*\",\"paramOp\" : \"DLNA.ORG_OP=01\",\"paramFlags\" : "
    "\"DLNA.ORG_FLAGS=00100000000000000000000000000000\"}";

// An SQL string literal of the text, every single quote doubled.
std::string SqlLiteral(const std::string& text)
{
    // The result carries its own enclosing quotes: a'b becomes 'a''b', and an empty text becomes
    // two quotes with nothing between them. Callers must not add quotes of their own.
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

// URL-safe Base64 with its padding; 0 or the encoder's error.
int EncodeId(const std::string& id, std::string& out)
{
    // The encoder hands back a heap buffer through this pointer, and this function has to free it.
    char* text = nullptr;
    size_t len = 0;
    int rv = Util_EncodeBase64(id.data(), id.size(), &text, &len, 0, 1);
    if (rv != 0) {
        LOG_ERROR("%s failed: %d", "Util_EncodeBase64", rv);
        return rv;
    }
    // The length is given because the copy must not depend on a terminator, and the copy must be
    // made before the buffer is freed on the next line.
    out.assign(text, len);
    free(text);
    return 0;
}

// Asks the engine for its HTTP port and, if deviceId is not null, for the id of this device in the
// same call. Returns 0 or the error of the state query; on an error neither output is written.
int LocalHttpPort(uint32_t& port, uint64_t* deviceId)
{
    ccd::GetSystemStateInput in;
    ccd::GetSystemStateOutput out;
    in.set_get_network_info(true);
    in.set_get_device_id(deviceId != nullptr);
    int rv = CCDIGetSystemState(in, &out);
    if (rv != 0) {
        LOG_ERROR("CCDIGetSystemState failed: %d", rv);
        return rv;
    }
    // Missing network information is not an error here: the port becomes 0 and the function still
    // returns 0.
    port = out.has_network_info() ? out.network_info().local_http_port() : 0;
    if (deviceId != nullptr) {
        *deviceId = out.device_id();
    }
    return 0;
}

} // namespace

Handler_minidms::Handler_minidms(HttpStream* hs) : Handler(hs)
{
    LOG_TRACE("Handler_minidms[%p]: Created for HttpStream[%p]", (void*)this, (void*)hs);
}

Handler_minidms::~Handler_minidms()
{
    LOG_TRACE("Handler_minidms[%p]: Destroyed", (void*)this);
}

int Handler_minidms::PreStep(HttpStream* hs)
{
    LOG_INFO("Starting PinnedMediaManager");
    // The same start is also requested by Handler_mm::findPin, so this call is made repeatedly
    // within one process and may find the manager already started.
    int rv = PinnedMediaManager_Init();
    if (rv != 0) {
        LOG_ERROR("PinnedMediaManager_Init(): %d", rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 503);
        return rv;
    }
    LOG_INFO("Started PinnedMediaManager");
    return 0;
}

// Maps the resource name, the second segment of the URI, to its operation. The map is built on the
// first call, which the language makes thread-safe for a local static, and is shared read-only by
// all handlers afterwards. A new resource needs an entry here and a member function without
// parameters.
const std::map<std::string, Handler_minidms::Operation>& Handler_minidms::ResourceTable()
{
    static const std::map<std::string, Operation> table = {
        {"protocolinfo", &Handler_minidms::process_protocolinfo},
        {"pin", &Handler_minidms::process_pin},
        {"deviceinfo", &Handler_minidms::process_deviceinfo},
    };
    return table;
}

// The look-up compares the case exactly, so "get" finds no entry and process_pin answers 400, just
// as it does for POST.
const std::map<std::string, Handler_minidms::Operation>& Handler_minidms::PinMethodTable()
{
    static const std::map<std::string, Operation> table = {
        {"GET", &Handler_minidms::process_pin_get},
        {"PUT", &Handler_minidms::process_pin_put},
        {"DELETE", &Handler_minidms::process_pin_delete},
    };
    return table;
}

int Handler_minidms::_Run()
{
    LOG_TRACE("Handler_minidms[%p]: Run", (void*)this);
    // segments is handed over here and written nowhere else in the class. The operations read
    // segments[2] from it, so they can run only after this call.
    const Operation op = HttpSvc_ObjTypeOp(hs, this, "Handler_minidms", true, segments, ResourceTable());
    // No response is set on this branch: a null operation ends the run as a request already dealt
    // with.
    if (op == nullptr) {
        return 0;
    }
    return (this->*op)();
}

int Handler_minidms::process_protocolinfo()
{
    HttpSvc_Utils_SetCompleteResponse(hs, 200, kProtocolInfo, HTTPSVC_CONTENT_TYPE_JSON);
    return 0;
}

int Handler_minidms::process_pin()
{
    const std::string method = hs->GetMethod();
    auto it = PinMethodTable().find(method);
    if (it == PinMethodTable().end()) {
        LOG_ERROR("Handler_minidms[%p]: Unsupported method %s", (void*)this, method.c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    return (this->*(it->second))();
}

// Takes what follows the prefix, cuts the query, decodes the rest and brings the slashes into one
// form. For /minidms/pin/data/My%20Pics/a.jpg?x=1 the encoded part is data/My%20Pics/a.jpg and the
// path becomes /data/My Pics/a.jpg.
bool Handler_minidms::pinnedPath(std::string& path)
{
    const std::string uri = hs->GetUri();
    // This must come before the prefix is cut off: substr throws when its start lies beyond the
    // end of the URI, and a URI with text after /minidms/pin/ is longer than the 13 characters
    // skipped.
    if (segments.size() < 3 || segments[2].empty()) {
        LOG_ERROR("Handler_minidms[%p]: Invalid http request. (URI: %s)", (void*)this, HttpSvc_UriForLog(uri).c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return false;
    }
    // The query is no part of the path; "%3F" in the path is.
    std::string encoded = uri.substr(sizeof(kPinPrefix) - 1);
    // The cut is made before decoding, because afterwards a decoded %3F could not be told from the
    // start of the query. Without a query find gives npos and the whole text is kept.
    encoded = encoded.substr(0, encoded.find('?'));
    int rv = VPLHttp_DecodeUri(encoded, path);
    if (rv != 0) {
        LOG_ERROR("Handler_minidms[%p]: VPLHttp_DecodeUri() failed, rv = %d", (void*)this, rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return false;
    }
    // This runs after decoding so that a backslash sent as %5C is turned as well. A pin stored
    // under one spelling is then found under the other.
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    // The prefix took the slash in front of the path with it, so it is put back: data/a.jpg
    // becomes /data/a.jpg.
    if (path.empty() || path[0] != '/') {
        path.insert(0, "/");
    }
    return true;
}

// Builds the target as /mm/<device>/c/<id>, followed by /<id>.<extension> if the pinned file has
// one. For device 255, object abc and the file /data/a.jpg this gives
// /mm/00000000000000ff/c/YWJj/YWJj.jpg before it is signed. Handler_mm later takes the same parts
// out of the URL to find the pin again.
int Handler_minidms::process_pin_get()
{
    std::string path;
    if (!pinnedPath(path)) {
        return 0;
    }
    PinnedMediaItem item;
    int rv = PinnedMediaManager_GetPinnedMediaItem(path, item);
    // An absent pin is told apart from a failing database: the first is a 404 with a JSON message,
    // the second a 500 without a body.
    if (rv == CCD_ERROR_NOT_FOUND) {
        LOG_ERROR("Handler_minidms[%p]: No such pinned media item in database, path = %s.", (void*)this, path.c_str());
        HttpSvc_Utils_SetCompleteResponse(hs, 404, "{\"errMsg\":\"Media not found.\"}", HTTPSVC_CONTENT_TYPE_JSON);
        return 0;
    }
    if (rv != 0) {
        LOG_ERROR("Handler_minidms[%p]: PinnedMediaManager_GetPinnedMediaItem() failed, path = %s, rv = %d",
                  (void*)this, path.c_str(), rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return 0;
    }
    uint32_t port = 0;
    if (LocalHttpPort(port, nullptr) != 0) {
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return 0;
    }
    std::string encodedId;
    rv = EncodeId(item.object_id, encodedId);
    if (rv != 0) {
        LOG_ERROR("Handler_minidms[%p]: Failed to generate url, rv = %d", (void*)this, rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return 0;
    }
    // Sixteen hexadecimal digits and the terminator; the leading zeros are kept, so the field has
    // a fixed width.
    char device[17];
    snprintf(device, sizeof(device), "%016" PRIx64, item.device_id);
    std::string target = "/mm/" + std::string(device) + "/c/" + encodedId;
    const size_t dot = item.path.rfind('.');
    const size_t slash = item.path.rfind('/');
    // A dot counts only after the last slash. In /a.b/c the dot is at 2 and the slash at 4, so
    // there is no extension; in /a/b.jpg the dot at 4 follows the slash at 2 and gives jpg.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        target += "/" + encodedId + "." + item.path.substr(dot + 1);
    }
    // A player opens the URL without the local credential's header: the
    // signature lets it read this one resource during this launch.
    rv = CCDLocalCredential_SignPath(target);
    if (rv != 0) {
        LOG_ERROR("Handler_minidms[%p]: Failed to generate url, rv = %d", (void*)this, rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return 0;
    }
    nlohmann::json body = {{"url", "http://127.0.0.1:" + std::to_string(port) + target}};
    // The extension comes from a file name, which may hold bytes that are not UTF-8. By default
    // dump() throws on those; the replace handler puts a substitute character in their place.
    HttpSvc_Utils_SetCompleteResponse(hs, 200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                      HTTPSVC_CONTENT_TYPE_JSON);
    return 0;
}

// Asks for one media type after another and stops at the first hit, returning 1. A failing query
// ends the search at once with its code, without trying the types that remain.
int Handler_minidms::findObject(uint64_t deviceId, const std::string& objectId)
{
    struct Query {
        media_metadata::DBFilterType_t type;
        const char* column;
        const char* found;
    };
    // Each found text is used as the format of a log call with the handler's pointer and the
    // object id, so it must keep one %p and one %s in that order.
    static const Query queries[] = {
        {media_metadata::DB_FILTER_PHOTO_ITEM, "photos_albums_relation.object_id",
         "Handler_minidms[%p]: Found photo item with object_id: %s"},
        {media_metadata::DB_FILTER_MUSIC_TRACK, "object_id",
         "Handler_minidms[%p]: Found music item with object_id: %s"},
        {media_metadata::DB_FILTER_VIDEO_ITEM, "object_id", "Handler_minidms[%p]: Found video item with object_id: %s"},
    };
    for (const Query& q : queries) {
        ccd::MCAQueryMetadataObjectsInput in;
        ccd::MCAQueryMetadataObjectsOutput out;
        in.set_cloud_pc_id(deviceId);
        in.set_filter_type(q.type);
        // The condition is put together as text and the id comes from the request body, so it has
        // to pass through SqlLiteral: a'b gives object_id='a''b'.
        in.set_search(std::string(q.column) + "=" + SqlLiteral(objectId));
        int rv = CCDIMCAQueryMetadataObjects(in, &out);
        if (rv != 0) {
            LOG_ERROR("Handler_minidms[%p]: CCDIMCAQueryMetadataObjects() failed, rv = %d", (void*)this, rv);
            return rv;
        }
        if (out.objects_size() > 0) {
            LOG_INFO(q.found, (void*)this, objectId.c_str());
            return 1;
        }
    }
    return 0;
}

// Checks run in the order path, file, body, source device, object, and each failure answers and
// returns at once. Nothing is stored until the last of them has passed.
int Handler_minidms::process_pin_put()
{
    std::string path;
    if (!pinnedPath(path)) {
        return 0;
    }
    // A client names the file: it must pass the check every local file a
    // client names passes (inside localFileRoots, outside the engine's own
    // folders, a regular file).
    int fd = -1;
    uint64_t size = 0;
    int rv = HttpSvc_OpenLocalFile(path, HttpSvc_FileOrigin::Client, "", fd, size);
    if (rv != 0) {
        LOG_ERROR("Handler_minidms[%p]: The file is not available. rv = %d, filepath = %s", (void*)this, rv,
                  path.c_str());
        // A missing file is a 404; any other reason for refusing it is a 403.
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, rv == CCD_ERROR_NOT_FOUND ? 404 : 403);
        return 0;
    }
    // The descriptor was wanted only as proof that the file may be opened. The pin keeps the path,
    // and the file is opened again when its content is requested.
    close(fd);

    std::string text;
    if (HttpStream_Helper::GetReqBody(hs, text) < 0) {
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    LOG_DEBUG("Handler_minidms[%p]: Http Request Body: %s", (void*)this, text.c_str());
    // With exceptions switched off, malformed text yields a discarded value. That is no object, so
    // an empty or broken body ends in the 400 below.
    nlohmann::json body = nlohmann::json::parse(text, nullptr, false);
    // The order matters: contains() has to precede operator[], which would insert a null entry for
    // a missing key, and is_object() has to precede both. A number in quotes is refused.
    if (!body.is_object() || !body.contains("sourceDeviceId") || !body["sourceDeviceId"].is_number_integer()) {
        LOG_ERROR("Handler_minidms[%p]: No sourceDeviceId in http request.", (void*)this);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    const uint64_t sourceDeviceId = body["sourceDeviceId"].get<uint64_t>();
    std::string objectId;
    // A missing id and one that is not a string are treated alike: objectId stays empty, and an id
    // is made from the path further down.
    if (body.contains("sourceObjectId") && body["sourceObjectId"].is_string()) {
        objectId = body["sourceObjectId"].get<std::string>();
    } else {
        LOG_INFO("Handler_minidms[%p]: No sourceObjectId in http request.", (void*)this);
    }

    ccd::ListLinkedDevicesInput devicesIn;
    ccd::ListLinkedDevicesOutput devicesOut;
    devicesIn.set_user_id(hs->GetUserId());
    devicesIn.set_only_use_cache(true);
    rv = CCDIListLinkedDevices(devicesIn, &devicesOut);
    if (rv != 0) {
        LOG_ERROR("Handler_minidms[%p]: Failed to list devices, rv = %d", (void*)this, rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return 0;
    }
    bool linked = false;
    for (const auto& d : devicesOut.linked_devices()) {
        // The comparison binds tighter than the assignment, so one matching device sets the flag
        // and later ones cannot clear it.
        linked |= d.device_id() == sourceDeviceId;
    }
    if (!linked) {
        LOG_ERROR("Handler_minidms[%p]: The input device_id is not in linked devices, device_id = %" PRIu64,
                  (void*)this, sourceDeviceId);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    LOG_DEBUG("Handler_minidms[%p]: Found device in linked devices. (device_id = %" PRIu64 ")", (void*)this,
              sourceDeviceId);

    uint32_t port = 0;
    uint64_t localDeviceId = 0;
    // Only the device id is used in this method; the port comes along because the helper requires
    // a place for it.
    if (LocalHttpPort(port, &localDeviceId) != 0) {
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return 0;
    }
    ccd::ListUserStorageInput storageIn;
    ccd::ListUserStorageOutput storageOut;
    storageIn.set_user_id(hs->GetUserId());
    storageIn.set_only_use_cache(true);
    rv = CCDIListUserStorage(storageIn, &storageOut);
    if (rv != 0) {
        LOG_ERROR("Handler_minidms[%p]: CCDIListUserStorage() failed, rv = %d", (void*)this, rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return 0;
    }
    bool cloudPc = false;
    for (const auto& node : storageOut.storage()) {
        // The comparison is with this device's own id, not with the source device's: the flag says
        // whether the engine itself runs on a storage node with the media server enabled.
        if (node.storageclusterid() == localDeviceId && node.featuremediaserverenabled()) {
            LOG_WARN("Handler_minidms[%p]: Is cloud pc.", (void*)this);
            cloudPc = true;
            break;
        }
    }

    // Three cases: without an id the hash of the path serves as one, so the same path gives the
    // same id again; on a cloud PC the client's id is accepted with a log line; elsewhere it must
    // be found in the source device's catalogue, or the answer is 404.
    if (objectId.empty()) {
        rv = Util_CalcHash(path.data(), path.size(), objectId);
        if (rv != 0) {
            LOG_ERROR("Handler_minidms[%p]: Failed to generate object_id, rv = %d", (void*)this, rv);
            HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
            return 0;
        }
        LOG_INFO("Handler_minidms[%p]: Generate object_id: %s", (void*)this, objectId.c_str());
    } else if (cloudPc) {
        LOG_WARN("Handler_minidms[%p]: App should use CCDIMSAGetContentURL() to retrieve content URL.", (void*)this);
    } else {
        rv = findObject(sourceDeviceId, objectId);
        if (rv < 0) {
            HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
            return 0;
        }
        if (rv == 0) {
            LOG_ERROR("Handler_minidms[%p]: Invalid object_id: %s", (void*)this, objectId.c_str());
            HttpSvc_Utils_SetCompleteResponseNoBody(hs, 404);
            return 0;
        }
    }

    rv = PinnedMediaManager_InsertOrUpdatePinnedMediaItem(path, objectId, sourceDeviceId);
    if (rv != 0) {
        LOG_ERROR("Handler_minidms[%p]: Failed to insert/update, rv = %d", (void*)this, rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
        return 0;
    }
    HttpSvc_Utils_SetCompleteResponse(hs, 200, kSuccessBody, HTTPSVC_CONTENT_TYPE_JSON);
    return 0;
}

// Asks the manager to drop the pin and leaves the file itself alone. Any failure is answered with
// 404, not only an absent pin.
int Handler_minidms::process_pin_delete()
{
    std::string path;
    if (!pinnedPath(path)) {
        return 0;
    }
    int rv = PinnedMediaManager_RemovePinnedMediaItem(path);
    if (rv != 0) {
        LOG_ERROR("Handler_minidms[%p]: Failed to remove pinned media item by path, path = %s, rv = %d", (void*)this,
                  path.c_str(), rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 404);
        return 0;
    }
    HttpSvc_Utils_SetCompleteResponse(hs, 200, kSuccessBody, HTTPSVC_CONTENT_TYPE_JSON);
    return 0;
}

// Checks that the id names a linked storage node of the user, then sends the request through the
// tunnel to that device and lets it answer.
int Handler_minidms::process_deviceinfo()
{
    if (segments.size() < 3 || segments[2].empty()) {
        LOG_ERROR("Handler_minidms[%p]: Invalid http request. (URI: %s)", (void*)this,
                  HttpSvc_UriForLog(hs->GetUri()).c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    // The leading digits count; what follows them is ignored.
    const std::string& text = segments[2];
    uint64_t deviceId = 0;
    // 12ab is read as device 12, while a text without a leading digit is answered with 400.
    if (!HttpSvc_ParseLeadingDecimalU64(text, deviceId)) {
        LOG_ERROR("Failed to parse content id \"%s\"", text.c_str());
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    {
        // The lock lives only inside this block, so it is released before the request is
        // forwarded. Otherwise it would be held for as long as the remote device takes to answer.
        CacheAutoLock lock;
        int rv = lock.LockForRead();
        if (rv < 0) {
            LOG_WARN("Unable to obtain cache lock:%d", rv);
            HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
            return 0;
        }
        ccd::ListLinkedDevicesInput in;
        ccd::ListLinkedDevicesOutput out;
        in.set_user_id(hs->GetUserId());
        in.set_only_use_cache(true);
        // A linked device that is no storage node is missing from this list and therefore ends in
        // the 404 below.
        in.set_storage_nodes_only(true);
        rv = CCDIListLinkedDevices(in, &out);
        if (rv != 0) {
            LOG_ERROR("CCDIListLinkedDevices for user(%" PRIu64 ") failed %d", hs->GetUserId(), rv);
            HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
            return 0;
        }
        bool found = false;
        for (const auto& d : out.linked_devices()) {
            found |= d.device_id() == deviceId;
        }
        if (!found) {
            LOG_ERROR("Can not find CloudPC with device_id: %" PRIu64, deviceId);
            HttpSvc_Utils_SetCompleteResponseNoBody(hs, 404);
            return 0;
        }
        LOG_DEBUG("CloudPC deviceId is %" PRIu64, deviceId);
    }
    // The target device has to be set, and the credential headers taken out, before forwarding:
    // the request leaves in the state it has at that call.
    hs->SetDeviceId(deviceId);
    for (const char* header : kHttpSvcCredentialHeaders) {
        hs->RemoveReqHeader(header);
    }
    int rv = ForwardToServerCcd(hs);
    if (rv != 0) {
        LOG_ERROR("Handler_minidms[%p]: ForwardToServerCcd() failed, rv = %d", (void*)this, rv);
        // Once the header is out the status can no longer be changed, so the error is returned to
        // the caller; before that a 500 can still be set and the request counts as answered.
        if (!hs->RespHeaderSent()) {
            HttpSvc_Utils_SetCompleteResponseNoBody(hs, 500);
            return 0;
        }
        return rv;
    }
    return 0;
}

} // namespace Ccd
} // namespace HttpSvc
