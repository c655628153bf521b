/*
 * Answers each document call with failure and does no other work than logging. Calls with an error
 * slot return none and fill the slot through one helper, and calls that return a number give back
 * the bare code. The change list has neither, so its failure shows only as the empty optional.
 */
#include "not_built_web_services.h"

#include "client_log.h"
#include "yub_error_manager.h"

namespace {

fw::ErrorPtr notBuiltError()
{
    return YUBErrorManager::errorWithErrorCode(kNotBuiltYetCode);
}

} // namespace

std::optional<YUBDocsCommander::DocumentList> NotBuiltDocsCommander::ListDocs(fw::ErrorPtr* error)
{
    YUBLOG("not built yet");
    // The slot is optional: a caller that passes null still learns of the failure from the empty
    // result.
    if (error != nullptr) {
        *error = notBuiltError();
    }
    return std::nullopt;
}

std::optional<std::string> NotBuiltDocsCommander::deleteFile(const VQDocument&, fw::ErrorPtr* error)
{
    YUBLOG("not built yet");
    if (error != nullptr) {
        *error = notBuiltError();
    }
    return std::nullopt;
}

int32_t NotBuiltDocsCommander::deleteDocument(const VQDocument&)
{
    YUBLOG("not built yet");
    return kNotBuiltYetCode;
}

int32_t NotBuiltDocsCommander::moveDocument(const VQDocument&, const std::string&)
{
    YUBLOG("not built yet");
    return kNotBuiltYetCode;
}

// The caller's list is left as it came; only the code reports the failure.
int32_t NotBuiltDocsCommander::readConflictDocs(DocumentList&, const VQDocument&)
{
    YUBLOG("not built yet");
    return kNotBuiltYetCode;
}

std::optional<YUBDocsCommander::DocumentList> NotBuiltDocsCommander::getDataSetChangeList(
    const std::string&, std::optional<std::string>*)
{
    YUBLOG("not built yet");
    return std::nullopt;
}
