#pragma once

#include <QString>
#include <QVariant>

namespace Ostrel::Cli {

// What one ARG of the command line stands for: the value to send, or why there is none.
struct ParsedArgument
{
    QVariant value;
    QString error; // a one-line reason; empty when value holds the argument

    bool isValid() const { return error.isEmpty(); }
};

/**
 * Turns one ARG into the XML-RPC value it stands for.
 *
 * The forms are int:N (32 bits), i8:N (64 bits), nil:, double:X, bool:true|false,
 * string:TEXT, base64:B64, datetime:ISO8601 (extended, or compact as 20240517T08:30:00)
 * and json:JSON (arrays become arrays, objects structs, null nil, numbers int or double
 * by their written form). Without one of these prefixes the form is guessed: an integer
 * literal is an int, or an i8 beyond 32 bits, a decimal number a double, true or false a
 * bool, anything else a string. An integer beyond 64 bits is refused.
 */
ParsedArgument parseArgument(const QString &text);

} // namespace Ostrel::Cli
