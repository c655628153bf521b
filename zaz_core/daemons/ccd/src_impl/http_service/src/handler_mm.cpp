// The "mm" handler: content and thumbnail URLs of the media catalogue of the
// user's PC. Cheaper sources first: the local thumbnail cache, media pinned to
// this device, for a thumbnail of a PC out of reach its copy in the cloud
// storage; otherwise the request goes to the PC's engine through the tunnel.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "HttpStream.h"
#include "cache.h"
#include "cache_player.h"
#include "cache_sync_configs.h"
#include "ccd_error.h"
#include "ccd_storage.h"
#include "ccdi.h"
#include "ccdi_rpc.pb.h"
#include "config.h"
#include "file_utils.h"
#include "file_utils_image.h"
#include "file_utils_vcs_category.h"
#include "handlers.h"
#include "http_service.h"
#include "http_svc.h"
#include "log.h"
#include "media_file.h"
#include "media_file_sender.h"
#include "media_metadata_utils.h"
#include "metadata_cache.h"
#include "pin_manager.h"
#include "SyncFeatureMgr.h"
#include "vcs_data_path.h"
#include "vcs_ops.h"
#include "vpl_error.h"
#include "vpl_http_uri.h"
#include "vpl_th.h"
#include "vpl_time.h"
#include "vplhttp2.h"

