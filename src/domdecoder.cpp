#include "domdecoder_p.h"

#include "logging_p.h"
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

QVariantList arrayFromElement(const QDomElement &array)
{
    QVariantList list;
    for (QDomNode node = array.firstChild().firstChild(); !node.isNull(); node = node.nextSibling())
        list.append(demarshal(node.toElement()));
    return list;
}

QVariantMap structFromElement(const QDomElement &structure)
{
    const QString nameTag = QStringLiteral("name");
    const QString valueTag = QStringLiteral("value");
    QVariantMap map;
    for (QDomNode node = structure.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement member = node.toElement();
        const QString key = firstDescendant(member, nameTag).text();
        map[key] = demarshal(firstDescendant(member, valueTag));
    }
    return map;
}

} // namespace

QVariant demarshal(const QDomElement &value)
{
    const QDomElement type = value.firstChild().toElement();
    // A value without any element inside is a string: XML-RPC's default type, and some
    // servers write every string that way. A value whose first child is not its type
    // element stays unreadable.
    if (type.isNull() && !value.isNull() && value.firstChildElement().isNull())
        return value.text();

    const ValueType kind = valueTypeNamed(type.tagName());
    switch (kind) {
    case ValueType::Array:
        return arrayFromElement(type);
    case ValueType::Struct:
        return structFromElement(type);
    case ValueType::Unknown:
        ostrelWarning() << "Cannot demarshal unknown type" << type.tagName().toLower();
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

namespace {

// Only the first child of the root decides what a response is; the root is not examined.
QString kindOfResponse(const QDomDocument &doc)
{
    return doc.documentElement().firstChild().toElement().tagName().toLower();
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
    const QDomNode params = doc.documentElement().firstChild();
    for (QDomNode param = params.firstChild(); !param.isNull(); param = param.nextSibling())
        response.values.append(demarshal(param.firstChild().toElement()));
    return response;
}

ParsedResponse parseFault(const QDomDocument &doc)
{
    const QDomNode fault = doc.documentElement().firstChild();
    return faultFromValue(demarshal(fault.firstChild().toElement()));
}

namespace {

// Parses the copy in which the scan kept white-space-only text, if there is one, else the
// checked text. A copy that does not parse is parsed no further: the error is taken from
// the checked text, whose lines and columns are the body's.
bool parseChecked(QDomDocument &doc, MarkupCheck *check, DecodedResponse *decoded)
{
    QString copyError;
    int copyLine = 0;
    int copyColumn = 0;
    const bool parsed
        = (!check->keptText.isNull()
           && parseDocument(&doc, check->keptText, &copyError, &copyLine, &copyColumn))
        || parseDocument(&doc, check->text, &decoded->parserError, &decoded->errorLine,
                         &decoded->errorColumn);
    // Each as large as two bodies: freed before the values are built.
    check->text = check->keptText = QString();
    return parsed;
}

} // namespace

DecodedResponse decodeResponseThroughDom(const QByteArray &body, int nestingLimit)
{
    DecodedResponse decoded;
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
