/*
 * Builds plain screens for the shell and logs their making in `log`, which the tab screens also
 * write their own calls to, giving one ordered record across the factory and its tabs.
 */
#include "recording_content_screen_factory.h"

#include "fw_ui_controller.h"
#include "vql_photo.h"

namespace app_testing {

std::shared_ptr<fw::ui::ViewController> RecordingContentScreenFactory::make(const std::string& name)
{
    log->record("make", {fw::Value(name)});
    return std::make_shared<RecordingContentScreen>(name, log);
}

std::shared_ptr<fw::ui::ViewController> RecordingContentScreenFactory::makeImportPhotosScreen(
    const std::shared_ptr<VQLAlbum>& album, std::weak_ptr<VQLImportViewControllerDelegate>)
{
    // An album named "Trip" gives "import Trip"; a null or unnamed album gives "import " with the
    // trailing space.
    const std::string name = "import " + (album ? album->albumName().value_or("") : std::string());
    log->record("make", {fw::Value(name)});
    auto screen = std::make_shared<fw::ui::ViewController>();
    screen->navigationItem()->setTitle(name);
    return screen;
}

std::shared_ptr<fw::ui::CollectionViewCell> RecordingContentScreenFactory::dequeueListCell(
    const std::shared_ptr<fw::ui::CollectionView>& collection, const fw::ui::IndexPath& indexPath)
{
    return dequeuePlainListCell(collection, indexPath);
}

} // namespace app_testing
