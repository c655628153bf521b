// Single files handed to the platform's own sharing services: a share item
// naming a file (or carrying its bytes), and the share managers that mail,
// print, preview and offer it to other installed applications. Everything
// here runs on the main thread, as the platform's interface objects
// require; a call from another thread is refused and logged.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fw_shareui.h"
#include "fw_uikit.h"
#include "fw_url.h"
#include "fw_value.h"

// The system's major version as the whole application reads it (8 unless
// the program was told otherwise), and the device idiom: the forms below
// are chosen by these.
int VQShareSystemMajorVersion();
bool VQShareIsTablet();

class VQShareItem {
public:
    // Each form sets what it takes; the rest stays none.
    static std::shared_ptr<VQShareItem> initWithURL(const fw::URL& url, std::optional<std::string> mimetype);
    static std::shared_ptr<VQShareItem> initWithURL(const fw::URL& url, std::optional<std::string> mimetype,
                                                    std::optional<std::string> fileName);
    static std::shared_ptr<VQShareItem> initWithURL(const fw::URL& url, std::optional<fw::Data> data);
    static std::shared_ptr<VQShareItem> initWithURL(const fw::URL& url, std::optional<fw::Data> data,
                                                    std::optional<std::string> fileName);

    // A "file://" URL, or the "assets-library://" URL of a camera-roll asset.
    fw::URL localURL;
    // None: the type follows from the extension.
    std::optional<std::string> mimetype;
    // The content when the URL is not a file URL.
    std::optional<fw::Data> data;
    // None: the name follows from the URL.
    std::optional<std::string> fileName;

    explicit VQShareItem(fw::URL url) : localURL(std::move(url)) {}
};

// What both managers share: the MIME type, the mail loop, the print
// settings and the share copy.
namespace vq_share {
inline constexpr const char* kLogClass = "VQShareManager";

std::optional<std::string> checkMimeType(const fw::URL& url);
// The composer with the items' attachments; none when the device cannot
// send mail (the console says so) or no item gave content.
std::shared_ptr<fw::shareui::MailComposeViewController>
makeComposer(const std::vector<std::shared_ptr<VQShareItem>>& items,
             const std::shared_ptr<fw::shareui::MailComposeViewControllerDelegate>& delegate);
void logMailResult(fw::shareui::MailComposeResult result);
// The shared print controller set up for the item's bytes or for the view;
// none when the platform gives none. `integerFlag` writes the can-print
// answer as a number (the older manager's console line).
std::shared_ptr<fw::shareui::PrintInteractionController>
printControllerForItem(const VQShareItem& item,
                       const std::shared_ptr<fw::shareui::PrintInteractionControllerDelegate>& delegate,
                       bool integerFlag);
std::shared_ptr<fw::shareui::PrintInteractionController>
printControllerForView(const std::shared_ptr<fw::ui::View>& view,
                       const std::shared_ptr<fw::shareui::PrintInteractionControllerDelegate>& delegate);
// A copy of the file at the URL in the private share folder, under the
// given base name (with a suffix that keeps it apart from every other
// file there); none for a name that is not a plain base name or when the
// copy fails (nothing is left behind then).
std::optional<fw::URL> createFileForSharing(const std::string& name, const fw::URL& url);
// Deletes the shared copy once an application received it, and only when
// it is still one of the share folder's own files.
void removeSharedCopy(const std::optional<std::string>& sharedPath);
// False (and logged) off the main thread.
bool onMainThread(const char* operation);
} // namespace vq_share

