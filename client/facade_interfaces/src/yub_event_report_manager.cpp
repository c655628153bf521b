#include "yub_event_report_manager.h"

namespace {

fw::Atomic<std::shared_ptr<YUBEventReportManager>>& slot()
{
    static fw::Atomic<std::shared_ptr<YUBEventReportManager>> manager;
    return manager;
}

} // namespace

std::shared_ptr<YUBEventReportManager> YUBEventReportManager::sharedInstance()
{
    return slot().get();
}

void YUBEventReportManager::install(std::shared_ptr<YUBEventReportManager> manager)
{
    slot().set(std::move(manager));
}