namespace HttpSvc {
namespace Ccd {

namespace {

// Serves media URLs by trying one source after another, in the order _Run lays down. Each step has
// to tell whether it has already responded: trySatisfyFromCache does so by its return value,
// tryToSendLocalReservedContent through its answered flag, and after a response no further source
// may be tried. A request left for the PC is first rewritten by prepareRequest. A thumbnail from
// cloud storage is downloaded into a temporary file, sent from there and deleted. The folder paths
// used by the cache look-up are remembered per thread, so they need no lock.
constexpr int kThumbnailFormat = 1;
// Media types in the order the cache is searched: music, photos, videos.
constexpr int kMediaTypes[] = {1, 2, 3};
// The thumbnail sync features and the storage folder each stands for.
struct ThumbnailFeature {
    ccd::SyncFeature_t feature;
    const char* prefix;
};
// The look-up goes through this list from the top and the first match wins. The order differs from
// that of kMediaTypes, so an index into one must not be used for the other.
constexpr ThumbnailFeature kThumbnailFeatures[] = {
    {ccd::SYNC_FEATURE_METADATA_PHOTO_THUMBNAIL, "/ph/t/"},
    {ccd::SYNC_FEATURE_METADATA_MUSIC_THUMBNAIL, "/mu/t/"},
    {ccd::SYNC_FEATURE_METADATA_VIDEO_THUMBNAIL, "/vi/t/"},
};
// The longest transcoding wish passed on to the PC.
constexpr size_t kMaxXcodeValue = 16;

// The thumbnail folder of each media type (in the order of kMediaTypes) for
// a collection of a device under base; empty for a type that has none. A
// grid brings one request after another for thumbnails of one collection,
// so each connection thread keeps the folders of the last collection it
// looked in: forming them costs more than the rest of the cache look-up.
const std::string* ThumbnailFolders(const std::string& base, uint64_t deviceId, const std::string& collectionId)
{
    // The three inputs that identify the stored result, and the result itself. The formed flag
    // tells the initial state from a real look-up with device 0 and empty texts.
    struct Last {
        bool formed = false;
        std::string base;
        uint64_t deviceId = 0;
        std::string collectionId;
        std::string folders[std::size(kMediaTypes)];
    };
    // The caller receives a pointer into this object. It stays valid for the life of the thread,
    // but its content changes when the same thread asks for another collection, so it must not be
    // kept across calls.
    thread_local Last last;
    // A change in any one of the inputs forms all the folders anew; the number is compared before
    // the longer strings.
    if (!last.formed || last.deviceId != deviceId || last.base != base || last.collectionId != collectionId) {
        for (size_t i = 0; i < std::size(kMediaTypes); i++) {
            last.folders[i] =
                formCollectionFilePath(base, kMediaTypes[i], kThumbnailFormat, deviceId, collectionId, false, 0);
        }
        last.base = base;
        last.deviceId = deviceId;
        last.collectionId = collectionId;
        last.formed = true;
    }
    return last.folders;
}

// The user's media-metadata folder. Each connection thread keeps the one it
// formed last, for a user under a storage root: a grid asks for it with every
// thumbnail, and forming it goes through the C library's formatter.
const std::string& UserMmDir(uint64_t userId)
{
    // The storage root belongs to the key as well as the user, so a change of root is noticed at
    // the next call.
    struct Last {
        bool formed = false;
        uint64_t userId = 0;
        std::string root;
        std::string dir;
    };
    thread_local Last last;
    const char* root = CCDStorage_GetRoot();
    if (!last.formed || last.userId != userId || last.root != root) {
        char path[1024];
        int n = CCDStorage_GetUserMmDir(userId, sizeof(path), path);
        // A result of 1024 or more means that the path did not fit with its terminator. It is then
        // replaced by an empty string, which trySatisfyFromCache takes as "no cache folder". The
        // empty result is remembered like any other.
        last.dir = n < 0 || n >= (int)sizeof(path) ? std::string() : std::string(path);
        last.root = root;
        last.userId = userId;
        last.formed = true;
    }
    return last.dir;
}

bool IsThumbnailUri(const std::string& uri)
{
    // Looks for the marker anywhere in the text, without parsing the URI. It is cheap enough to
    // come first; the callers parse the URI properly afterwards.
    return uri.find("/t/") != std::string::npos;
}

std::string DeviceHex(uint64_t deviceId)
{
    // Sixteen digits and the terminator: 255 becomes 00000000000000ff. The fixed width matters
    // because the text becomes part of a storage path.
    char hex[17];
    snprintf(hex, sizeof(hex), "%016" PRIx64, deviceId);
    return hex;
}

std::string UserPath(int (*form)(uint64_t, int, char*), uint64_t userId)
{
    // The form function is expected to return a length in the manner of snprintf, or a negative
    // error. An error and a path that does not fit both give an empty string, which callers must
    // test before they append anything.
    char path[1024];
    int n = form(userId, sizeof(path), path);
    return n < 0 || n >= (int)sizeof(path) ? std::string() : std::string(path);
}

// The text of a JSON string: the value comes from the request.
std::string JsonText(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c >= 0x7f) {
            // Bytes outside printable ASCII are shown as escapes: a body
            // must stay valid UTF-8 whatever the client sent.
            char esc[8];
            snprintf(esc, sizeof(esc), "\\u%04x", c);
            out += esc;
        } else {
            out += (char)c;
        }
    }
    return out;
}

void AnswerErrMsg(HttpStream* hs, int status, const std::string& message)
{
    HttpSvc_Utils_SetCompleteResponse(hs, status, "{\"errMsg\":\"" + JsonText(message) + "\"}",
                                      HTTPSVC_CONTENT_TYPE_JSON);
}

// A transcoding wish that may travel in a request header to the PC: short,
// printable, and for a dimension digits only.
bool XcodeValueOk(const std::string& value, bool digitsOnly)
{
    // An empty value is refused too, so a query such as width= does not reach the PC. For a
    // dimension 640 passes, while -1 and 64x do not; for a format any control character, such as a
    // line break, is enough to refuse it.
    if (value.empty() || value.size() > kMaxXcodeValue) {
        return false;
    }
    for (unsigned char c : value) {
        if (digitsOnly ? !isdigit(c) : (c < 0x20 || c == 0x7f)) {
            return false;
        }
    }
    return true;
}

// Where the downloaded thumbnail goes: an fd of a file this request created.
struct ThumbnailSink {
    // The descriptor is opened and closed by getFromVcsServer; the callback only writes to it.
    // failed records a local write error, so that it is noticed whatever the transfer itself
    // reports.
    int fd;
    bool failed = false;
};

// Called by the HTTP client for each piece of the body. Returning the full count means that the
// piece was taken; -1 reports that it could not be written.
int ThumbnailSinkWrite(VPLHttp2* http, void* ctx, const char* buf, uint32_t count)
{
    auto* sink = static_cast<ThumbnailSink*>(ctx);
    // An error answer's body is no thumbnail: nothing of it is kept.
    int status = http->GetStatusCode();
    if (status < 200 || status > 299) {
        // The bytes are reported as taken although they are dropped, so that an error answer is
        // not mistaken for a failed write.
        return count == 0 ? 0 : (int)count;
    }
    uint32_t done = 0;
    // write() may take less than it was given: of 1000 bytes it may accept 600, and the next round
    // offers the other 400 from offset 600. An interrupted call is repeated; a result of 0 counts
    // as a failure, so the loop cannot spin without progress.
    while (done < count) {
        ssize_t n = write(sink->fd, buf + done, count - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            sink->failed = true;
            return -1;
        }
        done += (uint32_t)n;
    }
    return (int)count;
}

} // namespace

// A grid of thumbnails brings one request per cell: the lines of a request
// served from the cache are at debug level, the dispatcher's lines name the
// request and its outcome.
Handler_mm::Handler_mm(HttpStream* hs) : Handler(hs)
{
    LOG_DEBUG("Handler_mm[%p]: Created for HttpStream[%p]", (void*)this, (void*)hs);
}

Handler_mm::~Handler_mm()
{
    LOG_DEBUG("Handler_mm[%p]: Destroyed", (void*)this);
}

