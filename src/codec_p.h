#pragma once

// The XML-RPC wire codec: request encoding, value decoding and response recognition.
// Internal to the library; the query is its only user.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

class QDomDocument;
class QDomElement;

namespace Ostrel {

// Encodes a whole methodCall document.
QByteArray composeCall(const QString &method, const QList<QVariant> &args);
// Encodes one value; empty bytes (and a warning) for a kind XML-RPC cannot carry.
QByteArray marshal(const QVariant &value);

// Decodes one value element; an invalid variant (and a warning) for what it cannot read.
QVariant demarshal(const QDomElement &value);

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

DecodedResponse decodeResponse(const QByteArray &body);

} // namespace Ostrel
