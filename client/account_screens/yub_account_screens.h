// The account, help, feedback, sign-in, sign-up and welcome screens as the
// facade and the mediator make them. The sign-in screen has its own header;
// the others' contents come later.
#pragma once

#include "fw_ui_controller.h"
#include "yub_account_screen.h"
#include "yub_sign_in_view_controller.h"
#include "yub_sign_up_view_controller.h"
#include "yub_welcome_view_controller.h"

#include "yub_feedback_view_controller.h"
#include "yub_account_view_controller.h"
#include "yub_help_view_controller.h"
