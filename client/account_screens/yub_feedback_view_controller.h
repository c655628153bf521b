// The feedback screen: the signed-in user describes a problem, chooses
// whether the device's logs go along and whether the answer comes by
// e-mail, and sends it through the engine manager's log upload on a
// background queue under the loading overlay. Its usage events go out from
// a background queue too, since a report waits for its own exchanges. Main
// thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_notification.h"
#include "fw_ui_alert.h"
#include "fw_ui_controller.h"
#include "fw_ui_controls.h"
#include "fw_ui_gestures.h"
#include "fw_ui_table.h"
#include "fw_ui_text.h"
#include "fw_ui_text_input.h"

class YUBLoadingView;

class YUBFeedbackViewController final : public fw::ui::ViewController,
                                        public fw::ui::TableViewDataSource,
                                        public fw::ui::TableViewDelegate,
                                        public fw::ui::TextViewDelegate,
                                        public fw::ui::TextFieldDelegate,
                                        public fw::ui::GestureRecognizerDelegate,
                                        public fw::ui::AlertViewDelegate {
public:
    static constexpr const char* kLogClass = "YUBFeedbackViewController";
    static constexpr const char* kNibName = "YUBFeedbackViewController";
    // The longest e-mail address, in UTF-16 units.
    static constexpr size_t kMaxEmailLength = 320;
    static constexpr double kHeaderHeight = 32;
    // The result alerts' tags.
    static constexpr int64_t kTagSent = 1;
    static constexpr int64_t kTagFailed = 2;

    // The interface file is always the layer bundle's; the keyboard's
    // notices reach the screen while it lives.
    static std::shared_ptr<YUBFeedbackViewController> initWithNibName(const std::optional<std::string>& nibName);
    YUBFeedbackViewController();
    ~YUBFeedbackViewController() override;

    void viewDidLoad() override;
    void initGui();

    // Actions.
    void btnSubmitClicked();
    void notifyMeSwitchChange();
    void hideKeyboard();
    void handleKeyboardWillShow(const fw::Notification& notification);
    void handleKeyboardWillHide(const fw::Notification& notification);
    // The internet connection's reachability: 0 none, 1 Wi-Fi, 2 mobile.
    static int canUseNetWork();

    // Whether the screen is laid out below the navigation bar (system
    // version 7 and later) rather than under it.
    bool laysOutBelowNavigationBar() const { return belowNavigationBar_; }

    std::shared_ptr<fw::ui::TableView> tableView() const { return tableView_; }
    std::shared_ptr<fw::ui::TextView> textView() const { return textView_; }
    std::shared_ptr<fw::ui::Label> placeholderView() const { return placeholderView_; }
    std::shared_ptr<fw::ui::TextField> emailTextField() const { return emailTextField_; }
    std::shared_ptr<fw::ui::Switch> notifyMeSwitch() const { return notifyMeSwitch_; }
    std::shared_ptr<fw::ui::Label> notifyMeLabel() const { return notifyMeLabel_; }
    std::shared_ptr<fw::ui::Switch> shareSystemDataSwitch() const { return shareSystemDataSwitch_; }
    std::shared_ptr<fw::ui::Label> shareSystemDataLabel() const { return shareSystemDataLabel_; }
    std::shared_ptr<fw::ui::Button> submitButton() const { return submitButton_; }
    std::shared_ptr<fw::ui::LayoutConstraint> tableViewConstraint() const { return tableViewConstraint_; }
    const std::vector<std::shared_ptr<fw::ui::TableViewCell>>& cells() const { return cells_; }
    // The overlay while a send runs, else none.
    std::shared_ptr<YUBLoadingView> loadingView() const { return loadingView_; }

    // Table.
    size_t numberOfRowsInSection(fw::ui::TableView& table, size_t section) override;
    std::shared_ptr<fw::ui::TableViewCell> cellForRowAtIndexPath(fw::ui::TableView& table,
                                                                 const fw::ui::IndexPath& indexPath) override;
    std::optional<std::string> titleForHeaderInSection(fw::ui::TableView& table, size_t section) override;
    std::optional<double> heightForRowAtIndexPath(fw::ui::TableView& table, const fw::ui::IndexPath& indexPath) override;
    std::optional<double> heightForHeaderInSection(fw::ui::TableView& table, size_t section) override;
    // Text.
    void textViewDidChange(fw::ui::TextView& textView) override;
    bool shouldChangeCharactersInRange(fw::ui::TextField& field, size_t location, size_t length,
                                       const std::string& replacement) override;
    bool textFieldShouldReturn(fw::ui::TextField& field) override;
    // The tap recogniser leaves touches on the send button alone.
    bool shouldReceiveTouch(fw::ui::GestureRecognizer& recognizer, const fw::ui::Touch& touch) override;
    void clickedButtonAtIndex(fw::ui::AlertView& alert, int64_t buttonIndex) override;

private:
    std::shared_ptr<YUBFeedbackViewController> self();
    void handleKeyboard(const fw::Notification& notification, bool hides);
    void showAlert(const std::string& title, const std::string& message, std::optional<int64_t> tag);
    void finishSend(bool sent);

    std::shared_ptr<fw::ui::TableView> tableView_;
    std::shared_ptr<fw::ui::TextView> textView_;
    std::shared_ptr<fw::ui::Label> placeholderView_;
    std::shared_ptr<fw::ui::TextField> emailTextField_;
    std::shared_ptr<fw::ui::Switch> notifyMeSwitch_;
    std::shared_ptr<fw::ui::Label> notifyMeLabel_;
    std::shared_ptr<fw::ui::Switch> shareSystemDataSwitch_;
    std::shared_ptr<fw::ui::Label> shareSystemDataLabel_;
    std::shared_ptr<fw::ui::Button> submitButton_;
    std::shared_ptr<fw::ui::LayoutConstraint> tableViewConstraint_;
    std::vector<std::shared_ptr<fw::ui::TableViewCell>> cells_;
    std::shared_ptr<YUBLoadingView> loadingView_;
    std::shared_ptr<fw::ui::TableViewCell> descriptionCell_;
    std::shared_ptr<fw::ui::TableViewCell> shareCell_;
    std::shared_ptr<fw::ui::TableViewCell> notifyCell_;
    std::shared_ptr<fw::ui::TableViewCell> emailCell_;
    std::shared_ptr<fw::ui::TableViewCell> submitCell_;
    fw::ObserverToken keyboardWillChangeFrame_{};
    fw::ObserverToken keyboardWillHide_{};
    bool belowNavigationBar_ = false;
};
