/*
 * Builds a small country picker dialog in code and reports the outcome to its delegate. The
 * factory registers the layout, creates the controller and starts it under a nib name; the
 * constructor ties outlet and action names to members, and viewDidLoad fills in titles and the
 * picker. The controller is the picker's data source and delegate, so rows come from
 * countryCodeArray() and the chosen row is kept in selectCountryIndex_ until OK hands it over.
 */
#include "yub_sign_up_country_picker_view_controller.h"

#include <mutex>

#include "account_nib.h"
#include "account_text.h"
#include "fw_date.h"
#include "vq_file_path_manager.h"

namespace {

constexpr fw::ui::Size kCountryPickerDialogSize{254, 300};
constexpr fw::ui::Rect kPickerFrame{{0, 12}, {254, 216}};
// The two buttons fill the 254 width: 12 + 109 + 12 + 109 + 12. Changing one width means moving
// the other frame too.
constexpr fw::ui::Rect kCancelFrame{{12, 244}, {109, 44}};
constexpr fw::ui::Rect kOKFrame{{133, 244}, {109, 44}};
constexpr const char* kOtherComponentTitle = "Error";

void registerCountryPickerNib()
{
    static std::once_flag once;
    // Every factory call reaches this point, but the builder is registered once, even with
    // concurrent callers.
    std::call_once(once, [] {
        fw::ui::NibRegistry::shared().registerNib(
            YUBSignUpCountryPickerViewController::kNibName, [](fw::ui::NibConnector& connector) {
                auto root = account_nib::dialogRoot(kCountryPickerDialogSize);
                // The outlet and action strings here must match those registered in the
                // constructor.
                account_nib::add<fw::ui::PickerView>(root, connector, "countryPickerView", kPickerFrame);
                account_nib::addButton(root, connector, "countryBtnCancel", "cancel", kCancelFrame);
                account_nib::addButton(root, connector, "countryBtnOK", "ok", kOKFrame);
                return root;
            });
    });
}

} // namespace

std::shared_ptr<YUBSignUpCountryPickerViewController> YUBSignUpCountryPickerViewController::initWithNibName(
    const std::optional<std::string>& nibName)
{
    // Registration comes first so that the default nib name can be resolved when the base
    // initializer runs.
    registerCountryPickerNib();
    auto dialog = std::make_shared<YUBSignUpCountryPickerViewController>();
    // The qualified call is needed because the static factory of the same name hides the base
    // method.
    dialog->ViewController::initWithNibName(nibName.value_or(kNibName), YUBBundle::bundle());
    return dialog;
}

YUBSignUpCountryPickerViewController::YUBSignUpCountryPickerViewController()
{
    registerOutlet("countryPickerView", account_nib::into(countryPickerView_));
    registerOutlet("countryBtnCancel", account_nib::into(countryBtnCancel_));
    registerOutlet("countryBtnOK", account_nib::into(countryBtnOK_));
    registerAction("cancel", [this](fw::ui::Control&) { cancel(); });
    registerAction("ok", [this](fw::ui::Control&) { ok(); });
}

void YUBSignUpCountryPickerViewController::viewDidLoad()
{
    if (countryBtnCancel_) {
        countryBtnCancel_->setTitle(AccountText::text("STRING_CANCEL"), fw::ui::ControlState::normal);
    }
    if (countryBtnOK_) {
        countryBtnOK_->setTitle(AccountText::text("STRING_OK"), fw::ui::ControlState::normal);
    }
    // Without a picker the method stops here, leaving the stored index unchecked.
    if (!countryPickerView_) {
        return;
    }
    // shared_from_this() needs an owning shared_ptr, which the factory's make_shared provides; it
    // could not be called in the constructor.
    const auto self = std::static_pointer_cast<YUBSignUpCountryPickerViewController>(shared_from_this());
    countryPickerView_->setDataSource(self);
    countryPickerView_->setDelegate(self);
    countryPickerView_->reloadAllComponents();
    // An index outside the list shows the first row, and OK then reports
    // the row shown.
    const auto codes = countryCodeArray();
    const size_t rows = codes ? codes->size() : 0;
    // With 3 rows, an index of 5 or -1 becomes 0, while 2 is kept.
    if (selectCountryIndex_ < 0 || static_cast<size_t>(selectCountryIndex_) >= rows) {
        selectCountryIndex_ = 0;
    }
    if (rows > 0) {
        countryPickerView_->selectRow(static_cast<size_t>(selectCountryIndex_), 0, false);
    }
}

size_t YUBSignUpCountryPickerViewController::numberOfComponentsInPickerView(fw::ui::PickerView&)
{
    return 1;
}

size_t YUBSignUpCountryPickerViewController::numberOfRowsInComponent(fw::ui::PickerView&, size_t component)
{
    const auto codes = countryCodeArray();
    // A null list counts as zero rows.
    return component == 0 && codes ? codes->size() : 0;
}

std::optional<std::string> YUBSignUpCountryPickerViewController::titleForRow(fw::ui::PickerView&, size_t row,
                                                                             size_t component)
{
    const auto codes = countryCodeArray();
    // The null test must precede codes->size().
    if (component != 0 || !codes || row >= codes->size()) {
        return std::string(kOtherComponentTitle);
    }
    const std::string& code = (*codes)[row];
    // A code the locale has no name for shows as itself.
    return fw::Locale::current().displayNameForRegion(code).value_or(code);
}

void YUBSignUpCountryPickerViewController::didSelectRow(fw::ui::PickerView&, size_t row, size_t)
{
    selectCountryIndex_ = static_cast<int64_t>(row);
}

void YUBSignUpCountryPickerViewController::cancel()
{
    closeThen([this] {
        if (const auto listener = delegate()) {
            listener->cancel();
        }
    });
}

void YUBSignUpCountryPickerViewController::ok()
{
    closeThen([this] {
        // With no delegate, the dialog closes without reporting the index.
        if (const auto listener = delegate()) {
            listener->okWithSelectCountryIndex(selectCountryIndex_);
        }
    });
}
