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
 * The forms are int:N, double:X, bool:true|false, string:TEXT, base64:B64,
 * datetime:ISO8601 and json:JSON (arrays become arrays, objects structs, numbers int or
 * double by their written form). Without one of these prefixes the form is guessed: an
 * integer literal is an int, a decimal number a double, true or false a bool, anything
 * else a string. An integer outside the 32-bit range is refused, since XML-RPC has no
 * wider integer type.
 */
ParsedArgument parseArgument(const QString &text);

} // namespace Ostrel::Cli
