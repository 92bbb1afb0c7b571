#pragma once

// The program's debug output, one category per subsystem. Every category is on by default, so
// the diagnostic lines appear as they always did; QT_LOGGING_RULES or QLoggingCategory's
// filter rules turn them off (the benchmark does).

#include <QLoggingCategory>

namespace tarnwick {

Q_DECLARE_LOGGING_CATEGORY(lcSsh)       // "tarnwick.ssh": connecting, signing in, host keys
Q_DECLARE_LOGGING_CATEGORY(lcBrowse)    // "tarnwick.browse": listings and the archive command
Q_DECLARE_LOGGING_CATEGORY(lcTransfer)  // "tarnwick.transfer": file transfers
Q_DECLARE_LOGGING_CATEGORY(lcUi)        // "tarnwick.ui": the window

} // namespace tarnwick
