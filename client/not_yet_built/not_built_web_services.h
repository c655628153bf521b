// The web-service clients the application is given until they are built:
// each keeps its values, logs "not built yet" and fails.
#pragma once

#include <memory>

#include "yub_docs_commander.h"

// What the stand-ins answer with: "Operation is not implemented."
inline constexpr int32_t kNotBuiltYetCode = -50008;

class NotBuiltDocsCommander final : public YUBDocsCommander {
public:
    static constexpr const char* kLogClass = "YUBDocsCommander";
    std::optional<DocumentList> ListDocs(fw::ErrorPtr* error) override;
    std::optional<std::string> deleteFile(const VQDocument& document, fw::ErrorPtr* error) override;
    int32_t deleteDocument(const VQDocument& document) override;
    int32_t moveDocument(const VQDocument& document, const std::string& newName) override;
    int32_t readConflictDocs(DocumentList& revisions, const VQDocument& document) override;
    std::optional<DocumentList> getDataSetChangeList(const std::string& version,
                                                     std::optional<std::string>* currentVersion) override;
};
