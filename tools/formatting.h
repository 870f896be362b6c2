#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

namespace Ostrel::Cli {

/**
 * The returned values for people: one line per scalar with its XML-RPC type, arrays and
 * structs opened on one line and their entries indented by two spaces below, strings and
 * member names in double quotes with JSON escapes and with every control character
 * escaped (escaping.h). Every line ends with a line feed.
 */
QString formatReadable(const QList<QVariant> &values);

/**
 * The returned values as one compact JSON array followed by a line feed, in the typed
 * forms of jsonvalues.h, so that json: reads it back as the same values. Control
 * characters that could steer a terminal are \u escapes inside the strings.
 */
QByteArray formatJson(const QList<QVariant> &values);

/// How a fault is printed: "fault CODE: TEXT", TEXT as it came (escape it for output).
QString faultLine(int code, const QString &text);

/**
 * Whether any value, or any element or member within one, is one the library could not
 * read: an invalid value, or a date-time that did not parse.
 */
bool containsUnreadable(const QList<QVariant> &values);

} // namespace Ostrel::Cli
