#include "directdecoder_p.h"

#include "markupreader_p.h"

#include <algorithm>
#include <iterator>

namespace Ostrel {

namespace {

// One pass over the bytes of a response in UTF-8, by the grammar of XML-RPC responses,
// building the values as it goes. It takes what every real server writes and what XML lets
// it write around that: an XML declaration, white space, comments and processing
// instructions between elements, character and entity references, CDATA sections, and
// namespace declarations on the root. Whatever the DOM path might read otherwise, or would
// warn about, it hands over (nothing), leaving no warning behind.
class DirectDecoder : public MarkupReader
{
public:
    using MarkupReader::MarkupReader;

    std::optional<DecodedResponse> decode();

private:
    static bool isDroppable(const Pieces &pieces);
    bool textOf(const Pieces &pieces, bool keepBlank, QString *text);
    bool readText(const Tag &tag, bool keepBlank, QString *text);
    bool readScalar(const Tag &tag, ValueType type, QVariant *value);
    bool readTyped(const Tag &tag, QVariant *value);
    bool readValue(const Tag &tag, QVariant *value);
    bool readArray(const Tag &tag, QVariant *value);
    bool readStruct(const Tag &tag, QVariant *value);
    bool readParams(const Tag &tag, QVariantList *values);
    bool readDocument(DecodedResponse *response);
};

// Whether pieces hold nothing but white space that the DOM's parser drops between
// elements: XML's blanks, written as they are.
bool DirectDecoder::isDroppable(const Pieces &pieces)
{
    return std::all_of(pieces.begin(), pieces.end(), [](const Piece &piece) {
        return !piece.cdata && !piece.reference && isAllXmlSpace(piece.text);
    });
}

// The text of content that is only pieces, as the DOM path reads it: where keepBlank is set
// (strings, names, untyped values), white space that is the whole content, written as it
// is, stays; otherwise each run of white space is dropped, as the DOM's parser drops it.
// Content that the two paths may read differently goes to the DOM path.
bool DirectDecoder::textOf(const Pieces &pieces, bool keepBlank, QString *text)
{
    *text = QLatin1String("");
    if (pieces.size() == 1 && !pieces[0].cdata) {
        const Piece &run = pieces[0];
        // Blanks of any kind that are the whole content stay, as the markup check keeps them
        // for the DOM's parser; written as references, they go to the DOM path.
        if (!isBlank(run.text) || (keepBlank && !run.reference)) {
            *text = run.text;
            return true;
        }
        return handOver();
    }
    for (const Piece &piece : pieces) {
        if (piece.cdata) {
            text->append(piece.text);
        } else if (!isBlank(piece.text)) {
            text->append(piece.text);
        } else if (piece.reference || !isAllXmlSpace(piece.text)) {
            return handOver();
        }
    }
    return true;
}

// The text of an element that holds nothing but text, up to its end.
bool DirectDecoder::readText(const Tag &tag, bool keepBlank, QString *text)
{
    *text = QLatin1String("");
    if (tag.empty)
        return true;
    Pieces pieces;
    return readPieces(&pieces) && (atEndTag() || handOver())
        && (pieces.isEmpty() || textOf(pieces, keepBlank, text)) && readEndTag(tag);
}

bool DirectDecoder::readScalar(const Tag &tag, ValueType type, QVariant *value)
{
    QString text;
    if (!readText(tag, type == ValueType::String, &text))
        return false;
    ScalarValue scalar = scalarFromText(type, text);
    if (!scalar.readable)
        return handOver();
    *value = std::move(scalar.value);
    return true;
}

// The kind the tag's name names. Names here are ASCII, so they are widened on the stack
// rather than in a QString of their own.
ValueType typeOf(const char *name, int length)
{
    char16_t wide[24];
    if (length > int(std::size(wide)))
        return ValueType::Unknown; // longer than every type's name
    std::copy(name, name + length, wide);
    return valueTypeNamed(QStringView(wide, length));
}

bool DirectDecoder::readTyped(const Tag &tag, QVariant *value)
{
    const ValueType type = typeOf(tag.name, tag.length);
    switch (type) {
    case ValueType::Unknown:
        return handOver();
    case ValueType::Array:
        return readArray(tag, value);
    case ValueType::Struct:
        return readStruct(tag, value);
    default:
        return readScalar(tag, type, value);
    }
}

bool DirectDecoder::readValue(const Tag &tag, QVariant *value)
{
    if (tag.empty) {
        *value = QString(QLatin1String(""));
        return true;
    }
    Pieces pieces;
    bool markup = false; // a comment or processing instruction before the type element
    for (;;) {
        if (!readPieces(&pieces))
            return false;
        if (atEndTag()) {
            QString text;
            if (markup
                || !(pieces.isEmpty() ? (text = QLatin1String(""), true)
                                      : textOf(pieces, true, &text)))
                return handOver();
            *value = std::move(text);
            return readEndTag(tag);
        }
        if (!atMarkup())
            break;
        if (!isDroppable(pieces) || !skipMarkup())
            return handOver();
        markup = true;
    }
    // Text before the type element leaves the value unreadable, with a warning.
    Tag type;
    if (!isDroppable(pieces) || !readStartTag(&type, false) || !readTyped(type, value))
        return handOver();
    return leave(tag);
}

bool DirectDecoder::readArray(const Tag &tag, QVariant *value)
{
    QVariantList list;
    if (!tag.empty) {
        if (!skipMisc())
            return false;
        if (!atEndTag()) {
            Tag data;
            if (!readStartTag(&data, false) || !isNamed(data, "data"))
                return handOver();
            while (!data.empty) {
                if (!skipMisc())
                    return false;
                if (atEndTag()) {
                    if (!readEndTag(data))
                        return false;
                    break;
                }
                Tag element;
                if (!readStartTag(&element, false))
                    return false;
                list.append(QVariant());
                if (!(isNamed(element, "value") ? readValue(element, &list.last())
                                                : readTyped(element, &list.last())))
                    return false;
            }
            if (!skipMisc())
                return false;
        }
        if (!readEndTag(tag))
            return false;
    }
    *value = std::move(list);
    return true;
}

bool DirectDecoder::readStruct(const Tag &tag, QVariant *value)
{
    QVariantMap map;
    while (!tag.empty) {
        if (!skipMisc())
            return false;
        if (atEndTag()) {
            if (!readEndTag(tag))
                return false;
            break;
        }
        Tag member, name, memberValue;
        if (!readStartTag(&member, false) || !isNamed(member, "member") || member.empty
            || !enter("name", &name))
            return handOver();
        QString key;
        QVariant memberData;
        if (!readText(name, true, &key) || !enter("value", &memberValue)
            || !readValue(memberValue, &memberData) || !leave(member))
            return handOver();
        map.insert(key, std::move(memberData));
    }
    *value = std::move(map);
    return true;
}

bool DirectDecoder::readParams(const Tag &tag, QVariantList *values)
{
    while (!tag.empty) {
        if (!skipMisc())
            return false;
        if (atEndTag())
            return readEndTag(tag);
        Tag param, valueTag;
        if (!readStartTag(&param, false) || !isNamed(param, "param") || param.empty
            || !enter("value", &valueTag))
            return handOver();
        values->append(QVariant());
        if (!readValue(valueTag, &values->last()) || !leave(param))
            return false;
    }
    return true;
}

std::optional<DecodedResponse> DirectDecoder::decode()
{
    DecodedResponse response;
    if (readDocument(&response))
        return response;
    if (stop != TooDeep)
        return std::nullopt;
    DecodedResponse refused;
    refused.kind = DecodedResponse::TooDeep;
    return refused;
}

bool DirectDecoder::readDocument(DecodedResponse *response)
{
    Tag root, kind;
    if (!readDeclaration())
        return false;
    if (!skipMisc() || !readStartTag(&root, true) || root.empty || !skipMisc()
        || !readStartTag(&kind, false))
        return handOver();
    // The root's name is not examined; its first child decides the kind.
    if (isNamed(kind, "params")) {
        response->kind = DecodedResponse::Message;
        response->parsed.success = true;
        if (!readParams(kind, &response->parsed.values))
            return false;
    } else if (isNamed(kind, "fault") && !kind.empty) {
        response->kind = DecodedResponse::Fault;
        Tag valueTag;
        QVariant value;
        if (!enter("value", &valueTag) || !readValue(valueTag, &value) || !leave(kind))
            return false;
        response->parsed = faultFromValue(value);
    } else {
        return handOver();
    }
    // Nothing after the kind's element, and nothing but comments, processing instructions
    // and white space after the root.
    return skipMisc() && readEndTag(root) && skipMisc() && (atEnd() || handOver());
}

// Latin-1 (as PHP's xmlrpc extension declares it) is UTF-8 in two bytes for each byte
// from 0x80 on: converted to UTF-8 here, without the markup check's copy in UTF-16.
bool isLatin1(const QByteArray &encoding)
{
    for (const char *name : {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1"}) {
        if (encoding.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray utf8FromLatin1(const QByteArray &latin1)
{
    const auto isHigh = [](char c) { return (c & 0x80) != 0; };
    QByteArray utf8;
    utf8.reserve(latin1.size() + int(std::count_if(latin1.begin(), latin1.end(), isHigh)));
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8.append(c);
        } else {
            utf8.append(char(0xc0 | (byte >> 6)));
            utf8.append(char(0x80 | (byte & 0x3f)));
        }
    }
    return utf8;
}

std::optional<DecodedResponse> decodeText(const QByteArray &utf8, int bodySize, int nestingLimit)
{
    const char *begin = utf8.constData();
    return DirectDecoder(begin, begin + utf8.size(), bodySize, nestingLimit, true).decode();
}

} // namespace

std::optional<DecodedResponse> decodeDirectly(const QByteArray &body, int nestingLimit)
{
    const char *begin = body.constData();
    const char *end = begin + body.size();
    QByteArray encoding;
    if (!body.startsWith("\xef\xbb\xbf") && isPlainUtf8(begin, end)) {
        DirectDecoder decoder(begin, end, int(body.size()), nestingLimit, false);
        if (std::optional<DecodedResponse> response = decoder.decode())
            return response;
        encoding = decoder.otherEncoding();
        if (encoding.isEmpty())
            return std::nullopt;
    }
    if (isLatin1(encoding)) {
        const QByteArray text = utf8FromLatin1(body);
        if (isPlainUtf8(text.constData(), text.constData() + text.size()))
            return decodeText(text, int(body.size()), nestingLimit);
        return std::nullopt;
    }
    // Another encoding, or bytes that may not be valid: the markup check decodes them as the
    // DOM path would, and refuses what it refuses; the text it gives is read the same way.
    const MarkupCheck check = checkMarkup(body, nestingLimit);
    // A byte-order mark that the decoder kept, or a second one, is left to the DOM path.
    if (check.verdict != MarkupCheck::Parseable || check.text.startsWith(QChar(0xfeff)))
        return std::nullopt;
    return decodeText(check.text.toUtf8(), int(body.size()), nestingLimit);
}

} // namespace Ostrel
