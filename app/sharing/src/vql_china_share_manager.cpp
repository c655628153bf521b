/*
 * Puts a file on the social kit's share sheet and tells the caller how the share ended. The first
 * request for the shared manager creates it and registers the app and its networks with the kit. A
 * share then passes from the presenting method, which checks it and picks the sheet's entries,
 * through the content builder, which fits text, link and thumbnail to the networks. The kit's
 * reports come back through one result handler, which turns them into a completion call, an alert,
 * both or neither.
 */
#include "vql_china_share_manager.h"

#include <mutex>
#include <utility>

#include "app_log.h"
#include "app_views.h"
#include "fw_bundle.h"
#include "fw_format.h"
#include "fw_ui_drawing.h"
#include "vq_alert_view.h"
#include "vq_file_format.h"
#include "vq_share_manager.h"
#include "vql_photo.h"

using fw::social::ShareKit;
using fw::social::UnitField;

namespace {

std::mutex gSharedMutex;
std::shared_ptr<VQLChinaShareManager> gShared; // guarded by gSharedMutex

// An empty setting means no link. The absence travels on: content.url stays unset and the QZone
// unit's sourceUrl becomes none instead of an empty string.
std::optional<std::string> productPageLink()
{
    std::string link = ClientSettings::get(kSocialProductPageLink);
    return link.empty() ? std::nullopt : std::optional<std::string>(std::move(link));
}

// Empty for a value that is no URL and for a URL that does not name a file, so a web link counts
// as nothing to share. The presenting method refuses the request when the first item gives no
// path; the per-file loop just skips such an item.
std::optional<std::string> filePath(const fw::Value& item)
{
    std::optional<fw::URL> url = item.asURL();
    if (!url || !url->isFileURL()) {
        return std::nullopt;
    }
    return url->path();
}

// The chat network's unit: everything from the publish content but the
// preview picture, and the title where one is given.
fw::social::ShareUnit chatUnit(const std::optional<fw::social::ShareImage>& thumbnail, UnitField title)
{
    fw::social::ShareUnit unit;
    unit.fields["type"] = UnitField::inherited();
    unit.fields["content"] = UnitField::inherited();
    unit.fields["title"] = std::move(title);
    unit.fields["url"] = UnitField::inherited();
    unit.fields["musicFileUrl"] = UnitField::none();
    unit.fields["extInfo"] = UnitField::none();
    unit.fields["fileData"] = UnitField::none();
    unit.fields["emoticonData"] = UnitField::none();
    unit.inheritImage = true;
    unit.thumbnail = thumbnail;
    return unit;
}

} // namespace

std::shared_ptr<VQLChinaShareManager> VQLChinaShareManager::sharedManager()
{
    // Held over both creation and registration, so a second thread waits and does not get a
    // manager whose networks are still being connected. registerSocialKit must not call
    // sharedManager, since the mutex is not recursive.
    std::lock_guard<std::mutex> lock(gSharedMutex);
    if (!gShared) {
        gShared = std::make_shared<VQLChinaShareManager>(Made{});
        gShared->registerSocialKit();
    }
    return gShared;
}

void VQLChinaShareManager::resetForTesting()
{
    std::lock_guard<std::mutex> lock(gSharedMutex);
    // Drops only the reference kept here: a caller that still holds the pointer keeps the old
    // manager alive. The next sharedManager call makes a new one and registers with the kit again.
    gShared.reset();
}

void VQLChinaShareManager::registerSocialKit()
{
    // The values go to the kit and nowhere else: never into a log line.
    ShareKit& kit = ShareKit::shared();
    kit.registerApp(ClientSettings::get(kSocialKitAppKey));
    const std::string chatId = ClientSettings::get(kSocialNetwork22AppId);
    // One registration of the chat network makes both its targets.
    kit.connectNetwork(fw::social::kNetworkWeChatSession, {chatId, "", "", ""});
    kit.connectNetwork(fw::social::kNetworkWeChatTimeline, {chatId, "", "", ""});
    const std::string network24Id = ClientSettings::get(kSocialNetwork24AppId);
    kit.connectNetwork(fw::social::kNetworkQQ, {network24Id, "", "", ""});
    kit.connectNetwork(fw::social::kNetworkQZone, {"", network24Id, ClientSettings::get(kSocialNetwork6AppSecret), ""});
    kit.connectNetwork(fw::social::kNetworkSinaWeibo,
                       {"", ClientSettings::get(kSocialNetwork1AppKey), ClientSettings::get(kSocialNetwork1AppSecret),
                        ClientSettings::get(kSocialNetwork1RedirectUri)});
    kit.connectNetwork(fw::social::kNetworkSinaWeibo, {"", ClientSettings::get(kSocialNetwork1SecondAppKey),
                                                       ClientSettings::get(kSocialNetwork1SecondAppSecret),
                                                       ClientSettings::get(kSocialNetwork1SecondRedirectUri)});
}

