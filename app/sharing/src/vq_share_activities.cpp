/*
 * Offers two activities of the application's own in the share sheet, opening a file in another
 * application and saving images to the photo library, and shows that sheet from the share manager.
 * The manager builds the sheet around both activities, then hands them the popover or sheet they
 * sit in, so that they can dismiss it when chosen. Saving runs as a chain, one image after
 * another, and reports its end on the main queue. Temporary copies are deleted by the sheet's
 * completion handler, except after open-in, where the activity deletes its file once it has been
 * sent.
 */
#include "vq_share_activities.h"

#include <algorithm>
#include <cctype>

#include "app_log.h"
#include "fw_bundle.h"
#include "fw_file.h"
#include "fw_format.h"
#include "fw_ui_drawing.h"
#include "fw_url.h"
#include "fw_queue.h"
#include "share_folder.h"
#include "vq_alert_view.h"
#include "vq_share_manager.h"

namespace {

std::string signInText(const std::string& key)
{
    return fw::Bundle::mainBundle()->localizedString(key, "SignIn");
}

// The file URLs among the items, in order.
std::vector<fw::URL> fileURLs(const std::vector<fw::Value>& items)
{
    std::vector<fw::URL> urls;
    for (const fw::Value& item : items) {
        if (std::optional<fw::URL> url = item.asURL(); url && url->isFileURL()) {
            urls.push_back(*url);
        }
    }
    return urls;
}

std::string lower(std::string text)
{
    // tolower takes an int that must fit an unsigned char, so the lambda's parameter type keeps
    // bytes above 127 from arriving as negative numbers.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

// sheetCompletion compares the finished activity's type with this string to know that open-in was
// chosen, so activityType must keep returning the same value.
std::string VQOpenInActivityType()
{
    return fw::Bundle::mainBundle()->bundleIdentifier() + ".activity.openin";
}

std::string VQSaveImageActivityType()
{
    return fw::Bundle::mainBundle()->bundleIdentifier() + ".activity.saveimage";
}

bool vq_share::isPrivateShareFile(const std::string& path)
{
    if (ShareFolder::owns(path)) {
        return true;
    }
    // The photo model's exports lie directly in the private temporary
    // folder.
    if (path.find("/../") != std::string::npos || path.find("/./") != std::string::npos ||
        fw::path::deletingLastPathComponent(path) != fw::FileManager::temporaryDirectory()) {
        return false;
    }
    std::optional<fw::FileAttributes> attributes = fw::FileManager::defaultManager()->attributesOfItem(path);
    // A path whose attributes cannot be read, or one that is not a regular file, counts as not
    // private, and the callers then leave it alone.
    return attributes && attributes->type == fw::FileType::regular;
}

// ---------------------------------------------------------------------------
// Open in

std::shared_ptr<VQOpenInActivity> VQOpenInActivity::initWithView(std::shared_ptr<fw::ui::View> view,
                                                                 const fw::ui::Rect& rect)
{
    // Only the anchor is set here. The manager fills in deleteFile and the popover or sheet after
    // it has built them, and performActivity ends at once without either of the last two.
    auto activity = std::make_shared<VQOpenInActivity>();
    activity->superView = std::move(view);
    activity->rect = rect;
    return activity;
}

std::shared_ptr<VQOpenInActivity> VQOpenInActivity::initWithView(std::shared_ptr<fw::ui::View> view,
                                                                 std::shared_ptr<fw::ui::BarButtonItem> item)
{
    auto activity = std::make_shared<VQOpenInActivity>();
    activity->superView = std::move(view);
    // On a tablet a bar button item takes precedence over the rectangle, which keeps its default
    // here.
    activity->barButtonItem = std::move(item);
    return activity;
}

std::string VQOpenInActivity::activityType() const
{
    return VQOpenInActivityType();
}

std::string VQOpenInActivity::activityTitle() const
{
    return signInText("STRING_OPENIN");
}

std::optional<fw::ui::Image> VQOpenInActivity::activityImage() const
{
    return fw::ui::imageNamed(VQShareSystemMajorVersion() >= 7 ? "openin" : "OpenInAppActivity");
}

bool VQOpenInActivity::canPerformWithActivityItems(const std::vector<fw::Value>& items)
{
    // Exactly one file is needed, as the menu is opened for a single URL. Items that are not file
    // URLs do not count: a text and one file pass, two files do not.
    return fileURLs(items).size() == 1;
}

void VQOpenInActivity::prepareWithActivityItems(const std::vector<fw::Value>& items)
{
    // The first item that is a URL decides, and later ones are not looked at. A refusal is only
    // remembered here; performActivity tells the user about it.
    for (const fw::Value& item : items) {
        if (std::optional<fw::URL> url = item.asURL()) {
            canPerformActivity = VQShareManager::sharedManager()->canOpenItemWithURL(*url, superView);
            if (canPerformActivity) {
                fileURL = *url;
            }
            return;
        }
    }
    canPerformActivity = false;
}

void VQOpenInActivity::performActivity()
{
    // Both references are weak, so the popover or sheet may be gone by now. With neither left
    // there is no screen to leave, and the activity just ends.
    auto popover = superPopover.lock();
    auto controller = superViewController.lock();
    if (!popover && !controller) {
        activityDidFinish(true);
        return;
    }
    if (!canPerformActivity) {
        auto alert = VQAlertView::initWithTitle(signInText("STRING_UNABLE_FIND_APP_TITLE"),
                                                signInText("STRING_UNABLE_FIND_APP"), {}, signInText("STRING_OK"), {});
        alert->show();
        activityDidFinish(true);
        return;
    }
    if (VQShareIsTablet()) {
        if (popover) {
            popover->dismissPopoverAnimated(true);
            // The popover's delegate is told by an explicit call, so that its owner can tidy up
            // although the dismissal came from code.
            if (auto delegate = popover->delegate()) {
                delegate->popoverControllerDidDismissPopover(*popover);
            }
        }
        openDocumentInteractionController();
    } else if (VQShareSystemMajorVersion() >= 8 || !controller) {
        openDocumentInteractionController();
    } else {
        // The dismissal's callback does not keep the activity alive; if it is gone by then, no
        // menu opens.
        std::weak_ptr<VQOpenInActivity> weak = std::static_pointer_cast<VQOpenInActivity>(shared_from_this());
        controller->dismissViewController(true, [weak] {
            if (auto self = weak.lock()) {
                self->openDocumentInteractionController();
            }
        });
    }
}

void VQOpenInActivity::openDocumentInteractionController()
{
    // The controller is held in a member because the menu outlives this call, and because
    // askDocumentInteractionControllerToDismissMenuAnimated needs it later. Without a file URL it
    // is null, which falls through to the failure branch below.
    docController =
        fileURL ? fw::shareui::DocumentInteractionController::interactionControllerWithURL(*fileURL) : nullptr;
    bool shown = false;
    if (docController) {
        // The delegate calls are what finish the activity once the menu is up. shared_from_this
        // requires that the activity is owned by a shared_ptr, as initWithView makes it.
        docController->setDelegate(std::static_pointer_cast<VQOpenInActivity>(shared_from_this()));
        if (VQShareIsTablet()) {
            shown = barButtonItem ? docController->presentOpenInMenuFromBarButtonItem(barButtonItem, true)
                                  : docController->presentOpenInMenuFromRect(rect, superView, true);
        } else {
            shown = docController->presentOpenInMenuFromRect(fw::ui::Rect{}, superView, true);
        }
    }
    if (!shown) {
        // No menu came: nothing will close it, so the activity ends here.
        VQLLOG("the open-in menu could not be shown");
        activityDidFinish(false);
    }
}

void VQOpenInActivity::askDocumentInteractionControllerToDismissMenuAnimated(bool animated)
{
    if (docController) {
        docController->dismissMenuAnimated(animated);
    }
}

void VQOpenInActivity::didEndSendingToApplication(fw::shareui::DocumentInteractionController&, const std::string&)
{
    // The completion handler leaves the file alone for open-in, since the receiving application
    // still needs it, so it is deleted here after the sending. The last test keeps a file that is
    // not one of the private copies, even when deletion was asked for.
    if (fileURL && deleteFile && vq_share::isPrivateShareFile(fileURL->path())) {
        fw::FileManager::defaultManager()->removeItem(fileURL->path());
    }
}

void VQOpenInActivity::didDismissOpenInMenu(fw::shareui::DocumentInteractionController&)
{
    // Closing the menu ends the activity as completed, whether or not an application was picked.
    activityDidFinish(true);
}

// ---------------------------------------------------------------------------
// Save images

std::string VQSaveImageActivity::activityType() const
{
    return VQSaveImageActivityType();
}

std::string VQSaveImageActivity::activityTitle() const
{
    // The type and the count are set by canPerformWithActivityItems, which therefore has to run
    // before the title or image is asked for. With three images on version 7, type 1 puts 3 into
    // the plural text.
    switch (activityTitleType) {
    case 2:
        return signInText("STRING_SAVETOCAMERAROLL");
    case 1:
        return fw::substitute(signInText("STRING_SAVEIMAGES"), {fw::Value(int64_t(imageCount))});
    default:
        return signInText("STRING_SAVEIMAGE");
    }
}

std::optional<fw::ui::Image> VQSaveImageActivity::activityImage() const
{
    switch (activityTitleType) {
    case 2:
        return fw::ui::imageNamed("icon-savetocameraroll");
    case 1:
        return fw::ui::imageNamed("icon_saveimage2");
    default:
        return fw::ui::imageNamed("icon_saveimage");
    }
}

bool VQSaveImageActivity::canPerformWithActivityItems(const std::vector<fw::Value>& items)
{
    static const std::vector<std::string> kExtensions = {"png",  "gif", "bmp",  "bmpf", "jpg",
                                                         "jpeg", "jpe", "tiff", "tif"};
    // This query also collects the URLs that performActivity will save. Clearing first keeps a
    // repeated query from listing each image twice.
    imageURLArray.clear();
    imageCount = 0;
    for (const fw::Value& item : items) {
        std::optional<fw::URL> url = item.asURL();
        // The extension alone decides, in any case of letters: "IMG_1.JPG" matches "jpg". The file
        // is not opened here.
        if (url &&
            std::find(kExtensions.begin(), kExtensions.end(), lower(url->pathExtension())) != kExtensions.end()) {
            imageURLArray.push_back(*url);
            ++imageCount;
        }
    }
    // From version 7 on, two or more images give type 1 and a single one type 0; older systems get
    // type 2 whatever the count.
    if (VQShareSystemMajorVersion() >= 7) {
        activityTitleType = imageCount >= 2 ? 1 : 0;
    } else {
        activityTitleType = 2;
    }
    return imageCount > 0;
}

void VQSaveImageActivity::performActivity()
{
    // Only the first image is started here; imageSaved starts each following one. The sheet is
    // dismissed while the saving goes on, so the activity's end is reported later, by
    // finishOnMain.
    saveIndex = 0;
    if (imageURLArray.empty()) {
        activityDidFinish(false);
        return;
    }
    saveImage(imageURLArray[0]);
    if (VQShareIsTablet()) {
        if (superPopover) {
            superPopover->dismissPopoverAnimated(true);
        }
    } else if (superViewController) {
        superViewController->dismissViewController(true, [] {});
    }
}

void VQSaveImageActivity::saveImage(const fw::URL& url)
{
    if (!library_) {
        library_ = fw::assets::PhotoLibrary::create();
    }
    // The strong reference is carried through the queue and the library's callback, so the
    // activity and its library outlive the sheet until the chain has ended.
    auto self = std::static_pointer_cast<VQSaveImageActivity>(shared_from_this());
    fw::dispatch::async(fw::dispatch::globalQueue(), [self, url] {
        // Reading happens on a global queue, since decoding a large picture would hold up the
        // screen. A URL that is not a file is passed on as no image, and the error the library
        // reports then decides how the chain goes on.
        std::optional<fw::ui::Image> image = url.isFileURL() ? fw::ui::Image::fromFile(url.path()) : std::nullopt;
        self->library_->writeImageToSavedPhotosAlbum(
            image, fw::Dictionary(),
            [self](const std::optional<fw::URL>&, const fw::ErrorPtr& error) { self->imageSaved(error); });
    });
}

void VQSaveImageActivity::imageSaved(const fw::ErrorPtr& error)
{
    // The first error ends the chain: if the second of three images fails, the first stays saved
    // and the third is not tried.
    if (error) {
        VQLLOG("image %d has been not saved error:%s", saveIndex.load(), error->localizedDescription().c_str());
        finishOnMain(false);
        return;
    }
    // With three images the callbacks find index 0, 1 and 2; the first two start images 1 and 2,
    // and the last computes 3, which is past the end, so the activity completes.
    const int32_t next = saveIndex.load() + 1;
    if (next < static_cast<int32_t>(imageURLArray.size())) {
        saveIndex = next;
        saveImage(imageURLArray[static_cast<size_t>(next)]);
        return;
    }
    finishOnMain(true);
}

// The chain's end is the activity's: only then may the sheet's handler
// delete the files it read.
void VQSaveImageActivity::finishOnMain(bool completed)
{
    auto self = std::static_pointer_cast<VQSaveImageActivity>(shared_from_this());
    fw::dispatch::async(fw::dispatch::mainQueue(), [self, completed] {
        // The strong references to the popover and sheet go only after the end is reported, so a
        // finished activity no longer keeps them alive.
        self->activityDidFinish(completed);
        self->superPopover.reset();
        self->superViewController.reset();
    });
}

// ---------------------------------------------------------------------------
// The sheet on the share manager

std::shared_ptr<fw::shareui::ActivityViewController> VQShareManager::makeSheet(const std::vector<fw::Value>& items)
{
    std::vector<std::shared_ptr<fw::shareui::Activity>> activities;
    // A new save activity is made for each sheet, because it carries the URLs and index of one
    // run. openInAppActivity is not made here: the caller must have set it before.
    if (fixSaveImage) {
        saveImageAppActivity = std::make_shared<VQSaveImageActivity>();
        activities.push_back(saveImageAppActivity);
    }
    activities.push_back(openInAppActivity);
    auto sheet = std::make_shared<fw::shareui::ActivityViewController>(items, std::move(activities));
    // The system's own save entry is left out when ours is present, or the sheet would offer
    // saving twice.
    if (fixSaveImage) {
        sheet->setExcludedActivityTypes({fw::shareui::kActivityTypeSaveToCameraRoll});
    }
    return sheet;
}

fw::shareui::ActivityViewController::CompletionHandler
VQShareManager::sheetCompletion(const std::vector<fw::Value>& items, ActivityCompletion completionHandler,
                                bool deleteFile)
{
    // The handler runs long after the presenting call has returned, so it captures its own copies
    // of the items and the caller's handler.
    return [items, completionHandler, deleteFile](std::optional<std::string> type, bool completed) {
        // A cancelled sheet has no type, which also differs from open-in, so its copies are
        // deleted as well.
        if (type != std::optional<std::string>(VQOpenInActivityType()) && deleteFile) {
            for (const fw::Value& item : items) {
                std::optional<fw::URL> url = item.asURL();
                // Only the copies made for this share: a download's own file
                // stays where its queue keeps it.
                if (url && url->isFileURL() && vq_share::isPrivateShareFile(url->path())) {
                    fw::FileManager::defaultManager()->removeItem(url->path());
                }
            }
        }
        // Mail was chosen on a device that cannot send it from the application, so a bare mailto:
        // URL is opened and the system decides what handles it.
        if (type == std::optional<std::string>(fw::shareui::kActivityTypeMail) &&
            !fw::shareui::MailComposeViewController::canSendMail()) {
            if (auto application = fw::ui::Application::sharedApplication()) {
                application->openURL(*fw::URL::fromString("mailto:"));
            }
        }
        // The caller's handler comes last, so copies that were to be deleted may already be gone
        // when it runs.
        if (completionHandler) {
            completionHandler(type, completed);
        }
    };
}

void VQShareManager::presentInPopover(const std::vector<fw::Value>& items, std::shared_ptr<VQOpenInActivity> openIn,
                                      const std::function<bool(fw::ui::PopoverController&)>& present,
                                      ActivityCompletion completionHandler, bool deleteFile)
{
    if (activityPopoverController && activityPopoverController->isPopoverVisible()) {
        // Nothing is shown for this request, and its caller hears so now.
        if (completionHandler) {
            completionHandler(std::nullopt, false);
        }
        return;
    }
    // The order matters: makeSheet puts openInAppActivity into the sheet, the popover needs the
    // sheet, and the activities need the popover. The completion handler is in place before
    // anything is shown.
    openInAppActivity = std::move(openIn);
    auto sheet = makeSheet(items);
    activityPopoverController = std::make_shared<fw::ui::PopoverController>(sheet);
    openInAppActivity->superPopover = activityPopoverController;
    openInAppActivity->deleteFile = deleteFile;
    if (fixSaveImage) {
        saveImageAppActivity->superPopover = activityPopoverController;
    }
    sheet->setCompletionHandler(sheetCompletion(items, std::move(completionHandler), deleteFile));
    present(*activityPopoverController);
}

void VQShareManager::presentActivityViewControllerWithItems(const std::vector<fw::Value>& items,
                                                            const fw::ui::Rect& fromRect,
                                                            const std::shared_ptr<fw::ui::View>& inView,
                                                            unsigned permittedArrowDirections, bool animated,
                                                            ActivityCompletion completionHandler, bool deleteFile)
{
    if (!vq_share::onMainThread("presentActivityViewControllerWithItems")) {
        return;
    }
    // The lambda borrows this call's arguments by reference, which holds because presentInPopover
    // calls it before returning.
    presentInPopover(
        items, VQOpenInActivity::initWithView(inView, fromRect),
        [&](fw::ui::PopoverController& popover) {
            return popover.presentFromRect(fromRect, inView, permittedArrowDirections, animated);
        },
        std::move(completionHandler), deleteFile);
}

void VQShareManager::presentActivityViewControllerWithItems(
    const std::vector<fw::Value>& items, const std::shared_ptr<fw::ui::ViewController>& onViewController,
    const std::shared_ptr<fw::ui::BarButtonItem>& fromBarButtonItem, unsigned permittedArrowDirections, bool animated,
    ActivityCompletion completionHandler, bool deleteFile)
{
    if (!vq_share::onMainThread("presentActivityViewControllerWithItems")) {
        return;
    }
    // The controller may be null here, since the bar button item anchors the popover; the open-in
    // activity then simply has no view.
    presentInPopover(
        items, VQOpenInActivity::initWithView(onViewController ? onViewController->view() : nullptr, fromBarButtonItem),
        [&](fw::ui::PopoverController& popover) {
            return popover.presentFromBarButtonItem(fromBarButtonItem, permittedArrowDirections, animated);
        },
        std::move(completionHandler), deleteFile);
}

void VQShareManager::presentActivityViewControllerWithItems(
    const std::vector<fw::Value>& items, const std::shared_ptr<fw::ui::ViewController>& onViewController,
    ActivityCompletion completionHandler, bool deleteFile)
{
    if (!vq_share::onMainThread("presentActivityViewControllerWithItems") || !onViewController) {
        return;
    }
    // Without a popover the sheet itself is presented, and the activities get it as
    // superViewController. That sends their performActivity down the path that dismisses a
    // controller. The empty rectangle is no anchor, only a placeholder for the phone's menu.
    openInAppActivity = VQOpenInActivity::initWithView(onViewController->view(), fw::ui::Rect{});
    auto sheet = makeSheet(items);
    openInAppActivity->superViewController = sheet;
    openInAppActivity->deleteFile = deleteFile;
    if (fixSaveImage) {
        saveImageAppActivity->superViewController = sheet;
    }
    sheet->setCompletionHandler(sheetCompletion(items, std::move(completionHandler), deleteFile));
    onViewController->presentViewController(sheet, true, nullptr);
}

void VQShareManager::askPopoverControllerToDismissAnimated(bool animated)
{
    if (!vq_share::onMainThread("askPopoverControllerToDismissAnimated")) {
        return;
    }
    // Either the popover or the open-in menu that followed it may be on screen, so both are asked
    // to close.
    if (activityPopoverController) {
        activityPopoverController->dismissPopoverAnimated(animated);
    }
    if (openInAppActivity) {
        openInAppActivity->askDocumentInteractionControllerToDismissMenuAnimated(animated);
    }
}
