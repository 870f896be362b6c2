#pragma once

#include <QLoggingCategory>

namespace Ostrel {

// The library's one category, "ordo.xmlrpcclient"; debug output is off by default.
const QLoggingCategory &logCategory();

} // namespace Ostrel

// A warning in the library's category, written only when the category has warnings
// enabled, and without source location so that the output does not depend on the build.
#define ostrelWarning()                                                                            \
    for (bool ostrelWarningEnabled = Ostrel::logCategory().isWarningEnabled();                     \
         ostrelWarningEnabled; ostrelWarningEnabled = false)                                       \
    QMessageLogger(nullptr, 0, nullptr, Ostrel::logCategory().categoryName()).warning()
