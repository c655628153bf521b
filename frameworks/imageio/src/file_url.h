// Files named by URL, as image I/O opens them: regular files only, never
// through a symbolic link, with their size.
#pragma once

#include <cstdint>
#include <memory>

#include "fw_file.h"
#include "fw_url.h"

namespace fw::imageio {

// The open file and its size; null for a URL of another scheme or a file
// that cannot be opened.
std::shared_ptr<fw::FileHandle> openFileURL(const fw::URL& fileURL, uint64_t* size);

} // namespace fw::imageio
