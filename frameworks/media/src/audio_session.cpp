// The audio session: the category the application asks for, and the system
// output volume, which on this platform is a setting a test or the driver
// changes.
#include <cstdlib>

#include "fw_media.h"
#include "fw_notification.h"

namespace fw::media {

// The function-local static is built on the first call, and the language makes that initialisation
// thread-safe. The mutex guards the members afterwards.
AudioSession& AudioSession::shared()
{
    static AudioSession session;
    return session;
}

void AudioSession::resetForTesting()
{
    std::lock_guard<std::mutex> lock(mutex_);
    category_ = "soloAmbient";
    volume_.reset();
}

bool AudioSession::setCategory(const std::string& category, unsigned /*options*/, ErrorPtr* error)
{
    if (category != AudioSessionCategoryPlayback && category != AudioSessionCategoryAmbient) {
        setError(error, Error::make(kMediaErrorDomain, -1, "Unknown audio session category: " + category));
        return false;
    }
    // Taken only after the name has passed the check, so a rejected category leaves the stored one
    // as it was.
    std::lock_guard<std::mutex> lock(mutex_);
    category_ = category;
    return true;
}

std::string AudioSession::category() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return category_;
}

float AudioSession::outputVolume() const
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A volume set through setSystemVolumeForTesting wins over the environment until
        // resetForTesting clears it.
        if (volume_) {
            return *volume_;
        }
    }
    const char* raw = getenv("ZAZ_OUTPUT_VOLUME");
    if (raw == nullptr || *raw == '\0') {
        return 0.5f;
    }
    char* end = nullptr;
    const double v = std::strtod(raw, &end);
    // The whole text must be a number from 0 to 1: "0.8" gives 0.8, while "0.8x" and "1.5" give
    // 0.5. The negated range test also turns NaN away.
    if (end == raw || *end != '\0' || !(v >= 0 && v <= 1)) {
        return 0.5f;
    }
    return float(v);
}

void AudioSession::setSystemVolumeForTesting(double volume)
{
    const float clamped = float(volume < 0 ? 0 : (volume > 1 ? 1 : volume));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        volume_ = clamped;
    }
    // Each call posts, even when the volume is unchanged, and the block carries its own copy of
    // the value.
    dispatch::async(dispatch::mainQueue(), [clamped] {
        NotificationCenter::defaultCenter()->postNotificationName(
            SystemVolumeDidChangeNotification, nullptr,
            Dictionary{{SystemVolumeNotificationParameter, Value(double(clamped))}});
    });
}

} // namespace fw::media
