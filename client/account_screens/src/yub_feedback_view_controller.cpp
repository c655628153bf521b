#include "yub_feedback_view_controller.h"

#include <algorithm>
#include <functional>
#include <mutex>

#include "account_keyboard.h"
#include "account_network.h"
#include "account_nib.h"
#include "account_text.h"
#include "client_log.h"
#include "client_views.h"
#include "engine_manager_view.h"
#include "fw_dispatch.h"
#include "fw_ui_application.h"
#include "fw_user_defaults.h"
#include "vq_file_path_manager.h"
#include "vq_reachability.h"
#include "vq_records.h"
#include "yub_event_report_manager.h"
#include "yub_loading_view.h"
#include "yub_utility.h"

namespace {

constexpr const char* kFeedbackEventType = "appEventTracking";
constexpr const char* kTableViewConstraint = "tableViewConstraint";
constexpr double kFeedbackDescriptionHeight = 120;
constexpr double kFeedbackRowHeight = 44;
constexpr double kSubmitRowHeight = 64;
constexpr double kInset = 15;
constexpr double kSwitchWidth = 51;
constexpr double kSwitchHeight = 31;

// The report waits for its own exchanges, so it never runs on the main
// queue.
void sendFeedbackEvent(const char* action)
{
    fw::dispatch::async(fw::dispatch::globalQueue(), [action] {
        if (const auto events = YUBEventReportManager::sharedInstance()) {
            events->sendEventWithEventType(kFeedbackEventType, action, std::nullopt);
        }
    });
}

// A cell that places its content on every layout pass.
class FeedbackCell final : public fw::ui::TableViewCell {
public:
    using Layout = std::function<void(fw::ui::View& content)>;
    void setLayout(Layout layout) { layout_ = std::move(layout); }
    void layoutSubviews() override
    {
        TableViewCell::layoutSubviews();
        if (layout_) {
            layout_(*contentView());
        }
    }

private:
    Layout layout_;
};

std::shared_ptr<FeedbackCell> cell(fw::ui::NibConnector& connector, const char* outlet, double height)
{
    auto made = fw::ui::create<FeedbackCell>();
    made->setFrame(fw::ui::Rect::make(0, 0, 320, height));
    made->setSelectionStyle(fw::ui::TableViewCellSelectionStyle::none);
    connector.connectOutlet(outlet, made);
    return made;
}

template <class T>
std::shared_ptr<T> inCell(const std::shared_ptr<FeedbackCell>& owner, fw::ui::NibConnector& connector,
                          const char* outlet)
{
    auto view = fw::ui::create<T>();
    view->setAccessibilityIdentifier(outlet);
    owner->contentView()->addSubview(view);
    connector.connectOutlet(outlet, view);
    return view;
}

// A caption on the left, a switch on the right.
void layoutSwitchRow(fw::ui::View& content)
{
    const fw::ui::Rect b = content.bounds();
    for (const auto& view : content.subviews()) {
        if (dynamic_cast<fw::ui::Switch*>(view.get()) != nullptr) {
            view->setFrame(fw::ui::Rect::make(b.width() - kInset - kSwitchWidth, (b.height() - kSwitchHeight) / 2,
                                              kSwitchWidth, kSwitchHeight));
        } else {
            view->setFrame(fw::ui::Rect::make(kInset, 0, std::max(0.0, b.width() - 3 * kInset - kSwitchWidth),
                                              b.height()));
        }
    }
}

void layoutFeedbackScreen(fw::ui::View& root)
{
    const fw::ui::Rect b = root.bounds();
    const auto constraint = root.constraintNamed(kTableViewConstraint);
    const double bottom = b.height() + (constraint ? constraint->constant() : 0);
    for (const auto& view : root.subviews()) {
        if (view->accessibilityIdentifier() == "tableView") {
            view->setFrame(fw::ui::Rect::make(0, 0, b.width(), std::max(0.0, bottom)));
        }
    }
}

void registerFeedbackNib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        fw::ui::NibRegistry::shared().registerNib(
            YUBFeedbackViewController::kNibName, [](fw::ui::NibConnector& connector) {
                auto root = fw::ui::create<account_nib::LayoutView>();
                root->setBackgroundColor(fw::ui::Color::colorWithRed(0.94, 0.94, 0.96, 1));
                root->setLayout(layoutFeedbackScreen);
                auto table = fw::ui::create<fw::ui::TableView>(fw::ui::TableViewStyle::grouped);
                account_nib::place(root, connector, table, "tableView");
                root->addConstraint(fw::ui::LayoutConstraint::make(kTableViewConstraint, 0));

                auto description = cell(connector, "descriptionCell", kFeedbackDescriptionHeight);
                auto text = inCell<fw::ui::TextView>(description, connector, "textView");
                text->setFont(fw::ui::Font::systemFont(15));
                text->setBackgroundColor(fw::ui::Color::clearColor());
                auto hint = inCell<fw::ui::Label>(description, connector, "placeholderView");
                hint->setFont(fw::ui::Font::systemFont(15));
                hint->setTextColor(fw::ui::Color::lightGrayColor());
                hint->setUserInteractionEnabled(false);
                description->setLayout([](fw::ui::View& content) {
                    const fw::ui::Rect b = content.bounds();
                    for (const auto& view : content.subviews()) {
                        if (view->accessibilityIdentifier() == "textView") {
                            view->setFrame(fw::ui::Rect::make(10, 5, std::max(0.0, b.width() - 20),
                                                              std::max(0.0, b.height() - 10)));
                        } else if (view->accessibilityIdentifier() == "placeholderView") {
                            view->setFrame(fw::ui::Rect::make(kInset, 12, std::max(0.0, b.width() - 2 * kInset), 20));
                        }
                    }
                });

                auto share = cell(connector, "shareCell", kFeedbackRowHeight);
                inCell<fw::ui::Label>(share, connector, "shareSystemDataLabel");
                auto shareSwitch = inCell<fw::ui::Switch>(share, connector, "shareSystemDataSwitch");
                shareSwitch->setOn(true);
                share->setLayout(layoutSwitchRow);

                auto notify = cell(connector, "notifyCell", kFeedbackRowHeight);
                inCell<fw::ui::Label>(notify, connector, "notifyMeLabel");
                auto notifySwitch = inCell<fw::ui::Switch>(notify, connector, "notifyMeSwitch");
                notifySwitch->setOn(true);
                connector.connectAction(*notifySwitch, fw::ui::ControlEvent::valueChanged, "notifyMeSwitchChange");
                notify->setLayout(layoutSwitchRow);

                auto email = cell(connector, "emailCell", kFeedbackRowHeight);
                auto field = inCell<fw::ui::TextField>(email, connector, "emailTextField");
                field->setKeyboardType(fw::ui::KeyboardType::emailAddress);
                field->setAutocapitalizationType(fw::ui::TextAutocapitalizationType::none);
                field->setAutocorrectionType(fw::ui::TextAutocorrectionType::no);
                field->setReturnKeyType(fw::ui::ReturnKeyType::done);
                email->setLayout([](fw::ui::View& content) {
                    const fw::ui::Rect b = content.bounds();
                    for (const auto& view : content.subviews()) {
                        view->setFrame(fw::ui::Rect::make(kInset, 0, std::max(0.0, b.width() - 2 * kInset), b.height()));
                    }
                });

                auto submit = cell(connector, "submitCell", kSubmitRowHeight);
                submit->setBackgroundColor(fw::ui::Color::clearColor());
                auto button = inCell<fw::ui::Button>(submit, connector, "submitButton");
                button->setBackgroundColor(fw::ui::Color::colorWithRed(0.0, 0.48, 1.0, 1));
                button->setTitleColor(fw::ui::Color::whiteColor(), fw::ui::ControlState::normal);
                button->setTitleColor(fw::ui::Color::colorWithWhite(1, 0.5), fw::ui::ControlState::disabled);
                connector.connectAction(*button, fw::ui::ControlEvent::touchUpInside, "btnSubmitClicked");
                submit->setLayout([](fw::ui::View& content) {
                    const fw::ui::Rect b = content.bounds();
                    for (const auto& view : content.subviews()) {
                        view->setFrame(fw::ui::Rect::make(kInset, 10, std::max(0.0, b.width() - 2 * kInset), 44));
                    }
                });
                return root;
            });
    });
}

} // namespace

