// The country picker: a view controller whose text field, from its interface
// file, opens a wheel of the built-in country codes in place of the keyboard,
// with a toolbar whose Done closes it. Turning the wheel to a row shows the
// owner's name for that code in the field; the owner reads the chosen code
// and name when it needs them. Portrait only. Main thread only.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "fw_ui_bars.h"
#include "fw_ui_controller.h"
#include "fw_ui_picker.h"
#include "fw_ui_text_input.h"
#include "fw_value.h"

class ComboBox : public fw::ui::ViewController,
                 public fw::ui::PickerViewDataSource,
                 public fw::ui::PickerViewDelegate,
                 public fw::ui::TextFieldDelegate {
public:
    static constexpr const char* kNibName = "ComboBox";
    // Row i of the wheel stands for the i-th code.
    static const std::array<const char*, 243>& countryCodes();
    // The interface file: a view holding the text field the combo box
    // serves, connected to its "textField" outlet.
    static void registerNib();

    ComboBox();

    std::shared_ptr<fw::ui::TextField> textField() const { return textField_; }
    // Code -> name shown for it; it should hold every code of the list.
    void setComboData(fw::Dictionary data) { dataArray_ = std::move(data); }
    void setTextFieldPlaceHolder(const std::string& placeholder);
    const std::string& selectedText() const { return selectedText_; }
    void setSelectedText(const std::string& text) { selectedText_ = text; }
    const std::string& selectedObject() const { return selectedObject_; }
    void setSelectedObject(const std::string& code) { selectedObject_ = code; }

    std::shared_ptr<fw::ui::PickerView> pickerView() const { return pickerView_; }
    std::shared_ptr<fw::ui::Toolbar> toolbar() const { return toolbar_; }
    void showPicker();
    void doneClicked();

    void viewDidLoad() override;
    unsigned supportedInterfaceOrientations() const override { return 1u << fw::ui::InterfaceOrientationPortrait; }

    size_t numberOfComponentsInPickerView(fw::ui::PickerView&) override { return 1; }
    // As many as the dictionary has entries, never more than the list.
    size_t numberOfRowsInComponent(fw::ui::PickerView&, size_t component) override;
    std::optional<std::string> titleForRow(fw::ui::PickerView&, size_t row, size_t component) override;
    void didSelectRow(fw::ui::PickerView&, size_t row, size_t component) override;
    bool textFieldShouldBeginEditing(fw::ui::TextField& field) override;

private:
    std::string nameFor(size_t row) const;

    std::shared_ptr<fw::ui::TextField> textField_;
    std::shared_ptr<fw::ui::PickerView> pickerView_;
    std::shared_ptr<fw::ui::Toolbar> toolbar_;
    fw::Dictionary dataArray_;
    std::string selectedText_;
    std::string selectedObject_;
};
