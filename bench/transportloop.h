#pragma once

#include <QStringList>

// Round trips through Ostrel's transport alone: the request bytes of the small call posted
// as they are, with a call's metadata, in the Qt event loop, and no query, codec or
// client. Between the floor (libcurl alone) and whole calls, it shows what each layer costs.
// Args: URL BODY_FILE CALLS IN_FLIGHT; reports as "round-trip" with the given tool name.
void transportRoundTrip(const QString &tool, const QStringList &args);
