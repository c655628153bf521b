// What every photo-format fuzz target sets up once: the log kept quiet, the
// application's folders in a scratch folder of its own, and a small screen
// so that drawing each picture for it stays cheap.
#pragma once

#include "fw_file.h"
#include "fw_ui_application.h"
#include "zaz_fuzz.h"

inline void photoFormatsFuzzSetUp(const char* name)
{
    ZazFuzz_SilenceLog();
    fw::FileManager::setApplicationRootForTesting(ZazFuzz_ScratchDir(name));
    fw::ui::Screen::main().setBoundsForTesting(fw::ui::Size{16, 16}, 1);
}
