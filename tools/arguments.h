#pragma once

#include "parsedargument.h"

#include <QList>
#include <QStringList>

namespace Ostrel::Cli {

/**
 * Turns one ARG into the XML-RPC value it stands for.
 *
 * The forms are int:N (32 bits), i8:N (64 bits), nil:, double:X, bool:true|false,
 * string:TEXT, base64:B64, datetime:ISO8601 (extended, or compact as 20240517T08:30:00)
 * and json:JSON (arrays become arrays, objects structs, null nil, numbers int or double
 * by their written form, and the typed forms of jsonvalues.h at any depth). Without one of
 * these prefixes the form is guessed: an integer literal is an int, or an i8 beyond 32
 * bits, a decimal number a double, true or false a bool, anything else a string. An
 * integer beyond 64 bits is refused.
 *
 * string:@FILE, base64:@FILE and json:@FILE take the UTF-8 text, the bytes or the JSON
 * document of FILE instead, and FILE "-" is stdin, which only an ARG given
 * @p mayReadStdin may read; "@@" stands for a leading "@" of the text itself.
 */
ParsedArgument parseArgument(const QString &text, bool mayReadStdin = true);

/// Whether parseArgument() would read a file or stdin for @p text.
bool readsFile(const QString &text);

// The parameters of one call, or why there are none.
struct ParsedArguments
{
    QList<QVariant> values;
    QString error; // "ARG N: reason", or why the date-times cannot all be sent as typed
    bool compactDates = false; // whether the call must send its date-times compact
    bool readStdin = false; // whether one of them was read from stdin
};

/**
 * Turns the ARGs of one call into its parameters. A call sends its date-times in the form
 * they were typed in: compact if all of them were, unless @p compactDates; typing both
 * forms in one call is refused then. None of them may read stdin if @p stdinTaken.
 */
ParsedArguments parseArguments(const QStringList &texts, bool compactDates,
                               bool stdinTaken = false);

} // namespace Ostrel::Cli
