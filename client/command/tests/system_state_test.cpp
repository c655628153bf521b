#include <gtest/gtest.h>

#include "command_test_support.h"

namespace system_state_test {
namespace {

using command_test::clientLogText;
using command_test::CommanderTest;
using command_test::occurrences;

bool logHas(const std::string& line)
{
    return occurrences(clientLogText(), "]:" + line + "\n") == 1;
}

TEST_F(CommanderTest, ForegroundModeNamesTheApplication)
{
    commander_->updateServiceType(2);
    EXPECT_EQ(commander_->setForegroundMode(7), 0);
    EXPECT_EQ(commander_->setForegroundMode(false), 0);
    EXPECT_EQ(commander_->updateAppState(), 0);
    const auto inputs = ccdi_->inputs<ccd::UpdateAppStateInput>("CCDIUpdateAppState");
    ASSERT_EQ(inputs.size(), 3u);
    const bool foreground[] = {true, false, true};
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_TRUE(inputs[i].has_foreground_mode());
        EXPECT_EQ(inputs[i].foreground_mode(), foreground[i]) << i;
        EXPECT_EQ(inputs[i].app_id(), "0000000604000003:3.10.1");
        EXPECT_EQ(inputs[i].app_type(), 2);
    }
    EXPECT_TRUE(logHas("setForgroundMode: YES"));
    EXPECT_TRUE(logHas("setForgroundMode: NO"));
    EXPECT_EQ(occurrences(clientLogText(), "]:setForgroundMode success!\n"), 2u);
    EXPECT_TRUE(logHas("updateAppState success!"));
}

TEST_F(CommanderTest, AppStateBeforeAnyServiceTypeSendsAnEmptyAppId)
{
    ccdi_->script("CCDIUpdateAppState", -14101);
    ccdi_->script("CCDIUpdateAppState", -14101);
    EXPECT_EQ(commander_->updateAppState(), -14101);
    EXPECT_EQ(commander_->setForegroundMode(true), -14101);
    for (const auto& input : ccdi_->inputs<ccd::UpdateAppStateInput>("CCDIUpdateAppState")) {
        EXPECT_TRUE(input.has_app_id());
        EXPECT_EQ(input.app_id(), "");
    }
    EXPECT_TRUE(logHas("updateAppState fail! error code : -14101"));
    EXPECT_TRUE(logHas("setForgroundMode fail! error code : -14101"));
}

TEST_F(CommanderTest, PersonalCloudStateIsWrittenOnlyFromAnAnswer)
{
    auto account = std::make_shared<VQCCDAccount>();
    account->setUserId(42);
    commander_->updateAccount(account);
    auto device = std::make_shared<VQDevice>();
    device->setDeviceId(5);
    device->setDeviceName("phone");
    ccd::GetPersonalCloudStateOutput standby;
    standby.add_device_statuses()->set_state(ccd::DEVICE_CONNECTION_STATE_STANDBY);
    struct Case {
        const char* what;
        int32_t code;
        std::optional<ccd::GetPersonalCloudStateOutput> answer;
        int32_t state;
        bool nerib;
    };
    const Case cases[] = {
        {"failure", -14118, std::nullopt, 99, true},
        {"standby", 0, standby, 3, false},
        {"answer without a state", 0, ccd::GetPersonalCloudStateOutput(), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        client_log::resetForTesting();
        std::filesystem::remove_all(client_log::logDirectory());
        if (c.answer) {
            ccdi_->script("CCDIGetPersonalCloudState", c.code, *c.answer);
        } else {
            ccdi_->script("CCDIGetPersonalCloudState", c.code);
        }
        int32_t state = 99;
        EXPECT_EQ(commander_->getPersonalCloudState(device, &state), c.code);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(logHas("nerib! result: " + std::to_string(c.code)), c.nerib);
        EXPECT_TRUE(logHas("getPersonalCloudState: phone(5)"));
    }
    const auto input = ccdi_->inputs<ccd::GetPersonalCloudStateInput>("CCDIGetPersonalCloudState").at(0);
    EXPECT_EQ(input.user_id(), 42u);
    EXPECT_EQ(std::vector<uint64_t>(input.device_ids().begin(), input.device_ids().end()), std::vector<uint64_t>{5});
    EXPECT_TRUE(input.has_only_use_cache());
    EXPECT_FALSE(input.only_use_cache());
    EXPECT_FALSE(input.has_query_unsupported());
    EXPECT_FALSE(input.has_get_storage_nodes());
}

std::shared_ptr<VQCCDAccount> previousAccount()
{
    auto account = std::make_shared<VQCCDAccount>();
    account->setUserId(7);
    account->setAccountId(std::string("old-account"));
    account->setUserName(std::string("old-name"));
    return account;
}

void addPlayer(ccd::GetSystemStateOutput& output, uint64_t userId, const char* name, const char* accountId)
{
    ccd::CurrentPlayer* player = output.mutable_players()->add_player();
    player->set_user_id(userId);
    if (name != nullptr) {
        player->set_username(name);
    }
    if (accountId != nullptr) {
        player->set_account_id(accountId);
    }
}

TEST_F(CommanderTest, CurrentAccountIsTheFirstPlayerOrNobody)
{
    ccd::GetSystemStateOutput two;
    addPlayer(two, 42, "alice", "acct-42");
    addPlayer(two, 43, "bob", "acct-43");
    ccd::GetSystemStateOutput emptySlot;
    addPlayer(emptySlot, 0, nullptr, nullptr);
    struct Case {
        const char* what;
        int32_t code;
        ccd::GetSystemStateOutput answer;
        uint64_t userId;
        std::optional<std::string> accountId;
        std::optional<std::string> userName;
        size_t playerLines;
    };
    const Case cases[] = {
        {"two players", 0, two, 42, "acct-42", "alice", 2},
        {"first player without a user", 0, emptySlot, 0, std::nullopt, std::nullopt, 1},
        {"no player", 0, ccd::GetSystemStateOutput(), 0, std::nullopt, std::nullopt, 0},
        {"failure", -14120, two, 7, "old-account", "old-name", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        client_log::resetForTesting();
        std::filesystem::remove_all(client_log::logDirectory());
        ccdi_->script("CCDIGetSystemState", c.code, c.answer);
        const auto account = previousAccount();
        account->setPassword(std::string("secret-password"));
        EXPECT_EQ(commander_->getCurrentAccount(account), c.code);
        EXPECT_EQ(account->userId(), c.userId);
        EXPECT_EQ(account->accountId(), c.accountId);
        EXPECT_EQ(account->userName(), c.userName);
        const std::string log = clientLogText();
        EXPECT_EQ(occurrences(log, "]:player["), c.playerLines);
        EXPECT_EQ(occurrences(log, "secret-password"), 0u);
        EXPECT_EQ(occurrences(log, "]:getCurrentAccount : " + previousAccount()->describe() + "\n"), 1u);
    }
    const std::string log = clientLogText();
    EXPECT_EQ(occurrences(log, "]:getSystemState Failed!! Error code: -14120\n"), 1u);
    const auto input = ccdi_->inputs<ccd::GetSystemStateInput>("CCDIGetSystemState").at(0);
    EXPECT_TRUE(input.get_players());
    EXPECT_FALSE(input.has_get_logged_out_users());
}

TEST_F(CommanderTest, LoggedOutAccountIsTheFirstRecord)
{
    ccd::GetSystemStateOutput three;
    for (uint64_t user : {42, 43, 44}) {
        ccd::LoggedOutUser* out = three.add_logged_out_users();
        out->set_user_id(user);
        out->set_username("user" + std::to_string(user));
        out->set_reason(static_cast<ccd::LogoutReason_t>(user - 40));
    }
    ccdi_->script("CCDIGetSystemState", 0, three);
    auto account = previousAccount();
    std::optional<int32_t> reason;
    EXPECT_EQ(commander_->getLoggedOutAccount(account, &reason), 0);
    EXPECT_EQ(account->userId(), 42u);
    EXPECT_EQ(account->userName(), std::optional<std::string>("user42"));
    EXPECT_EQ(reason, std::optional<int32_t>(2));
    EXPECT_EQ(occurrences(clientLogText(), "]:logged out user["), 3u);
    EXPECT_TRUE(logHas("logged out user[2] user44, user_id: 44, reason: 4"));
    EXPECT_TRUE(ccdi_->inputs<ccd::GetSystemStateInput>("CCDIGetSystemState").at(0).get_logged_out_users());

    // A record without its fields: their defaults, not the old values.
    ccd::GetSystemStateOutput bare;
    bare.add_logged_out_users();
    ccdi_->script("CCDIGetSystemState", 0, bare);
    account = previousAccount();
    EXPECT_EQ(commander_->getLoggedOutAccount(account, &reason), 0);
    EXPECT_EQ(account->userId(), 0u);
    EXPECT_EQ(account->userName(), std::optional<std::string>(""));
    EXPECT_EQ(reason, std::optional<int32_t>(1));

    // Nobody logged out, or a failure: nothing changes.
    ccdi_->script("CCDIGetSystemState", 0);
    ccdi_->script("CCDIGetSystemState", -14120);
    for (int round = 0; round < 2; ++round) {
        account = previousAccount();
        reason = 5;
        commander_->getLoggedOutAccount(account, &reason);
        EXPECT_EQ(account->userId(), 7u);
        EXPECT_EQ(reason, std::optional<int32_t>(5));
    }
}

TEST_F(CommanderTest, SystemStateFillsTheDeviceFromPresentFields)
{
    EXPECT_EQ(commander_->getSystemState(nullptr), -14001);
    EXPECT_EQ(ccdi_->count("CCDIGetSystemState"), 0u);
    EXPECT_TRUE(logHas("'device' must not be nil."));

    auto device = std::make_shared<VQDevice>();
    device->setPowerMode(2);
    ccd::GetSystemStateOutput answer;
    answer.set_device_id(77);
    answer.set_device_locale("en_US");
    ccdi_->script("CCDIGetSystemState", 0, answer);
    EXPECT_EQ(commander_->getSystemState(device), 0);
    EXPECT_EQ(device->deviceId(), 77u);
    EXPECT_EQ(device->deviceLocale(), "en_US");
    EXPECT_EQ(device->powerMode(), 2); // no power status in the answer

    answer.mutable_power_mode_status()->set_power_mode(static_cast<ccd::PowerMode_t>(3));
    ccdi_->script("CCDIGetSystemState", 0, answer);
    EXPECT_EQ(commander_->getSystemState(device), 0);
    EXPECT_EQ(device->powerMode(), 3);
    EXPECT_TRUE(logHas("getSystemState has_power_mode_status(): 3"));

    ccdi_->script("CCDIGetSystemState", -14120, answer);
    device = std::make_shared<VQDevice>();
    EXPECT_EQ(commander_->getSystemState(device), -14120);
    EXPECT_EQ(device->deviceId(), 0u);

    const auto input = ccdi_->inputs<ccd::GetSystemStateInput>("CCDIGetSystemState").at(0);
    EXPECT_TRUE(input.get_device_id() && input.get_disk_info() && input.get_device_locale() &&
                input.get_network_info() && input.get_power_mode_status());
    EXPECT_TRUE(input.has_get_players() && !input.get_players());
    EXPECT_TRUE(input.has_get_tovu_status() && !input.get_tovu_status());
    EXPECT_FALSE(input.has_get_logged_out_users() || input.has_get_users());
}

TEST_F(CommanderTest, SdkVersionOnlyFromASuccessfulAnswer)
{
    ccd::GetSystemInfoOutput answer;
    answer.set_sdk_version("4.2.0");
    ccdi_->script("CCDIGetSystemInfo", -14120, answer);
    ccdi_->script("CCDIGetSystemInfo", 0, answer);
    std::optional<std::string> version;
    EXPECT_EQ(commander_->getCcdSdkVersion(&version), -14120);
    EXPECT_EQ(version, std::nullopt);
    EXPECT_EQ(commander_->getCcdSdkVersion(&version), 0);
    EXPECT_EQ(version, std::optional<std::string>("4.2.0"));
    EXPECT_TRUE(ccdi_->inputs<ccd::GetSystemInfoInput>("CCDIGetSystemInfo").at(0).get_sdk_version());

    ccdi_->script("CCDIOwnershipSync", -14113);
    EXPECT_EQ(commander_->ownershiipSync(), -14113);
    EXPECT_TRUE(logHas("ownershipSync"));
}

TEST_F(CommanderTest, SystemStateUpdatesSendOnlyTheirFields)
{
    using Input = ccd::UpdateSystemStateInput;
    struct Case {
        const char* what;
        std::function<int32_t(YUBCCDICommander&)> run;
        std::function<bool(const Input&)> fields;
        const char* entry;
    };
    const auto only = [](std::function<bool(const Input&)> check, int count) {
        return [=](const Input& in) {
            const int present = in.has_report_network_connected() + in.has_only_mobile_network_available() +
                                in.has_stream_power_mode() + in.has_report_different_network() +
                                in.has_stop_module() + in.has_background_mode_interval_sec() +
                                in.has_perform_background_tasks() + in.has_request_shutdown() +
                                in.has_log_all_caches() + in.has_enable_tovu();
            return present == count && check(in);
        };
    };
    const Case cases[] = {
        {"stream power 0", [](YUBCCDICommander& c) { return c.setStreamPowerMode(0); },
         only([](const Input& in) { return in.has_stream_power_mode() && !in.stream_power_mode(); }, 1),
         "setStreamPowerMode: NO"},
        {"stream power 1", [](YUBCCDICommander& c) { return c.setStreamPowerMode(1); },
         only([](const Input& in) { return in.stream_power_mode(); }, 1), "setStreamPowerMode: YES"},
        {"stream power 7", [](YUBCCDICommander& c) { return c.setStreamPowerMode(7); },
         only([](const Input& in) { return in.stream_power_mode(); }, 1), "setStreamPowerMode: YES"},
        {"only mobile 0", [](YUBCCDICommander& c) { return c.setOnlyUseMobileNetwork(0); },
         only([](const Input& in) { return in.has_only_mobile_network_available() && !in.only_mobile_network_available(); },
              1),
         "setOnlyUseMobileNetwork: NO"},
        {"only mobile 7", [](YUBCCDICommander& c) { return c.setOnlyUseMobileNetwork(7); },
         only([](const Input& in) { return in.only_mobile_network_available(); }, 1), "setOnlyUseMobileNetwork: YES"},
        {"stop module", [](YUBCCDICommander& c) { return c.stopModule(); },
         only([](const Input& in) { return in.stop_module(); }, 1), "stopModule"},
        {"network change", [](YUBCCDICommander& c) { return c.reportNetworkChangesToCCD(); },
         only([](const Input& in) { return in.report_network_connected() && in.report_different_network(); }, 2),
         "reportNetworkChangesToCCD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        client_log::resetForTesting();
        std::filesystem::remove_all(client_log::logDirectory());
        ccdi_->script("CCDIUpdateSystemState", -14120);
        EXPECT_EQ(c.run(*commander_), -14120);
        EXPECT_EQ(c.run(*commander_), 0);
        const auto inputs = ccdi_->inputs<Input>("CCDIUpdateSystemState");
        ASSERT_GE(inputs.size(), 2u);
        EXPECT_TRUE(c.fields(inputs[inputs.size() - 2]));
        EXPECT_TRUE(c.fields(inputs.back()));
        const std::string entry = c.entry;
        const std::string name = entry.substr(0, entry.find(':'));
        EXPECT_EQ(occurrences(clientLogText(), "]:" + entry + "\n"), 2u);
        EXPECT_TRUE(logHas(name + " fail! error code : -14120"));
        EXPECT_TRUE(logHas(name + " success!"));
    }
}

} // namespace
} // namespace system_state_test
