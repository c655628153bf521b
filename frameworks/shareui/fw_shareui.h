// Share user interface: the activity sheet with the system's own activities
// and the application's, the open-in menu, the mail composer, printing and
// the file preview. Nothing leaves the machine: a sent mail, a print and a
// file handed to another application end as files under the application
// root (the Outbox and OpenIn folders of the caches), named by this layer,
// never by the file or the mail they came from. Everything runs on the main
// thread; callbacks come from the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fw_foundation.h"
#include "fw_uikit.h"

namespace fw::shareui {

// The system's own activities.
inline constexpr const char* kActivityTypeMail = "com.orvo.platform.activity.Mail";
inline constexpr const char* kActivityTypeCopy = "com.orvo.platform.activity.CopyToPasteboard";
inline constexpr const char* kActivityTypePrint = "com.orvo.platform.activity.Print";
inline constexpr const char* kActivityTypeSaveToCameraRoll = "com.orvo.platform.activity.SaveToCameraRoll";

// <caches>/Outbox, made 0700 when missing; none when it cannot be made.
std::optional<std::string> outboxFolder();
// The files in the Outbox, by name.
std::vector<std::string> outboxFiles();

class ActivityViewController;

// An activity of the application's own, offered on the sheet after the
// system's.
class Activity : public std::enable_shared_from_this<Activity> {
public:
    virtual ~Activity() = default;
    virtual std::string activityType() const = 0;
    virtual std::string activityTitle() const = 0;
    virtual std::optional<ui::Image> activityImage() const { return std::nullopt; }
    virtual bool canPerformWithActivityItems(const std::vector<Value>& items) = 0;
    virtual void prepareWithActivityItems(const std::vector<Value>& /*items*/) {}
    virtual void performActivity() = 0;
    // Ends the activity: the sheet closes (when still shown) and its handler
    // runs with this activity's type. Only the first call counts.
    void activityDidFinish(bool completed);

private:
    friend class ActivityViewController;
    std::weak_ptr<ActivityViewController> sheet_;
};

class ActivityViewController : public ui::ViewController {
public:
    using CompletionHandler = std::function<void(std::optional<std::string> activityType, bool completed)>;

    // Items are file URLs or texts.
    ActivityViewController(std::vector<Value> items, std::vector<std::shared_ptr<Activity>> applicationActivities);

    const std::set<std::string>& excludedActivityTypes() const { return excluded_; }
    void setExcludedActivityTypes(std::set<std::string> types);
    // Runs at most once per sheet, from the main queue: on cancel (none,
    // false), after a system activity acted, or when the chosen application
    // activity finishes.
    void setCompletionHandler(CompletionHandler handler) { handler_ = std::move(handler); }

    const std::vector<Value>& activityItems() const { return items_; }
    // The entries offered, in order: (type, title).
    std::vector<std::pair<std::string, std::string>> entries() const;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    // The popover the sheet is shown in (a tablet's form), while shown.
    std::shared_ptr<ui::PopoverController> holdingPopover() const;

private:
    friend class Activity;
    void choose(size_t index);
    void cancel();
    void performSystem(const std::string& type);
    void activityFinished(const std::string& type, bool completed);
    // Calls the handler once, from the main queue.
    void finish(std::optional<std::string> type, bool completed);
    // Closes the sheet when it is still shown.
    void close(std::function<void()> then);

    std::vector<Value> items_;
    std::vector<std::shared_ptr<Activity>> activities_;
    std::set<std::string> excluded_;
    CompletionHandler handler_;
    bool finished_ = false;
    bool acting_ = false;
    std::shared_ptr<Activity> running_;
};

// ---------------------------------------------------------------------------
// Open in another application

class DocumentInteractionController;

class DocumentInteractionControllerDelegate {
public:
    virtual ~DocumentInteractionControllerDelegate() = default;
    virtual void willBeginSendingToApplication(DocumentInteractionController&, const std::string& /*application*/) {}
    virtual void didEndSendingToApplication(DocumentInteractionController&, const std::string& /*application*/) {}
    virtual void didDismissOpenInMenu(DocumentInteractionController&) {}
};

// The applications that open files, by uniform type: the setting
// ZAZ_OPEN_IN_APPS ("type=name;type=name", none by default) unless a test
// set its own list.
class OpenInApplications {
public:
    static std::vector<std::string> forType(const std::string& uniformType);
    // None: the setting again.
    static void setForTesting(std::optional<std::vector<std::pair<std::string, std::string>>> table);
    // Whether the text may name an application's folder: one path component
    // of letters, digits, blanks, "-", "_" and ".", not starting with ".".
    static bool isSafeName(const std::string& name);
};

// One file handed to another application.
struct OpenInDelivery {
    std::string application;
    std::string path; // the copy it received
};

class DocumentInteractionController : public std::enable_shared_from_this<DocumentInteractionController> {
public:
    // None unless a file URL.
    static std::shared_ptr<DocumentInteractionController> interactionControllerWithURL(const URL& url);

