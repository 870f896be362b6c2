#pragma once

#include "parsedargument.h"

// The text forms of the scalar XML-RPC values, as an ARG after its TYPE: prefix and inside
// the typed forms of JSON.
namespace Ostrel::Cli {

ParsedArgument intValue(const QString &text);
ParsedArgument i8Value(const QString &text);
// An integer written without a type: int while it fits, else i8.
ParsedArgument integerValue(const QString &text);
ParsedArgument nilValue(const QString &text);
ParsedArgument finiteDouble(double value);
ParsedArgument doubleValue(const QString &text);
ParsedArgument boolValue(const QString &text);
ParsedArgument base64Value(const QString &text);
// Extended ISO 8601, or compact as 20240517T08:30:00; dateForms tells which.
ParsedArgument dateTimeValue(const QString &text);

bool isIntegerLiteral(const QString &text);
bool isDecimalLiteral(const QString &text);

} // namespace Ostrel::Cli
