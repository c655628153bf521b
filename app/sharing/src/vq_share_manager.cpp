/*
 * Sends photos and files out of the application by mail, print, preview and the open-in menu.
 * VQShareManager, a single shared instance, and QXShareManager, made per navigation controller,
 * both build on VQShareManagerCore, which does the common work through the vq_share functions. The
 * core is also the delegate the system screens report back to, and it fetches the presenter,
 * preview item and copied path through calls such as mailPresenter, so that state must be stored
 * before a screen opens. Calls on either manager that open mail, print, preview or open-in screens
 * are refused off the main thread. The app view at the end passes URLs and photo lists on to the
 * social kit and VQLShareManager.
 */
#include "vq_share_manager.h"

#include "app_log.h"
#include "app_views.h"
#include "fw_file.h"
#include "fw_imageio.h"
#include "fw_log.h"
#include "fw_social.h"
#include "fw_thread.h"
#include "share_folder.h"
#include "vql_share_manager.h"

namespace {

// Attachments and print jobs are photos and short videos; a file beyond
// this is not read into memory.
constexpr size_t kMaxItemBytes = size_t(512) << 20;
// Share copies move in pieces of 1,048,576 bytes, so memory use stays flat whatever the file size.
// The kMaxItemBytes limit does not apply to them.
constexpr size_t kCopyChunk = size_t(1) << 20;

// The text after the last "/" of the URL as written.
std::string lastComponentOfText(const std::string& text)
{
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

bool startsWith(const std::string& text, const char* prefix)
{
    // With start position 0, rfind can match only at the very beginning, so this tests the prefix
    // without searching the rest of the text.
    return text.rfind(prefix, 0) == 0;
}

// Gives nothing for a URL that is not a file. Callers must treat an empty optional as "no
// content", which differs from a present but zero-length Data.
std::optional<fw::Data> itemBytes(const fw::URL& url)
{
    if (!url.isFileURL()) {
        return std::nullopt;
    }
    return fw::readFile(url.path(), kMaxItemBytes);
}

// Only a plain base name may name the copy: a name from outside never
// reaches another folder.
bool isBaseName(const std::string& name)
{
    // "." and ".." contain no slash, so they need their own tests. A NUL byte is refused because C
    // file calls would end the name there and open something other than what was checked. For
    // example "..", "a/b.jpg" and "" fail, while "a..b.jpg" and ".x" pass.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

int VQShareSystemMajorVersion()
{
    // The cast cuts off any fraction, so 8.3 counts as 8 and passes the ">= 8" test in
    // VQShareManager::canOpenItemWithURL.
    return static_cast<int>(AppViews::appShell()->osVersion());
}

bool VQShareIsTablet()
{
    return fw::ui::Device::currentDevice().userInterfaceIdiom() == fw::ui::UserInterfaceIdiom::pad;
}

// ---------------------------------------------------------------------------
// Items

std::shared_ptr<VQShareItem> VQShareItem::initWithURL(const fw::URL& url, std::optional<std::string> mimetype)
{
    // Without a fileName, makeComposer takes the attachment name from the URL.
    auto item = std::make_shared<VQShareItem>(url);
    item->mimetype = std::move(mimetype);
    return item;
}

std::shared_ptr<VQShareItem> VQShareItem::initWithURL(const fw::URL& url, std::optional<std::string> mimetype,
                                                      std::optional<std::string> fileName)
{
    auto item = initWithURL(url, std::move(mimetype));
    item->fileName = std::move(fileName);
    return item;
}

std::shared_ptr<VQShareItem> VQShareItem::initWithURL(const fw::URL& url, std::optional<fw::Data> data)
{
    auto item = std::make_shared<VQShareItem>(url);
    item->data = std::move(data);
    return item;
}

std::shared_ptr<VQShareItem> VQShareItem::initWithURL(const fw::URL& url, std::optional<fw::Data> data,
                                                      std::optional<std::string> fileName)
{
    auto item = initWithURL(url, std::move(data));
    item->fileName = std::move(fileName);
    return item;
}

// ---------------------------------------------------------------------------
// What both managers share

namespace vq_share {

// A call from another thread is logged and turned down, not queued for the main thread, so callers
// must return their failure value at once.
bool onMainThread(const char* operation)
{
    if (fw::isMainThread()) {
        return true;
    }
    VQLLOG("%s called off the main thread: refused", operation);
    return false;
}

// Where a print dialog opens: full screen, from a bar button item, or from a
// rectangle in a view.
struct PrintAnchor {
    // Tested first in presentPrint: when it is set, rect and view are ignored.
    std::shared_ptr<fw::ui::BarButtonItem> item;
    std::optional<fw::ui::Rect> rect;
    // Read only together with rect.
    std::shared_ptr<fw::ui::View> view;
};

// The controller comes from a callback so that nothing is read or changed before the thread check
// passes: building one may load a whole file and always reconfigures the print controller shared
// by all jobs. The callback runs before this function returns, which is why callers can capture by
// reference.
void presentPrint(const char* operation,
                  const std::function<std::shared_ptr<fw::shareui::PrintInteractionController>()>& make,
                  const PrintAnchor& anchor)
{
    if (!onMainThread(operation)) {
        return;
    }
    std::shared_ptr<fw::shareui::PrintInteractionController> controller = make();
    if (!controller) {
        return;
    }
    // A null bar button item with no rectangle falls through to the full-screen dialog and is not
    // an error.
    if (anchor.item) {
        controller->presentFromBarButtonItem(anchor.item, true, nullptr);
    } else if (anchor.rect) {
        controller->presentFromRect(*anchor.rect, anchor.view, true, nullptr);
    } else {
        controller->presentAnimated(true, nullptr);
    }
}

// Judges by the URL's extension alone and never looks at the content. An unknown or missing
// extension gives an empty optional, and the caller picks the fallback.
std::optional<std::string> checkMimeType(const fw::URL& url)
{
    std::optional<std::string> type;
    if (auto uniform = fw::imageio::UniformType::fromExtension(url.pathExtension())) {
        type = uniform->preferredMIMEType();
    }
    // The "(null)" text is needed because passing a null pointer for %s is undefined behaviour.
    fw::SystemLog("type : %s", type ? type->c_str() : "(null)");
    return type;
}

// Returns null when the device cannot send mail or when no item yielded any content, so the user
// never gets a mail without attachments. Items that yield nothing are skipped one by one: with
// three items of which one cannot be read, the mail goes out with two.
std::shared_ptr<fw::shareui::MailComposeViewController>
makeComposer(const std::vector<std::shared_ptr<VQShareItem>>& items,
             const std::shared_ptr<fw::shareui::MailComposeViewControllerDelegate>& delegate)
{
    auto composer = std::make_shared<fw::shareui::MailComposeViewController>();
    composer->setMailComposeDelegate(delegate);
    if (!fw::shareui::MailComposeViewController::canSendMail()) {
        fw::SystemLog("No email account");
        return nullptr;
    }
    size_t added = 0;
    for (const auto& item : items) {
        if (!item) {
            continue;
        }
        const std::string& text = item->localURL.absoluteString();
        std::optional<fw::Data> content;
        // Content comes from the disk for a file and from memory for a photo library URL, which
        // has no path to read. Any other scheme leaves content empty, and the item is logged but
        // not attached.
        if (startsWith(text, "file://")) {
            content = itemBytes(item->localURL);
        } else if (startsWith(text, "assets-library://")) {
            content = item->data;
        }
        std::string name;
        if (item->fileName) {
            name = *item->fileName;
        } else {
            const std::string last = lastComponentOfText(text);
            name = fw::percentDecode(last).value_or(last);
        }
        const std::optional<std::string> byExtension = checkMimeType(item->localURL);
        fw::SystemLog("local url : %s ,new fileName : %s", text.c_str(), name.c_str());
        fw::SystemLog("send doc :%s type = %s size = %zu", text.c_str(), byExtension ? byExtension->c_str() : "(null)",
                      content ? content->length() : size_t(0));
        // The item's own type wins, then the one from the extension, then the generic binary type.
        // A "photo.jpg" item created with "image/png" is therefore sent as "image/png".
        const std::string type = item->mimetype ? *item->mimetype : byExtension.value_or("application/octet-stream");
        // Tests that content is present, not its length: an empty file that was read is attached
        // and counted.
        if (content) {
            composer->addAttachmentData(*content, type, name);
            ++added;
        }
    }
    return added > 0 ? composer : nullptr;
}

void logMailResult(fw::shareui::MailComposeResult result)
{
    switch (result) {
    case fw::shareui::MailComposeResult::cancelled:
        fw::SystemLog("Result: canceled");
        break;
    case fw::shareui::MailComposeResult::saved:
        fw::SystemLog("Result: saved");
        break;
    case fw::shareui::MailComposeResult::sent:
        fw::SystemLog("Result: sent");
        break;
    case fw::shareui::MailComposeResult::failed:
        fw::SystemLog("Result: failed");
        break;
    default:
        fw::SystemLog("Result: not sent");
        break;
    }
}

// Loads the item and sets up the one shared print controller for it. The job name is the URL's
// last component as written, so percent escapes stay in it. Null is returned only when the system
// has no print controller.
std::shared_ptr<fw::shareui::PrintInteractionController>
printControllerForItem(const VQShareItem& item,
                       const std::shared_ptr<fw::shareui::PrintInteractionControllerDelegate>& delegate,
                       bool integerFlag)
{
    const std::optional<fw::Data> bytes = itemBytes(item.localURL);
    const std::string jobName = lastComponentOfText(item.localURL.absoluteString());
    auto controller = fw::shareui::PrintInteractionController::sharedPrintController();
    const bool canPrint = bytes && fw::shareui::PrintInteractionController::canPrintData(*bytes);
    // The flag changes only how the log line is formatted; both branches print the same 1 or 0.
    if (integerFlag) {
        fw::SystemLog("print item : %s size: %zu can print :%d", item.localURL.absoluteString().c_str(),
                      bytes ? bytes->length() : size_t(0), canPrint ? 1 : 0);
    } else {
        fw::SystemLog("print item : %s size: %zu can print :%s", item.localURL.absoluteString().c_str(),
                      bytes ? bytes->length() : size_t(0), canPrint ? "1" : "0");
    }
    if (!controller) {
        return nullptr;
    }
    controller->setDelegate(delegate);
    controller->setPrintInfo(fw::shareui::PrintInfo{0, jobName, 1});
    controller->setShowsPageRange(true);
    // The controller is shared, so a view left by an earlier printControllerForView is cleared
    // before this item is set. Otherwise the job would carry two sources.
    controller->setPrintFormatter(nullptr);
    controller->setPrintingItem(bytes);
    return controller;
}

std::shared_ptr<fw::shareui::PrintInteractionController>
printControllerForView(const std::shared_ptr<fw::ui::View>& view,
                       const std::shared_ptr<fw::shareui::PrintInteractionControllerDelegate>& delegate)
{
    auto controller = fw::shareui::PrintInteractionController::sharedPrintController();
    if (!controller) {
        return nullptr;
    }
    controller->setDelegate(delegate);
    controller->setPrintInfo(fw::shareui::PrintInfo{0, std::string(), 1});
    controller->setShowsPageRange(true);
    // The mirror of printControllerForItem: the bytes of an earlier item job are cleared before
    // the view becomes the source.
    controller->setPrintingItem(std::nullopt);
    controller->setPrintFormatter(view);
    return controller;
}

// Copies the file at url into the share folder under the wanted name and returns the URL of the
// copy. The name, the scheme and the source are all checked before the target is created, so those
// failures leave nothing on disk to clean up.
std::optional<fw::URL> createFileForSharing(const std::string& name, const fw::URL& url)
{
    if (!isBaseName(name)) {
        VQLLOG("a share copy's name must be a plain file name: refused");
        return std::nullopt;
    }
    if (!url.isFileURL()) {
        VQLLOG("only a file can be copied for sharing");
        return std::nullopt;
    }
    std::shared_ptr<fw::FileHandle> source = fw::FileHandle::forReading(url.path());
    if (!source) {
        VQLLOG("the file to copy for sharing cannot be read");
        return std::nullopt;
    }
    const std::optional<std::string> path = ShareFolder::createUniqueFile(name);
    if (!path) {
        VQLLOG("no file for the share copy could be made");
        return std::nullopt;
    }
    std::shared_ptr<fw::FileHandle> target = fw::FileHandle::forWriting(*path);
    bool copied = target != nullptr;
    // A read ends in one of three ways: no value is a read error, an empty chunk is the end of the
    // file, and anything else is written out. Leaving by break keeps copied true, so an empty
    // source file gives a valid empty copy. A 2.5 MiB file takes three filled reads and then an
    // empty one.
    while (copied) {
        std::optional<fw::Data> chunk = source->readData(kCopyChunk);
        if (!chunk) {
            copied = false;
        } else if (chunk->empty()) {
            break;
        } else {
            copied = target->write(*chunk);
        }
    }
    // Closing counts as part of the copy, since writes still held in a buffer may fail only at
    // this point.
    if (copied) {
        copied = target->close();
    }
    // A target that would not open, a failed read, a failed write and a failed close all arrive
    // here, so this one place removes the file that createUniqueFile made.
    if (!copied) {
        VQLLOG("the share copy failed; its partial file removed");
        ShareFolder::remove(*path);
        return std::nullopt;
    }
    return fw::URL::fileURL(*path);
}

// Deletes a path only if ShareFolder says it owns it. This keeps a user's original file from being
// deleted should its path ever be passed in. An empty optional is ignored.
void removeSharedCopy(const std::optional<std::string>& sharedPath)
{
    if (sharedPath && ShareFolder::owns(*sharedPath)) {
        ShareFolder::remove(*sharedPath);
    }
}

} // namespace vq_share

// ---------------------------------------------------------------------------
// What both managers share

bool VQShareManagerCore::presentMail(const std::vector<std::shared_ptr<VQShareItem>>& items,
                                     const std::shared_ptr<fw::ui::ViewController>& on)
{
    // shared_from_this needs the manager to be held by a shared_ptr, as sharedManager and
    // initWithController arrange; a manager on the stack would throw here.
    auto composer = vq_share::makeComposer(items, shared_from_this());
    if (!composer || !on) {
        return false;
    }
    on->presentViewController(composer, true, nullptr);
    return true;
}

void VQShareManagerCore::mailComposeControllerDidFinish(fw::shareui::MailComposeViewController&,
                                                        fw::shareui::MailComposeResult result, fw::ErrorPtr)
{
    vq_share::logMailResult(result);
    // Each result, cancelled and failed included, ends with the composer being dismissed by the
    // view controller that presented it.
    if (auto presenter = mailPresenter()) {
        presenter->dismissViewController(true, nullptr);
    }
}

std::shared_ptr<fw::shareui::PrintInteractionController>
VQShareManagerCore::getPrintControllerForShareItem(const VQShareItem& item)
{
    // Changes the shared print controller without a thread check of its own; printItem gets that
    // check from presentPrint, which runs it before calling this.
    return vq_share::printControllerForItem(item, shared_from_this(), printsFlagAsInteger());
}

void VQShareManagerCore::printItem(const VQShareItem& item)
{
    // The empty anchor has neither button nor rectangle, so presentPrint opens the dialog full
    // screen.
    vq_share::presentPrint("printItem", [&] { return getPrintControllerForShareItem(item); }, {});
}

void VQShareManagerCore::printItem(const VQShareItem& item,
                                   const std::shared_ptr<fw::ui::BarButtonItem>& fromBarButtonItem)
{
    vq_share::presentPrint("printItem", [&] { return getPrintControllerForShareItem(item); },
                           {fromBarButtonItem, std::nullopt, nullptr});
}

void VQShareManagerCore::printItem(const VQShareItem& item, const fw::ui::Rect& fromRect,
                                   const std::shared_ptr<fw::ui::View>& inView)
{
    // The rectangle is always set on this path, so even a zero-sized one opens from the rectangle
    // and not full screen.
    vq_share::presentPrint("printItem", [&] { return getPrintControllerForShareItem(item); },
                           {nullptr, fromRect, inView});
}

std::shared_ptr<fw::shareui::PrintInteractionController>
VQShareManagerCore::getPrintControllerForView(const std::shared_ptr<fw::ui::View>& view)
{
    return vq_share::printControllerForView(view, shared_from_this());
}

void VQShareManagerCore::printView(const std::shared_ptr<fw::ui::View>& view)
{
    vq_share::presentPrint("printView", [&] { return getPrintControllerForView(view); }, {});
}

void VQShareManagerCore::printView(const std::shared_ptr<fw::ui::View>& view,
                                   const std::shared_ptr<fw::ui::BarButtonItem>& fromBarButtonItem)
{
    vq_share::presentPrint("printView", [&] { return getPrintControllerForView(view); },
                           {fromBarButtonItem, std::nullopt, nullptr});
}

void VQShareManagerCore::printView(const std::shared_ptr<fw::ui::View>& view, const fw::ui::Rect& fromRect,
                                   const std::shared_ptr<fw::ui::View>& inView)
{
    vq_share::presentPrint("printView", [&] { return getPrintControllerForView(view); }, {nullptr, fromRect, inView});
}

void VQShareManagerCore::printInteractionControllerWillStartJob(fw::shareui::PrintInteractionController&)
{
    fw::SystemLog("-----print start");
}

void VQShareManagerCore::printInteractionControllerWillDismissPrinterOptions(
    fw::shareui::PrintInteractionController& controller)
{
    // The print controller is shared and outlives the job, so this manager detaches itself here.
    // The next job sets its own delegate again.
    controller.setDelegate({});
}

// Expects a non-null view controller, which both preview methods check first. The item to show
// must already be stored, because the preview screen fetches it through previewItemAtIndex.
void VQShareManagerCore::presentPreview(const std::shared_ptr<fw::ui::ViewController>& on)
{
    auto controller = std::make_shared<fw::shareui::PreviewController>();
    controller->setDataSource(shared_from_this());
    controller->setCurrentPreviewItemIndex(0);
    on->presentViewController(controller, true, nullptr);
}

size_t VQShareManagerCore::numberOfPreviewItems(fw::shareui::PreviewController&)
{
    // One item per preview, which is why previewItemAtIndex ignores its index and 0 is the index
    // set in presentPreview.
    return 1;
}

std::optional<fw::URL> VQShareManagerCore::previewItemAtIndex(fw::shareui::PreviewController&, size_t)
{
    std::shared_ptr<VQShareItem> item = currentPreviewItem();
    if (!item) {
        return std::nullopt;
    }
    return item->localURL;
}

bool VQShareManagerCore::presentOpenIn(const VQShareItem& item,
                                       std::shared_ptr<fw::shareui::DocumentInteractionController>& kept,
                                       const std::function<bool(fw::shareui::DocumentInteractionController&)>& present)
{
    if (!vq_share::onMainThread("openDocumentIn")) {
        return false;
    }
    // kept refers to the calling manager's own field. The menu stays open after this function
    // returns, so the controller must be owned somewhere that lasts. A new call replaces the
    // earlier controller, and a failed creation leaves the field null.
    kept = fw::shareui::DocumentInteractionController::interactionControllerWithURL(item.localURL);
    if (!kept) {
        return false;
    }
    kept->setDelegate(shared_from_this());
    // The callback decides only where the menu hangs, from a rectangle or a bar button item. Its
    // result tells the caller whether the menu opened.
    return present(*kept);
}

void VQShareManagerCore::willBeginSendingToApplication(fw::shareui::DocumentInteractionController&, const std::string&)
{
    fw::SystemLog("opening...");
}

void VQShareManagerCore::didEndSendingToApplication(fw::shareui::DocumentInteractionController&, const std::string&)
{
    fw::SystemLog("sending...");
    // The other application has received the file by now, so the copy can go. Doing this when the
    // menu is merely dismissed could remove it before the transfer ends.
    vq_share::removeSharedCopy(currentSharedPath());
}

void VQShareManagerCore::didDismissOpenInMenu(fw::shareui::DocumentInteractionController& controller)
{
    openInMenuDismissed(controller);
    fw::SystemLog("dismiss open menu...");
}

std::optional<fw::URL> VQShareManagerCore::createFileForSharingWithName(const std::string& name, const fw::URL& url)
{
    if (!vq_share::onMainThread("createFileForSharingWithName")) {
        return std::nullopt;
    }
    std::optional<fw::URL> copy = vq_share::createFileForSharing(name, url);
    // Called on failure too, with an empty value, so the kept path does not go on naming an
    // earlier copy after a failed one.
    keepSharedPath(copy ? std::optional<std::string>(copy->path()) : std::nullopt);
    return copy;
}

// ---------------------------------------------------------------------------
// VQShareManager

namespace {
// Guards gSharedManager. The check and the creation happen under one lock, so two threads asking
// at the same time get the same instance.
std::mutex gSharedManagerMutex;
std::shared_ptr<VQShareManager> gSharedManager;
} // namespace

std::shared_ptr<VQShareManager> VQShareManager::sharedManager()
{
    std::lock_guard<std::mutex> lock(gSharedManagerMutex);
    if (!gSharedManager) {
        gSharedManager = std::make_shared<VQShareManager>();
    }
    return gSharedManager;
}

void VQShareManager::resetForTesting()
{
    std::lock_guard<std::mutex> lock(gSharedManagerMutex);
    // Drops only this reference: code that still holds the old manager keeps using it, while the
    // next sharedManager call creates a fresh one.
    gSharedManager.reset();
}

namespace {

// What the content screens and the viewer reach of sharing.
class VQShareManagerAppView final : public ShareManagerView {
public:
    // A URL another application handed back (a social network's answer):
    // the kit's, with the application's delegate as its delegate.
    bool handleOpenURL(const fw::URL& url, const std::optional<std::string>& sourceApplication,
                       const fw::Value& annotation) override
    {
        // Stays null when there is no application object, and the kit is still called.
        std::shared_ptr<void> delegate;
        if (auto application = fw::ui::Application::sharedApplication()) {
            delegate = application->delegate();
        }
        return fw::social::ShareKit::shared().handleOpenURL(url, sourceApplication, annotation, delegate);
    }

    // The share-sheet coordinator: the sheet hangs from the bar item when
    // the caller gives one (tablets), else it is modal.
    void shareItems(const std::vector<std::shared_ptr<VQLPhoto>>& photos,
                    const std::shared_ptr<fw::ui::ViewController>& presenter,
                    const std::shared_ptr<fw::ui::BarButtonItem>& barItem,
                    const std::function<void(bool shared)>& completion) override
    {
        if (barItem) {
            VQLShareManager::shareInstance()->shareItems(photos, presenter, barItem, completion);
        } else {
            VQLShareManager::shareInstance()->shareItems(photos, presenter, completion);
        }
    }
    void dismissShareMenu() override { VQLShareManager::shareInstance()->dismissShareMenu(); }
};

} // namespace

void VQShareManager::installAppView()
{
    AppViews::installShareManager(std::make_shared<VQShareManagerAppView>());
}

void VQShareManager::sendEmail(const std::vector<std::shared_ptr<VQShareItem>>& items,
                               const std::shared_ptr<fw::ui::ViewController>& presentedOnViewController)
{
    if (!vq_share::onMainThread("sendEmail") || !presentedOnViewController) {
        return;
    }
    auto composer = vq_share::makeComposer(items, shared_from_this());
    if (!composer) {
        return;
    }
    // Stored only once a composer exists, so a send with nothing to attach leaves the earlier
    // presenter in place. preview writes the same field.
    presentedNavigationController = presentedOnViewController;
    presentedNavigationController->presentViewController(composer, true, nullptr);
}

void VQShareManager::preview(const std::shared_ptr<VQShareItem>& item,
                             const std::shared_ptr<fw::ui::ViewController>& presentedOnViewController)
{
    if (!vq_share::onMainThread("preview") || !presentedOnViewController) {
        return;
    }
    // Both fields are set before presenting, because the preview screen asks this manager for the
    // item once it opens.
    previewItem = item;
    presentedNavigationController = presentedOnViewController;
    presentPreview(presentedNavigationController);
}

// Finds out whether some application can take the file by really opening the menu, without
// animation, and closing it at once. The answer is whether the menu opened. The view is used only
// on versions below 8.
bool VQShareManager::canOpenItemWithURL(const fw::URL& url, const std::shared_ptr<fw::ui::View>& view)
{
    if (!vq_share::onMainThread("canOpenItemWithURL")) {
        return false;
    }
    documentController = fw::shareui::DocumentInteractionController::interactionControllerWithURL(url);
    if (!documentController) {
        return false;
    }
    documentController->setDelegate(shared_from_this());
    bool presented = false;
    if (VQShareSystemMajorVersion() >= 8) {
        presented = documentController->presentOpenInMenuFromRect(fw::ui::Rect{}, nullptr, false);
    } else {
        // Opened off screen, so the user never sees the probe.
        presented = documentController->presentOpenInMenuFromRect(fw::ui::Rect::make(10000, 10000, 0, 0), view, false);
    }
    documentController->dismissMenuAnimated(false);
    return presented;
}

bool VQShareManager::openDocumentIn(const VQShareItem& item, const std::shared_ptr<fw::ui::View>& view)
{
    // The empty rectangle is a position at the view's origin with no size, not a request for full
    // screen.
    return openDocumentIn(item, fw::ui::Rect{}, view);
}

bool VQShareManager::openDocumentIn(const VQShareItem& item, const fw::ui::Rect& fromRect,
                                    const std::shared_ptr<fw::ui::View>& inView)
{
    return presentOpenIn(item, documentController, [&](fw::shareui::DocumentInteractionController& controller) {
        return controller.presentOpenInMenuFromRect(fromRect, inView, true);
    });
}

bool VQShareManager::openDocumentIn(const VQShareItem& item,
                                    const std::shared_ptr<fw::ui::BarButtonItem>& fromBarButtonItem)
{
    return presentOpenIn(item, documentController, [&](fw::shareui::DocumentInteractionController& controller) {
        return controller.presentOpenInMenuFromBarButtonItem(fromBarButtonItem, true);
    });
}

// Does nothing when no menu controller is kept, so it can be called without knowing whether a menu
// is open.
void VQShareManager::askDocumentInteractionControllerToDismissMenuAnimated(bool animated)
{
    if (!vq_share::onMainThread("askDocumentInteractionControllerToDismissMenuAnimated")) {
        return;
    }
    if (documentController) {
        documentController->dismissMenuAnimated(animated);
    }
}

// ---------------------------------------------------------------------------
// QXShareManager

namespace {
// Guards the two values below, which belong to the whole process and not to one QXShareManager: an
// item or path set through one manager is seen by all others.
std::mutex gQXMutex;
std::shared_ptr<VQShareItem> gQXPreviewItem;
std::optional<std::string> gQXSharedPath;
} // namespace

std::shared_ptr<VQShareItem> QXShareManager::previewItem()
{
    std::lock_guard<std::mutex> lock(gQXMutex);
    // Returns a copy made under the lock, so the caller's item stays alive even if another thread
    // replaces the stored one. Reading and then setting are two separate locks, not one atomic
    // step.
    return gQXPreviewItem;
}

std::optional<std::string> QXShareManager::sharedPath()
{
    std::lock_guard<std::mutex> lock(gQXMutex);
    return gQXSharedPath;
}

void QXShareManager::setPreviewItem(std::shared_ptr<VQShareItem> item)
{
    std::lock_guard<std::mutex> lock(gQXMutex);
    gQXPreviewItem = std::move(item);
}

void QXShareManager::setSharedPath(std::optional<std::string> path)
{
    std::lock_guard<std::mutex> lock(gQXMutex);
    gQXSharedPath = std::move(path);
}

// A null controller is accepted: sendEmail and preview then show nothing, and the open-in calls
// work with a null view unless the caller passes a view or a button.
std::shared_ptr<QXShareManager>
QXShareManager::initWithController(std::shared_ptr<fw::ui::NavigationController> controller)
{
    auto manager = std::make_shared<QXShareManager>();
    manager->navigationController = std::move(controller);
    return manager;
}

void QXShareManager::sendEmail(const std::vector<std::shared_ptr<VQShareItem>>& items)
{
    if (!vq_share::onMainThread("sendEmail")) {
        return;
    }
    // No null check is needed here, since presentMail turns down a missing view controller itself.
    presentMail(items, navigationController);
}

void QXShareManager::preview(const std::shared_ptr<VQShareItem>& item)
{
    if (!vq_share::onMainThread("preview") || !navigationController) {
        return;
    }
    // Must come before presentPreview, which relies on the stored item.
    setPreviewItem(item);
    presentPreview(navigationController);
}

bool QXShareManager::canOpenItemWithURL(const fw::URL& url)
{
    if (!vq_share::onMainThread("canOpenItemWithURL")) {
        return false;
    }
    // Held in a local and not in documentController, so probing leaves a menu opened by
    // openDocumentIn, and its controller, untouched.
    auto controller = fw::shareui::DocumentInteractionController::interactionControllerWithURL(url);
    if (!controller) {
        return false;
    }
    controller->setDelegate(shared_from_this());
    const bool presented = controller->presentOpenInMenuFromRect(
        fw::ui::Rect{}, navigationController ? navigationController->view() : nullptr, false);
    controller->dismissMenuAnimated(false);
    return presented;
}

bool QXShareManager::openDocumentIn(const VQShareItem& item)
{
    return openDocumentIn(item, fw::ui::Rect{});
}

bool QXShareManager::openDocumentIn(const VQShareItem& item, const fw::ui::Rect& fromRect)
{
    // Supplies the navigation controller's view as the one the rectangle lies in, or null when
    // there is no navigation controller.
    return openDocumentIn(item, fromRect, navigationController ? navigationController->view() : nullptr);
}

bool QXShareManager::openDocumentIn(const VQShareItem& item, const fw::ui::Rect& fromRect,
                                    const std::shared_ptr<fw::ui::View>& inView)
{
    // Capturing by reference is fine because presentOpenIn calls this before it returns and does
    // not store it.
    return presentOpenIn(item, documentController, [&](fw::shareui::DocumentInteractionController& controller) {
        return controller.presentOpenInMenuFromRect(fromRect, inView, true);
    });
}

bool QXShareManager::openDocumentIn(const VQShareItem& item,
                                    const std::shared_ptr<fw::ui::BarButtonItem>& fromBarButtonItem)
{
    return presentOpenIn(item, documentController, [&](fw::shareui::DocumentInteractionController& controller) {
        return controller.presentOpenInMenuFromBarButtonItem(fromBarButtonItem, true);
    });
}

void QXShareManager::openInMenuDismissed(fw::shareui::DocumentInteractionController& controller)
{
    // Only the menu this manager keeps is dropped; a probe's own controller
    // closing says nothing about it.
    if (documentController.get() == &controller) {
        // The delegate is cleared first because the reset may destroy the object that controller
        // refers to. Nothing may use controller after that, and didDismissOpenInMenu only logs
        // once this returns.
        controller.setDelegate({});
        documentController.reset();
    }
}
