#pragma once

// A fast look at a response body before the XML parser sees it.
//
// Qt's DOM parser recurses once per element level, and so does the value decoder: a body
// nested a few thousand levels deep overflows the stack of the calling thread. The parser
// also expands internal entities with only a bound per entity, not per document, so a small
// body whose document type declares entities can expand to gigabytes, or open elements that
// the bytes of the body never show. This scanner counts element depth and spots entity
// declarations without building anything; whatever it cannot make sense of is left to the
// parser, which then reports the error itself.

#include <QByteArray>

namespace Ostrel {

// The deepest element nesting accepted in a response, the root element counting as 1.
// Every nested array or struct costs three levels (value, array or struct, data or member),
// so this admits about 80 nested values, far beyond what real services send. Measured with
// Qt 5.15: parsing costs about 340 bytes of stack per level and decoding about 370 bytes
// per nested value, so the deepest accepted response needs about 120 KiB of stack, under a
// quarter of a 512 KiB thread stack.
constexpr int ResponseNestingLimit = 256;

struct MarkupCheck
{
    enum Verdict {
        Parseable, // nothing the parser cannot be trusted with
        TooDeep, // elements nest deeper than the limit
        DeclaresEntities, // the document type declares entities
    };
    Verdict verdict = Parseable;
    // Where a refused entity declaration starts, 1-based, in characters of the body.
    int line = 0;
    int column = 0;
};

MarkupCheck checkMarkup(const QByteArray &body, int nestingLimit = ResponseNestingLimit);

} // namespace Ostrel
