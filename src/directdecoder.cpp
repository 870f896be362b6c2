#include "directdecoder_p.h"

#include "markupcheck_p.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace Ostrel {

namespace {

bool isNoncharacter(char32_t code)
{
    return (code >= 0xfdd0 && code < 0xfdf0) || (code & 0xfffe) == 0xfffe;
}

// XML's EncName: a letter, then letters, digits, '.', '_' and '-'.
bool isEncodingName(const QByteArray &name)
{
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    return !name.isEmpty() && isLetter(name.front())
        && std::all_of(name.begin(), name.end(), [&](char c) {
               return isLetter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
           });
}

bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool isNameChar(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A character that XML lets a reference stand for, and that every Qt's readers take alike
// (no noncharacter).
bool isReferable(char32_t code)
{
    const bool xmlChar = code == 0x9 || code == 0xa || code == 0xd
        || (code >= 0x20 && code <= 0xd7ff) || (code >= 0xe000 && code <= 0xfffd)
        || (code >= 0x10000 && code <= 0x10ffff);
    return xmlChar && !isNoncharacter(code);
}

// The length of the UTF-8 sequence at p, shortest form, of a scalar value that is no
// noncharacter; 0 for anything else.
int sequenceLength(const unsigned char *p, const unsigned char *end)
{
    const unsigned char lead = *p;
    const int length = lead < 0xc2 ? 0 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : lead < 0xf5 ? 4 : 0;
    if (length == 0 || end - p < length)
        return 0;
    static constexpr char32_t leastOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
    char32_t code = lead & (0x7f >> length);
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3f);
    }
    const bool scalar
        = code >= leastOfLength[length] && code <= 0x10ffff && (code < 0xd800 || code >= 0xe000);
    return scalar && !isNoncharacter(code) ? length : 0;
}

// Whether the markup check would take the bytes as they stand: valid UTF-8, and no
// character that it refuses (controls other than tab, line feed and carriage return;
// noncharacters too, which not every Qt's decoder takes alike).
bool isPlainUtf8(const char *begin, const char *end)
{
    const auto *p = reinterpret_cast<const unsigned char *>(begin);
    const auto *stop = reinterpret_cast<const unsigned char *>(end);
    constexpr std::uint64_t highBits = 0x8080808080808080;
    constexpr std::uint64_t spaces = 0x2020202020202020;
    while (p != stop) {
        // Eight printable ASCII bytes at a time: none with its high bit set, none below 0x20.
        std::uint64_t word;
        while (stop - p >= 8
               && (std::memcpy(&word, p, 8), ((word | (word - spaces)) & highBits) == 0))
            p += 8;
        if (p == stop)
            break;
        if ((*p >= 0x20 && *p < 0x80) || *p == '\t' || *p == '\n' || *p == '\r')
            ++p;
        else if (const int length = sequenceLength(p, stop))
            p += length;
        else
            return false;
    }
    return true;
}

// Text that the DOM's parser drops: it keeps no text node that is only white space.
bool isBlank(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

bool isAllXmlSpace(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')
            || c == QLatin1Char('\r');
    });
}

// One pass over the bytes of a response in UTF-8, by the grammar of XML-RPC responses,
// building the values as it goes. It takes what every real server writes and what XML lets
// it write around that: an XML declaration, white space, comments and processing
// instructions between elements, character and entity references, CDATA sections, and
// namespace declarations on the root. Whatever the DOM path might read otherwise, or would
// warn about, it hands over (nothing), leaving no warning behind.
class DirectDecoder
{
public:
    DirectDecoder(const char *begin, const char *end, int bodySize, int nestingLimit,
                  bool anyEncoding);

    std::optional<DecodedResponse> decode();
    // After decode() handed over: the encoding that the declaration names, if it names
    // one other than UTF-8 and nothing else stood in the way before it.
    QByteArray otherEncoding() const { return stop == OtherEncoding ? declared : QByteArray(); }

private:
    enum Stop { Running, HandOver, TooDeep, OtherEncoding };
    struct Tag
    {
        const char *name = nullptr;
        int length = 0;
        bool empty = false; // written <name/>
    };
    // Character data up to the next tag, or one CDATA section.
    struct Piece
    {
        QString text;
        bool cdata = false;
        bool reference = false; // a reference stood in it
    };
    using Pieces = QVarLengthArray<Piece, 2>;

