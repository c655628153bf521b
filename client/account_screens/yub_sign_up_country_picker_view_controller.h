// The country picker: a one-column wheel of countries (by the current
// locale's names, in the caller's order) with Cancel and OK, each closing
// the dialog before it tells the delegate. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw_ui_picker.h"
#include "yub_floating_dialog.h"

// Lets a screen offer a list of country codes and learn which one was picked: the caller hands the
// dialog the list, an index and a delegate, and the answer comes back through the delegate as an
// index, not as a code. List and delegate are both held weakly, so the caller must keep both alive
// while the dialog is in use.
class YUBCountryPickerDelegate {
public:
    virtual ~YUBCountryPickerDelegate() = default;
    virtual void cancel() = 0;
    virtual void okWithSelectCountryIndex(int64_t index) = 0;
};

class YUBSignUpCountryPickerViewController final : public YUBFloatingDialog,
                                                   public fw::ui::PickerViewDataSource,
                                                   public fw::ui::PickerViewDelegate {
public:
    static constexpr const char* kNibName = "YUBSignUpCountryPickerViewController";
    using CodeList = std::shared_ptr<const std::vector<std::string>>;

    static std::shared_ptr<YUBSignUpCountryPickerViewController> initWithNibName(
        const std::optional<std::string>& nibName);
    YUBSignUpCountryPickerViewController();

    std::shared_ptr<YUBCountryPickerDelegate> delegate() const { return delegate_.lock(); }
    // Weak, so a screen that owns the picker and is also its delegate forms no reference cycle;
    // delegate() gives null once that screen is gone.
    void setDelegate(std::weak_ptr<YUBCountryPickerDelegate> delegate) { delegate_ = std::move(delegate); }
    int64_t selectCountryIndex() const { return selectCountryIndex_; }
    // Stored as given, with no check against the list's size.
    void setSelectCountryIndex(int64_t index) { selectCountryIndex_ = index; }
    // Held weakly: the caller keeps the list.
    CodeList countryCodeArray() const { return countryCodeArray_.lock(); }
    // A list whose only owner is a temporary passed here expires at once, and countryCodeArray()
    // then returns null.
    void setCountryCodeArray(const CodeList& codes) { countryCodeArray_ = codes; }

    // Not an override of the delegate's cancel(): this class does not derive from
    // YUBCountryPickerDelegate.
    void cancel();
    void ok();

    size_t numberOfComponentsInPickerView(fw::ui::PickerView& picker) override;
    size_t numberOfRowsInComponent(fw::ui::PickerView& picker, size_t component) override;
    std::optional<std::string> titleForRow(fw::ui::PickerView& picker, size_t row, size_t component) override;
    void didSelectRow(fw::ui::PickerView& picker, size_t row, size_t component) override;

    std::shared_ptr<fw::ui::PickerView> countryPickerView() const { return countryPickerView_; }

    void viewDidLoad() override;

private:
    int64_t selectCountryIndex_ = 0;
    std::weak_ptr<const std::vector<std::string>> countryCodeArray_;
    std::shared_ptr<fw::ui::PickerView> countryPickerView_;
    std::shared_ptr<fw::ui::Button> countryBtnCancel_;
    std::shared_ptr<fw::ui::Button> countryBtnOK_;
    std::weak_ptr<YUBCountryPickerDelegate> delegate_;
};
