// The client of the user's cloud documents, reached through the engine's
// local service.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_error.h"
#include "yub_data_classes.h"

class YUBDocsCommander {
public:
    using DocumentList = std::vector<std::shared_ptr<VQDocument>>;

    virtual ~YUBDocsCommander() = default;

    // Empty when no answer came; none when the answer is not a listing.
    virtual std::optional<DocumentList> ListDocs(fw::ErrorPtr* error) = 0;
    // `error` always comes back set (the HTTP status, 200 on success).
    virtual std::optional<std::string> deleteFile(const VQDocument& document, fw::ErrorPtr* error) = 0;
    // The integer value of the service's answer.
    virtual int32_t deleteDocument(const VQDocument& document) = 0;
    virtual int32_t moveDocument(const VQDocument& document, const std::string& newName) = 0;
    // Fills `revisions` with the document's revisions.
    virtual int32_t readConflictDocs(DocumentList& revisions, const VQDocument& document) = 0;
    // The changes since `version`, and the current version.
    virtual std::optional<DocumentList> getDataSetChangeList(const std::string& version,
                                                             std::optional<std::string>* currentVersion) = 0;
};
