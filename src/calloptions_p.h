#pragma once

// Settings of a client that steer how its calls are encoded and transferred. They reach
// the query through this private interface, not through the job metadata, whose pairs are
// fixed. Internal to the library.

#include "codecoptions_p.h"
#include "tenvo.h"
#include "tenvo_options_p.h"

#include <QByteArray>

#include <functional>
#include <memory>

namespace Ostrel {

class Query;

// Where a traced call hands the events of its transfer and its response body, decoded.
using CallTrace = std::function<void(Tenvo::TraceKind kind, const QByteArray &text)>;

// A client shares its options with the queries that run on them (see setCallOptions()).
struct CallOptions : std::enable_shared_from_this<CallOptions>
{
    CodecOptions codec; // how the call's values are written
    Tenvo::TransferOptions transfer; // the call's deadline and response-size bound
    // The client calls leaveThread() for the query before it moves to another thread, so
    // the query needs no watch of its own.
    bool clientLeavesThread = false;
    // The query deletes itself (deleteLater()) as it emits finished(), for its client.
    bool deletedWhenFinished = false;
    CallTrace trace; // set for each call of a client that traces, with transfer.trace
};

// The metadata that every call gives its job, in this order, ahead of the caller's pairs.
const Tenvo::Job::MetaDataPairs &callMetaData();
// Gives @p options to a query before its call() starts; they apply to that call. Options
// held by a std::shared_ptr are shared, others copied.
void setCallOptions(Query *query, const CallOptions &options);
// Stops the call of @p query, on the thread it is leaving; it then ends with
// MovedToThreadError on the new thread.
void leaveThread(Query *query);

} // namespace Ostrel
