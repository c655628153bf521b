// The update package: a ZIP whose top-level "package.txt" names the URL of
// the installer. Only that one entry is read, into memory; nothing in the
// archive is ever written to disk, and the URL is accepted only over https on
// a host the client trusts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client_settings.h"
#include "fw_url.h"

// Hosts an install URL may point at (each host and the hosts below it).
inline const ClientSetting<std::vector<std::string>> kUpdateInstallHosts{"updateInstallHosts", {}};

// The package could not be read, or names no acceptable URL.
inline constexpr int32_t kUpdatePackageRefused = -14321;
// The largest "package.txt" read.
inline constexpr size_t kUpdatePackageTextLimit = 4096;

// The hosts of the setting; when it lists none, the infrastructure domain:
// the host of `infraUrlPrefix` without its first label ("www.cloud.example"
// gives "cloud.example") when two labels or more are left. Empty when
// neither gives a host (an address, or a host of two labels, gives none).
std::vector<std::string> updateInstallHosts(const std::string& infraUrlPrefix);

// Whether `host` is one of `allowedHosts` or lies below one at a dot
// boundary (case ignored).
bool isAllowedUpdateHost(const std::string& host, const std::vector<std::string>& allowedHosts);

// Reads the install URL of the package at `zipPath` into `url`: 0, or
// kUpdatePackageRefused with `url` untouched.
int32_t readUpdateInstallUrl(const std::string& zipPath, const std::vector<std::string>& allowedHosts,
                             std::optional<fw::URL>* url);
