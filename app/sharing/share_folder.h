// The one private folder that photo copies made for sharing live in:
// "<temporary directory>/share", 0700, its files 0600 under names nobody
// can guess or take first. Whatever a run leaves behind (a cancel, a
// failure, a killed process) goes at the next launch.
#pragma once

#include <optional>
#include <string>

#include "fw_value.h"

class ShareFolder {
public:
    static constexpr const char* kLogClass = "ShareFolder";

    // The folder, made 0700 when missing; a link or a file in its place is
    // removed, never followed. None when it cannot be made.
    static std::optional<std::string> folder();
    // A new empty file, 0600, "<stem>-<random>.<extension>" (the stem and
    // extension are the hint's, reduced to plain characters), created
    // exclusively and never through a link; its path, or none.
    static std::optional<std::string> createUniqueFile(const std::string& nameHint);
    // Writes the bytes into a file this folder owns (never through a link).
    static bool writeFile(const std::string& path, const fw::Data& data);
    // True when the path names a regular file directly inside the folder,
    // reached without a link and without "." or ".." components.
    static bool owns(const std::string& path);
    // Removes a file the folder owns; false for any other path.
    static bool remove(const std::string& path);
    // Removes everything inside the folder (links themselves, never what they
    // point to); the number of entries removed.
    static size_t cleanAtLaunch();
};