// Returns 0 when the connection may go on, or the error of the source that had begun to answer.
// The cache comes first and can be switched off in the configuration.
int Handler_mm::_Run()
{
    LOG_DEBUG("Handler_mm[%p]: Run", (void*)this);
    int rv = 0;
    if (ccdConfig.useThumbnailCache != 0 && trySatisfyFromCache(hs, rv)) {
        LOG_DEBUG("Returned from trySatisfyFromCache");
        return rv;
    }
    const std::string uri = hs->GetUri();
    // This looks the pin up once, and sending it looks it up a second time. If the pin disappears
    // in between, nothing has been answered and the request goes on to the sources below.
    if (isLocalReservedContent(uri)) {
        LOG_INFO("Handler_mm[%p]: Is local reserved content", (void*)this);
        const std::string method = hs->GetMethod();
        if (method != "GET" && method != "HEAD") {
            LOG_ERROR("Handler_mm[%p]: Unsupported http method: %s", (void*)this, method.c_str());
            HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
            return -1;
        }
        bool answered = false;
        rv = tryToSendLocalReservedContent(hs, answered);
        if (answered && rv == 0) {
            LOG_INFO("Handler_mm[%p]: Returned from tryToGetFromLocalFileSystem", (void*)this);
            return 0;
        }
        if (!answered) {
            if (rv != 0) {
                LOG_WARN("Handler_mm[%p]: Something failed, forward to this request to media server. (rv = %d)",
                         (void*)this, rv);
            } else {
                LOG_ERROR("Handler_mm[%p]: This case should never happen. (rv = %d)", (void*)this, rv);
            }
        } else if (rv == VPL_ERR_CONNRESET) {
            LOG_WARN("Handler_mm[%p]: Connection was closed by peer. (rv = %d)", (void*)this, rv);
            return rv;
        } else {
            LOG_ERROR("Handler_mm[%p]: Error happened in tryToGetFromLocalFileSystem(). (rv = %d)", (void*)this, rv);
            return rv;
        }
    } else {
        LOG_INFO("Handler_mm[%p]: Is not local reserved content.", (void*)this);
    }

    if (IsThumbnailUri(uri)) {
        uint64_t deviceId = 0;
        // A URL without a usable device id is not answered here; it goes on to prepareRequest,
        // which runs the same check and answers 400.
        rv = MMGetDeviceFromUrl(uri, &deviceId);
        if (rv != 0) {
            LOG_ERROR("MMGetDeviceFromUrl failed: err %d", rv);
        } else if (cloudPcIsAccessible(hs->GetUserId(), deviceId)) {
            LOG_INFO("CloudPC is ONLINE, fetch thumbnail from %" PRIu64, deviceId);
        } else {
            return sendThumbnailFromVcs();
        }
    }

    // A non-zero result means that prepareRequest has already answered with 400, so nothing is
    // forwarded and the request counts as finished.
    if (prepareRequest(hs) != 0) {
        return 0;
    }
    return ForwardToServerCcd(hs);
}

// Drops the item that was found; only the yes or no is returned. As a side effect findPin sets
// pinExtension when there is a pin.
bool Handler_mm::isLocalReservedContent(const std::string& uri)
{
    PinnedMediaItem item;
    return findPin(uri, item) == 0;
}

// Resolves a content URL to its pin. Returns 0 only with a filled item; in all other cases it
// returns an error without touching the response, so the caller is free to try another source.
int Handler_mm::findPin(const std::string& uri, PinnedMediaItem& item)
{
    std::vector<std::string> segments;
    VPLHttp_SplitUri(uri, segments);
    // A usable URL has at least four segments, as in /mm/00000000000000ff/c/YWJj: the handler, the
    // device, the kind and the object.
    if (segments.size() < 4 || segments[3].empty()) {
        LOG_INFO("Handler_mm[%p]: Not local reserved content URL: %s", (void*)this, HttpSvc_UriForLog(uri).c_str());
        return -1;
    }
    uint64_t deviceId = 0;
    std::string kind, objectId, collectionId, extension;
    int rv = MMParseUrl(uri.substr(0, uri.find('?')), deviceId, kind, objectId, collectionId, extension, 0);
    if (rv != 0 || deviceId == 0 || objectId.empty()) {
        LOG_INFO("Handler_mm[%p]: Can not get device_id from URL, uri = %s, rv = %d", (void*)this,
                 HttpSvc_UriForLog(uri).c_str(), rv);
        // A URL that parses but gives device 0 or no object has rv 0, which would read as success.
        // It is therefore turned into an error.
        return rv != 0 ? rv : CCD_ERROR_BAD_URL;
    }
    // Pins of an earlier launch are found before any pin request of this
    // one opened the database.
    rv = PinnedMediaManager_Init();
    if (rv == 0) {
        rv = PinnedMediaManager_GetPinnedMediaItem(objectId, deviceId, item);
    }
    if (rv != 0) {
        LOG_INFO("Handler_mm[%p]: Not in the pinned media database. (object_id=%s, device_id=%" PRIu64 ", rv=%d)",
                 (void*)this, segments[3].c_str(), deviceId, rv);
        return rv;
    }
    // Kept in a member for tryToSendLocalReservedContent, which calls this method just before it
    // reads the value. It may be empty if the URL names no extension.
    pinExtension = extension;
    return 0;
}