    const URL& url() const { return url_; }
    // The file's uniform type by its extension; none when unknown.
    std::optional<std::string> uti() const;
    // The file's name.
    std::string name() const;
    std::shared_ptr<DocumentInteractionControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DocumentInteractionControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    // Shows the menu of the applications that open the file's type; false
    // (nothing shown) when none does. With no view, the key window's.
    bool presentOpenInMenuFromRect(const ui::Rect& rect, const std::shared_ptr<ui::View>& view, bool animated);
    bool presentOpenInMenuFromBarButtonItem(const std::shared_ptr<ui::BarButtonItem>& item, bool animated);
    void dismissMenuAnimated(bool animated);
    // The menu while it is shown.
    std::shared_ptr<ui::ActionSheet> menu() const { return menu_; }

    // Every file handed over in this process, in order.
    static std::vector<OpenInDelivery> deliveries();
    static void resetForTesting();

    explicit DocumentInteractionController(URL url) : url_(std::move(url)) {}

private:
    class MenuListener;
    bool prepareMenu();
    void chosen(int64_t index);
    void dismissed();
    bool send(const std::string& application);

    URL url_;
    std::weak_ptr<DocumentInteractionControllerDelegate> delegate_;
    std::vector<std::string> applications_;
    std::shared_ptr<ui::ActionSheet> menu_;
    std::shared_ptr<MenuListener> listener_;
};

// ---------------------------------------------------------------------------
// Mail

class MailComposeViewController;

enum class MailComposeResult : int { cancelled = 0, saved = 1, sent = 2, failed = 3 };

class MailComposeViewControllerDelegate {
public:
    virtual ~MailComposeViewControllerDelegate() = default;
    virtual void mailComposeControllerDidFinish(MailComposeViewController&, MailComposeResult, ErrorPtr) {}
};

struct MailAttachment {
    Data data;
    std::string mimeType;
    std::string fileName;
};

// A composer with Cancel, Save and Send; a sent mail is written as an .eml
// file (MIME, attachments in Base64) under a generated name into the
// Outbox. It does not close itself: whoever presented it does, as the
// delegate hears the result.
class MailComposeViewController : public ui::ViewController {
public:
    // The setting ZAZ_MAIL_ACCOUNT names an account; none by default.
    static bool canSendMail();

    std::shared_ptr<MailComposeViewControllerDelegate> mailComposeDelegate() const { return delegate_.lock(); }
    void setMailComposeDelegate(std::weak_ptr<MailComposeViewControllerDelegate> d) { delegate_ = std::move(d); }
    void setSubject(const std::string& subject);
    void setToRecipients(std::vector<std::string> recipients);
    void setMessageBody(const std::string& body, bool isHTML);
    void addAttachmentData(const Data& data, const std::string& mimeType, const std::string& fileName);

    const std::string& subject() const { return subject_; }
    const std::vector<std::string>& toRecipients() const { return recipients_; }
    const std::string& messageBody() const { return body_; }
    const std::vector<MailAttachment>& attachments() const { return attachments_; }

    // The user's choice (or, for failed, the transport's): a sent mail is
    // written first; one that cannot be written safely is refused with a
    // logged error and reported as failed. Then the delegate hears it.
    void finishWithResult(MailComposeResult result);
    // Whether it finished.
    bool isFinished() const { return finished_; }
    // The .eml of the last sent mail.
    const std::optional<std::string>& writtenPath() const { return written_; }

    // The mail as MIME text; none (and why) when a header would carry a
    // line break or a NUL.
    std::optional<std::string> mimeText(std::string* why) const;

    void loadView() override;

