#pragma once

// Settings of a client that steer how its calls are encoded and transferred. They reach
// the query through this private interface, not through the job metadata, whose pairs are
// fixed. Internal to the library.

namespace Ostrel {

class Query;

struct CallOptions
{
};

// Gives @p options to a query before its call() starts; they apply to that call.
void setCallOptions(Query *query, const CallOptions &options);

} // namespace Ostrel
