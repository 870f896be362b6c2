#pragma once

// The system.multicall convention: one call that carries others, each as a struct of its
// methodName and params, and an array with what came back for each, a fault struct
// ({faultCode, faultString}) or a result, wrapped in a one-element array or bare. Internal
// to the library.

#include "batch.h"
#include "faultcodes.h"

#include <QList>
#include <QString>
#include <QVariant>

namespace Ostrel {

struct MulticallEntry
{
    QString method;
    QList<QVariant> params;
};

// The one parameter of system.multicall that carries the entries.
QVariant multicallParameter(const QList<MulticallEntry> &entries);

// What one entry reports.
struct EntryOutcome
{
    bool isFault = false;
    QList<QVariant> values; // its returned values, unless a fault
    int code = 0;
    QString text;
    FaultOrigin origin = FaultOrigin::None;
};

// The outcome of each of @p count entries, in order, from the returned values of the
// multicall. Every entry faults with UnknownMarkupError when the response is not one
// array of @p count results.
QList<EntryOutcome> entryOutcomes(const QList<QVariant> &response, int count,
                                  Batch::ResultShape shape);

// Whether a fault that the server answered system.multicall with says that it has no such
// method.
bool meansNoMulticall(int code, const QString &text);

} // namespace Ostrel
