// The application's usage reports: every report carries the same eight
// state parameters (PC present, automatic backup, photo, video and album
// counts) and goes out through the facade on a background thread. The four
// counts live in the user defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fw_value.h"

inline constexpr const char* KeyPhotoAmountCloud = "KeyPhotoAmountCloud";
inline constexpr const char* KeyPhotoAmountMPO = "KeyPhotoAmountMPO";
inline constexpr const char* KeyVideoAmountCloud = "KeyVideoAmountCloud";
inline constexpr const char* KeyAlbumAmount = "KeyAlbumAmount";

class VQLEventReporter {
public:
    static constexpr const char* kLogClass = "VQLEventReporter";

    VQLEventReporter() = delete;

    // Queues the report on the background global queue and returns at once;
    // extra parameters replace computed ones of the same key.
    static void sendReport(const std::string& name, std::optional<fw::Dictionary> parameters);
    // For tests: waits (real time, up to ten seconds) until every report
    // queued so far reached the facade; false when the time ran out first.
    static bool waitForQueuedReportsForTesting();

    static uint64_t getAlbumAmount();
    static void setAlbumAmount(uint64_t amount);
    static uint64_t getPhotoAmountCloud();
    static void setPhotoAmountCloud(uint64_t amount);
    static uint64_t getVideoAmountCloud();
    static void setVideoAmountCloud(uint64_t amount);
    static uint64_t getPhotoAmountMPO();
    static void setPhotoAmountMPO(uint64_t amount);

    // The eight state parameters as they are now.
    static fw::Dictionary stateParameters();
};
