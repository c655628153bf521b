// The client of the user's cloud documents, reached through the engine's
// local service: the listing, a document's revisions, move, delete and the
// docs dataset's change list. Each call is one synchronous request to
// http://127.0.0.1:<port> with exactly the engine manager's local headers;
// names go out as one path segment and every query value fully encoded, so
// no name can address another document or component.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_error.h"
#include "fw_value.h"
#include "yub_data_classes.h"

// The domain of the request errors (the code is the HTTP status, 200
// included, or the transport error's code).
inline constexpr const char* kDocsRequestErrorDomain = "VQself";
// Where the listing keeps the answer's "currentDirVersion".
inline constexpr const char* kCurrentDirVersionKey = "VQUserDefaultKeyCurrentDirVersion";

class YUBDocsCommander {
public:
    using DocumentList = std::vector<std::shared_ptr<VQDocument>>;
    static constexpr const char* kLogClass = "YUBDocsCommander";

    YUBDocsCommander() = default;
    virtual ~YUBDocsCommander() = default;
    YUBDocsCommander(const YUBDocsCommander&) = delete;
    YUBDocsCommander& operator=(const YUBDocsCommander&) = delete;

    // Empty when the answer had no text; none when the answer is not a
    // listing (another status, no answer, a top level that is not an
    // object). Stores "currentDirVersion" (removes it when absent) for an
    // answer with "fileList". `error` receives the request error.
    virtual std::optional<DocumentList> ListDocs(fw::ErrorPtr* error);
    // The answer's text (the status or transport code as text for a
    // failure); `error` always comes back set (200 on success).
    virtual std::optional<std::string> deleteFile(const VQDocument& document, fw::ErrorPtr* error);
    // The integer the answer's text begins with (0 after a success): the
    // status for another status, the transport code without an answer.
    virtual int32_t deleteDocument(const VQDocument& document);
    virtual int32_t moveDocument(const VQDocument& document, const std::string& newName);
    // Appends the document's revisions: 0, or -1 when the answer is not a
    // revision list.
    virtual int32_t readConflictDocs(DocumentList& revisions, const VQDocument& document);
    // The changes since `version`, with the answer's "currentVersion" in
    // *currentVersion (as text); none (and *currentVersion kept) when the
    // answer is not a change list.
    virtual std::optional<DocumentList> getDataSetChangeList(const std::string& version,
                                                             std::optional<std::string>* currentVersion);

    // One request. `path` is already encoded and begins with "/". With a
    // "compId" parameter and a method other than POST, "?compId=<value>" is
    // added (the value encoded) and nothing else of the parameters is sent;
    // otherwise the parameters are the body of a POST or PUT. The answer's
    // text for 200; the status or transport code as decimal text otherwise.
    // `error` receives the request error in every case.
    std::optional<std::string> request(const std::string& path, const std::string& method,
                                       const std::optional<fw::Dictionary>& parameters, fw::ErrorPtr* error);
    // The parameters as a JSON object, each value as its JSON value.
    static std::optional<fw::Data> createJSONData(const fw::Dictionary& parameters);
    // In text holding "moveFrom=<name>" up to its last "&compId=", the name
    // is replaced by its query-value encoding.
    static void encodeOldDocName(std::string& text);
    // One query value: everything but RFC 3986's unreserved characters
    // encoded. None for none.
    static std::optional<std::string> urlEncodedPercentString(const std::optional<std::string>& text);
    // The name of the linked device with this id, or none.
    static std::optional<std::string> getDeviceName(uint64_t deviceId);
};