// What both managers are alike in: the mail result, the print forms and
// callbacks, the preview's data source and the open-in callbacks. Each
// says where its mail is shown, where its preview item and shared copy
// are kept, and how its print line writes the yes/no.
class VQShareManagerCore : public std::enable_shared_from_this<VQShareManagerCore>,
                           public fw::shareui::MailComposeViewControllerDelegate,
                           public fw::shareui::PrintInteractionControllerDelegate,
                           public fw::shareui::DocumentInteractionControllerDelegate,
                           public fw::shareui::PreviewControllerDataSource {
public:
    static constexpr const char* kLogClass = "VQShareManager";

    std::optional<std::string> checkMimeType(const fw::URL& url) const { return vq_share::checkMimeType(url); }

    std::shared_ptr<fw::shareui::PrintInteractionController> getPrintControllerForShareItem(const VQShareItem& item);
    void printItem(const VQShareItem& item);
    void printItem(const VQShareItem& item, const std::shared_ptr<fw::ui::BarButtonItem>& fromBarButtonItem);
    void printItem(const VQShareItem& item, const fw::ui::Rect& fromRect, const std::shared_ptr<fw::ui::View>& inView);
    std::shared_ptr<fw::shareui::PrintInteractionController>
    getPrintControllerForView(const std::shared_ptr<fw::ui::View>& view);
    void printView(const std::shared_ptr<fw::ui::View>& view);
    void printView(const std::shared_ptr<fw::ui::View>& view,
                   const std::shared_ptr<fw::ui::BarButtonItem>& fromBarButtonItem);
    void printView(const std::shared_ptr<fw::ui::View>& view, const fw::ui::Rect& fromRect,
                   const std::shared_ptr<fw::ui::View>& inView);

    std::optional<fw::URL> createFileForSharingWithName(const std::string& name, const fw::URL& url);

    // Platform callbacks.
    void mailComposeControllerDidFinish(fw::shareui::MailComposeViewController& controller,
                                        fw::shareui::MailComposeResult result, fw::ErrorPtr error) override;
    void willBeginSendingToApplication(fw::shareui::DocumentInteractionController& controller,
                                       const std::string& application) override;
    void didEndSendingToApplication(fw::shareui::DocumentInteractionController& controller,
                                    const std::string& application) override;
    void didDismissOpenInMenu(fw::shareui::DocumentInteractionController& controller) override;
    void printInteractionControllerWillStartJob(fw::shareui::PrintInteractionController& controller) override;
    void
    printInteractionControllerWillDismissPrinterOptions(fw::shareui::PrintInteractionController& controller) override;
    size_t numberOfPreviewItems(fw::shareui::PreviewController& controller) override;
    std::optional<fw::URL> previewItemAtIndex(fw::shareui::PreviewController& controller, size_t index) override;

protected:
    virtual std::shared_ptr<fw::ui::ViewController> mailPresenter() const = 0;
    virtual std::shared_ptr<VQShareItem> currentPreviewItem() const = 0;
    virtual std::optional<std::string> currentSharedPath() const = 0;
    virtual void keepSharedPath(std::optional<std::string> path) = 0;
    virtual bool printsFlagAsInteger() const { return false; }
    virtual void openInMenuDismissed(fw::shareui::DocumentInteractionController&) {}
    // Shows the composer of the items on the view controller; false when
    // none was made.
    bool presentMail(const std::vector<std::shared_ptr<VQShareItem>>& items,
                     const std::shared_ptr<fw::ui::ViewController>& on);
    // Shows the preview on the view controller.
    void presentPreview(const std::shared_ptr<fw::ui::ViewController>& on);
    // A new document controller for the item with this manager as its
    // delegate, shown by `present`; false when none could be shown.
    bool presentOpenIn(const VQShareItem& item, std::shared_ptr<fw::shareui::DocumentInteractionController>& kept,
                       const std::function<bool(fw::shareui::DocumentInteractionController&)>& present);
};

class VQOpenInActivity;
class VQSaveImageActivity;

class VQShareManager final : public VQShareManagerCore {
public:
    static std::shared_ptr<VQShareManager> sharedManager();
    // A fresh instance for the next sharedManager().
    static void resetForTesting();
    // Puts the application's share view (the screens' and the viewer's way
    // to these managers and the social kit) in place.
    static void installAppView();

    void sendEmail(const std::vector<std::shared_ptr<VQShareItem>>& items,
                   const std::shared_ptr<fw::ui::ViewController>& presentedOnViewController);
    void preview(const std::shared_ptr<VQShareItem>& item,
                 const std::shared_ptr<fw::ui::ViewController>& presentedOnViewController);

    // Whether any installed application opens the file: the menu is opened
    // and closed at once (off screen in the view before version 8).
    bool canOpenItemWithURL(const fw::URL& url, const std::shared_ptr<fw::ui::View>& view);
    bool openDocumentIn(const VQShareItem& item, const std::shared_ptr<fw::ui::View>& view);
    bool openDocumentIn(const VQShareItem& item, const fw::ui::Rect& fromRect,
                        const std::shared_ptr<fw::ui::View>& inView);
    bool openDocumentIn(const VQShareItem& item, const std::shared_ptr<fw::ui::BarButtonItem>& fromBarButtonItem);
    void askDocumentInteractionControllerToDismissMenuAnimated(bool animated);

