/*
 * Walks a folder tree and turns it into a sorted list of entries, which can be compared directly
 * or printed as text. TreeManifest classifies what the walk meets and has sha256Hex digest the
 * content of whatever is neither link nor folder; ManifestText only formats the finished list.
 */
#include "tree_manifest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace zaz::test {

namespace {

std::string sha256Hex(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    char buf[65536];
    // The last, short read fails but still delivers bytes, hence the gcount test: 70000 bytes come
    // as 65536, then 4464, then 0.
    while (in.read(buf, sizeof(buf)) || in.gcount() > 0) {
        EVP_DigestUpdate(ctx, buf, static_cast<size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; i++) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

} // namespace

std::vector<ManifestEntry> TreeManifest(const std::string& root)
{
    std::vector<ManifestEntry> manifest;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        ManifestEntry entry;
        entry.path = it->path().lexically_relative(root).generic_string();
        // Looks at the link itself, not its target, so a link to a folder is recorded as a link.
        const std::filesystem::file_status st = it->symlink_status(ec);
        if (std::filesystem::is_symlink(st)) {
            entry.sha256 = "-> " + std::filesystem::read_symlink(it->path(), ec).string();
        } else if (std::filesystem::is_directory(st)) {
            entry.path += "/";
        } else {
            entry.size = static_cast<uint64_t>(it->file_size(ec));
            entry.sha256 = sha256Hex(it->path().string());
        }
        manifest.push_back(entry);
    }
    // Directory order is unspecified, so equal trees compare equal only once sorted. A folder's
    // slash counts: "a.txt" comes before "a/".
    std::sort(manifest.begin(), manifest.end(),
              [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
    return manifest;
}

std::string ManifestText(const std::vector<ManifestEntry>& manifest)
{
    std::string text;
    for (const ManifestEntry& e : manifest) {
        text += e.path + " " + std::to_string(e.size) + " " + e.sha256 + "\n";
    }
    return text;
}

} // namespace zaz::test