// The returned closure copies the completion handler and holds no reference to the manager, so it
// works however long the kit keeps it. It may run several times for one share: a begin report is
// only logged, and an entry that posts several files uses the same handler for each.
fw::social::ResultHandler VQLChinaShareManager::resultHandler(ActivityCompletion completionHandler)
{
    return [completionHandler](int, fw::social::ShareState state, const fw::Dictionary&,
                               const std::optional<fw::social::ShareError>& error, bool) {
        const int64_t code = error ? error->code : 0;
        const fw::Value description = error ? fw::Value(error->description) : fw::Value();
        VQLLOG("Share result: %zd, error code: %zd, description: %@", static_cast<int64_t>(state), code, description);
        // Two separate results: completed decides whether the caller is told, message whether an
        // alert is shown. Success and fail set both, cancel sets only completed, begin sets
        // neither.
        std::optional<std::string> message;
        std::optional<bool> completed;
        switch (state) {
        case fw::social::ShareState::fail:
            message = fw::substitute("分享失败,错误码:%zd,错误描述:%@", {fw::Value(code), description});
            completed = false;
            break;
        case fw::social::ShareState::success:
            message = "分享成功";
            completed = true;
            break;
        case fw::social::ShareState::cancel:
            // The caller hears of a cancel too: it may be waiting to
            // clean up after the share.
            completed = false;
            break;
        case fw::social::ShareState::begin:
            break;
        }
        // Tests whether completed holds a value, not whether it is true: a fail or cancel reaches
        // the caller as false. The caller is told before the alert is shown.
        if (completed && completionHandler) {
            completionHandler(std::nullopt, *completed);
        }
        if (message) {
            VQAlertView::initWithTitle(std::nullopt, message, {},
                                       fw::Bundle::mainBundle()->localizedString("STRING_OK", "SignIn"), {})
                ->show();
        }
    };
}

// The path supplies the picture and, through its extension, the media type; the photo serves only
// to find a cached thumbnail. With a null photo, no photo manager or no cached picture, the chat
// units carry no thumbnail.
fw::social::PublishContent VQLChinaShareManager::publishContent(const std::string& path,
                                                                const std::shared_ptr<VQLPhoto>& photo)
{
    std::shared_ptr<fw::ui::Image> cached;
    if (photo) {
        if (std::shared_ptr<PhotoManagerView> photos = AppViews::photoManager()) {
            cached = photos->getCachedThumbnailByPhoto(photo);
        }
    }
    const bool video = VQFileFormat::isVideoForFormat(fw::path::pathExtension(path));

    fw::social::PublishContent content;
    content.content = kShareText;
    content.defaultContent = kShareText;
    content.image = fw::social::ShareImage::fromPath(path);
    content.title = kShareText;
    content.url = productPageLink();
    content.mediaType = video ? fw::social::kMediaTypeVideo : fw::social::kMediaTypeImage;

    fw::social::ShareUnit space;
    space.fields["title"] = UnitField::of(kShareText);
    space.fields["url"] = UnitField::inherited();
    space.fields["site"] = UnitField::none();
    // Needs content.url to be set above. The source link is the same product page link, given as a
    // value here, while the url field inherits it.
    space.fields["sourceUrl"] = content.url ? UnitField::of(*content.url) : UnitField::none();
    space.fields["comment"] = UnitField::inherited();
    space.fields["summary"] = UnitField::inherited();
    space.fields["type"] = UnitField::inherited();
    space.fields["playUrl"] = UnitField::none();
    space.fields["playUrlOption"] = UnitField::none();
    space.inheritImage = true;
    content.addUnit(fw::social::kNetworkQZone, std::move(space));

    std::optional<fw::social::ShareImage> thumbnail;
    if (cached) {
        thumbnail = fw::social::ShareImage::jpegFromImage(*cached, 1.0);
    }
    content.addUnit(fw::social::kNetworkWeChatSession, chatUnit(thumbnail, UnitField::inherited()));
    content.addUnit(fw::social::kNetworkWeChatTimeline, chatUnit(thumbnail, UnitField::inherited()));
    content.addUnit(kNetworkFavourites, chatUnit(thumbnail, UnitField::of(kShareText)));
    return content;
}

