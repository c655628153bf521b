// What reaches the application from outside the screen: the volume keys, a
// location change, the sign-in provider, a movie's stream and the system's
// interruptions.
#include "fw_uidriver.h"

namespace fw::uidriver {

bool UiDriver::setVolume(double volume)
{
    media::AudioSession::shared().setSystemVolumeForTesting(volume);
    return settle();
}

bool UiDriver::simulateLocationChange()
{
    location::LocationManager::simulateSignificantChange();
    return settle();
}

signin::ProviderScript& UiDriver::providerScript() { return signin::ProviderScript::shared(); }

media::MoviePlayerScript UiDriver::movieScript(const std::shared_ptr<media::MoviePlayer>& player)
{
    return media::MoviePlayerScript(player);
}

} // namespace fw::uidriver
