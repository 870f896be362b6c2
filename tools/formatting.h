#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

namespace Ostrel::Cli {

/**
 * The returned values for people: one line per scalar with its XML-RPC type, arrays and
 * structs opened on one line and their entries indented by two spaces below, strings and
 * member names in double quotes with JSON escapes. Every line ends with a line feed.
 */
QString formatReadable(const QList<QVariant> &values);

/**
 * The returned values as one compact JSON array followed by a line feed: base64 as its
 * Base64 text, date-times as ISO 8601 text, nil and values the library could not read as
 * null, an i8 beyond 2^53 in magnitude as the string of its digits (JSON readers hold
 * numbers as doubles).
 */
QByteArray formatJson(const QList<QVariant> &values);

/**
 * Whether any value, or any element or member within one, is one the library could not
 * read: an invalid value, or a date-time that did not parse.
 */
bool containsUnreadable(const QList<QVariant> &values);

} // namespace Ostrel::Cli