    // For the activity sheet, which closes the composer it opened: runs
    // after the delegate.
    void setFinishHook(std::function<void(MailComposeResult)> hook) { hook_ = std::move(hook); }

private:
    std::weak_ptr<MailComposeViewControllerDelegate> delegate_;
    std::string subject_;
    std::vector<std::string> recipients_;
    std::string body_;
    bool html_ = false;
    std::vector<MailAttachment> attachments_;
    bool finished_ = false;
    std::optional<std::string> written_;
    std::function<void(MailComposeResult)> hook_;
};

// ---------------------------------------------------------------------------
// Printing

struct PrintInfo {
    int outputType = 0; // 0 general, 1 photo, 2 grayscale
    std::string jobName;
    int duplex = 0; // 0 none, 1 long edge, 2 short edge
};

class PrintInteractionController;

class PrintInteractionControllerDelegate {
public:
    virtual ~PrintInteractionControllerDelegate() = default;
    virtual void printInteractionControllerWillStartJob(PrintInteractionController&) {}
    virtual void printInteractionControllerWillDismissPrinterOptions(PrintInteractionController&) {}
};

// A finished print: its job and the PNG of what was printed.
struct PrintRecord {
    std::string jobName;
    std::string pngPath;
};

// The one print controller. Presenting shows the printer options in a
// window of their own with Print and Cancel; a print renders the item (the
// image the bytes hold, or the formatter's view) to a PNG in the Outbox.
class PrintInteractionController : public std::enable_shared_from_this<PrintInteractionController> {
public:
    using Completion = std::function<void(PrintInteractionController&, bool completed, ErrorPtr)>;

    static std::shared_ptr<PrintInteractionController> sharedPrintController();
    // The setting ZAZ_PRINTING ("0"/"false"/"no": none); available by default.
    static bool isPrintingAvailable();
    // Bytes that are a picture the image reader knows.
    static bool canPrintData(const Data& data);

    const std::optional<PrintInfo>& printInfo() const { return printInfo_; }
    void setPrintInfo(std::optional<PrintInfo> info) { printInfo_ = std::move(info); }
    bool showsPageRange() const { return showsPageRange_; }
    void setShowsPageRange(bool shows) { showsPageRange_ = shows; }
    const std::optional<Data>& printingItem() const { return item_; }
    void setPrintingItem(std::optional<Data> item);
    // A view's print formatter: the view as the screen renderer draws it.
    std::shared_ptr<ui::View> printFormatter() const { return formatter_; }
    void setPrintFormatter(std::shared_ptr<ui::View> view);
    std::shared_ptr<PrintInteractionControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<PrintInteractionControllerDelegate> d) { delegate_ = std::move(d); }

    // False when printing is unavailable, nothing is set to print, or the
    // options are already shown.
    bool presentAnimated(bool animated, Completion completion);
    bool presentFromBarButtonItem(const std::shared_ptr<ui::BarButtonItem>& item, bool animated, Completion completion);
    bool presentFromRect(const ui::Rect& rect, const std::shared_ptr<ui::View>& view, bool animated,
                         Completion completion);
    // The options window while it is shown.
    std::shared_ptr<ui::Window> optionsWindow() const { return window_; }

    // The user's choice in the options: print, or cancel.
    void finish(bool printed);

    std::vector<PrintRecord> records() const { return records_; }
    void resetForTesting();

private:
    bool present(Completion completion);

    std::optional<PrintInfo> printInfo_;
    bool showsPageRange_ = false;
    std::optional<Data> item_;
    std::shared_ptr<ui::View> formatter_;
    std::weak_ptr<PrintInteractionControllerDelegate> delegate_;
    std::shared_ptr<ui::Window> window_;
    Completion completion_;
    std::vector<PrintRecord> records_;
};

// ---------------------------------------------------------------------------
// Preview

class PreviewController;

class PreviewControllerDataSource {
public:
    virtual ~PreviewControllerDataSource() = default;
    virtual size_t numberOfPreviewItems(PreviewController&) = 0;
    virtual std::optional<URL> previewItemAtIndex(PreviewController&, size_t index) = 0;
};

// Shows the current item: the picture its file holds, else its file name.
class PreviewController : public ui::ViewController {
public:
    std::shared_ptr<PreviewControllerDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::weak_ptr<PreviewControllerDataSource> source) { dataSource_ = std::move(source); }
    size_t currentPreviewItemIndex() const { return index_; }
    void setCurrentPreviewItemIndex(size_t index);
    void reloadData();
    void viewDidLoad() override;

private:
    std::weak_ptr<PreviewControllerDataSource> dataSource_;
    size_t index_ = 0;
    std::shared_ptr<ui::ImageView> imageView_;
    std::shared_ptr<ui::Label> nameLabel_;
};

} // namespace fw::shareui
