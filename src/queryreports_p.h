#pragma once

// Outcomes that a query reports for a call it did not send itself: an entry of a batch,
// which went out inside one system.multicall. Each reports as the query of a call does:
// the outcome, then finished(), exactly once; nothing once the query has reported, or
// while an abort's fault waits to be. Internal to the library.

#include "faultcodes.h"

#include <QList>
#include <QString>
#include <QVariant>

namespace Ostrel {

class Query;
struct Unsendable;

void reportEntryValues(Query *query, const QList<QVariant> &values);
void reportEntryFault(Query *query, int code, const QString &text, FaultOrigin origin);
// Fault 3 for the value that cannot be sent, from the event loop, as a call reports it.
void reportEntryUnsendable(Query *query, const Unsendable &unsendable);

} // namespace Ostrel
