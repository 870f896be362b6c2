#include "markupreader_p.h"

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

// UTF-8 text as it stands: QString::fromUtf8() would drop a leading U+FEFF as a byte-order
// mark, and so the next one after it, too.
QString fromUtf8(const char *bytes, int length)
{
    QString marks;
    while (length >= 3 && std::memcmp(bytes, "\xef\xbb\xbf", 3) == 0) {
        marks.append(QChar(0xfeff));
        bytes += 3;
        length -= 3;
    }
    const QString text = QString::fromUtf8(bytes, length);
    return marks.isEmpty() ? text : marks + text;
}

} // namespace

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

MarkupReader::MarkupReader(const char *begin, const char *end, int bodySize, int nestingLimit,
                           bool anyEncoding)
    : p(begin),
      end(end),
      nestingLimit(nestingLimit),
      nodeLimit(nodeLimitFor(bodySize)),
      anyEncoding(anyEncoding)
{ }

// The nodes are counted as the markup check counts them, so that a body it refuses as too
// dense for the DOM is handed over to it rather than taken here.
bool MarkupReader::countNodes(int count)
{
    return (nodes += count) <= nodeLimit || handOver();
}

bool MarkupReader::handOver()
{
    if (stop == Running)
        stop = HandOver;
    return false;
}

bool MarkupReader::at(const char *literal) const
{
    const size_t length = std::strlen(literal);
    return size_t(end - p) >= length && std::memcmp(p, literal, length) == 0;
}

bool MarkupReader::skipPast(const char *terminator)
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
bool MarkupReader::skipMarkup()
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

bool MarkupReader::skipMisc()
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
bool MarkupReader::readStartTag(Tag *tag, bool attributes)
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
        QByteArray value;
        if (!readQuotedValue(&value))
            return false;
    }
}

// "= 'value'" after an attribute's name, with white space around the '=', and no markup
// or reference in the value.
bool MarkupReader::readQuotedValue(QByteArray *value)
{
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
    const char *start = p;
    while (p != end && *p != quote && *p != '<' && *p != '&')
        ++p;
    if (p == end || *p != quote)
        return handOver();
    *value = QByteArray::fromRawData(start, int(p - start));
    ++p;
    return true;
}

bool MarkupReader::isNamed(const Tag &tag, const char *name)
{
    return size_t(tag.length) == std::strlen(name) && std::memcmp(tag.name, name, tag.length) == 0;
}

bool MarkupReader::readEndTag(const Tag &tag)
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

bool MarkupReader::enter(const char *name, Tag *tag)
{
    return skipMisc() && readStartTag(tag, false) && (isNamed(*tag, name) || handOver());
}

bool MarkupReader::leave(const Tag &tag)
{
    return tag.empty || (skipMisc() && readEndTag(tag));
}

bool MarkupReader::atEndTag() const
{
    return size_t(end - p) >= 2 && p[0] == '<' && p[1] == '/';
}

// Appends the bytes from p to stop, with line ends normalised to LF as XML reads them.
void MarkupReader::appendRaw(QString *text, const char *stop)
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
bool MarkupReader::appendReference(QString *text)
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
bool MarkupReader::readRun(Piece *piece)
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
bool MarkupReader::readPieces(Pieces *pieces)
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

// An XML declaration, if there is one, that names version 1.0, then optionally an encoding
// and standalone, each once, in that order; the encoding must be UTF-8 unless the text was
// decoded already.
bool MarkupReader::readDeclaration()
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
        QByteArray value;
        if (!readQuotedValue(&value))
            return false;
        if ((found == 0 && value != "1.0") || (found == 2 && value != "yes" && value != "no")
            || (found == 1 && !isEncodingName(value)))
            return handOver();
        if (found == 1)
            declared = value;
    }
}

} // namespace Ostrel
