/*
 * Ties a text field to a wheel of country codes through one number, the row, which is also the
 * index into countryCodes(). The nib builder makes the field, the outlet registered in the
 * constructor receives it, and viewDidLoad makes the combo box its delegate. Touching the field
 * then runs showPicker, after which the wheel asks here for its row count and titles and reports
 * each turn. nameFor turns a row into the owner's name for its code.
 */
#include "combo_box.h"

#include <algorithm>

#include "fw_ui_application.h"
#include "fw_ui_text.h"

using namespace fw::ui;

// The order is part of the contract, since a row is only an index: row 4 is "AD", row 242 "ZW".
// The 243 must match the entries: with fewer, the array ends in null pointers, from which nameFor
// and didSelectRow would build strings.
const std::array<const char*, 243>& ComboBox::countryCodes()
{
    // Close to the order of the countries' English names. Beside the
    // assigned codes it keeps AN and CS (withdrawn) and CP (reserved).
    static const std::array<const char*, 243> codes = {
        "AF", "AL", "DZ", "AS", "AD", "AO", "AI", "AQ", "AG", "AR", "AM", "AW", "AU", "AT", "AZ", "BS", "BH", "BD",
        "BB", "BY", "BE", "BZ", "BJ", "BM", "BT", "VE", "BO", "BA", "BW", "BV", "BR", "IO", "BN", "BG", "BF", "BI",
        "KH", "CM", "CA", "CV", "KY", "CF", "TD", "CL", "CN", "CX", "CP", "CC", "CO", "KM", "CG", "CD", "CK", "CR",
        "CI", "HR", "CU", "CY", "CZ", "TL", "DK", "DJ", "DM", "DO", "EC", "EG", "SV", "GQ", "ER", "EE", "ET", "FK",
        "FO", "FJ", "FI", "FR", "GF", "PF", "TF", "GA", "GM", "GE", "DE", "GH", "GI", "GR", "GL", "GD", "GP", "GU",
        "GT", "GG", "GN", "GW", "GY", "HT", "HM", "HN", "HK", "HU", "IS", "IN", "ID", "IR", "IQ", "IE", "IL", "IT",
        "JM", "JP", "JE", "JO", "KZ", "KE", "KI", "KR", "KW", "KG", "LA", "LV", "LB", "LS", "LR", "LY", "LI", "LT",
        "LU", "MO", "MK", "MG", "MW", "MY", "MV", "ML", "MT", "IM", "MH", "MQ", "MR", "MU", "YT", "MX", "FM", "MD",
        "MC", "MN", "ME", "MS", "MA", "MZ", "MM", "NA", "NR", "NP", "NL", "AN", "NC", "NZ", "NI", "NE", "NG", "NU",
        "NF", "KP", "MP", "NO", "OM", "PK", "PW", "PS", "PA", "PG", "PY", "PE", "PH", "PN", "PL", "PT", "PR", "QA",
        "RE", "RO", "RU", "RW", "WS", "SM", "ST", "SA", "SN", "RS", "CS", "SC", "SL", "SG", "SK", "SI", "SB", "SO",
        "ZA", "GS", "ES", "LK", "SH", "KN", "LC", "PM", "VC", "SD", "SR", "SJ", "SZ", "SE", "CH", "SY", "TW", "TJ",
        "TZ", "TH", "TG", "TK", "TO", "TT", "TN", "TR", "TM", "TC", "TV", "UG", "UA", "AE", "GB", "US", "UY", "UZ",
        "VU", "VA", "VN", "VI", "VG", "WF", "YE", "ZM", "ZW",
    };
    return codes;
}

void ComboBox::registerNib()
{
    // A second call keeps the builder already registered under this name.
    if (NibRegistry::shared().builder(kNibName)) {
        return;
    }
    NibRegistry::shared().registerNib(kNibName, [](NibConnector& connector) -> std::shared_ptr<View> {
        auto root = fw::ui::create<View>();
        root->setFrame(Rect::make(0, 0, 320, 60));
        auto field = fw::ui::create<TextField>();
        field->setFrame(Rect::make(20, 15, 280, 31));
        field->setBorderStyle(TextBorderStyle::roundedRect);
        root->addSubview(field);
        // The name must equal the one registered in the constructor, or textField_ stays null.
        connector.connectOutlet("textField", field);
        return root;
    });
}

