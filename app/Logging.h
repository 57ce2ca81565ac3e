// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "editor/Logging.h"

#include <QLoggingCategory>

// Start-up: the command line and the languages chosen.
Q_DECLARE_LOGGING_CATEGORY(lcStartup)
