#include "domdecoder_p.h"

#include "qtcompat_p.h"

#include <QDomDocument>
#include <QDomElement>

namespace Ostrel {

namespace {

// The first element named exactly `name` among the descendants of `root`, in document order:
// elementsByTagName(name).item(0), without collecting every match of the subtree first.
QDomElement firstDescendant(const QDomElement &root, const QString &name)
{
    QDomNode node = root.firstChild();
    while (!node.isNull()) {
        if (node.isElement() && node.nodeName() == name)
            return node.toElement();
        if (node.hasChildNodes()) {
            node = node.firstChild();
            continue;
        }
        while (node.nextSibling().isNull()) {
            node = node.parentNode();
            if (node == root)
                return QDomElement();
        }
        node = node.nextSibling();
    }
    return QDomElement();
}

// Comments and processing instructions carry no data: wherever the grammar takes a child
// node, they are passed over.
bool isData(const QDomNode &node)
{
    return !node.isComment() && !node.isProcessingInstruction();
}

QDomNode firstDataChild(const QDomNode &node)
{
    QDomNode child = node.firstChild();
    while (!child.isNull() && !isData(child))
        child = child.nextSibling();
    return child;
}

QDomNode nextDataSibling(const QDomNode &node)
{
    QDomNode sibling = node.nextSibling();
    while (!sibling.isNull() && !isData(sibling))
        sibling = sibling.nextSibling();
    return sibling;
}

QVariant typedValue(const QDomElement &type);

// An element of an array's data: a value element, or a type element written without one,
// as some servers write the answers of system.multicall.
QVariant arrayElement(const QDomElement &element)
{
    if (valueTypeNamed(element.tagName()) != ValueType::Unknown)
        return typedValue(element);
    return demarshal(element);
}

QVariantList arrayFromElement(const QDomElement &array)
{
    QVariantList list;
    for (QDomNode node = firstDataChild(firstDataChild(array)); !node.isNull();
         node = nextDataSibling(node))
        list.append(arrayElement(node.toElement()));
    return list;
}

QVariantMap structFromElement(const QDomElement &structure)
{
    const QString nameTag = QStringLiteral("name");
    const QString valueTag = QStringLiteral("value");
    QVariantMap map;
    for (QDomNode node = firstDataChild(structure); !node.isNull(); node = nextDataSibling(node)) {
        const QDomElement member = node.toElement();
        const QString key = firstDescendant(member, nameTag).text();
        map[key] = demarshal(firstDescendant(member, valueTag));
    }
    return map;
}

// The value of a type element; an invalid variant (and a warning) for what it cannot read.
QVariant typedValue(const QDomElement &type)
{
    const ValueType kind = valueTypeNamed(type.tagName());
    switch (kind) {
    case ValueType::Array:
        return arrayFromElement(type);
    case ValueType::Struct:
        return structFromElement(type);
    case ValueType::Unknown:
        warnUnknownType(type.tagName().toLower());
        return QVariant();
    default: {
        const QString text = type.text();
        const ScalarValue scalar = scalarFromText(kind, text);
        if (!scalar.readable)
            warnUnreadable(type.tagName().toLower(), text);
        return scalar.value;
    }
    }
}

} // namespace

QVariant demarshal(const QDomElement &value)
{
    const QDomElement type = firstDataChild(value).toElement();
    // A value without any element inside is a string: XML-RPC's default type, and some
    // servers write every string that way. A value whose first child is not its type
    // element stays unreadable.
    if (type.isNull() && !value.isNull() && value.firstChildElement().isNull())
        return value.text();
    return typedValue(type);
}

namespace {

// The element under the root that holds the response: params or fault.
QDomNode kindElement(const QDomDocument &doc)
{
    return firstDataChild(doc.documentElement());
}

// Only the first child of the root decides what a response is; the root is not examined.
QString kindOfResponse(const QDomDocument &doc)
{
    return kindElement(doc).toElement().tagName().toLower();
}

} // namespace

bool looksLikeMessage(const QDomDocument &doc)
{
    return kindOfResponse(doc) == QLatin1String("params");
}

bool looksLikeFault(const QDomDocument &doc)
{
    return kindOfResponse(doc) == QLatin1String("fault");
}

ParsedResponse parseMessage(const QDomDocument &doc)
{
    ParsedResponse response;
    response.success = true;
    const QDomNode params = kindElement(doc);
    for (QDomNode param = firstDataChild(params); !param.isNull(); param = nextDataSibling(param))
        response.values.append(demarshal(firstDataChild(param).toElement()));
    return response;
}

ParsedResponse parseFault(const QDomDocument &doc)
{
    return faultFromValue(demarshal(firstDataChild(kindElement(doc)).toElement()));
}

namespace {

// Parses the copy that the check rewrote for the parser, if there is one, else the checked
// text. The rewrites change no markup, so a copy that does not parse means a text that
// does not either: the error is taken from the checked text, whose lines and columns are
// the body's.
bool parseChecked(QDomDocument &doc, MarkupCheck *check, DecodedResponse *decoded)
{
    const bool rewritten = !check->rewrittenText.isNull();
    const auto parse = [&](const QString &text) {
        return parseDocument(&doc, text, &decoded->parserError, &decoded->errorLine,
                             &decoded->errorColumn);
    };
    const bool parsed = parse(rewritten ? check->rewrittenText : check->text);
    if (!parsed && rewritten)
        parse(check->text);
    // Each as large as two bodies: freed before the values are built.
    check->text = check->rewrittenText = QString();
    return parsed;
}

} // namespace

DecodedResponse decodeResponseThroughDom(const QByteArray &body, int nestingLimit)
{
    DecodedResponse decoded;
    const WarningBudget budget;
    // Refused before the parser sees them: nesting deep enough to exhaust the stack in the
    // recursive parser or decoder, entities, which the parser expands without a bound per
    // document, references to undeclared entities, which it drops without an error, and
    // what XML cannot carry. The parser reads the text that the check decoded and scanned,
    // never the bytes.
    MarkupCheck check = checkMarkup(body, nestingLimit);
    if (check.verdict == MarkupCheck::TooDeep) {
        decoded.kind = DecodedResponse::TooDeep;
        return decoded;
    }
    if (check.verdict != MarkupCheck::Parseable) {
        decoded.kind = DecodedResponse::InvalidMarkup;
        decoded.parserError = check.reason;
        decoded.errorLine = check.line;
        decoded.errorColumn = check.column;
        return decoded;
    }
    QDomDocument doc;
    // Parsed without namespace processing; white-space-only text is dropped, so indentation
    // never shows up as nodes, except where the scan kept it for the decoder.
    if (!parseChecked(doc, &check, &decoded)) {
        decoded.kind = DecodedResponse::InvalidMarkup;
    } else if (looksLikeMessage(doc)) {
        decoded.kind = DecodedResponse::Message;
        decoded.parsed = parseMessage(doc);
    } else if (looksLikeFault(doc)) {
        decoded.kind = DecodedResponse::Fault;
        decoded.parsed = parseFault(doc);
    } else {
        decoded.kind = DecodedResponse::UnknownMarkup;
    }
    return decoded;
}

} // namespace Ostrel