// Main thread only: when that check fails the method returns without calling the completion
// handler. The two refusals after it do call it, with false. arrowDirection matters only for the
// tablet container and deleteFile only for the more entry.
void VQLChinaShareManager::presentActivityViewControllerWithItems(
    const std::vector<fw::Value>& items, const std::vector<std::shared_ptr<VQLPhoto>>& source,
    const std::shared_ptr<fw::ui::ViewController>& onViewController,
    const std::shared_ptr<fw::ui::BarButtonItem>& fromBarButtonItem, unsigned arrowDirection, bool deleteFile,
    ActivityCompletion completionHandler)
{
    if (!vq_share::onMainThread("presentActivityViewControllerWithItems")) {
        return;
    }
    std::optional<std::string> firstPath = items.empty() ? std::nullopt : filePath(items.front());
    if (!firstPath) {
        // Nothing the kit could show: the caller still hears the outcome.
        VQLLOG("no file to share among %zu items", items.size());
        if (completionHandler) {
            completionHandler(std::nullopt, false);
        }
        return;
    }
    ShareKit& kit = ShareKit::shared();
    if (kit.visibleSheet()) {
        // The kit shows one sheet at a time and would drop this request
        // without a word.
        VQLLOG("a share sheet is shown already");
        if (completionHandler) {
            completionHandler(std::nullopt, false);
        }
        return;
    }
    const fw::social::ResultHandler handler = resultHandler(completionHandler);

    // Network 1's entry posts every file on its own.
    fw::social::ShareEntry network1 = fw::social::ShareEntry::custom(
        kit.clientName(fw::social::kNetworkSinaWeibo), kit.clientIcon(fw::social::kNetworkSinaWeibo), [items, handler] {
            // The items are captured by value because the entry runs after this method has
            // returned. Two files make two posts, each reporting to the same handler, so the
            // completion handler can be called once for each.
            for (const fw::Value& item : items) {
                std::optional<std::string> path = filePath(item);
                if (!path) {
                    continue;
                }
                fw::social::PublishContent post;
                post.content = kShareText;
                post.image = fw::social::ShareImage::fromPath(*path);
                post.mediaType = fw::social::kMediaTypeImage;
                ShareKit::shared().shareContent(post, fw::social::kNetworkSinaWeibo, std::nullopt, true, handler);
            }
        });
    fw::social::ShareEntry more = fw::social::ShareEntry::custom(
        fw::Bundle::mainBundle()->localizedString("STRING_MORE"), fw::ui::imageNamed("more.png"),
        [items, onViewController, completionHandler, deleteFile] {
            // Passes on the caller's own completion handler, not the wrapped one, so the result
            // alerts above play no part in this path.
            VQShareManager::sharedManager()->presentActivityViewControllerWithItems(items, onViewController,
                                                                                    completionHandler, deleteFile);
        });

    // Counts URLs of every kind, not only file URLs. One file gives six entries: four networks,
    // then network 1 and more. Two files, or a file and a web link, give only the last two.
    size_t urls = 0;
    for (const fw::Value& item : items) {
        urls += item.asURL() ? 1 : 0;
    }
    std::vector<fw::social::ShareEntry> list;
    if (urls == 1) {
        for (int network : {fw::social::kNetworkWeChatSession, fw::social::kNetworkWeChatTimeline,
                            fw::social::kNetworkQQ, fw::social::kNetworkQZone}) {
            list.push_back(fw::social::ShareEntry::forNetwork(network));
        }
    }
    list.push_back(std::move(network1));
    list.push_back(std::move(more));

    // A bar button picks the tablet form even when the device check says no; on a tablet without a
    // button the container gets a null one. Otherwise the sheet belongs to the given view
    // controller.
    const fw::social::Container container = fromBarButtonItem || VQShareIsTablet()
                                                ? fw::social::Container::forTablet(fromBarButtonItem, arrowDirection)
                                                : fw::social::Container::forPhone(onViewController);
    // Several items still give one content, built from the first path and the first source photo;
    // an empty source list only costs the thumbnail.
    const fw::social::PublishContent content = publishContent(*firstPath, source.empty() ? nullptr : source.front());
    kit.showShareActionSheet(container, list, content, false, std::nullopt, fw::social::ShareOptions{kShareTitle},
                             handler);
}