// Sends the pinned file, scaled or converted if the query asks for it. While answered is false the
// caller may still use another source; once it is true the result only says how the response went.
int Handler_mm::tryToSendLocalReservedContent(HttpStream* hs, bool& answered)
{
    answered = false;
    PinnedMediaItem item;
    int rv = findPin(hs->GetUri(), item);
    if (rv != 0) {
        return rv;
    }
    // From here on this function answers, whatever happens.
    answered = true;
    std::string extension = pinExtension;
    if (extension.empty()) {
        // Finds the last slash or dot, whichever comes later. /a/b.jpg ends at a dot and gives
        // jpg; in /a.b/c the last hit is a slash, so the extension stays empty.
        size_t mark = item.path.find_last_of("/.");
        if (mark != std::string::npos && item.path[mark] == '.') {
            extension = item.path.substr(mark + 1);
            LOG_INFO("Handler_mm[%p]: Get file extension from file path, ext = %s", (void*)this, extension.c_str());
        }
    }
    LOG_INFO("Handler_mm[%p]: file_path: %s, extension: %s", (void*)this, item.path.c_str(), extension.c_str());

    // The pin's path is checked against the client's roots again at every
    // open: it may have been replaced since it was pinned.
    std::unique_ptr<MediaFile> file(MediaFsFile_Create(item.path));
    if (!file) {
        LOG_ERROR("Handler_mm[%p]: Not enough memory", (void*)this);
        AnswerErrMsg(hs, 500, "Not enough memory");
        return 0;
    }
    // Transcode receives 5 when the request names no format, and otherwise the index of the name
    // in kTypes.
    int type = 5;
    std::string fmt;
    const bool hasFmt = hs->GetQuery("fmt", fmt) == 0;
    if (hasFmt) {
        VPLHttp_Trim(fmt);
        for (char& c : fmt) {
            // toupper is undefined for negative values other than EOF, so the character has to
            // become unsigned first. With the trim, " png " turns into PNG, which is entry 1.
            c = (char)toupper((unsigned char)c);
        }
        static const char* const kTypes[] = {"JPG", "PNG", "TIFF", "BMP"};
        type = -1;
        for (int i = 0; i < 4; i++) {
            if (fmt == kTypes[i]) {
                type = i;
            }
        }
        // An unknown format is refused even if no size was given and nothing would have been
        // converted.
        if (type < 0) {
            LOG_ERROR("Handler_mm[%p]: Unsupported image type %s", (void*)this, fmt.c_str());
            AnswerErrMsg(hs, 415, "Unsupported image type " + fmt + ".");
            return 0;
        }
    }
    std::string width, height;
    bool transcoded = false;
    // Both dimensions are needed: with only one of them the file is sent as it is.
    if (hs->GetQuery("width", width) == 0 && hs->GetQuery("height", height) == 0) {
        rv = file->Transcode((int32_t)strtol(width.c_str(), nullptr, 10), (int32_t)strtol(height.c_str(), nullptr, 10),
                             type);
        // Too many conversions at once is a passing state and gets 503; any other failure is put
        // down to the content or the request and gets 415. The non-zero result makes _Run return
        // an error although the response is complete.
        if (rv == VPL_ERR_BUSY) {
            LOG_WARN("Handler_mm[%p]: Too many transcodes at once", (void*)this);
            AnswerErrMsg(hs, 503, "Too many transcodes at once");
            return rv;
        }
        if (rv != 0) {
            LOG_ERROR("Handler_mm[%p]: Failed to transcode; err %d", (void*)this, rv);
            AnswerErrMsg(hs, 415, "Failed to transcode");
            return rv;
        }
        transcoded = true;
    }
    std::string contentType;
    // The requested format describes the bytes only if they were really converted. With fmt but no
    // size the original file goes out, so its type comes from the extension.
    if (transcoded && hasFmt) {
        contentType = HttpSvc_Helper_GetMimeType(fmt);
    } else {
        contentType = Util_GetImageMimeType(extension);
    }
    // The sender is given a bare pointer to the file and does not own it. The file has to outlive
    // it, which is why the two resets below run in this order.
    std::unique_ptr<MediaFileSender> sender(new (std::nothrow) MediaFileSender(file.get(), contentType, hs));
    if (!sender) {
        LOG_ERROR("Handler_mm[%p]: Not enough memory", (void*)this);
        AnswerErrMsg(hs, 500, "Not enough memory");
        return CCD_ERROR_NOMEM;
    }
    rv = sender->Send();
    sender.reset();
    file.reset();
    return rv;
}