    // The system share sheet with the open-in activity (and, with
    // fixSaveImage, the save-image one). The handler gets the chosen
    // activity type (none on cancel) and whether it completed, exactly once:
    // at once with (none, NO) when a popover sheet is still shown. With
    // deleteFile, the item files this application made for the share are
    // deleted when the sheet is done.
    using ActivityCompletion = std::function<void(std::optional<std::string> activityType, bool completed)>;
    void presentActivityViewControllerWithItems(const std::vector<fw::Value>& items, const fw::ui::Rect& fromRect,
                                                const std::shared_ptr<fw::ui::View>& inView,
                                                unsigned permittedArrowDirections, bool animated,
                                                ActivityCompletion completionHandler, bool deleteFile);
    void presentActivityViewControllerWithItems(const std::vector<fw::Value>& items,
                                                const std::shared_ptr<fw::ui::ViewController>& onViewController,
                                                const std::shared_ptr<fw::ui::BarButtonItem>& fromBarButtonItem,
                                                unsigned permittedArrowDirections, bool animated,
                                                ActivityCompletion completionHandler, bool deleteFile);
    void presentActivityViewControllerWithItems(const std::vector<fw::Value>& items,
                                                const std::shared_ptr<fw::ui::ViewController>& onViewController,
                                                ActivityCompletion completionHandler, bool deleteFile);
    void askPopoverControllerToDismissAnimated(bool animated);

    std::shared_ptr<fw::shareui::DocumentInteractionController> documentController;
    std::optional<std::string> sharedPath;
    std::shared_ptr<VQShareItem> previewItem;
    std::shared_ptr<fw::ui::ViewController> presentedNavigationController;
    std::shared_ptr<fw::ui::PopoverController> activityPopoverController;
    bool fixSaveImage = false;
    std::shared_ptr<VQOpenInActivity> openInAppActivity;
    std::shared_ptr<VQSaveImageActivity> saveImageAppActivity;

private:
    std::shared_ptr<fw::shareui::ActivityViewController> makeSheet(const std::vector<fw::Value>& items);
    void presentInPopover(const std::vector<fw::Value>& items, std::shared_ptr<VQOpenInActivity> openIn,
                          const std::function<bool(fw::ui::PopoverController&)>& present,
                          ActivityCompletion completionHandler, bool deleteFile);
    static fw::shareui::ActivityViewController::CompletionHandler
    sheetCompletion(const std::vector<fw::Value>& items, ActivityCompletion completionHandler, bool deleteFile);

protected:
    std::shared_ptr<fw::ui::ViewController> mailPresenter() const override { return presentedNavigationController; }
    std::shared_ptr<VQShareItem> currentPreviewItem() const override { return previewItem; }
    std::optional<std::string> currentSharedPath() const override { return sharedPath; }
    void keepSharedPath(std::optional<std::string> path) override { sharedPath = std::move(path); }
};

// The older form of the same manager, bound to one navigation controller:
// mail and preview are shown on it, the open-in probe opens its menu in its
// view, and its preview item and shared-copy path are one value each for
// the whole process.
class QXShareManager final : public VQShareManagerCore {
public:
    static constexpr const char* kLogClass = "QXShareManager";

    static std::shared_ptr<QXShareManager> initWithController(std::shared_ptr<fw::ui::NavigationController> controller);

    void sendEmail(const std::vector<std::shared_ptr<VQShareItem>>& items);
    void preview(const std::shared_ptr<VQShareItem>& item);

    bool canOpenItemWithURL(const fw::URL& url);
    bool openDocumentIn(const VQShareItem& item);
    bool openDocumentIn(const VQShareItem& item, const fw::ui::Rect& fromRect);
    bool openDocumentIn(const VQShareItem& item, const fw::ui::Rect& fromRect,
                        const std::shared_ptr<fw::ui::View>& inView);
    bool openDocumentIn(const VQShareItem& item, const std::shared_ptr<fw::ui::BarButtonItem>& fromBarButtonItem);

    // The process-wide values every instance shares.
    static std::shared_ptr<VQShareItem> previewItem();
    static std::optional<std::string> sharedPath();

    std::shared_ptr<fw::ui::NavigationController> navigationController;
    std::shared_ptr<fw::shareui::DocumentInteractionController> documentController;

protected:
    std::shared_ptr<fw::ui::ViewController> mailPresenter() const override { return navigationController; }
    std::shared_ptr<VQShareItem> currentPreviewItem() const override { return previewItem(); }
    std::optional<std::string> currentSharedPath() const override { return sharedPath(); }
    void keepSharedPath(std::optional<std::string> path) override { setSharedPath(std::move(path)); }
    bool printsFlagAsInteger() const override { return true; }
    void openInMenuDismissed(fw::shareui::DocumentInteractionController& controller) override;

private:
    static void setPreviewItem(std::shared_ptr<VQShareItem> item);
    static void setSharedPath(std::optional<std::string> path);
};
