/*
 * Plays the update service: a query handler lists a partner's titles as XML, and a content handler
 * serves byte ranges of those titles. Tests set titles, flags and failure modes through the
 * setters, and one mutex guards that state against the handlers. Each request is recorded before
 * it is judged, so refused ones show up in the logs too.
 */
#include "update_services.h"

#include <stdlib.h>

#include <algorithm>
#include <regex>

namespace familysvc {

namespace {

const char kContentPath[] = "/nus/content/";
const size_t kSlowPiece = 16384;

// Quotes stay as they are, since the result is used only as element text, not in attributes.
std::string escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// An empty value drops the whole element instead of sending an empty one.
std::string element(const std::string& name, const std::string& value)
{
    return value.empty() ? std::string() : "<" + name + ">" + escape(value) + "</" + name + ">";
}

std::string flag(bool value)
{
    return value ? "true" : "false";
}

std::string param(const Request& request, const std::string& name)
{
    auto it = request.params.find(name);
    return it == request.params.end() ? std::string() : it->second;
}

} // namespace

UpdateServices::UpdateServices(FamilyServices& server, InfraServices& infra) : server_(server)
{
    // Both handlers capture this object, so it must outlive any request they can still receive.
    infra.SetHandler("nus", "GetSystemUpdate", [this](const Request& r) { return query(r); });
    server.HandlePrefix("GET", kContentPath, [this](const Request& r) { return content(r); });
}

void UpdateServices::SetTitles(const std::string& partnerId, const std::vector<UpdateTitle>& titles)
{
    std::lock_guard<std::mutex> lock(mutex_);
    titles_[partnerId] = titles;
}

void UpdateServices::SetFlags(bool isQA, bool autoUpdateDisabled, bool infraDownload)
{
    std::lock_guard<std::mutex> lock(mutex_);
    isQA_ = isQA;
    autoUpdateDisabled_ = autoUpdateDisabled;
    infraDownload_ = infraDownload;
}

void UpdateServices::SetContentPrefix(const std::string& prefix)
{
    std::lock_guard<std::mutex> lock(mutex_);
    prefix_ = prefix;
}

std::string UpdateServices::ContentPrefix() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!prefix_.empty()) {
        return prefix_;
    }
    std::string own = server_.baseUrl() + kContentPath;
    // Drops the trailing slash, so the prefix ends in "/nus/content" and the title id follows
    // after a slash.
    own.pop_back();
    return own;
}

void UpdateServices::SetContentMode(ContentMode mode, size_t count, std::function<void(size_t)> pace)
{
    // The count is how many served chunks get the mode: 0 means none, and SIZE_MAX means all until
    // the next call.
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
    modeCount_ = count;
    pace_ = std::move(pace);
}

std::vector<std::string> UpdateServices::Queries() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queries_;
}

std::vector<std::string> UpdateServices::ContentRequests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return contentRequests_;
}

Reply UpdateServices::query(const Request& request)
{
    std::smatch match;
    std::string partner;
    static const std::regex partnerRe("<PartnerId>([^<]*)</PartnerId>");
    // Without a PartnerId the partner stays empty, and titles set under the empty name are listed.
    if (std::regex_search(request.body, match, partnerRe)) {
        partner = match[1];
    }
    // Must come before the lock: ContentPrefix takes the same mutex, which is not recursive, so
    // calling it below would deadlock.
    std::string prefix = ContentPrefix();
    std::lock_guard<std::mutex> lock(mutex_);
    queries_.push_back(request.body);
    std::string extra = element("ContentPrefixURL", prefix);
    // A partner without titles still gets a normal answer, just with no TitleVersion in it.
    for (const UpdateTitle& t : titles_[partner]) {
        extra += "<TitleVersion>" + element("TitleId", t.titleId) + "<Version>" + std::to_string(t.version) +
                 "</Version><FsSize>" + std::to_string(t.fsSize) + "</FsSize>" + element("AppGUID", t.appGuid) +
                 element("AppVersion", t.appVersion) + element("AppMinVersion", t.appMinVersion) +
                 element("CcdMinVersion", t.ccdMinVersion) + element("AppMessage", t.appMessage) + "</TitleVersion>";
    }
    extra += "<UploadAuditData>0</UploadAuditData><IsQA>" + flag(isQA_) + "</IsQA><IsAutoUpdateDisabled>" +
             flag(autoUpdateDisabled_) + "</IsAutoUpdateDisabled><InfraDownload>" + flag(infraDownload_) +
             "</InfraDownload>";
    Reply reply;
    reply.body = InfraServices::NusResponse("GetSystemUpdate", 0, extra);
    return reply;
}

Reply UpdateServices::content(const Request& request)
{
    Reply reply;
    reply.contentType = "application/octet-stream";
    // Held to the end, because title points into titles_ and a SetTitles in between could free
    // what it points to.
    std::lock_guard<std::mutex> lock(mutex_);
    contentRequests_.push_back(request.target);
    // "/nus/content/{title id}/{content id}"
    std::string rest = request.path.substr(sizeof(kContentPath) - 1);
    size_t slash = rest.find('/');
    const UpdateTitle* title = nullptr;
    if (slash != std::string::npos && rest.substr(slash + 1) == "00000000") {
        for (const auto& partner : titles_) {
            for (const UpdateTitle& t : partner.second) {
                // The request names no partner, so all are searched; if several list the same
                // title id, the last one met wins.
                if (t.titleId == rest.substr(0, slash)) {
                    title = &t;
                }
            }
        }
    }
    std::string offsetText = param(request, "offset");
    std::string sizeText = param(request, "chunksize");
    // Returns before the mode is looked at, so a 404 does not use up one of the counted answers.
    if (title == nullptr || offsetText.empty() || sizeText.empty()) {
        reply.status = 404;
        return reply;
    }
    // Clamped because substr throws when the offset lies past the end. With 10 bytes of content,
    // offset 8 and chunksize 4 give 2 bytes, and offset 50 becomes 10 and gives an empty body.
    size_t offset = std::min<size_t>(strtoull(offsetText.c_str(), nullptr, 10), title->content.size());
    size_t size = strtoull(sizeText.c_str(), nullptr, 10);
    std::string body = title->content.substr(offset, size);

    ContentMode mode = ContentMode::Normal;
    // A count of 2 spoils this chunk and the next one, then chunks are normal again.
    if (modeCount_ > 0) {
        mode = mode_;
        if (modeCount_ != SIZE_MAX) {
            modeCount_--;
        }
    }
    switch (mode) {
    case ContentMode::Normal:
        break;
    case ContentMode::TooMany:
        body += 'x';
        break;
    case ContentMode::TooFew:
        // pop_back on an empty string is undefined, so an empty chunk stays empty.
        if (!body.empty()) {
            body.pop_back();
        }
        break;
    case ContentMode::ServerError:
        // An error page exactly as long as the chunk: only its status tells
        // it from content.
        reply.status = 500;
        body.assign(body.size(), 'E');
        break;
    case ContentMode::Slow:
        // The bytes stay correct; only their delivery changes, in pieces of 16384 bytes with the
        // test's callback attached.
        reply.pieceSize = kSlowPiece;
        reply.beforePiece = pace_;
        break;
    }
    reply.body = body;
    return reply;
}

} // namespace familysvc