    bool handOver();
    bool countNodes(int count);
    bool at(const char *literal) const;
    bool atEndTag() const;
    bool skipPast(const char *terminator);
    bool skipMarkup();
    bool skipMisc();
    bool readStartTag(Tag *tag, bool attributes);
    bool isNamed(const Tag &tag, const char *name) const;
    bool readEndTag(const Tag &tag);
    bool enter(const char *name, Tag *tag);
    bool leave(const Tag &tag);
    void appendRaw(QString *text, const char *stop);
    bool appendReference(QString *text);
    bool readRun(Piece *piece);
    bool readPieces(Pieces *pieces);
    static bool isDroppable(const Pieces &pieces);
    bool textOf(const Pieces &pieces, bool keepBlank, QString *text);
    bool readText(const Tag &tag, bool keepBlank, QString *text);
    bool readScalar(const Tag &tag, ValueType type, QVariant *value);
    bool readTyped(const Tag &tag, QVariant *value);
    bool readValue(const Tag &tag, QVariant *value);
    bool readArray(const Tag &tag, QVariant *value);
    bool readStruct(const Tag &tag, QVariant *value);
    bool readParams(const Tag &tag, QVariantList *values);
    bool readDeclaration();
    bool readDocument(DecodedResponse *response);

    const char *p;
    const char *const end;
    const int nestingLimit;
    const int nodeLimit; // the markup check's: one per 8 bytes of the body, and some
    // The text was decoded from another encoding already: the declaration may name it.
    const bool anyEncoding;
    QByteArray declared;
    int depth = 0;
    int nodes = 0;
    Stop stop = Running;
};

DirectDecoder::DirectDecoder(const char *begin, const char *end, int bodySize, int nestingLimit,
                             bool anyEncoding)
    : p(begin),
      end(end),
      nestingLimit(nestingLimit),
      nodeLimit(bodySize / 8 + 64),
      anyEncoding(anyEncoding)
{ }

// The nodes are counted as the markup check counts them, so that a body it refuses as too
// dense for the DOM is handed over to it rather than taken here.
bool DirectDecoder::countNodes(int count)
{
    return (nodes += count) <= nodeLimit || handOver();
}

bool DirectDecoder::handOver()
{
    if (stop == Running)
        stop = HandOver;
    return false;
}

bool DirectDecoder::at(const char *literal) const
{
    const size_t length = std::strlen(literal);
    return size_t(end - p) >= length && std::memcmp(p, literal, length) == 0;
}

bool DirectDecoder::skipPast(const char *terminator)
{
    const size_t length = std::strlen(terminator);
    for (const char *q = p; size_t(end - q) >= length; ++q) {
        q = static_cast<const char *>(std::memchr(q, terminator[0], size_t(end - q)));
        if (!q || size_t(end - q) < length)
            break;
        if (std::memcmp(q, terminator, length) == 0) {
            p = q + length;
            return true;
        }
    }
    return handOver();
}

// A comment (without "--" inside, which XML forbids) or a processing instruction whose
// target is a plain name.
bool DirectDecoder::skipMarkup()
{
    if (!countNodes(1))
        return false;
    if (at("<!--")) {
        const char *start = p + 4;
        p = start;
        if (!skipPast("-->"))
            return false;
        const char *close = p - 3;
        const std::string_view comment(start, size_t(close - start));
        const bool doubleHyphen = comment.find("--") != std::string_view::npos
            || (!comment.empty() && comment.back() == '-');
        return !doubleHyphen || handOver();
    }
    const char *target = p + 2;
    const char *q = target;
    while (q != end && isNameChar(*q))
        ++q;
    // Targets that start with "xml", in any letter case, are reserved; parsers differ on them.
    const bool isXmlTarget = q - target >= 3 && (target[0] | 0x20) == 'x'
        && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l';
    // Qt 6 refuses a colon in a target, as namespaces in XML forbid it there.
    if (q == target || !isNameStart(*target) || isXmlTarget || q == end
        || std::find(target, q, ':') != q
        || !(isXmlSpace(*q) || (*q == '?' && q + 1 != end && q[1] == '>')))
        return handOver();
    p = q;
    return skipPast("?>");
}

bool DirectDecoder::skipMisc()
{
    for (;;) {
        while (p != end && isXmlSpace(*p))
            ++p;
        if (!at("<!--") && !at("<?"))
            return true;
        if (!skipMarkup())
            return false;
    }
}

