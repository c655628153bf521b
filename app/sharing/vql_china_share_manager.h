// Photos shared through the social kit where the device is in its region:
// the kit's sheet with the region's networks (by the kit's type numbers),
// an entry that posts each file to network 1, and a More entry that opens
// the system share sheet with the same files. The application and the
// networks are registered once per process from settings; none of their
// keys, ids or secrets is ever logged. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_settings.h"
#include "fw_social.h"
#include "fw_uikit.h"
#include "fw_value.h"

class VQLPhoto;

// The identities the kit and its networks know the application by. The
// keys and secrets are masked wherever a setting is described.
inline const ClientSetting<std::string> kSocialKitAppKey{"socialKitAppKey", "", true};
inline const ClientSetting<std::string> kSocialNetwork22AppId{"socialNetwork22AppId", ""};
// Also network 6's key.
inline const ClientSetting<std::string> kSocialNetwork24AppId{"socialNetwork24AppId", ""};
inline const ClientSetting<std::string> kSocialNetwork6AppSecret{"socialNetwork6AppSecret", "", true};
// Network 1 is registered twice; the second registration is the one in
// force.
inline const ClientSetting<std::string> kSocialNetwork1AppKey{"socialNetwork1AppKey", "", true};
inline const ClientSetting<std::string> kSocialNetwork1AppSecret{"socialNetwork1AppSecret", "", true};
inline const ClientSetting<std::string> kSocialNetwork1RedirectUri{"socialNetwork1RedirectUri", ""};
inline const ClientSetting<std::string> kSocialNetwork1SecondAppKey{"socialNetwork1SecondAppKey", "", true};
inline const ClientSetting<std::string> kSocialNetwork1SecondAppSecret{"socialNetwork1SecondAppSecret", "", true};
inline const ClientSetting<std::string> kSocialNetwork1SecondRedirectUri{"socialNetwork1SecondRedirectUri", ""};
// The product's web page, shared with the text; none when empty.
inline const ClientSetting<std::string> kSocialProductPageLink{"socialProductPageLink", ""};

class VQLChinaShareManager {
public:
    static constexpr const char* kLogClass = "VQLChinaShareManager";
    // The text every post carries, and the title of the kit's sheet.
    static constexpr const char* kShareText = "Orvo照片 - 手机精彩记录，电脑自动收录!";
    static constexpr const char* kShareTitle = "分享内容";
    // The kit's number of network 22's favourites: a unit of the content
    // only, never an entry of the sheet.
    static constexpr int kNetworkFavourites = 37;

    // The one instance; the first call registers with the kit, once per
    // process, from any thread.
    static std::shared_ptr<VQLChinaShareManager> sharedManager();
    // Forgets the instance: the next sharedManager() registers again.
    static void resetForTesting();

    void registerSocialKit();

    using ActivityCompletion = std::function<void(std::optional<std::string> activityType, bool completed)>;
    // Shows the kit's sheet for the file URLs. `source`'s first photo gives
    // the chat networks their thumbnail. The sheet hangs from the bar button
    // item when one is given or on a tablet, else it shows on the view
    // controller. The handler hears (none, YES) for each successful post,
    // (none, NO) for each failed one and for a cancel; the More entry's
    // sheet answers it itself and alone takes `deleteFile`.
    void presentActivityViewControllerWithItems(const std::vector<fw::Value>& items,
                                                const std::vector<std::shared_ptr<VQLPhoto>>& source,
                                                const std::shared_ptr<fw::ui::ViewController>& onViewController,
                                                const std::shared_ptr<fw::ui::BarButtonItem>& fromBarButtonItem,
                                                unsigned arrowDirection, bool deleteFile,
                                                ActivityCompletion completionHandler);

    struct Made {};
    explicit VQLChinaShareManager(Made) {}

private:
    static fw::social::ResultHandler resultHandler(ActivityCompletion completionHandler);
    static fw::social::PublishContent publishContent(const std::string& path, const std::shared_ptr<VQLPhoto>& photo);
};
