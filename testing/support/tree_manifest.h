// What a folder holds, to compare two trees or one tree before and after:
// one entry per file, folder and symbolic link below the root (the root
// itself not included), sorted by path. Links are recorded, never followed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zaz::test {

struct ManifestEntry {
    std::string path;   // relative to the root, "/"-separated; folders end in "/"
    uint64_t size = 0;  // bytes of a file
    std::string sha256; // lower-case hex of a file's content; "-> target" for a link
    bool operator==(const ManifestEntry& other) const = default;
};

std::vector<ManifestEntry> TreeManifest(const std::string& root);
// One line per entry ("path size sha256"): readable where two differ.
std::string ManifestText(const std::vector<ManifestEntry>& manifest);

} // namespace zaz::test