std::shared_ptr<YUBFeedbackViewController> YUBFeedbackViewController::initWithNibName(
    const std::optional<std::string>& nibName)
{
    registerFeedbackNib();
    auto screen = std::make_shared<YUBFeedbackViewController>();
    screen->ViewController::initWithNibName(nibName.value_or(kNibName), YUBBundle::bundle());
    const std::weak_ptr<YUBFeedbackViewController> weak = screen;
    const auto center = fw::NotificationCenter::defaultCenter();
    screen->keyboardWillChangeFrame_ = center->addObserverForName(
        fw::ui::KeyboardWillChangeFrameNotification, nullptr, [weak](const fw::Notification& notification) {
            if (const auto s = weak.lock()) {
                s->handleKeyboardWillShow(notification);
            }
        });
    screen->keyboardWillHide_ = center->addObserverForName(
        fw::ui::KeyboardWillHideNotification, nullptr, [weak](const fw::Notification& notification) {
            if (const auto s = weak.lock()) {
                s->handleKeyboardWillHide(notification);
            }
        });
    return screen;
}

YUBFeedbackViewController::YUBFeedbackViewController()
{
    using account_nib::into;
    registerOutlet("tableView", into(tableView_));
    registerOutlet("textView", into(textView_));
    registerOutlet("placeholderView", into(placeholderView_));
    registerOutlet("emailTextField", into(emailTextField_));
    registerOutlet("notifyMeSwitch", into(notifyMeSwitch_));
    registerOutlet("notifyMeLabel", into(notifyMeLabel_));
    registerOutlet("shareSystemDataSwitch", into(shareSystemDataSwitch_));
    registerOutlet("shareSystemDataLabel", into(shareSystemDataLabel_));
    registerOutlet("submitButton", into(submitButton_));
    registerOutlet("descriptionCell", into(descriptionCell_));
    registerOutlet("shareCell", into(shareCell_));
    registerOutlet("notifyCell", into(notifyCell_));
    registerOutlet("emailCell", into(emailCell_));
    registerOutlet("submitCell", into(submitCell_));
    registerAction("btnSubmitClicked", [this](fw::ui::Control&) { btnSubmitClicked(); });
    registerAction("notifyMeSwitchChange", [this](fw::ui::Control&) { notifyMeSwitchChange(); });
}

