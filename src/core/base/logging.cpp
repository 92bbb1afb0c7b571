/*
 * Gives each category declared in the header its one definition and its filter name.
 */
#include "base/logging.h"

namespace tarnwick {

Q_LOGGING_CATEGORY(lcSsh, "tarnwick.ssh")
Q_LOGGING_CATEGORY(lcBrowse, "tarnwick.browse")
Q_LOGGING_CATEGORY(lcTransfer, "tarnwick.transfer")
Q_LOGGING_CATEGORY(lcUi, "tarnwick.ui")

} // namespace tarnwick
