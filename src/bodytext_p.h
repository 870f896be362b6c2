#pragma once

// The first step of the markup check: the body decoded into the text that the parser will
// read. Internal to the markup check.

#include "markupcheck_p.h"

namespace Ostrel {

// Decodes the body into check->text, with the encoding of its byte-order mark or XML
// declaration, line ends normalised; false, with the check's verdict, reason and
// position set and its text cleared, for a body XML cannot carry: bytes not valid in the
// encoding, an encoding the platform does not know or named twice, characters outside
// XML's range.
bool decodeBody(const QByteArray &body, MarkupCheck *check);

} // namespace Ostrel
