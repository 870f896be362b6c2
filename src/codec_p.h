#pragma once

// The XML-RPC wire codec: request encoding, value decoding and response recognition.
// Internal to the library; the query is its only user.

#include "calloptions_p.h"
#include "markupcheck_p.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

class QDomDocument;
class QDomElement;

namespace Ostrel {

// One step from a parameter down to a value inside it: an element of an array (counted
// from 1) or a member of a struct.
struct ValueStep
{
    int element = 0; // 0 for a member
    QString member;
};

// The first value of a call, in document order, that has no XML-RPC form.
struct Unsendable
{
    QString typeName; // as Qt names the type; empty when the method name cannot be sent
    int parameter = 0; // counted from 1
    QList<ValueStep> path; // from the parameter down to the value
};

// Encodes a whole methodCall document; empty bytes if any part of the call cannot be sent,
// and then *unsendable (if given) tells which. A warning for each value of a kind that
// XML-RPC cannot carry.
QByteArray composeCall(const QString &method, const QList<QVariant> &args,
                       const CallOptions &options = CallOptions(),
                       Unsendable *unsendable = nullptr);
// Encodes one value; empty bytes if it, or a value inside it, cannot be sent.
QByteArray marshal(const QVariant &value, const CallOptions &options = CallOptions());

// Decodes one value element; an invalid variant (and a warning) for what it cannot read.
QVariant demarshal(const QDomElement &value);

// The kinds of value that a type element names. Both response paths read the type names
// and the scalar texts through these two functions, so that they cannot drift apart.
enum class ValueType {
    Unknown,
    String,
    Int,
    Double,
    Boolean,
    Base64,
    DateTime,
    Array,
    Struct,
    I8,
    Nil,
};
// The kind a type element's tag name names, matched in its lower-cased form.
ValueType valueTypeNamed(QStringView tagName);
// The value of a type element of a kind other than Unknown, Array and Struct, from its text.
// Where the text cannot be read, readable is false and the value is what the caller gets
// all the same: an invalid variant, or an invalid date-time.
struct ScalarValue
{
    QVariant value;
    bool readable = false;
};
ScalarValue scalarFromText(ValueType type, const QString &text);
// The warning for a text that scalarFromText() could not read; typeName lower-cased.
void warnUnreadable(const QString &typeName, const QString &text);

struct ParsedResponse
{
    bool success = false;
    int errorCode = -1;
    QString errorText;
    QList<QVariant> values;
};

bool looksLikeMessage(const QDomDocument &doc);
bool looksLikeFault(const QDomDocument &doc);
ParsedResponse parseMessage(const QDomDocument &doc);
ParsedResponse parseFault(const QDomDocument &doc);
// A fault response whose value element decoded to faultValue.
ParsedResponse faultFromValue(const QVariant &faultValue);

// The whole response path as the query runs it on a received body: parse, recognise,
// decode. The query turns the outcome into its signals and texts.
struct DecodedResponse
{
    enum Kind {
        Message, // parsed.values holds the returned values
        Fault, // parsed.errorCode and parsed.errorText hold the server's fault
        InvalidMarkup, // not well-formed XML, or declares entities: parserError, errorLine,
                       // errorColumn
        UnknownMarkup, // well-formed, but neither a success nor a fault response
        TooDeep, // nested deeper than the decoder accepts; refused before parsing
    };
    Kind kind = InvalidMarkup;
    ParsedResponse parsed;
    QString parserError;
    int errorLine = 0;
    int errorColumn = 0;
};

DecodedResponse decodeResponse(const QByteArray &body, int nestingLimit = ResponseNestingLimit);
// The same through the DOM alone: the reference that the fast path is held to.
DecodedResponse decodeResponseThroughDom(const QByteArray &body,
                                         int nestingLimit = ResponseNestingLimit);

} // namespace Ostrel
