#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

namespace Ostrel::Cli {

// One call of a batch file.
struct BatchCall
{
    QString method;
    QList<QVariant> params;
};

// The calls of a batch file, or why there are none.
struct BatchFile
{
    QList<BatchCall> calls;
    bool compactDates = false; // every date-time in it was typed compact
    QString error; // a one-line reason; empty when calls holds the file
};

/**
 * Reads a batch file: a JSON array of [METHOD, [PARAM...]] pairs (the list of parameters
 * may be left out), each parameter in the typed JSON forms of jsonvalues.h. Date-times go
 * out in the form they were typed in; typing both forms in one file is refused.
 */
BatchFile parseBatchFile(const QByteArray &json);

// What one call of a batch came back with.
struct BatchOutcome
{
    bool fault = false;
    QList<QVariant> values;
    int code = 0;
    QString text;
};

/**
 * The outcomes in order. Readable: each call's values as for one call, or its fault as
 * "fault CODE: TEXT", one after the other. JSON: one array on one line with each call's
 * values as an array, or its fault as {"faultCode": CODE, "faultString": TEXT}.
 */
QByteArray formatBatchOutcomes(const QList<BatchOutcome> &outcomes, bool json);

} // namespace Ostrel::Cli
