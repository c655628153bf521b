/*
 * Turns each event away unsent: the arguments are ignored, and the caller gets an error made from
 * the shared not-implemented code.
 */
#include "not_built_event_report.h"

#include "client_log.h"
#include "not_built_web_services.h"
#include "yub_error_manager.h"

fw::ErrorPtr NotBuiltEventReportManager::sendEventWithEventType(const std::string&, const std::string&,
                                                                const std::optional<fw::Dictionary>&)
{
    YUBLOG("not built yet");
    return YUBErrorManager::errorWithErrorCode(kNotBuiltYetCode);
}
