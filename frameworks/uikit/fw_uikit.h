// The headless user-interface stand-in: application, device, views,
// controllers and alerts.
#pragma once

#include "fw_ui_alert.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_view.h"
