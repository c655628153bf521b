#include "update_package.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include <unzip.h>

namespace {

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The archive's entry, or none when it is missing, a link, encrypted, too
// large or damaged (its checksum is verified at the close).
std::optional<std::string> readPackageText(unzFile zip)
{
    if (unzLocateFile(zip, "package.txt", 1) != UNZ_OK) {
        return std::nullopt;
    }
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        return std::nullopt;
    }
    constexpr unsigned kMadeByUnix = 3;
    const bool unixAttributes = (info.version >> 8) == kMadeByUnix;
    if (unixAttributes && S_ISLNK(static_cast<mode_t>(info.external_fa >> 16))) {
        return std::nullopt;
    }
    if ((info.flag & 1u) != 0 || info.uncompressed_size > kUpdatePackageTextLimit) {
        return std::nullopt;
    }
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
        return std::nullopt;
    }
    std::string text(kUpdatePackageTextLimit + 1, '\0');
    size_t total = 0;
    bool failed = false;
    while (total < text.size()) {
        const int got = unzReadCurrentFile(zip, text.data() + total, static_cast<unsigned>(text.size() - total));
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<size_t>(got);
    }
    if (unzCloseCurrentFile(zip) != UNZ_OK || failed || total > kUpdatePackageTextLimit) {
        return std::nullopt;
    }
    text.resize(total);
    return text;
}

} // namespace

bool isAllowedUpdateHost(const std::string& host, const std::vector<std::string>& allowedHosts)
{
    const std::string name = lowered(host);
    if (name.empty()) {
        return false;
    }
    for (const std::string& allowedText : allowedHosts) {
        const std::string allowed = lowered(allowedText);
        if (allowed.empty()) {
            continue;
        }
        if (name == allowed) {
            return true;
        }
        if (name.size() > allowed.size() + 1 && name.ends_with(allowed) &&
            name[name.size() - allowed.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

std::vector<std::string> updateInstallHosts(const std::string& infraUrlPrefix)
{
    std::vector<std::string> hosts = ClientSettings::get(kUpdateInstallHosts);
    std::erase_if(hosts, [](const std::string& host) { return host.empty(); });
    if (!hosts.empty()) {
        return hosts;
    }
    const auto prefix = fw::URL::fromString(infraUrlPrefix);
    if (!prefix) {
        return {};
    }
    const std::string host = prefix->host();
    // What is left after the first label must still be a registrable domain
    // of two labels or more: "updates.example" of "www.updates.example", but
    // never "example" of "cloud.example", which would allow a whole
    // top-level domain. An address has no labels to drop.
    const bool address = host.find(':') != std::string::npos ||
                         host.find_first_not_of("0123456789.") == std::string::npos;
    const size_t dot = host.find('.');
    if (address || dot == std::string::npos) {
        return {};
    }
    const std::string domain = host.substr(dot + 1);
    const size_t inner = domain.find('.');
    if (inner == std::string::npos || inner == 0 || inner + 1 >= domain.size()) {
        return {};
    }
    return {domain};
}

int32_t readUpdateInstallUrl(const std::string& zipPath, const std::vector<std::string>& allowedHosts,
                             std::optional<fw::URL>* url)
{
    unzFile zip = unzOpen64(zipPath.c_str());
    if (zip == nullptr) {
        return kUpdatePackageRefused;
    }
    std::optional<std::string> text = readPackageText(zip);
    unzClose(zip);
    if (!text) {
        return kUpdatePackageRefused;
    }
    while (!text->empty() && std::string_view(" \t\r\n").find(text->back()) != std::string_view::npos) {
        text->pop_back();
    }
    std::optional<fw::URL> found = fw::URL::fromString(*text);
    if (!found || found->scheme() != "https" || !isAllowedUpdateHost(found->host(), allowedHosts)) {
        return kUpdatePackageRefused;
    }
    if (url != nullptr) {
        *url = std::move(*found);
    }
    return 0;
}
