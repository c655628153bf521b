// The country picker as a user works it: touching the field opens the wheel
// with its Done toolbar instead of the keyboard, turning the wheel shows the
// owner's name of the code in the field, Done closes it.
#include <string>

#include "account_dialogs_fixture.h"
#include "combo_box.h"
#include "fw_ui_bars.h"
#include "fw_ui_picker.h"

namespace {

class ComboBoxTest : public AccountDialogsTest {
protected:
    void SetUp() override
    {
        AccountDialogsTest::SetUp();
        ComboBox::registerNib();
        box_ = std::make_shared<ComboBox>();
        box_->initWithNibName(std::string(ComboBox::kNibName), nullptr);
        window_->setRootViewController(box_);
        driver_.settle();
        ASSERT_TRUE(box_->textField());
    }
    static fw::Dictionary names(size_t extra = 0, const std::string& without = "")
    {
        fw::Dictionary data;
        for (const char* code : ComboBox::countryCodes()) {
            if (code != without) {
                data[code] = fw::Value(std::string("Land ") + code);
            }
        }
        for (size_t i = 0; i < extra; ++i) {
            data["X" + std::to_string(i)] = fw::Value(std::string("Extra"));
        }
        return data;
    }
    // Opens the picker by touching the field, turns it to the row (if any),
    // and taps Done.
    void choose(std::optional<size_t> row)
    {
        ASSERT_TRUE(driver_.tap(box_->textField()));
        ASSERT_TRUE(box_->pickerView());
        EXPECT_EQ(box_->textField()->inputView(), box_->pickerView());
        EXPECT_EQ(box_->textField()->inputAccessoryView(), box_->toolbar());
        if (row) {
            // A fresh wheel stands at its first row: to choose that row the
            // user turns away and back.
            if (*row == 0) {
                ASSERT_TRUE(driver_.pickRow(box_->pickerView(), 0, 3));
            }
            ASSERT_TRUE(driver_.pickRow(box_->pickerView(), 0, *row));
        }
        snapshot("country_picker.png");
        ASSERT_TRUE(driver_.tap(box_->toolbar()->items().back()));
        EXPECT_FALSE(box_->textField()->isFirstResponder());
    }

    std::shared_ptr<ComboBox> box_;
};

TEST_F(ComboBoxTest, TurningTheWheelChoosesTheRowsCode)
{
    box_->setComboData(names());
    box_->setTextFieldPlaceHolder("Country");
    EXPECT_EQ(ComboBox::countryCodes().size(), 243u);

    choose(std::nullopt);
    EXPECT_EQ(box_->textField()->text(), "");
    EXPECT_EQ(box_->selectedText(), "");
    EXPECT_EQ(box_->selectedObject(), "");
    EXPECT_EQ(box_->toolbar()->barStyle(), fw::ui::BarStyle::blackTranslucent);
    EXPECT_EQ(box_->toolbar()->items().back()->title(), std::optional<std::string>("Done"));

    struct Case {
        size_t row;
        const char* code;
    };
    for (const Case& c : {Case{0, "AF"}, Case{4, "AD"}, Case{169, "PS"}, Case{242, "ZW"}}) {
        SCOPED_TRACE(c.code);
        choose(c.row);
        EXPECT_EQ(box_->selectedObject(), c.code);
        EXPECT_EQ(box_->selectedText(), std::string("Land ") + c.code);
        EXPECT_EQ(box_->textField()->text(), box_->selectedText());
    }
    EXPECT_EQ(box_->supportedInterfaceOrientations(), 1u << 1);
}

TEST_F(ComboBoxTest, ACodeWithoutANameLeavesTheFieldEmpty)
{
    box_->setComboData(names(1, "AL"));
    choose(1);
    EXPECT_EQ(box_->selectedObject(), "AL");
    EXPECT_EQ(box_->selectedText(), "");
    EXPECT_EQ(box_->textField()->text(), "");
}

// More names than codes: the wheel has the list's rows only, and its last
// row is still a code of the list.
TEST_F(ComboBoxTest, RowsNeverRunPastTheList)
{
    box_->setComboData(names(300 - 243));
    ASSERT_TRUE(driver_.tap(box_->textField()));
    EXPECT_EQ(box_->pickerView()->numberOfRowsInComponent(0), 243u);
    ASSERT_TRUE(driver_.pickRow(box_->pickerView(), 0, 242));
    EXPECT_EQ(box_->selectedObject(), "ZW");
}

} // namespace
