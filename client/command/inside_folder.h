// Deleting a path that comes from elsewhere (the engine, a URL, a listing)
// only when it lies inside a folder of ours.
#pragma once

#include <cstdint>
#include <string>

// `path` was refused: its parent is not inside the folder or its name is no
// plain file name.
inline constexpr int32_t kRemoveRefused = -14101;

// Removes `path` (a file, a link itself, or a folder with its contents) when
// its parent, resolved, lies inside `folder`, resolved, and its last component
// is a plain name. 0; kRemoveRefused; or the negated error number of a
// removal that failed.
int32_t removeInsideFolder(const std::string& folder, const std::string& path);
