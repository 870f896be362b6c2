#pragma once

#include "parsedargument.h"

#include <QJsonValue>

namespace Ostrel::Cli {

/*
 * XML-RPC values as JSON, one convention both ways, so that what --json prints, given back
 * as json:, sends the same values with the same types.
 *
 * Arrays are arrays, structs objects, strings strings; bool, int and nil (null) are JSON's
 * own. Each kind that JSON cannot tell apart is a one-member object:
 *   {"$i8": "5000000000"}                  an i8, as the string of its digits
 *   {"$double": 1}                         a double of whole value (1.0 prints as 1)
 *   {"$base64": "AAEC"}                    bytes in Base64
 *   {"$datetime": "2024-05-17T08:30:00Z"}  a date-time, extended or compact ISO 8601
 *   {"$struct": {"$i8": ...}}              a struct that would read as one of these: a
 *                                          single member whose name starts with $
 * Reading, any other object is a struct, a number an int (an i8 beyond 32 bits) or a
 * double by its written form (1 or 1.0), and a $i8 or $double may be a number as well.
 */

/// The JSON form of @p value; null for nil and for a value the library could not read.
QJsonValue toTypedJson(const QVariant &value);

/// The value that one JSON document stands for, or why there is none (a reason that
/// starts with "json: " unless it is one of a scalar's own).
ParsedArgument parseTypedJson(const QString &text);

} // namespace Ostrel::Cli
