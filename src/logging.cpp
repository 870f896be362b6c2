/*
 * Defines the category that ostrelWarning() checks and writes under.
 */
#include "logging_p.h"

namespace Ostrel {

// Qt's logging rules can override this default threshold.
Q_LOGGING_CATEGORY(logCategory, "ordo.xmlrpcclient", QtInfoMsg)

} // namespace Ostrel
