#pragma once

// A fast look at a response body before the XML parser sees it.
//
// Qt's DOM parser recurses once per element level (Qt 5's also once per group of a content
// model in the document type), and the value decoder and the document's destruction
// recurse once per value or element: a body nested a few thousand levels deep overflows
// the stack of the calling thread. The parser also expands internal entities with only a
// bound per entity, not per document, so a small body whose document type declares
// entities can expand to gigabytes, or open elements that the bytes of the body never
// show. This scanner counts both kinds of nesting and spots entity declarations without
// building anything; whatever else it cannot make sense of is left to the parser, which
// then reports the error itself. It also spots what the parser gets wrong without an
// error: references to undeclared entities, which it drops, blank text that the decoder
// needs, which it drops too, and character references beyond U+FFFF, which Qt 5's cuts.
// And it bounds what costs the parser far more than the bytes do: the attributes of a tag,
// and the nodes of the document (one per 8 bytes of the body, with a little slack, an
// attribute counting as eight: the densest ordinary response, a list of <value/>, has that
// many).
//
// The check decodes the body once, and the parser must read that text, never the bytes:
// what the check counted is then what the parser reads, whichever Qt guesses encodings
// in whichever way. Decoding is where the check also refuses what XML cannot carry: bytes
// not valid in the encoding, an encoding the platform does not know, and characters
// outside XML's character range, also as references. Line ends are normalised to LF, as
// XML prescribes; an XML declaration that names the encoding twice is refused, and one of
// XML 1.1 read as 1.0. The scan also refuses an attribute given twice in a tag, which only
// some parsers notice.

#include <QByteArray>
#include <QString>

namespace Ostrel {

// The deepest element nesting accepted in a response, the root element counting as 1; it
// bounds the nesting of groups in the content models of a document type as well.
// Every nested array or struct costs three levels (value, array or struct, data or member),
// so this admits 83 nested values, far beyond what real services send; one limit serves
// both Qts. Measured by bench/run.py's stack workload over the whole path (check, parse,
// decoding and destruction): about 320 bytes of stack per level with Qt 5.15 and 120 with
// Qt 6.4, whose parser does not recurse, so the deepest accepted response peaks at about
// 85 KiB of stack with Qt 5 and 35 KiB with Qt 6. Qt 5's parser alone overflows a 512 KiB
// thread stack at about 1,500 levels (510 nested arrays) and an 8 MiB main-thread stack at
// about 25,000; a group in a content model costs it about 130 bytes.
constexpr int ResponseNestingLimit = 256;

// The most attributes a start tag may have. XML-RPC's elements have none; a root may declare
// a few namespaces. Qt's parsers take time quadratic in the attributes of a tag (300,000
// took five minutes), so a tag with more is refused before any of them runs.
constexpr int AttributeLimit = 16;
// An attribute costs Qt's DOM as much as eight elements (Qt 6's holds a list of
// <value abc='1'/> at 164 times its size, Qt 5's at 64, where a list of <value/> takes 47
// and 40): in the count of a body's nodes, which its size bounds, it counts as eight.
constexpr int AttributeWeight = 8;
// The most nodes a body of bodySize bytes may hold: the density of a list of <value/>, the
// densest ordinary response, one node per 8 bytes, with slack for the envelope of a small
// one and the attributes of its root.
constexpr int nodeLimitFor(int bodySize)
{
    return bodySize / 8 + 256;
}

struct MarkupCheck
{
    enum Verdict {
        Parseable, // nothing the parser cannot be trusted with; text is what it must read
        TooDeep, // elements, or groups of a content model, nest deeper than the limit
        DeclaresEntities, // the document type declares entities
        UndeclaredEntity, // content refers to an entity other than the five predefined ones
        Undecodable, // the encoding is unknown, or the bytes are not valid in it
        ForbiddenCharacter, // a character that XML cannot carry
        RepeatedAttribute, // a start tag gives an attribute twice
        CrowdedTag, // a start tag has more than AttributeLimit attributes
        TooDense, // more nodes than the body's size allows (see checkMarkup)
        AmbiguousEncoding, // the XML declaration names its encoding twice
        MalformedReference, // a character reference that is not "&#" digits ";"
    };
    Verdict verdict = Parseable;
    // The body decoded, line ends normalised; empty when it cannot be decoded.
    QString text;
    // Why a body is refused (the verdicts after TooDeep), and where, 1-based, in UTF-16
    // units of the text.
    QString reason;
    int line = 0;
    int column = 0;
    // The text to parse instead, where the parser would misread the text: Qt's parser
    // drops every text node of only blanks (QChar::isSpace), so where such text is the
    // whole content of an element that the decoder reads as text (string, name, untyped
    // value), it goes into a CDATA section, which the parser keeps, references written
    // out; and a character reference beyond U+FFFF, which Qt 5's parser cuts to 16 bits,
    // is written out. Null when there is nothing to change, which is the common case.
    QString rewrittenText;

    // Sets the verdict and the reason, at index in the text.
    void refuse(Verdict refusal, const QString &why, int index);
};

MarkupCheck checkMarkup(const QByteArray &body, int nestingLimit = ResponseNestingLimit);

} // namespace Ostrel
