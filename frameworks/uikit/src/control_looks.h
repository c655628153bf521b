// The looks of the controls, registered with the renderer's built-in ones.
#pragma once

namespace fw::cg {
void registerControlLooks();
} // namespace fw::cg
