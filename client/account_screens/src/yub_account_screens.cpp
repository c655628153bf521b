#include "yub_account_screens.h"
