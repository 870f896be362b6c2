#pragma once

// The fast response path: responses in the ordinary shape that every real server writes,
// decoded straight from the bytes with QXmlStreamReader, without building a DOM.
//
// It takes a methodResponse with params or a fault, value and type elements, arrays with
// data and structs of members with a name and then a value, in UTF-8, and nothing else:
// comments, processing instructions, document types, entity references, text beside a
// type element, unexpected elements, anything that would warn and any parser error make it
// hand the body over to the DOM path (domdecoder_p.h), which stays the
// reference. For what it takes it gives the DOM path's values, faults and texts, and no
// warnings, since it takes no input that warns. It counts the nesting itself and refuses
// the same depth as the pre-parse scan, without running that scan.

#include "decoderules_p.h"
#include "markupcheck_p.h"

#include <optional>

namespace Ostrel {

// The decoded response, or nothing when the body needs the DOM path.
std::optional<DecodedResponse> decodeOrdinaryResponse(const QByteArray &body,
                                                      int nestingLimit = ResponseNestingLimit);

} // namespace Ostrel
