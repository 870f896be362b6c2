#pragma once

#include <QString>

namespace Ostrel::Cli {

/// The one line of usage that follows a usage error.
QString usageText();

/// What --help prints: the options in groups, with an example call on the first screen.
QString helpText();

} // namespace Ostrel::Cli
