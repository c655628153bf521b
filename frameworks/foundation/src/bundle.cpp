/*
 * Finds resources in a directory and turns text keys into localized strings. mainBundle picks the
 * process-wide directory and bundleWithPath opens a given one; either object reads its files on
 * first need and keeps the results. localizedString walks the languages from lookupOrder and asks
 * table for each, which passes a file not read before through parseStringsTable and its one-pass
 * reader. g_mainMutex covers the choice of the main bundle, while mutex_ covers a bundle's own
 * cached info and tables.
 */
#include <algorithm>
#include <cstdlib>

#include "file_utils_safe.h"
#include "fw_bundle.h"
#include "fw_file.h"
#include "fw_json.h"

namespace fw {

namespace {

// 4 MiB, the limit handed to readFile for Info.json and for each strings table.
constexpr size_t kMaxResourceFile = size_t(4) << 20;

// Guards the two variables below; hold it for every read or write of them.
std::mutex g_mainMutex;
std::string g_mainPathForTesting;
std::shared_ptr<Bundle> g_main;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The range of cp decides between one and four bytes: 0xE9 gives C3 A9, and 0x1F600 gives F0 9F 98
// 80. Nothing is checked here, so the caller has to keep out surrogate halves.
void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Reads entries of the form "key" = "value"; from left to right. i_ is the next unread character
// and only moves forward. A helper that fails does not put i_ back, because the first failure ends
// the whole read. t_ is a view, so the text must outlive the reader.
class StringsReader {
public:
    explicit StringsReader(std::string_view text) : t_(text) {}