// The PC counts as reachable if the user's storage list shows a usable route to it and the device
// list shows it online. Every failure on the way gives false, which sends the request to the copy
// in the cloud storage.
bool Handler_mm::cloudPcIsAccessible(uint64_t userId, uint64_t deviceId)
{
    bool accessible = false;
    {
        CacheAutoLock lock;
        // Both lists are read under one lock, which is released at the end of the block.
        int rv = lock.LockForRead();
        if (rv < 0) {
            LOG_ERROR("Unable to obtain cache lock:%d", rv);
            return false;
        }
        if (cache_getSyncUser(true, userId) == nullptr) {
            LOG_ERROR("Not Logged In:%" PRIu64, userId);
            return false;
        }
        ccd::ListUserStorageInput storageIn;
        ccd::ListUserStorageOutput storageOut;
        storageIn.set_user_id(userId);
        storageIn.set_only_use_cache(true);
        rv = CCDIListUserStorage(storageIn, &storageOut);
        if (rv != 0) {
            LOG_ERROR("CCDIListUserStorage for user(%" PRIu64 ") failed %d", userId, rv);
            return false;
        }
        bool usableRoute = false;
        for (const rudiz::vsDirectory::UserStorage& storage : storageOut.storage()) {
            if (storage.storageclusterid() != deviceId) {
                continue;
            }
            LOG_INFO("CloudPC deviceId is %" PRIu64, deviceId);
            for (const rudiz::vsDirectory::StorageAccess& access : storage.storageaccess()) {
                // Only these two route types count. The break leaves the inner loop alone; the
                // outer one goes on through the storage list.
                if (access.has_routetype() && (access.routetype() == rudiz::vsDirectory::DIRECT_INTERNAL ||
                                               access.routetype() == rudiz::vsDirectory::PROXY)) {
                    LOG_INFO("Found usable route to CloudPC of type %d", (int)access.routetype());
                    usableRoute = true;
                    break;
                }
            }
        }
        // Without a route the answer is already no, so the device list is not requested.
        if (usableRoute) {
            ccd::ListLinkedDevicesInput devicesIn;
            ccd::ListLinkedDevicesOutput devicesOut;
            devicesIn.set_user_id(userId);
            devicesIn.set_only_use_cache(true);
            rv = CCDIListLinkedDevices(devicesIn, &devicesOut);
            if (rv != 0) {
                LOG_ERROR("CCDIListLinkedDevices for user(%" PRIu64 ") failed %d", userId, rv);
                return false;
            }
            for (const ccd::LinkedDeviceInfo& device : devicesOut.linked_devices()) {
                if (device.device_id() != deviceId) {
                    continue;
                }
                if (device.connection_status().state() == ccd::DEVICE_CONNECTION_STATE_ONLINE) {
                    LOG_INFO("CloudPC %" PRIu64 " status is ONLINE", deviceId);
                    accessible = true;
                }
                // The first entry with this id decides, whether it is online or not.
                break;
            }
        }
    }
    if (!accessible) {
        LOG_INFO("CloudPC not accessible, fetch thumbnail from VCS");
    }
    return accessible;
}

