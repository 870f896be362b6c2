#pragma once

// The DOM response path: the pre-parse check, QDomDocument, recognition and the value
// decoding. It takes every body, and is the reference that the direct decoder is held
// to. Internal to the library.

#include "decoderules_p.h"
#include "markupcheck_p.h"

class QDomDocument;
class QDomElement;

namespace Ostrel {

// Decodes one value element; an invalid variant (and a warning) for what it cannot read.
QVariant demarshal(const QDomElement &value);

bool looksLikeMessage(const QDomDocument &doc);
bool looksLikeFault(const QDomDocument &doc);
ParsedResponse parseMessage(const QDomDocument &doc);
ParsedResponse parseFault(const QDomDocument &doc);

// The whole path on a received body: check, parse, recognise, decode.
DecodedResponse decodeResponseThroughDom(const QByteArray &body,
                                         int nestingLimit = ResponseNestingLimit);

} // namespace Ostrel
