#include "share_files.h"

#include <cctype>

#include "fw_shareui.h"

namespace fw::shareui::detail {

std::optional<std::string> privateFolder(const std::string& path)
{
    ErrorPtr error;
    if (!FileManager::defaultManager()->createDirectory(path, true, 0700, &error)) {
        SystemLog("share: the folder %s cannot be made", path.c_str());
        return std::nullopt;
    }
    return path;
}

std::string generatedName(const std::string& prefix, const std::string& extension)
{
    const std::optional<UUID> id = UUID::random();
    std::string name = prefix + "-" + (id ? id->UUIDString() : std::string("0"));
    bool plain = !extension.empty() && extension.size() <= 16;
    for (char c : extension) {
        plain = plain && std::isalnum(static_cast<unsigned char>(c)) != 0;
    }
    if (plain) {
        name += "." + extension;
    }
    return name;
}

std::vector<URL> fileURLs(const std::vector<Value>& items)
{
    std::vector<URL> urls;
    for (const Value& item : items) {
        std::optional<URL> url = item.asURL();
        if (url && url->isFileURL()) {
            urls.push_back(*url);
        }
    }
    return urls;
}

std::optional<Data> readShared(const URL& url)
{
    ErrorPtr error;
    std::optional<Data> data = readFile(url.path(), kMaxSharedFileBytes, &error);
    if (!data) {
        SystemLog("share: a shared file cannot be read");
    }
    return data;
}

} // namespace fw::shareui::detail

namespace fw::shareui {

std::optional<std::string> outboxFolder()
{
    return detail::privateFolder(FileManager::cachesDirectory() + "/Outbox");
}

std::vector<std::string> outboxFiles()
{
    const std::string folder = FileManager::cachesDirectory() + "/Outbox";
    std::optional<std::vector<std::string>> names = FileManager::defaultManager()->contentsOfDirectory(folder);
    return names ? *names : std::vector<std::string>{};
}

} // namespace fw::shareui
