// The facade's settings: the service domains the engine's infrastructure
// domain is compared with or pointed at, the layer's own update identity and
// the reset-password web host label. Domains are host names compared in
// lower case; an empty domain matches nothing.
#pragma once

#include <string>

#include "client_settings.h"

inline const ClientSetting<std::string> kProductionServiceDomain{"ProductionServiceDomain", ""};
inline const ClientSetting<std::string> kDeveloperServiceDomain{"DeveloperServiceDomain", ""};
inline const ClientSetting<std::string> kDevelopmentServiceDomain{"DevelopmentServiceDomain", ""};
inline const ClientSetting<std::string> kTestServiceDomain{"TestServiceDomain", ""};
inline const ClientSetting<std::string> kOdmServiceDomain{"OdmServiceDomain", ""};

// The identity under which the layer asks the update service about itself.
inline const ClientSetting<std::string> kLayerUpdateGuid{"LayerUpdateGuid", "7c41e0a9-5d26-4f70-b9e2-3a58c17d6e04"};
inline const ClientSetting<std::string> kLayerUpdatePartnerPassword{"LayerUpdatePartnerPassword", "tolvendriquex",
                                                                    true};

// The label put in front of the infrastructure domain to name the
// reset-password web host.
inline const ClientSetting<std::string> kResetPasswordHostLabel{"ResetPasswordHostLabel", ""};
