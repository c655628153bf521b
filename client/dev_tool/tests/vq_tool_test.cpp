#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "client_log.h"
#include "client_settings.h"
#include "facade_settings.h"
#include "fw_dispatch_testing.h"
#include "fw_testing.h"
#include "fw_uikit_testing.h"
#include "test_support.h"
#include "yub_keychain.h"
#include "yub_vq_tool_view_controller.h"

namespace vq_tool_test {
namespace {

class VqToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClientSettings::resetForTesting();
        client_log::resetForTesting();
        ASSERT_TRUE(zaz::test::WriteFile(root_.bundlePath() + "/ccd.conf.tmpl",
                                         "infraDomain = ${DOMAIN}\nuserGroup = ${GROUP}\n"));
        ClientSettings::setForTesting(kProductionServiceDomain.key, fw::Value("prod.example.com"));
        YUBVqToolViewController::registerNib();
        screen_ = YUBVqToolViewController::initWithNibName(std::nullopt, nullptr);
        ASSERT_TRUE(screen_->view());
        seed_ = YUBSystemInfo::bundleSeedID().value_or("");
        ASSERT_FALSE(seed_.empty());
    }
    void TearDown() override
    {
        fw::ui::NibRegistry::shared().resetForTesting();
        ClientSettings::resetForTesting();
        client_log::resetForTesting();
    }

    std::optional<std::string> stored(const std::string& identifier, const char* group)
    {
        YUBVqToolKeychainItemWrapper item(identifier, seed_ + group);
        const auto value = item.objectForKey(kSecAttrService);
        const auto bytes = value ? value->asData() : std::nullopt;
        return bytes ? std::optional<std::string>(bytes->bytes()) : std::nullopt;
    }
    void store(const std::string& identifier, const char* group, const std::string& text)
    {
        YUBVqToolKeychainItemWrapper(identifier, seed_ + group).setObject(fw::Value(fw::Data(text)), kSecAttrService);
    }
    void enterPartner(const std::string& partner)
    {
        screen_->partnerIDTextField()->setText(partner);
        screen_->partnerIDTextField()->sendActionsForControlEvents(fw::ui::ControlEvent::editingDidEnd);
    }
    void save(const std::string& domain, const std::string& group)
    {
        screen_->domainTextField()->setText(domain);
        screen_->userGroupTextField()->setText(group);
        screen_->saveButton()->sendActionsForControlEvents(fw::ui::ControlEvent::touchUpInside);
    }

    fw::testing::TempAppRoot root_;
    fw::testing::MainLoop mainLoop_;
    fw::testing::Screen ui_;
    std::shared_ptr<YUBVqToolViewController> screen_;
    std::string seed_;
};

TEST_F(VqToolTest, PartnerNamesItsItemsAndAStoredConfigurationFillsTheFields)
{
    const struct {
        const char* partner;
        const char* confItem;
        const char* credential;
        bool olderItems;
    } cases[] = {{"orvo", "ccdconf", "device_credential", true}, {"P", "P_ccdconf", "P_device_credential", false}};
    for (const auto& c : cases) {
        store(c.confItem, ".vqtool", "infraDomain = dev.example.com\nuserGroup = ${GROUP}\n");
        store(c.credential, ".credentials", "secret");
        store("device_id", ".credentials", "older");
        enterPartner(c.partner);
        EXPECT_TRUE(screen_->isCredLoaded());
        EXPECT_EQ(screen_->isOrvo(), c.olderItems);
        EXPECT_EQ(screen_->domainTextField()->text(), "dev.example.com");
        EXPECT_EQ(screen_->userGroupTextField()->text(), "");
        EXPECT_FALSE(screen_->resetButton()->isHidden());
        EXPECT_FALSE(screen_->resetCredButton()->isHidden());

        screen_->resetCredButton()->sendActionsForControlEvents(fw::ui::ControlEvent::touchUpInside);
        EXPECT_EQ(stored(c.credential, ".credentials"), std::nullopt) << c.partner;
        EXPECT_EQ(stored("device_id", ".credentials").has_value(), !c.olderItems) << c.partner;
        EXPECT_TRUE(screen_->resetCredButton()->isHidden());
        EXPECT_EQ(client_log::textForTesting().find("secret"), std::string::npos);
    }
    // An empty partner id: nothing loaded, save and reset hidden.
    enterPartner("");
    EXPECT_FALSE(screen_->isCredLoaded());
    EXPECT_TRUE(screen_->saveButton()->isHidden());
    EXPECT_TRUE(screen_->resetButton()->isHidden());
}

