/*
 * Looks up the account screens' texts, puts in the partner's brand and fills the placeholders. A
 * missing bundle or key yields an empty text, not an error.
 */
#include "account_text.h"

#include <algorithm>
#include <cctype>

#include "fw_bundle.h"
#include "fw_format.h"
#include "vq_file_path_manager.h"
#include "yub_utility.h"

namespace {
constexpr const char* kTable = "YubSdk";
}

std::string AccountText::text(const std::string& key)
{
    const auto bundle = YUBBundle::bundle();
    if (!bundle) {
        return {};
    }
    std::string value = bundle->localizedString(key, kTable);
    // The table answers the key itself for a key it lacks.
    return value == key ? std::string() : value;
}

std::string AccountText::brand(const std::string& key)
{
    return YUBUtility::setBrandIdInsteadOfOrvoID(text(key));
}

std::string AccountText::filled(const std::string& key, const std::vector<fw::Value>& values, bool brandAdjusted)
{
    // The brand is applied before the values go in, so a value that happens to contain the
    // replaced name is left as it is.
    return fw::substitute(brandAdjusted ? brand(key) : text(key), values);
}

std::string AccountText::applicationName()
{
    return YUBUtility::getBundleDisplayNameOrBundleNameFromPlist();
}

namespace account_text {

std::string lowercase(std::string text)
{
    // The unsigned char matters: std::tolower is undefined for the negative values that bytes
    // above 0x7f can have as char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace account_text
