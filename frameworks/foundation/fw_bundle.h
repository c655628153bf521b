// Resource bundles: a folder with an Info.json of facts about the program,
// resource files, and "<language>.lproj/<table>.strings" tables of texts.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "fw_value.h"

namespace fw {

class Bundle {
public:
    // The path a test set, else ZAZ_BUNDLE_DIR, else
    // "<application root>/Resources".
    static std::shared_ptr<Bundle> mainBundle();
    static void setMainBundlePathForTesting(const std::string& path); // empty: back to the default
    // None when the folder is missing.
    static std::shared_ptr<Bundle> bundleWithPath(const std::string& path);

    const std::string& bundlePath() const { return path_; }
    // A member of Info.json ("CFBundleIdentifier", "CFBundleShortVersionString"...).
    std::optional<Value> infoValue(const std::string& key) const;
    std::string bundleIdentifier() const;
    // "<bundle>/<name>.<extension>" when it exists; none unless the name is
    // one safe path component.
    std::optional<std::string> pathForResource(const std::string& name, const std::string& extension) const;
    // The text for key from the table of the first preferred language that
    // has it ("zh-TW", then "zh"), then "en", then "Base"; the key itself
    // when none does.
    std::string localizedString(const std::string& key, const std::string& table = "Localizable") const;

private:
    explicit Bundle(std::string path) : path_(std::move(path)) {}
    const std::map<std::string, std::string>* table(const std::string& language, const std::string& table) const;

    std::string path_;
    mutable std::mutex mutex_;
    mutable bool infoRead_ = false;
    mutable Dictionary info_;
    // Tables read once, by "<language>/<table>"; a missing or broken file is
    // remembered as empty.
    mutable std::map<std::string, std::map<std::string, std::string>> tables_;
};

// Reads a strings table: lines `"key" = "value";` with C escapes (\n, \t,
// \", \\, \UXXXX) and /* */ or // comments. None when the text is broken.
std::optional<std::map<std::string, std::string>> parseStringsTable(std::string_view text);

} // namespace fw
