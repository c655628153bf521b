// The program's own bundle names the product: the texts that carry it (the
// failure alert of every account screen, the welcome's terms line, "cannot
// connect") show it rather than a gap.
#include <gtest/gtest.h>

#include <string>

#include "fw_bundle.h"
#include "fw_format.h"
#include "yub_utility.h"

namespace {

struct ProgramBundle {
    ProgramBundle() { fw::Bundle::setMainBundlePathForTesting(APP_BUNDLE_DIR); }
    ~ProgramBundle() { fw::Bundle::setMainBundlePathForTesting(""); }
};

TEST(ProductNameTest, TheTextsThatCarryTheProductsNameShowIt)
{
    ProgramBundle bundle;
    const std::string name = YUBUtility::getBundleDisplayNameOrBundleNameFromPlist();
    EXPECT_EQ(name, "Photos");
    const auto bundleName = fw::Bundle::mainBundle()->infoValue("CFBundleName");
    ASSERT_TRUE(bundleName) << "the welcome's terms line takes the bundle name";
    EXPECT_EQ(bundleName->asString(), "Photos");

    const auto texts = fw::Bundle::bundleWithPath(std::string(APP_BUNDLE_DIR) + "/YubSdk.bundle");
    ASSERT_TRUE(texts);
    EXPECT_EQ(fw::substitute(texts->localizedString("STRING_REPORT_ISSUE_TITLE", "YubSdk"), {fw::Value(name)}),
              "Photos ran into a problem");
    EXPECT_EQ(
        fw::substitute(texts->localizedString(
                           "STRING_BY_USING_APPNAME_YOU_AGREE_TO_ORVO_TERMS_OF_SERVICE_AND_PRIVACY_POLICY", "YubSdk"),
                       {fw::Value(bundleName->asString().value_or("")), fw::Value("Terms"), fw::Value("Policy")}),
        "By using Photos you agree to the Orvo Terms and Policy.");
}

} // namespace