YUBFeedbackViewController::~YUBFeedbackViewController()
{
    const auto center = fw::NotificationCenter::defaultCenter();
    center->removeObserver(keyboardWillChangeFrame_);
    center->removeObserver(keyboardWillHide_);
}

std::shared_ptr<YUBFeedbackViewController> YUBFeedbackViewController::self()
{
    return std::static_pointer_cast<YUBFeedbackViewController>(shared_from_this());
}

void YUBFeedbackViewController::viewDidLoad()
{
    tableViewConstraint_ = view()->constraintNamed(kTableViewConstraint);
    cells_.clear();
    for (const auto& row : {descriptionCell_, shareCell_, notifyCell_, emailCell_, submitCell_}) {
        if (row) {
            cells_.push_back(row);
        }
    }
    const auto me = self();
    if (tableView_) {
        tableView_->setDataSource(std::weak_ptr<fw::ui::TableViewDataSource>(me));
        tableView_->setDelegate(std::weak_ptr<fw::ui::TableViewDelegate>(me));
    }
    if (textView_) {
        textView_->setDelegate(std::weak_ptr<fw::ui::TextViewDelegate>(me));
    }
    if (emailTextField_) {
        emailTextField_->setDelegate(std::weak_ptr<fw::ui::TextFieldDelegate>(me));
    }
    initGui();
    if (tableView_) {
        tableView_->reloadData();
    }
}

