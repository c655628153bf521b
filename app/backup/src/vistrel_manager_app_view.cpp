// The application's view of the backup manager: each call reaches the
// process's manager, which the first call makes.
#include "vql_vistrel_manager.h"

namespace {

// Keeps no state of its own, so it can be installed before any manager exists.
class VistrelManagerAppView final : public VistrelManagerView {
public:
    void setVistrelInitialTime(std::optional<fw::Date> date) override
    {
        // A static of the manager class, so this view does not ask for the manager here.
        VQLVistrelManager::setVistrelInitialTime(date);
    }
    // The returned pointer is dropped on purpose: the call is made so that the manager exists
    // afterwards.
    void defaultVistrelManager() override { manager(); }
    std::optional<fw::Date> checkVistrelInitalTime() override { return manager()->checkVistrelInitalTime(); }
    void resetUserDatebase() override { manager()->resetUserDatebase(); }
    void stopUploads() override { manager()->stopUploads(); }
    void startUploads() override { manager()->startUploads(); }
    int64_t getUploadingPhotosCount() override { return manager()->getUploadingPhotosCount(); }
    std::optional<fw::Date> lastBackupDate() override { return manager()->lastBackupDate(); }
    bool importPhotoByVistrel(const std::shared_ptr<VQLPhoto>& photo) override
    {
        return manager()->importPhotoByVistrel(photo);
    }
    void signalUploadQueue() override { manager()->signalUploadQueue(); }
    void updateUploadPhotos() override { manager()->updateUploadPhotos(); }
    fw::Date getCurrentDate() override { return VQLVistrelManager::getCurrentDate(); }

private:
    // Asked for again on each call instead of being kept in a member, so the view holds no
    // reference that would prolong the manager's life.
    static std::shared_ptr<VQLVistrelManager> manager() { return VQLVistrelManager::defaultVistrelManager(); }
};

} // namespace

void VQLVistrelManager::installAppView()
{
    AppViews::installVistrelManager(std::make_shared<VistrelManagerAppView>());
}
