// The headless user-interface stand-in: application, device and screen,
// geometry and text metrics, views, layers and animations, controllers,
// windows and alerts.
#pragma once

#include "fw_ui_alert.h"
#include "fw_ui_collection.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_controls.h"
#include "fw_ui_geometry.h"
#include "fw_ui_gestures.h"
#include "fw_ui_layer.h"
#include "fw_ui_page_controller.h"
#include "fw_ui_picker.h"
#include "fw_ui_scroll.h"
#include "fw_ui_table.h"
#include "fw_ui_link_label.h"
#include "fw_ui_text.h"
#include "fw_ui_text_input.h"
#include "fw_ui_touch.h"
#include "fw_ui_view.h"
