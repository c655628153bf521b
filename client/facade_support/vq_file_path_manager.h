// The client layer's folders below the application root, and its resource
// bundle.
//
//   getDocumentDirectory   <root>/Documents/orvo         (also the engine's root)
//   getYubDirectory        <root>/Documents/orvo/YUB
//   getCachesDirectory     <root>/Documents/orvo/Caches  (moved from the old caches folder)
//   getOldCachesDirectory  <root>/Library/Caches/orvo
//   getTemporaryDirectory  <root>/tmp/orvo
//
// Each folder is made (0700, with its parents) when missing. All but the old
// caches folder are computed once, under one lock, and then remembered even
// when a step failed; a folder deleted later is not made again.
#pragma once

#include <memory>
#include <string>

#include "fw_bundle.h"

class VQFilePathManager {
public:
    static constexpr const char* kLogClass = "VQFilePathManager";

    VQFilePathManager() = delete;

    static std::string getDocumentDirectory();
    static std::string getYubDirectory();
    static std::string getCachesDirectory();
    static std::string getOldCachesDirectory();
    static std::string getTemporaryDirectory();

    // Forgets the remembered folders (a test's fresh application root).
    static void resetForTesting();
};

class YUBBundle {
public:
    YUBBundle() = delete;
    // "YubSdk.bundle" in the main bundle when it is there, else the main
    // bundle itself; looked up on every call.
    static std::shared_ptr<fw::Bundle> bundle();
};
