#pragma once

// The path a received body takes: the direct decoder where it takes the body, else the
// DOM path. Internal to the library; the query is its only user.

#include "decoderules_p.h"
#include "markupcheck_p.h"

namespace Ostrel {

// The largest body that goes to the DOM path. Its document costs up to about 42 times the
// body (Qt 6's, for a list of <value/>), so this keeps the worst near 1 GiB whatever the
// client's response-size bound; the direct decoder, at most about 6 times, takes the rest.
constexpr qsizetype DomPathSizeLimit = 24 * 1024 * 1024;

DecodedResponse decodeResponse(const QByteArray &body, int nestingLimit = ResponseNestingLimit);

} // namespace Ostrel
