#pragma once

// The path a received body takes: the direct decoder where it takes the body, else the
// DOM path. Internal to the library; the query is its only user.

#include "decoderules_p.h"
#include "markupcheck_p.h"

namespace Ostrel {

DecodedResponse decodeResponse(const QByteArray &body, int nestingLimit = ResponseNestingLimit);

} // namespace Ostrel
