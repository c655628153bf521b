/*
 * Logs calls and answers with fixed or test-set values. The last backup date passes between its
 * setter and getter under a mutex, unlogged.
 */
#include "recording_vistrel_manager_view.h"

#include "vql_photo.h"

namespace app_testing {

void RecordingVistrelManagerView::setVistrelInitialTime(std::optional<fw::Date> date)
{
    record("setVistrelInitialTime", {date ? fw::Value(date->timeIntervalSince1970()) : fw::Value()});
    // Runs after the entry is made; the check is needed because calling an empty std::function
    // throws.
    if (onSetVistrelInitialTime) {
        onSetVistrelInitialTime();
    }
}

std::optional<fw::Date> RecordingVistrelManagerView::checkVistrelInitalTime()
{
    record("checkVistrelInitalTime");
    // Stays empty even after setVistrelInitialTime, which only logs its date.
    return std::nullopt;
}

std::optional<fw::Date> RecordingVistrelManagerView::lastBackupDate()
{
    std::lock_guard<std::mutex> lock(dateMutex_);
    return lastBackupDate_;
}

void RecordingVistrelManagerView::setLastBackupDate(std::optional<fw::Date> date)
{
    std::lock_guard<std::mutex> lock(dateMutex_);
    lastBackupDate_ = date;
}

bool RecordingVistrelManagerView::importPhotoByVistrel(const std::shared_ptr<VQLPhoto>& photo)
{
    // A photo without a title is logged as an empty string, a null photo as null.
    record("importPhotoByVistrel", {photo ? fw::Value(photo->title().value_or("")) : fw::Value()});
    return true;
}

} // namespace app_testing
