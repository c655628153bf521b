#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "fw_file.h"
#include "fw_imageio.h"

namespace fw::imageio {
namespace {

constexpr const char* kDefaultTable = "/etc/mime.types";
// The system's table is about 70 KB; a file far larger is not one.
constexpr size_t kMaxTableBytes = 4 * 1024 * 1024;
// A longer line is no entry of the table (and is skipped whole).
constexpr size_t kMaxLineBytes = 4096;

// Kinds the system's table does not carry but the family's devices write:
// multi-picture JPEGs of their 3D cameras and the 3GP movies of their
// phones (whose sound photos carry one too).
struct FamilyKind {
    const char* extension;
    const char* mime;
};
constexpr FamilyKind kFamilyKinds[] = {
    {"mpo", "image/mpo"},
    {"3gp", "video/3gpp"},
};

struct Table {
    std::map<std::string, std::string> mimeByExtension;
    std::map<std::string, std::string> extensionByMime; // the first listed
};

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

void addEntry(Table& table, const std::string& mime, const std::string& extension)
{
    // The first type the table gives an extension keeps it.
    table.mimeByExtension.emplace(extension, mime);
    table.extensionByMime.emplace(mime, extension);
}

void readLine(Table& table, std::string_view line)
{
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) {
            i++;
        }
        if (i >= line.size() || line[i] == '#') {
            break;
        }
        size_t start = i;
        while (i < line.size() && !isBlank(line[i]) && line[i] != '#') {
            i++;
        }
        words.push_back(lower(line.substr(start, i - start)));
    }
    if (words.empty() || words[0].find('/') == std::string::npos) {
        return;
    }
    table.extensionByMime.emplace(words[0], std::string());
    for (size_t w = 1; w < words.size(); w++) {
        addEntry(table, words[0], words[w]);
    }
    // A type listed first without extensions gets the first one seen later.
    auto it = table.extensionByMime.find(words[0]);
    if (it->second.empty() && words.size() > 1) {
        it->second = words[1];
    }
}

std::shared_ptr<const Table> load(const std::string& path)
{
    auto table = std::make_shared<Table>();
    // The family's kinds come first, so they hold whatever the file says.
    for (const FamilyKind& kind : kFamilyKinds) {
        addEntry(*table, kind.mime, kind.extension);
    }
    std::optional<fw::Data> contents = fw::readFile(path, kMaxTableBytes);
    if (contents) {
        std::string_view text(contents->bytes());
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) {
                end = text.size();
            }
            if (end - pos <= kMaxLineBytes) {
                readLine(*table, text.substr(pos, end - pos));
            }
            pos = end + 1;
        }
    }
    return table;
}

std::mutex g_mutex;
std::string g_path = kDefaultTable;
std::shared_ptr<const Table> g_table;

std::shared_ptr<const Table> table()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_table) {
        g_table = load(g_path);
    }
    return g_table;
}

} // namespace

std::optional<UniformType> UniformType::fromExtension(std::string_view extension)
{
    if (!extension.empty() && extension.front() == '.') {
        extension.remove_prefix(1);
    }
    if (extension.empty()) {
        return std::nullopt;
    }
    auto t = table();
    auto it = t->mimeByExtension.find(lower(extension));
    if (it == t->mimeByExtension.end()) {
        return std::nullopt;
    }
    return UniformType(it->second);
}

std::optional<UniformType> UniformType::fromMIMEType(std::string_view mimeType)
{
    auto t = table();
    std::string key = lower(mimeType);
    if (t->extensionByMime.find(key) == t->extensionByMime.end()) {
        return std::nullopt;
    }
    return UniformType(key);
}

UniformType UniformType::jpeg() { return UniformType("image/jpeg"); }
UniformType UniformType::png() { return UniformType("image/png"); }
UniformType UniformType::gif() { return UniformType("image/gif"); }
UniformType UniformType::bmp() { return UniformType("image/bmp"); }
UniformType UniformType::tiff() { return UniformType("image/tiff"); }
UniformType UniformType::mpo() { return UniformType("image/mpo"); }

std::string UniformType::preferredExtension() const
{
    auto t = table();
    auto it = t->extensionByMime.find(mime_);
    return it == t->extensionByMime.end() ? std::string() : it->second;
}

bool UniformType::conformsTo(Kind kind) const
{
    const char* prefix = kind == Kind::image ? "image/" : kind == Kind::movie ? "video/" : "audio/";
    return mime_.rfind(prefix, 0) == 0;
}

void UniformType::reloadForTesting(const std::string& mimeTypesPath)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_path = mimeTypesPath.empty() ? kDefaultTable : mimeTypesPath;
    g_table.reset();
}

} // namespace fw::imageio