// A start tag at p, its attributes only where attributes is true (the root, where some
// servers declare namespaces), with plain names given once each and plain values.
bool DirectDecoder::readStartTag(Tag *tag, bool attributes)
{
    if (p == end || *p != '<' || p + 1 == end || !isNameStart(p[1]))
        return handOver();
    tag->name = ++p;
    while (p != end && isNameChar(*p))
        ++p;
    tag->length = int(p - tag->name);
    QVarLengthArray<QByteArray, 4> names;
    for (;;) {
        const char *beforeSpace = p;
        while (p != end && isXmlSpace(*p))
            ++p;
        if (p == end)
            return handOver();
        if (*p == '>' || (*p == '/' && p + 1 != end && p[1] == '>')) {
            if (!countNodes(1 + AttributeWeight * int(names.size())))
                return false;
            tag->empty = *p == '/';
            p += tag->empty ? 2 : 1;
            if (++depth > nestingLimit) {
                stop = TooDeep;
                return false;
            }
            if (tag->empty)
                --depth;
            return true;
        }
        if (!attributes || p == beforeSpace || !isNameStart(*p) || names.size() == 8)
            return handOver();
        const char *name = p;
        while (p != end && isNameChar(*p))
            ++p;
        const QByteArray attribute = QByteArray::fromRawData(name, int(p - name));
        if (std::find(names.begin(), names.end(), attribute) != names.end())
            return handOver();
        names.append(attribute);
        while (p != end && isXmlSpace(*p))
            ++p;
        if (p == end || *p != '=')
            return handOver();
        ++p;
        while (p != end && isXmlSpace(*p))
            ++p;
        if (p == end || (*p != '"' && *p != '\''))
            return handOver();
        const char quote = *p++;
        while (p != end && *p != quote && *p != '<' && *p != '&')
            ++p;
        if (p == end || *p != quote)
            return handOver();
        ++p;
    }
}

bool DirectDecoder::isNamed(const Tag &tag, const char *name) const
{
    return size_t(tag.length) == std::strlen(name) && std::memcmp(tag.name, name, tag.length) == 0;
}

bool DirectDecoder::readEndTag(const Tag &tag)
{
    if (tag.empty)
        return true;
    if (!at("</") || size_t(end - p) < size_t(tag.length) + 3
        || std::memcmp(p + 2, tag.name, tag.length) != 0)
        return handOver();
    p += 2 + tag.length;
    while (p != end && isXmlSpace(*p))
        ++p;
    if (p == end || *p != '>')
        return handOver();
    ++p;
    --depth;
    return true;
}

bool DirectDecoder::enter(const char *name, Tag *tag)
{
    return skipMisc() && readStartTag(tag, false) && (isNamed(*tag, name) || handOver());
}

bool DirectDecoder::leave(const Tag &tag)
{
    return tag.empty || (skipMisc() && readEndTag(tag));
}

bool DirectDecoder::atEndTag() const
{
    return size_t(end - p) >= 2 && p[0] == '<' && p[1] == '/';
}

// UTF-8 text as it stands: QString::fromUtf8() would drop a leading U+FEFF as a byte-order
// mark.
QString fromUtf8(const char *bytes, int length)
{
    if (length < 3 || std::memcmp(bytes, "\xef\xbb\xbf", 3) != 0)
        return QString::fromUtf8(bytes, length);
    return QChar(0xfeff) + QString::fromUtf8(bytes + 3, length - 3);
}

// Appends the bytes from p to stop, with line ends normalised to LF as XML reads them.
void DirectDecoder::appendRaw(QString *text, const char *stop)
{
    while (p != stop) {
        const auto *cr = static_cast<const char *>(std::memchr(p, '\r', size_t(stop - p)));
        const char *runEnd = cr ? cr : stop;
        if (text->isNull() && !cr && runEnd != p)
            *text = fromUtf8(p, int(runEnd - p));
        else
            text->append(fromUtf8(p, int(runEnd - p)));
        p = runEnd;
        if (cr) {
            text->append(QLatin1Char('\n'));
            p = cr + 1;
            if (p != stop && *p == '\n')
                ++p;
        }
    }
}

