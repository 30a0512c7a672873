/*
 * Defines the library's log category, with debug and info messages off by default.
 */
#include "vypacklog.h"

Q_LOGGING_CATEGORY(VypackLog, "vypack", QtWarningMsg)