// Turns the client's request into the one the PC receives. All checks come before the first
// change, so a refused request is left as it was; on an error the 400 is already set here.
int Handler_mm::prepareRequest(HttpStream* hs)
{
    const std::string uri = hs->GetUri();
    std::string shortened;
    int rv = MMRemoveExtraInfoFromUrl(uri, shortened);
    if (rv != 0) {
        LOG_ERROR("Handler_mm[%p]: MCARemoveOptionsFromUrl failed: err %d", (void*)this, rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return rv;
    }
    // The wishes travel as request headers: a value that could end the
    // header line or grow without bound goes nowhere.
    std::string fmt, width, height;
    const bool hasFmt = hs->GetQuery("fmt", fmt) == 0;
    // The query is read before SetUri replaces the URI below. A width without a height, or the
    // reverse, is not passed on.
    const bool hasSize = hs->GetQuery("width", width) == 0 && hs->GetQuery("height", height) == 0;
    if ((hasFmt && !XcodeValueOk(fmt, false)) ||
        (hasSize && (!XcodeValueOk(width, true) || !XcodeValueOk(height, true)))) {
        LOG_ERROR("Handler_mm[%p]: Transcoding wish refused", (void*)this);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return CCD_ERROR_PARAMETER;
    }
    uint64_t deviceId = 0;
    // The device id comes from the original URI, not from the shortened one.
    rv = MMGetDeviceFromUrl(uri, &deviceId);
    if (rv != 0) {
        LOG_ERROR("Handler_mm[%p]: MMGetDeviceFromUrl failed: err %d", (void*)this, rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return rv;
    }
    hs->SetUri(shortened);
    if (hasFmt) {
        hs->SetReqHeader("act_xcode_fmt", fmt);
    }
    if (hasSize) {
        // Both dimensions share one header: 640 and 480 become 640,480.
        hs->SetReqHeader("act_xcode_dimension", width + "," + height);
    }
    // The device has to be set before the caller forwards the request. The ticket and the session
    // handle are taken out so that they do not travel on to the PC.
    hs->SetDeviceId(deviceId);
    hs->RemoveReqHeader(HTTPSVC_HDR_SERVICE_TICKET);
    hs->RemoveReqHeader(HTTPSVC_HDR_SESSION_HANDLE);
    return 0;
}

// Returns false if nothing was sent and another source may be tried, with result at 0. Returns
// true if the request has been answered; result is then what _Run has to return.
bool Handler_mm::trySatisfyFromCache(HttpStream* hs, int& result)
{
    result = 0;
    // A reference avoids copying the URI. It must not be used after a call to SetUri, which in
    // this handler comes only later, in prepareRequest.
    const std::string& uri = hs->ReqUri();
    if (!IsThumbnailUri(uri)) {
        return false;
    }
    LOG_DEBUG("Check cache for thumbnail uri %s", HttpSvc_UriForLog(uri).c_str());
    uint64_t deviceId = 0;
    std::string kind, objectId, collectionId, extension;
    // The cache path is made of collection, object and extension, so a URL lacking any of them
    // cannot be looked up here.
    if (MMParseUrl(uri, deviceId, kind, objectId, collectionId, extension, 0) != 0 || collectionId.empty() ||
        extension.empty()) {
        return false;
    }
    const uint64_t userId = hs->GetUserId();
    // Points either at the thread's remembered folder or at migrated. That string is declared
    // outside the locked block because it is still read after the lock is gone.
    const std::string* base = &UserMmDir(userId);
    std::string migrated;
    {
        CacheAutoLock lock;
        int rv = lock.LockForRead();
        if (rv < 0) {
            LOG_ERROR("Unable to obtain cache lock:%d", rv);
            return false;
        }
        // The user record belongs to the cache and may be used only under the lock, so the
        // download path is copied out of it. If one is set, it replaces the default folder.
        CachePlayer* user = cache_getSyncUser(true, userId);
        if (user == nullptr) {
            LOG_ERROR("Not Logged In:%" PRIu64, userId);
            return false;
        }
        if (!user->details().mm_thumb_download_path().empty()) {
            migrated = user->details().mm_thumb_download_path();
            base = &migrated;
        }
    }
    std::string fileName;
    // The same file name is tried in the folder of each media type, so it is formed once, before
    // the loop.
    if (base->empty() || MMFormContentTail(objectId, extension, &fileName) != 0) {
        return false;
    }
    int fd = -1;
    uint64_t size = 0;
    std::string found;
    const std::string* folders = ThumbnailFolders(*base, deviceId, collectionId);
    for (size_t i = 0; i < std::size(kMediaTypes); i++) {
        const int type = kMediaTypes[i];
        const std::string& folder = folders[i];
        if (folder.empty()) {
            continue;
        }
        const std::string path = folder + "/" + fileName;
        LOG_DEBUG("Checking thumbnail_path %s", path.c_str());
        // Only a file inside the thumbnail folder itself is served.
        if (HttpSvc_OpenLocalFile(path, HttpSvc_FileOrigin::Engine, *base, fd, size) == 0) {
            found = path;
            break;
        }
        LOG_DEBUG("Failed to open thumbnail file %s, type:%d", path.c_str(), type);
    }
    if (found.empty()) {
        LOG_INFO("Could not find thumbnail in cache.");
        return false;
    }
    LOG_DEBUG("Found thumbnail at %s", found.c_str());
    // The method is examined only after a hit. A refused method has been answered with 405, so the
    // result is true, and the descriptor is closed here because it will not reach the sender.
    if (!thumbnailMethodOk(hs)) {
        close(fd);
        return true;
    }
    HttpSvc_Utils_AddStdRespHeaders(hs);
    // A failure after the header went out leaves the client a short reply:
    // its result ends the connection.
    result = HttpSvc_SendLocalFile(hs, fd, size, found, true, HttpSvc_Helper_GetMimeType(extension));
    return true;
}

// Returns false after it has answered the request itself, so the caller only has to stop. Allow is
// set before the response is completed, as a 405 has to name the methods that are permitted.
bool Handler_mm::thumbnailMethodOk(HttpStream* hs)
{
    const std::string method = hs->GetMethod();
    if (method == "GET" || method == "HEAD") {
        return true;
    }
    LOG_ERROR("Handler_mm[%p]: Unsupported http method: %s", (void*)this, method.c_str());
    hs->SetRespHeader("Allow", "GET, HEAD");
    HttpSvc_Utils_SetCompleteResponseNoBody(hs, 405);
    return false;
}

// Downloads the thumbnail into a file of this request, sends that file and deletes it. The steps
// depend on each other: the folder must exist before the download, and the file may go only after
// it was sent.
int Handler_mm::sendThumbnailFromVcs()
{
    if (!thumbnailMethodOk(hs)) {
        return 0;
    }
    const std::string dir = UserPath(CCDStorage_GetHttpThumbTempPath, hs->GetUserId());
    int rv = dir.empty() ? CCD_ERROR_PARAMETER : Util_CreatePathEx(dir.c_str(), 1, 1);
    if (rv != 0) {
        LOG_ERROR("Util_CreateDir(%s):%d", dir.c_str(), rv);
        return rv;
    }
    std::string fileName;
    uint64_t compId = 0;
    uint64_t revision = 0;
    rv = getFromVcsServer(hs, dir, fileName, compId, revision);
    // No file is left behind in this case, since getFromVcsServer removes what it had begun. Any
    // reason for the failure is answered with 400.
    if (rv != 0) {
        LOG_ERROR("getFromVcsServer(%s,%" PRIu64 ",%" PRIu64 ",%s):%d", dir.c_str(), compId, revision,
                  fileName.c_str(), rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return rv;
    }
    const std::string path = dir + "/" + fileName;
    rv = forwardDownloadedVcsFile(hs, path, dir);
    if (rv != 0) {
        LOG_ERROR("forwardDownloadedVcsFile(%s,%s):%d", HttpSvc_UriForLog(hs->GetUri()).c_str(), path.c_str(), rv);
    }
    // Deleted whether or not sending worked, so that a broken connection leaves nothing in the
    // folder.
    if (unlink(path.c_str()) != 0) {
        LOG_ERROR("VPLFile_Delete(%s):%d", path.c_str(), -errno);
    }
    return rv;
}

// Finds the component and its revision, gets access to the stored object and downloads it to dir.
// Those two numbers come from the local sync database in virtual mode and from two questions to
// the server otherwise. On success the file named by fileName exists and belongs to the caller; on
// an error there is none to remove.
int Handler_mm::getFromVcsServer(HttpStream* hs, const std::string& dir, std::string& fileName, uint64_t& compId,
                                 uint64_t& revision)
{
    // The outputs are cleared first because the caller logs them even when this method fails
    // early.
    fileName.clear();
    compId = 0;
    revision = 0;
    const std::string uri = hs->GetUri();
    LOG_DEBUG("uri %s", HttpSvc_UriForLog(uri).c_str());
    if (!IsThumbnailUri(uri)) {
        LOG_ERROR("Not a thumbnail request %s", HttpSvc_UriForLog(uri).c_str());
        return -1;
    }
    uint64_t deviceId = 0;
    std::string kind, objectText, collectionId, extension;
    int rv = MMParseUrl(uri, deviceId, kind, objectText, collectionId, extension, 1);
    if (rv != 0) {
        LOG_ERROR("Handler_mm[%p]: MMParseUrl failed: err %d", (void*)this, rv);
        return rv;
    }
    const uint64_t userId = hs->GetUserId();
    uint64_t datasetId = 0;
    rv = GetMediaMetadataDatasetByUserId(userId, datasetId);
    if (rv != 0) {
        LOG_ERROR("GetMediaMetadataDatasetByUserId(%" PRIu64 "):%d", userId, rv);
        return rv;
    }
    // For device 255, collection 7, object YWJj and extension jpg this is
    // ca00000000000000ff/co7/YWJj.jpg. The folder of the media type is put in front of it below.
    const std::string relative = "ca" + DeviceHex(deviceId) + "/co" + collectionId + "/" + objectText + "." + extension;
    std::string storagePath;
    const bool virtualMode = ccdConfig.mediaMetadataThumbVirtDownload != 0;
    if (virtualMode) {
        bool onStorage = false;
        // Set in advance, so that a loop without any match ends in "not found". The matching entry
        // fills compId, revision and onStorage and also supplies the folder.
        rv = CCD_ERROR_NOT_FOUND;
        for (const ThumbnailFeature& f : kThumbnailFeatures) {
            if (SyncFeatureMgr_LookupComponentByPath(userId, datasetId, f.feature, relative, compId, revision,
                                                     onStorage) == 0) {
                storagePath = f.prefix + relative;
                rv = 0;
                break;
            }
        }
        if (rv != 0) {
            LOG_ERROR("lookupThumbnailComponent(%s) returned: %d", relative.c_str(), rv);
            return rv;
        }
        // The database may know a thumbnail whose content is not in the storage; there is then
        // nothing to download.
        if (!onStorage) {
            LOG_ERROR("Thumbnail for \"%s\" is not on VQR", storagePath.c_str());
            return CCD_ERROR_NOT_FOUND;
        }
    } else {
        // This branch makes no look-up by feature and asks for the photo folder only.
        storagePath = "/ph/t/" + relative;
        LOG_INFO("VCS uri %s", storagePath.c_str());
    }
    VcsSession session;
    rv = HttpSvc_UserVcsSession(userId, session);
    if (rv != 0) {
        return rv;
    }
    const VcsDataset dataset{datasetId, VCS_CATEGORY_METADATA};
    // Without the database the server is asked twice: first for the component id that belongs to
    // the path, then for the metadata of that component, which carry the revision.
    if (!virtualMode) {
        VPLHttp2 request;
        rv = vcs_get_comp_id(session, request, dataset, storagePath, 0, compId);
        if (rv != 0) {
            LOG_ERROR("vcs_get_comp_id(%" PRIu64 ",%s,%" PRIu64 ",%s):%d", userId, session.urlPrefix.c_str(),
                      datasetId, storagePath.c_str(), rv);
            return rv;
        }
        VPLHttp2 metadataRequest;
        VcsFileMetadataResponse metadata;
        rv = vcs_get_file_metadata(session, metadataRequest, dataset, storagePath, compId, 0, metadata);
        if (rv != 0) {
            LOG_ERROR("vcs_get_file_metadata(%" PRIu64 ",%s,%" PRIu64 "):%d", datasetId, storagePath.c_str(), compId,
                      rv);
            return rv;
        }
        // Exactly one revision is accepted, both in the list and in the count. This also
        // guarantees that the first element read below exists.
        if (metadata.revisionList.size() != 1 || metadata.numOfRevisions != 1) {
            LOG_ERROR("Server Error, more than one revision??? vcs_get_file_metadata(%" PRIu64 ",%s,%" PRIu64
                      "): numRevision:(%" PRIu64 ",%zu)",
                      datasetId, storagePath.c_str(), compId, metadata.numOfRevisions, metadata.revisionList.size());
            return CCD_ERROR_INTERNAL;
        }
        revision = metadata.revisionList[0].revision;
    }
    // Component 12 in revision 3 on thread 4567 gives a name like 12_3_4567_890123. The thread id
    // keeps simultaneous requests for the same thumbnail apart, the time those that follow each
    // other on one thread.
    fileName = std::to_string(compId) + "_" + std::to_string(revision) + "_" +
               std::to_string(VPLThread_GetOSThreadId()) + "_" + std::to_string(VPLTime_GetMonotonicTime());

    VcsAccessInfo access;
    {
        VPLHttp2 request;
        rv = vcs_access_info_for_file_get(session, request, dataset, storagePath, compId, revision, 0, access);
        if (rv != 0) {
            LOG_ERROR("vcs_access_info_for_file_get(%" PRIu64 ",%s,%" PRIu64 ",%" PRIu64 "):%d", datasetId,
                      storagePath.c_str(), compId, revision, rv);
            return rv;
        }
    }
    // A file of this request alone, readable by the engine's user alone.
    const std::string path = dir + "/" + fileName;
    // O_EXCL makes the call fail if the name is already there, so the file is certain to be new,
    // and O_NOFOLLOW refuses a symbolic link in its place.
    ThumbnailSink sink{open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (sink.fd < 0) {
        rv = -errno;
        LOG_ERROR("vcs_s3_getFileHelper(%s, %s, %s):%d", path.c_str(), dir.c_str(), fileName.c_str(), rv);
        return rv;
    }
    VPLHttp2 request;
    rv = vcs_s3_getFileHelperToCb(access, request, nullptr, nullptr, &ThumbnailSinkWrite, &sink, false);
    // close() stands first in the condition so that it runs even after a failed download. Its own
    // error counts, because a write problem may show up only at this point, but it does not
    // replace an earlier one.
    if (close(sink.fd) != 0 && rv == 0) {
        rv = VPL_ERR_IO;
    }
    // Catches a write error in the callback even if the transfer as a whole reported success.
    if (rv == 0 && sink.failed) {
        rv = VPL_ERR_IO;
    }
    // The incomplete file is removed here, as the caller deletes a file only after this method has
    // succeeded.
    if (rv != 0) {
        LOG_ERROR("vcs_s3_getFileHelper(%s, %s, %s):%d", path.c_str(), dir.c_str(), fileName.c_str(), rv);
        (void)unlink(path.c_str());
        return rv;
    }
    return 0;
}

// Sends the downloaded file with a content type taken from the URL's extension, since the
// temporary name has none. A URL that cannot be used is answered with 400 and gives 0; a failed
// transfer gives its error, so that the connection is ended.
int Handler_mm::forwardDownloadedVcsFile(HttpStream* hs, const std::string& path, const std::string& dir)
{
    const std::string uri = hs->GetUri();
    uint64_t deviceId = 0;
    std::string kind, objectText, collectionId, extension;
    int rv = MMParseUrl(uri, deviceId, kind, objectText, collectionId, extension, 1);
    if (rv != 0 || collectionId.empty() || extension.empty()) {
        LOG_ERROR("MMParseUrl(%s):(%s,%s,%s,%s,%d)", HttpSvc_UriForLog(uri).c_str(), kind.c_str(), objectText.c_str(),
                  collectionId.c_str(), extension.c_str(), rv);
        HttpSvc_Utils_SetCompleteResponseNoBody(hs, 400);
        return 0;
    }
    rv = utilForwardLocalFile(hs, path, HttpSvc_FileOrigin::Engine, dir, 1, HttpSvc_Helper_GetMimeType(extension));
    if (rv != 0) {
        LOG_ERROR("utilForwardLocalFile(%s):%d. Aborting connection.", path.c_str(), rv);
        return rv;
    }
    return 0;
}

} // namespace Ccd
} // namespace HttpSvc

// Empties the user's folder for thumbnail downloads. It cannot tell a left-over from the file of a
// request still running, so it must be called while no download for this user is under way. A
// folder that is missing or cannot be opened is passed over silently.
void HttpSvc_RemoveThumbnailTempFiles(uint64_t userId)
{
    const std::string dir = HttpSvc::Ccd::UserPath(CCDStorage_GetHttpThumbTempPath, userId);
    if (dir.empty()) {
        return;
    }
    DIR* folder = opendir(dir.c_str());
    if (folder == nullptr) {
        return;
    }
    // Every request removes its own file: what is here was left by a crash.
    while (struct dirent* entry = readdir(folder)) {
        const std::string path = dir + "/" + entry->d_name;
        struct stat st {};
        // lstat looks at the entry itself, so a symbolic link is removed and its target stays
        // untouched. Directories are skipped, and with them the entries "." and "..".
        if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && unlink(path.c_str()) == 0) {
            LOG_INFO("Removed left-over thumbnail download %s", path.c_str());
        }
    }
    closedir(folder);
}
