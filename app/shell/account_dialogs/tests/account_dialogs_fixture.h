// The common views' fresh application (the bundle's texts, a key window, the
// main loop on a manual clock, the driver, the fake engine manager) with a
// fake facade and a fresh application log, for the account dialogs' tests.
#pragma once

#include <string>

#include "common_views_fixture.h"
#include "fake_app_facade.h"
#include "fw_date.h"
#include "fw_user_defaults.h"

class AccountDialogsTest : public common_views_test::CommonViewsTest {
protected:
    void SetUp() override
    {
        app_log::resetForTesting();
        CommonViewsTest::SetUp();
        AppViews::installFacade(facade_);
    }
    void TearDown() override
    {
        fw::Locale::setPreferredLanguagesForTesting({});
        CommonViewsTest::TearDown();
        app_log::resetForTesting();
    }

    static std::string signIn(const char* key) { return fw::Bundle::mainBundle()->localizedString(key, "SignIn"); }

    std::shared_ptr<app_testing::FakeAppFacade> facade_ = std::make_shared<app_testing::FakeAppFacade>();
};
