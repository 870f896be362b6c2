#pragma once

#include <QString>
#include <QStringView>

namespace Ostrel::Cli {

/**
 * @p text with every character that could steer a terminal or reorder what it shows
 * written as an escape sequence: the C0 controls, DEL, the C1 controls and the
 * bidirectional controls U+202A to U+202E and U+2066 to U+2069. Line feed, tab and the
 * like become \n, \t, \r, \b and \f, every other one \uXXXX, as JSON writes them, so the
 * result is valid inside a JSON string as well. Everything else stays as it is.
 */
QString escapeControls(QStringView text);

} // namespace Ostrel::Cli
