#pragma once

// The fast response path: a response decoded in one pass over its bytes, without building
// a document, for every response of the shape that real servers write, in any encoding the
// markup check decodes. What it does not take it hands over to the DOM path
// (domdecoder_p.h), which stays the reference: for what it takes it gives the DOM path's
// values, faults and texts, and no warnings, since it takes no input that warns. It
// counts the nesting itself and refuses the same depth as the markup check. Internal to the
// library.

#include "decoderules_p.h"
#include "markupcheck_p.h"

#include <optional>

namespace Ostrel {

// The decoded response, or nothing when the body needs the DOM path.
std::optional<DecodedResponse> decodeDirectly(const QByteArray &body,
                                              int nestingLimit = ResponseNestingLimit);

} // namespace Ostrel