void YUBFeedbackViewController::initGui()
{
    if (submitButton_) {
        submitButton_->setEnabled(false);
    }
    const auto manager = ClientViews::engineManager();
    const auto account = manager ? manager->userAccount() : nullptr;
    if (emailTextField_ && account) {
        emailTextField_->setText(account->userName().value_or(""));
    }
    navigationItem()->setTitle(AccountText::text("STRING_SEND_FEEDBACK"));
    if (shareSystemDataLabel_) {
        shareSystemDataLabel_->setText(AccountText::text("STRING_SHARE_SYSTEM_DATA_MSG"));
    }
    if (notifyMeLabel_) {
        notifyMeLabel_->setText(AccountText::text("STRING_NOTIFY_ME_EMAIL"));
    }
    if (submitButton_) {
        submitButton_->setTitle(AccountText::text("STRING_SUBMIT"), fw::ui::ControlState::normal);
    }
    if (placeholderView_) {
        placeholderView_->setText(AccountText::text("STRING_SEND_FEEDBACK_HINT"));
    }
    // A tap anywhere ends editing; the touch still reaches the view below,
    // and a touch on the send button is left to the button.
    auto tap = std::make_shared<fw::ui::TapGestureRecognizer>();
    tap->setCancelsTouchesInView(false);
    tap->setDelegate(std::weak_ptr<fw::ui::GestureRecognizerDelegate>(self()));
    tap->addTarget(self(), [](YUBFeedbackViewController& screen, fw::ui::GestureRecognizer& recognizer) {
        if (recognizer.state() == fw::ui::GestureRecognizerState::ended) {
            screen.view()->endEditing(true);
        }
    });
    view()->addGestureRecognizer(tap);
    // From system version 7 on, the content stays below the navigation bar
    // rather than running under it.
    belowNavigationBar_ = account_nib::systemVersionAtLeast(7);
    sendFeedbackEvent("feedback");
}

int YUBFeedbackViewController::canUseNetWork()
{
    const auto reachability = VQReachability::reachabilityForInternetConnection();
    return reachability ? reachability->currentReachabilityStatus() : 0;
}

void YUBFeedbackViewController::notifyMeSwitchChange()
{
    if (!emailTextField_ || !notifyMeSwitch_) {
        return;
    }
    const bool on = notifyMeSwitch_->isOn();
    emailTextField_->setEnabled(on);
    emailTextField_->setTextColor(on ? fw::ui::Color::blackColor() : fw::ui::Color::lightGrayColor());
}

void YUBFeedbackViewController::hideKeyboard()
{
    if (textView_ && textView_->isFirstResponder()) {
        textView_->resignFirstResponder();
    } else if (emailTextField_ && emailTextField_->isFirstResponder()) {
        emailTextField_->resignFirstResponder();
    }
}

void YUBFeedbackViewController::handleKeyboardWillShow(const fw::Notification& notification)
{
    handleKeyboard(notification, false);
}

void YUBFeedbackViewController::handleKeyboardWillHide(const fw::Notification& notification)
{
    handleKeyboard(notification, true);
}

void YUBFeedbackViewController::handleKeyboard(const fw::Notification& notification, bool hides)
{
    if (!tableViewConstraint_ || !isViewLoaded()) {
        return;
    }
    AccountKeyboardObservation::follow(notification, hides, *tableViewConstraint_, view());
}

void YUBFeedbackViewController::showAlert(const std::string& title, const std::string& message,
                                          std::optional<int64_t> tag)
{
    std::weak_ptr<fw::ui::AlertViewDelegate> delegate;
    if (tag) {
        delegate = self();
    }
    auto alert = std::make_shared<fw::ui::AlertView>(title, message, delegate, AccountText::text("STRING_OK"),
                                                     std::vector<std::string>{});
    if (tag) {
        alert->setTag(*tag);
    }
    alert->show();
}

