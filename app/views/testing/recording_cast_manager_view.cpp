/*
 * Stands in for the cast manager: the calls defined here go to the inherited call log, and the
 * answers come from public fields that a test sets. The plain getters, inline in the class, answer
 * without recording. Playing a photo changes no state, so a test that needs `playbackStatus_` or
 * `nowPlayPhoto_` to follow must set them itself.
 */
#include "recording_cast_manager_view.h"

#include "fw_ui_sheet.h"
#include "recorded_values.h"
#include "vql_photo.h"

namespace app_testing {

void RecordingCastManagerView::startService()
{
    record("startService");
}

void RecordingCastManagerView::setDatasource(const PhotoList& photos)
{
    record("setDatasource", {objectIdsOf(photos)});
    datasource_ = photos;
}

void RecordingCastManagerView::setCurrentIndex(int32_t index)
{
    record("setCurrentIndex", {fw::Value(static_cast<int64_t>(index))});
    currentIndex_ = index;
}

void RecordingCastManagerView::setStreamPosition(double seconds)
{
    record("setStreamPosition", {fw::Value(seconds)});
    streamPosition_ = seconds;
}

void RecordingCastManagerView::setStreamDuration(double seconds)
{
    record("setStreamDuration", {fw::Value(seconds)});
    streamDuration_ = seconds;
}

std::shared_ptr<fw::ui::Button> RecordingCastManagerView::getCastButton()
{
    record("getCastButton");
    if (!connectStatus_) {
        return nullptr;
    }
    auto button = fw::ui::create<fw::ui::Button>();
    button->setFrame(fw::ui::Rect::make(0, 0, 32, 32));
    return button;
}

std::shared_ptr<fw::ui::Button> RecordingCastManagerView::getNowPlayToButton()
{
    record("getNowPlayToButton");
    if (!connectStatus_ || playbackStatus_ != 1) {
        return nullptr;
    }
    auto button = fw::ui::create<fw::ui::Button>();
    button->setFrame(fw::ui::Rect::make(0, 0, 32, 32));
    return button;
}

std::shared_ptr<fw::ui::ActionSheet> RecordingCastManagerView::getCastDevicesListActionSheet()
{
    record("getCastDevicesListActionSheet");
    // The delegate pointer is empty, so a test passes the choice to `handleCastActionSheet`
    // itself.
    auto sheet = std::make_shared<fw::ui::ActionSheet>("cast", std::weak_ptr<fw::ui::ActionSheetDelegate>(),
                                                       std::string("cancel"), std::nullopt, deviceNames_);
    // Held weakly: the caller owns the sheet, and a later call replaces it as the one recognised.
    chooser_ = sheet;
    return sheet;
}

bool RecordingCastManagerView::handleCastActionSheet(const std::shared_ptr<fw::ui::ActionSheet>& sheet,
                                                     int64_t buttonIndex)
{
    // The null test comes first because a released chooser locks to null, which would equal a null
    // sheet.
    const bool mine = sheet && sheet == chooser_.lock();
    record("handleCastActionSheet", {fw::Value(mine), fw::Value(buttonIndex)});
    return mine;
}

std::shared_ptr<fw::ui::View> RecordingCastManagerView::getIndicatorView()
{
    record("getIndicatorView");
    return connectStatus_ ? fw::ui::create<fw::ui::View>() : nullptr;
}

void RecordingCastManagerView::playPhoto(const std::shared_ptr<VQLPhoto>& photo)
{
    record("playPhoto", {objectIdsOf({photo})});
}

void RecordingCastManagerView::playPhoto(const std::shared_ptr<VQLPhoto>& photo, double position)
{
    record("playPhoto", {objectIdsOf({photo}), fw::Value(position)});
}

void RecordingCastManagerView::stopPlay()
{
    record("stopPlay");
    // Clears the stream's times but leaves `playbackStatus_` and `nowPlayPhoto_` as they were.
    streamPosition_ = 0.0;
    streamDuration_ = 0.0;
}

void RecordingCastManagerView::setVideoPosition(double seconds)
{
    // Logged without moving `streamPosition_`; `setStreamPosition` does that.
    record("setVideoPosition", {fw::Value(seconds)});
}

} // namespace app_testing