    std::optional<std::map<std::string, std::string>> read()
    {
        std::map<std::string, std::string> out;
        while (true) {
            if (!skip()) {
                return std::nullopt;
            }
            // The end of the text is accepted only here, between entries, so an empty text gives
            // an empty table and not a failure.
            if (i_ == t_.size()) {
                return out;
            }
            std::string key, value;
            // The short-circuit order is the grammar: each step starts where the one before it
            // stopped. One malformed entry also discards the entries already read.
            if (!quoted(key) || !skip() || !take('=') || !skip() || !quoted(value) || !skip() || !take(';')) {
                return std::nullopt;
            }
            // A key that occurs twice keeps its last value.
            out[std::move(key)] = std::move(value);
        }
    }

private:
    // Blanks and comments; false for a comment that never ends.
    bool skip()
    {
        while (i_ < t_.size()) {
            if (isBlank(t_[i_])) {
                i_++;
            } else if (t_.substr(i_, 2) == "//") {
                size_t nl = t_.find('\n', i_);
                i_ = nl == std::string_view::npos ? t_.size() : nl + 1;
            } else if (t_.substr(i_, 2) == "/*") {
                size_t end = t_.find("*/", i_ + 2);
                if (end == std::string_view::npos) {
                    return false;
                }
                i_ = end + 2;
            } else {
                break;
            }
        }
        return true;
    }
    bool take(char c)
    {
        if (i_ < t_.size() && t_[i_] == c) {
            i_++;
            return true;
        }
        return false;
    }
    // Needs exactly this many digits, in either case: "00e9" gives 233. v is meaningful only when
    // the result is true.
    bool hex(size_t digits, uint32_t& v)
    {
        v = 0;
        for (size_t k = 0; k < digits; k++, i_++) {
            if (i_ >= t_.size()) {
                return false;
            }
            char c = t_[i_];
            int d = (c >= '0' && c <= '9') ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (d < 0) {
                return false;
            }
            v = v * 16 + static_cast<uint32_t>(d);
        }
        return true;
    }
    bool quoted(std::string& out)
    {
        if (!take('"')) {
            return false;
        }
        while (i_ < t_.size()) {
            char c = t_[i_++];
            if (c == '"') {
                // Checked on the finished string, since plain bytes are copied one by one without
                // regard to the sequence they belong to.
                return isValidUtf8(out);
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= t_.size()) {
                return false;
            }
            char e = t_[i_++];
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'U':
            case 'u': {
                uint32_t cp;
                if (!hex(4, cp)) {
                    return false;
                }
                // A surrogate pair written as two escapes.
                if (cp >= 0xD800 && cp <= 0xDBFF && i_ + 1 < t_.size() && t_[i_] == '\\' &&
                    (t_[i_ + 1] == 'U' || t_[i_ + 1] == 'u')) {
                    i_ += 2;
                    uint32_t low;
                    if (!hex(4, low) || low < 0xDC00 || low > 0xDFFF) {
                        return false;
                    }
                    // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                    // 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                    // A low half first, or a high half with no second escape after it, encodes no
                    // character.
                    return false;
                }
                // Refusing zero keeps an escape from putting a NUL character into a key or value.
                if (cp == 0) {
                    return false;
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                // \" \\ \' and any other character stand for themselves.
                out += e;
                break;
            }
        }
        return false;
    }

    std::string_view t_;
    size_t i_ = 0;
};

// "zh-TW" gives "zh-TW", "zh"; every language is followed by "en" and "Base".
std::vector<std::string> lookupOrder()
{
    // The order is the priority: preferred "zh-TW", "en-US" gives "zh-TW", "zh", "en-US", "en",
    // "Base". A language named again keeps its first place.
    std::vector<std::string> order;
    auto add = [&order](const std::string& lang) {
        if (!lang.empty() && std::find(order.begin(), order.end(), lang) == order.end()) {
            order.push_back(lang);
        }
    };
    for (const std::string& lang : Locale::preferredLanguages()) {
        add(lang);
        size_t dash = lang.find_first_of("-_");
        if (dash != std::string::npos) {
            add(lang.substr(0, dash));
        }
    }
    add("en");
    add("Base");
    return order;
}

} // namespace

std::optional<std::map<std::string, std::string>> parseStringsTable(std::string_view text)
{
    // A byte-order mark is allowed at the start.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    return StringsReader(text).read();
}

// The path for testing wins over the environment variable, which wins over the application's own
// directory. Unlike bundleWithPath, this does not check that the directory exists.
std::shared_ptr<Bundle> Bundle::mainBundle()
{
    std::string path;
    const char* env = getenv("ZAZ_BUNDLE_DIR");
    std::lock_guard<std::mutex> lock(g_mainMutex);
    if (!g_mainPathForTesting.empty()) {
        path = g_mainPathForTesting;
    } else if (env != nullptr && *env != '\0') {
        path = env;
    } else {
        path = FileManager::applicationRoot() + "/Resources";
    }
    // The path is worked out anew at each call. While it stays the same, callers share one object
    // and its caches; when it changes, a new bundle starts empty and earlier holders keep the old
    // one.
    if (!g_main || g_main->path_ != path) {
        g_main.reset(new Bundle(path));
    }
    return g_main;
}

// An empty path returns to the normal choice. The reset drops cached content even if the path is
// unchanged.
void Bundle::setMainBundlePathForTesting(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_mainMutex);
    g_mainPathForTesting = path;
    g_main.reset();
}

std::shared_ptr<Bundle> Bundle::bundleWithPath(const std::string& path)
{
    bool isDir = false;
    if (!FileManager::defaultManager()->fileExists(path, &isDir) || !isDir) {
        return nullptr;
    }
    return std::shared_ptr<Bundle>(new Bundle(path));
}

// Takes mutex_, which is not recursive, so code that already holds it must not call this or
// bundleIdentifier.
std::optional<Value> Bundle::infoValue(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!infoRead_) {
        // Set before the read, so a missing or malformed file is tried once and then counts as
        // having no keys.
        infoRead_ = true;
        if (auto data = readFile(path_ + "/Info.json", kMaxResourceFile)) {
            if (auto v = JSON::parse(*data); v && v->asDictionary()) {
                info_ = std::move(*v->asDictionary());
            }
        }
    }
    auto it = info_.find(key);
    if (it == info_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::string Bundle::bundleIdentifier() const
{
    auto v = infoValue("CFBundleIdentifier");
    return v ? v->stringValue() : std::string();
}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& extension) const
{
    std::string file = extension.empty() ? name : name + "." + extension;
    // The check runs on the joined file name, so it covers the extension as well as the name.
    if (!Util_IsSafePathComponent(file)) {
        return std::nullopt;
    }
    std::string path = path_ + "/" + file;
    if (!FileManager::defaultManager()->fileExists(path)) {
        return std::nullopt;
    }
    return path;
}

// The caller must hold mutex_, as tables_ may grow here. The result is never null and points into
// tables_.
const std::map<std::string, std::string>* Bundle::table(const std::string& language, const std::string& name) const
{
    std::string id = language + "/" + name;
    auto it = tables_.find(id);
    if (it == tables_.end()) {
        std::map<std::string, std::string> entries;
        if (Util_IsSafePathComponent(language) && Util_IsSafePathComponent(name)) {
            if (auto data = readFile(path_ + "/" + language + ".lproj/" + name + ".strings", kMaxResourceFile)) {
                if (auto parsed = parseStringsTable(data->bytes())) {
                    entries = std::move(*parsed);
                }
            }
        }
        // An empty table is stored for a missing, malformed or refused file too, which spares
        // later lookups another trip to the disk.
        it = tables_.emplace(id, std::move(entries)).first;
    }
    return &it->second;
}

// The lock spans the whole search because the entries are used in place. The first language with
// the key wins, even if its text is empty; with no match the key itself is the answer.
std::string Bundle::localizedString(const std::string& key, const std::string& tableName) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& language : lookupOrder()) {
        const auto* entries = table(language, tableName);
        auto it = entries->find(key);
        if (it != entries->end()) {
            return it->second;
        }
    }
    return key;
}

} // namespace fw
