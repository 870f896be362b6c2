#pragma once

// A fast look at a response body before the XML parser sees it.
//
// Qt's DOM parser recurses once per element level, and once per group of a content model
// in the document type, and the value decoder recurses once per value: a body nested a few
// thousand levels deep overflows the stack of the calling thread. The parser also expands
// internal entities with only a bound per entity, not per document, so a small body whose
// document type declares entities can expand to gigabytes, or open elements that the bytes
// of the body never show. This scanner counts both kinds of nesting and spots entity
// declarations without building anything; whatever it cannot make sense of is left to the
// parser, which then reports the error itself. It also spots what the parser gets wrong
// without an error: references to undeclared entities, which it drops, and white-space-only
// text that the decoder needs, which it drops too.

#include <QByteArray>
#include <QString>

namespace Ostrel {

// The deepest element nesting accepted in a response, the root element counting as 1; it
// bounds the nesting of groups in the content models of a document type as well.
// Every nested array or struct costs three levels (value, array or struct, data or member),
// so this admits 83 nested values, far beyond what real services send. Measured with Qt
// 5.15.8: the parser takes about 340 bytes of stack per level and the decoder, freeing
// included, about 100, so the deepest accepted response peaks at about 88 KiB of stack.
// The parser alone overflows a 512 KiB thread stack at about 1,500 levels (510 nested
// arrays) and an 8 MiB main-thread stack at about 25,000; a group in a content model
// costs it about 130 bytes.
constexpr int ResponseNestingLimit = 256;

struct MarkupCheck
{
    enum Verdict {
        Parseable, // nothing the parser cannot be trusted with
        TooDeep, // elements, or groups of a content model, nest deeper than the limit
        DeclaresEntities, // the document type declares entities
        UndeclaredEntity, // content refers to an entity other than the five predefined ones
    };
    Verdict verdict = Parseable;
    // Where a refused entity declaration or reference starts, 1-based. The column counts
    // bytes when the body is scanned as it is (UTF-8, and single-byte encodings that keep
    // ASCII in place), and UTF-16 code units when it is scanned decoded (UTF-16, UTF-32 and
    // other encodings).
    int line = 0;
    int column = 0;
    // Qt's parser drops every text node of only white space. Where such text is the whole
    // content of an element that the decoder reads as text (string, name, untyped value),
    // this is the body to parse instead, with that text in CDATA sections, which the parser
    // keeps: the raw bytes when markup can be found in them, otherwise the decoded text.
    // Both are null when there is nothing to keep, which is the common case.
    QByteArray keptBody;
    QString keptText;
};

MarkupCheck checkMarkup(const QByteArray &body, int nestingLimit = ResponseNestingLimit);

} // namespace Ostrel