// A character or entity reference at p (after its '&').
bool DirectDecoder::appendReference(QString *text)
{
    static const struct
    {
        const char *name;
        char character;
    } predefined[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
    for (const auto &entity : predefined) {
        if (at(entity.name)) {
            p += std::strlen(entity.name);
            text->append(QLatin1Char(entity.character));
            return true;
        }
    }
    if (!at("#"))
        return handOver();
    ++p;
    const bool hex = p != end && *p == 'x';
    p += hex ? 1 : 0;
    char32_t code = 0;
    int digits = 0;
    for (; p != end && *p != ';'; ++p, ++digits) {
        const char c = *p;
        const int digit = (c >= '0' && c <= '9')            ? c - '0'
            : hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                            : -1;
        if (digit < 0 || digits == 8)
            return handOver();
        code = code * (hex ? 16 : 10) + char32_t(digit);
    }
    if (p == end || digits == 0 || !isReferable(code))
        return handOver();
    ++p;
    if (code >= 0x10000) {
        text->append(QChar::highSurrogate(code));
        text->append(QChar::lowSurrogate(code));
    } else {
        text->append(QChar(char16_t(code)));
    }
    return true;
}

// One run of character data up to the next '<', references decoded.
bool DirectDecoder::readRun(Piece *piece)
{
    for (;;) {
        const char *stop = p;
        while (stop != end && *stop != '<' && *stop != '&' && *stop != ']')
            ++stop;
        appendRaw(&piece->text, stop);
        if (p == end || *p == '<')
            return true;
        if (*p == ']') {
            if (at("]]>"))
                return handOver();
            piece->text.append(QLatin1Char(']'));
            ++p;
            continue;
        }
        ++p;
        piece->reference = true;
        if (!appendReference(&piece->text))
            return false;
    }
}

// The content of an element up to the next tag, comment or processing instruction: runs of
// character data and CDATA sections, kept as the DOM's parser keeps them.
bool DirectDecoder::readPieces(Pieces *pieces)
{
    while (p != end) {
        Piece piece;
        if (at("<![CDATA[")) {
            p += 9;
            const char *start = p;
            if (!skipPast("]]>"))
                return false;
            const char *close = p;
            p = start;
            appendRaw(&piece.text, close - 3);
            p = close;
            piece.cdata = true;
            if (piece.text.isNull())
                piece.text = QLatin1String("");
        } else if (*p == '<') {
            return true;
        } else if (!readRun(&piece)) {
            return false;
        }
        if ((piece.cdata || piece.reference || !isAllXmlSpace(piece.text)) && !countNodes(1))
            return false;
        pieces->append(std::move(piece));
    }
    return handOver();
}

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
        if (!at("<!--") && !at("<?"))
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

// An XML declaration, if there is one, that names version 1.0, then optionally an encoding
// and standalone, each once, in that order; the encoding must be UTF-8 unless the text was
// decoded already.
bool DirectDecoder::readDeclaration()
{
    if (!at("<?xml") || p + 5 == end || !isXmlSpace(p[5]))
        return true;
    if (!countNodes(1))
        return false;
    p += 5;
    const char *const names[] = {"version", "encoding", "standalone"};
    int next = 0;
    for (;;) {
        const char *beforeSpace = p;
        while (p != end && isXmlSpace(*p))
            ++p;
        if (at("?>")) {
            p += 2;
            if (next == 0)
                return handOver();
            if (anyEncoding || declared.isEmpty()
                || declared.compare("utf-8", Qt::CaseInsensitive) == 0)
                return true;
            stop = OtherEncoding;
            return false;
        }
        int found = next;
        while (found < 3 && !at(names[found]))
            ++found;
        if (p == beforeSpace || found == 3 || (next == 0 && found != 0))
            return handOver();
        p += std::strlen(names[found]);
        next = found + 1;
        while (p != end && isXmlSpace(*p))
            ++p;
        if (p == end || *p != '=')
            return handOver();
        ++p;
        while (p != end && isXmlSpace(*p))
            ++p;
        if (p == end || (*p != '"' && *p != '\''))
            return handOver();
        const char quote = *p++;
        const char *valueStart = p;
        while (p != end && *p != quote && *p != '<' && *p != '>')
            ++p;
        if (p == end || *p != quote)
            return handOver();
        const QByteArray value = QByteArray::fromRawData(valueStart, int(p - valueStart));
        ++p;
        if ((found == 0 && value != "1.0") || (found == 2 && value != "yes" && value != "no")
            || (found == 1 && !isEncodingName(value)))
            return handOver();
        if (found == 1)
            declared = value;
    }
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
    return skipMisc() && readEndTag(root) && skipMisc() && (p == end || handOver());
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
