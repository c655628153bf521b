// The media metadata agent's end of a user's modules.
#pragma once

// Forgets the signed-in user's media catalogue state.
void MCALogout(void);