ComboBox::ComboBox()
{
    // A view that is not a TextField gives null here, so the other methods test textField_ before
    // using it.
    registerOutlet("textField",
                   [this](std::shared_ptr<View> view) { textField_ = std::dynamic_pointer_cast<TextField>(view); });
}

void ComboBox::viewDidLoad()
{
    ViewController::viewDidLoad();
    if (textField_) {
        // Done here and not in the constructor, where shared_from_this() cannot be used yet.
        textField_->setDelegate(std::dynamic_pointer_cast<TextFieldDelegate>(shared_from_this()));
    }
}

void ComboBox::setTextFieldPlaceHolder(const std::string& placeholder)
{
    // Before the view has loaded there is no field, and the placeholder is dropped, not kept for
    // later.
    if (textField_) {
        textField_->setPlaceholder(placeholder);
    }
}

bool ComboBox::textFieldShouldBeginEditing(TextField& /*field*/)
{
    // Runs before the answer, so the wheel and toolbar are on the field by the time editing
    // begins.
    showPicker();
    return true;
}

void ComboBox::showPicker()
{
    auto self = std::dynamic_pointer_cast<ComboBox>(shared_from_this());
    // Each opening makes a new wheel and does not turn it to the earlier choice; the field and the
    // selected values keep that choice until a row is selected.
    pickerView_ = fw::ui::create<PickerView>();
    pickerView_->setDataSource(std::static_pointer_cast<PickerViewDataSource>(self));
    pickerView_->setDelegate(std::static_pointer_cast<PickerViewDelegate>(self));
    pickerView_->setFrame(Rect::make(0, 0, Screen::main().bounds().size.width, PickerView::kDefaultHeight));
    pickerView_->reloadAllComponents();

    toolbar_ = fw::ui::create<Toolbar>();
    toolbar_->setBarStyle(BarStyle::blackTranslucent);
    auto done = BarButtonItem::withTitle("Done", BarButtonItemStyle::done);
    // The combo box holds the toolbar and, through it, this item; a strong pointer in the action
    // would close a cycle and keep them all alive.
    std::weak_ptr<ComboBox> weak = self;
    done->setAction([weak](BarButtonItem&) {
        if (auto box = weak.lock()) {
            box->doneClicked();
        }
    });
    // The flexible space takes up the free width and pushes Done to the right end.
    toolbar_->setItems({BarButtonItem::withSystemItem(BarButtonSystemItem::flexibleSpace), done});
    toolbar_->setFrame(Rect::make(0, 0, Screen::main().bounds().size.width, ToolbarHeight));
    toolbar_->sizeToFit();
    if (textField_) {
        textField_->setInputView(pickerView_);
        textField_->setInputAccessoryView(toolbar_);
    }
}

void ComboBox::doneClicked()
{
    if (textField_) {
        textField_->resignFirstResponder();
    }
}

// Rows beyond the list would stand for no code: a dictionary with more
// entries than the list gets the list's rows only.
size_t ComboBox::numberOfRowsInComponent(PickerView& /*picker*/, size_t /*component*/)
{
    return std::min(countryCodes().size(), dataArray_.size());
}

std::string ComboBox::nameFor(size_t row) const
{
    if (row >= countryCodes().size()) {
        return "";
    }
    auto found = dataArray_.find(countryCodes()[row]);
    // A code without a name gives "", so its row is blank but can still be chosen.
    return found == dataArray_.end() ? std::string() : found->second.stringValue();
}

std::optional<std::string> ComboBox::titleForRow(PickerView& /*picker*/, size_t row, size_t /*component*/)
{
    return nameFor(row);
}

void ComboBox::didSelectRow(PickerView& /*picker*/, size_t row, size_t /*component*/)
{
    if (row >= countryCodes().size()) {
        return;
    }
    if (textField_) {
        textField_->setText(nameFor(row));
        selectedText_ = textField_->text();
    }
    // Set even when the name is empty: with no entry for "AL", row 1 gives the text "" and the
    // code "AL".
    selectedObject_ = countryCodes()[row];
}
