// What the share stand-ins share: the private folders they write into, the
// names they give files, and the files the items name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fw_foundation.h"

namespace fw::shareui::detail {

// Attachments, prints and copies are read whole up to this size.
inline constexpr size_t kMaxSharedFileBytes = 256u * 1024 * 1024;

// The folder (and its parents) made 0700 when missing; none when it cannot
// be made.
std::optional<std::string> privateFolder(const std::string& path);
// "<prefix>-<UUID>.<extension>" (no "." when the extension is empty); the
// extension only when it is letters and digits, so no outside text forms
// more than the end of a name this layer made.
std::string generatedName(const std::string& prefix, const std::string& extension);
// The file URLs among the items, in order.
std::vector<URL> fileURLs(const std::vector<Value>& items);
// The bytes of a regular file, or none (logged).
std::optional<Data> readShared(const URL& url);

} // namespace fw::shareui::detail