void YUBFeedbackViewController::btnSubmitClicked()
{
    hideKeyboard();
    const int status = canUseNetWork();
    if (status == 0) {
        showAlert(AccountText::text("STRING_NETWROK_LOST_TITLE"), AccountText::text("STRING_WIFI_OR_3G_OFF"),
                  std::nullopt);
        return;
    }
    if (status == 2 &&
        !fw::UserDefaults::standardUserDefaults()->boolForKey(AccountNetwork::kUseMobileNetworkKey)) {
        showAlert(AccountText::text("STRING_NETWROK_LOST_ENABLE_MOBILE_TITLE"),
                  AccountText::text("STRING_YOU_HAVE_USE_MOBILE_NETWORK"), std::nullopt);
        return;
    }
    sendFeedbackEvent("feedback_send");
    const bool notify = notifyMeSwitch_ && notifyMeSwitch_->isOn();
    const std::string email = emailTextField_ ? emailTextField_->text() : std::string();
    if (notify && email.empty()) {
        showAlert(std::string(), AccountText::text("STRING_EMAIL_EMPTY_ERROR"), std::nullopt);
        return;
    }
    if (notify && !YUBUtility::isValidEmail(email)) {
        showAlert(std::string(), AccountText::text("STRING_EMAIL_FORMAT_INVALID"), std::nullopt);
        return;
    }
    const auto window = view()->window() ? view()->window() : fw::ui::Application::sharedApplication()->keyWindow();
    if (window) {
        const auto root = window->rootViewController();
        loadingView_ = YUBLoadingView::initWithFrame(root && root->isViewLoaded() ? root->view()->frame()
                                                                                  : window->bounds());
        window->addSubview(loadingView_);
    }
    const std::string description = textView_ ? textView_->text() : std::string();
    const bool share = shareSystemDataSwitch_ && shareSystemDataSwitch_->isOn();
    YUBLOG("sending feedback of %zu bytes, logs %d, answer by mail %d", description.size(), share ? 1 : 0,
           notify ? 1 : 0);
    const std::weak_ptr<YUBFeedbackViewController> weak = self();
    fw::dispatch::async(fw::dispatch::globalQueue(), [weak, description, share, notify, email] {
        const auto manager = ClientViews::engineManager();
        const bool sent = manager && manager->logUpload(description, share, notify, email, false);
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak, sent] {
            if (const auto screen = weak.lock()) {
                screen->finishSend(sent);
            }
        });
    });
}

void YUBFeedbackViewController::finishSend(bool sent)
{
    if (loadingView_) {
        loadingView_->removeFromSuperview();
        loadingView_.reset();
    }
    YUBLOG("feedback %s", sent ? "sent" : "not sent");
    showAlert(std::string(), AccountText::text(sent ? "STRING_FEED_SEND_COMPLETE" : "STRING_FEED_SEND_FAIL"),
              sent ? kTagSent : kTagFailed);
}

void YUBFeedbackViewController::clickedButtonAtIndex(fw::ui::AlertView& alert, int64_t)
{
    if (alert.tag() != kTagSent) {
        return;
    }
    if (const auto navigation = navigationController()) {
        navigation->popViewController(true);
    }
}

size_t YUBFeedbackViewController::numberOfRowsInSection(fw::ui::TableView&, size_t)
{
    return cells_.size();
}

std::shared_ptr<fw::ui::TableViewCell> YUBFeedbackViewController::cellForRowAtIndexPath(
    fw::ui::TableView&, const fw::ui::IndexPath& indexPath)
{
    return indexPath.row < cells_.size() ? cells_[indexPath.row] : fw::ui::create<fw::ui::TableViewCell>();
}

std::optional<std::string> YUBFeedbackViewController::titleForHeaderInSection(fw::ui::TableView&, size_t)
{
    return AccountText::text("STRING_DESCRIPTION");
}

std::optional<double> YUBFeedbackViewController::heightForRowAtIndexPath(fw::ui::TableView&,
                                                                         const fw::ui::IndexPath& indexPath)
{
    return indexPath.row < cells_.size() ? std::optional<double>(cells_[indexPath.row]->bounds().height())
                                         : std::nullopt;
}

std::optional<double> YUBFeedbackViewController::heightForHeaderInSection(fw::ui::TableView&, size_t)
{
    return kHeaderHeight;
}

void YUBFeedbackViewController::textViewDidChange(fw::ui::TextView& textView)
{
    const bool written = !textView.text().empty();
    if (submitButton_) {
        submitButton_->setEnabled(written);
    }
    if (placeholderView_) {
        placeholderView_->setHidden(written);
    }
}

bool YUBFeedbackViewController::shouldChangeCharactersInRange(fw::ui::TextField& field, size_t, size_t length,
                                                              const std::string& replacement)
{
    const size_t current = fw::utf16Length(field.text());
    return current + fw::utf16Length(replacement) - std::min(length, current) <= kMaxEmailLength;
}

bool YUBFeedbackViewController::textFieldShouldReturn(fw::ui::TextField& field)
{
    field.resignFirstResponder();
    return true;
}

bool YUBFeedbackViewController::shouldReceiveTouch(fw::ui::GestureRecognizer&, const fw::ui::Touch& touch)
{
    const auto touched = touch.view.lock();
    return !(touched && submitButton_ && (touched == submitButton_ || touched->isDescendantOfView(*submitButton_)));
}