TEST_F(VqToolTest, SaveStoresTheTemplateOnceAndClearsTheCredentials)
{
    store("P_user_credential", ".credentials", "user");
    enterPartner("P");
    EXPECT_TRUE(screen_->resetButton()->isHidden());
    save("", "beta_1");
    EXPECT_EQ(screen_->domainTextField()->text(), "prod.example.com");
    EXPECT_EQ(stored("P_ccdconf", ".vqtool"), "infraDomain = prod.example.com\nuserGroup = beta_1\n");
    EXPECT_EQ(stored("P_user_credential", ".credentials"), std::nullopt);
    EXPECT_FALSE(screen_->resetButton()->isHidden());

    // A second save without a new partner action: same text, nothing
    // cleared (the first save dropped the credential wrappers).
    store("P_user_credential", ".credentials", "user again");
    save("prod.example.com", "beta_1");
    EXPECT_EQ(stored("P_user_credential", ".credentials"), "user again");

    // Reset: the configuration goes, the partner is loaded again.
    screen_->resetButton()->sendActionsForControlEvents(fw::ui::ControlEvent::touchUpInside);
    EXPECT_EQ(stored("P_ccdconf", ".vqtool"), std::nullopt);
    EXPECT_EQ(screen_->domainTextField()->text(), "");
    EXPECT_FALSE(screen_->saveButton()->isHidden());
    EXPECT_TRUE(screen_->resetButton()->isHidden());
}

TEST_F(VqToolTest, TextThatCouldAddConfigurationKeysIsRefused)
{
    const struct {
        const char* domain;
        const char* group;
    } cases[] = {{"a\nuserGroup = x", ""}, {"dev.example.com", "g/x"}, {"dev example.com", ""},
                 {"dev.example.com", "g\nx"}};
    for (const auto& c : cases) {
        store("P_device_credential", ".credentials", "device");
        enterPartner("P");
        save(c.domain, c.group);
        EXPECT_EQ(stored("P_ccdconf", ".vqtool"), std::nullopt) << c.domain << " " << c.group;
        EXPECT_EQ(stored("P_device_credential", ".credentials"), "device");
    }
    EXPECT_TRUE(YUBVqToolViewController::isValidDomain(std::string(253, 'a')));
    EXPECT_FALSE(YUBVqToolViewController::isValidDomain(std::string(254, 'a')));
    EXPECT_TRUE(YUBVqToolViewController::isValidGroup(std::string(64, 'g')));
    EXPECT_FALSE(YUBVqToolViewController::isValidGroup(std::string(65, 'g')));
}

TEST_F(VqToolTest, LabWritesTheDefaultPartnersConfigurationForAChoice)
{
    ClientSettings::setForTesting(kDevelopmentServiceDomain.key, fw::Value("dev.example.com"));
    store("device_credential", ".credentials", "device");
    VQLab::setDomainType(7);
    EXPECT_EQ(stored("ccdconf", ".vqtool"), std::nullopt);
    VQLab::setDomainType(1);
    EXPECT_EQ(stored("ccdconf", ".vqtool"), "infraDomain = dev.example.com\nuserGroup = ${GROUP}\n");
    EXPECT_EQ(stored("device_credential", ".credentials"), "device");
    // The screen shows the domain and leaves the group empty.
    enterPartner("orvo");
    EXPECT_EQ(screen_->domainTextField()->text(), "dev.example.com");
    EXPECT_EQ(screen_->userGroupTextField()->text(), "");
}

} // namespace
} // namespace vq_tool_test
