#include "streamprecheck_p.h"

#include "markupcheck_p.h"
#include "markupscan_p.h"

#include <string_view>

namespace Ostrel {

namespace {

// Whether both parsers read the body as UTF-8: it starts with markup (no byte-order mark,
// none of the zero bytes of UTF-16 or UTF-32), and an XML declaration, read up to "?>" as
// the pre-parse check reads it, names no encoding or UTF-8. Every other declared encoding
// goes to the DOM path.
bool readsAsUtf8(const QByteArray &body)
{
    if (body.size() < 2 || body.at(0) != '<' || body.at(1) == '\0')
        return false;
    const std::string_view text(body.constData(), size_t(body.size()));
    if (text.compare(0, 5, "<?xml") != 0)
        return true;
    const std::string_view declaration = text.substr(0, text.find("?>"));
    const size_t encoding = declaration.find("encoding");
    if (encoding == std::string_view::npos)
        return true;
    // Named twice, the encoding is refused by the pre-parse check.
    if (declaration.find("encoding", encoding + 1) != std::string_view::npos)
        return false;
    const size_t open = declaration.find_first_of("\"'", encoding);
    const size_t close = open == std::string_view::npos
        ? std::string_view::npos
        : declaration.find(declaration[open], open + 1);
    return close != std::string_view::npos
        && QByteArray::fromRawData(declaration.data() + open + 1, int(close - open - 1))
               .compare("utf-8", Qt::CaseInsensitive)
        == 0;
}

bool isNoncharacter(char32_t code)
{
    return (code >= 0xfdd0 && code < 0xfdf0) || (code & 0xfffe) == 0xfffe;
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

// Whether the pre-parse check takes the bytes as they stand: valid UTF-8, and no character
// that it refuses (controls other than tab, line feed and carriage return; noncharacters
// too, which not every Qt's decoder takes alike). QXmlStreamReader refuses most of these
// itself, but by its own rules: what the DOM path refuses must not depend on them.
bool isPlainUtf8(const QByteArray &body)
{
    const auto *p = reinterpret_cast<const unsigned char *>(body.constData());
    const auto *end = p + body.size();
    while (p != end) {
        if (*p >= 0x20 && *p < 0x80) {
            ++p;
        } else if (*p == '\t' || *p == '\n' || *p == '\r') {
            ++p;
        } else if (const int length = sequenceLength(p, end)) {
            p += length;
        } else {
            return false;
        }
    }
    return true;
}

// Whether a start tag may hold more attributes than the pre-parse check allows: counted
// by their quoted values, comments, CDATA sections and processing instructions passed over.
// A document type goes to the DOM path anyway, and its declarations are not looked into.
bool mayExceedAttributeLimit(const QByteArray &body)
{
    const char *p = body.constData();
    const char *const end = p + body.size();
    while ((p = find(p, end, '<')) != end) {
        ++p;
        if (startsWith(p, end, "!--")) {
            p = skipPast(p + 3, end, "-->");
        } else if (startsWith(p, end, "![CDATA[")) {
            p = skipPast(p + 8, end, "]]>");
        } else if (startsWith(p, end, "?")) {
            p = skipPast(p + 1, end, "?>");
        } else if (startsWith(p, end, "!")) {
            return true;
        } else {
            int values = 0;
            for (; p != end && *p != '>'; ++p) {
                if (*p != '"' && *p != '\'')
                    continue;
                if (++values > AttributeLimit)
                    return true;
                if ((p = find(p + 1, end, *p)) == end)
                    return false;
            }
        }
    }
    return false;
}

// Whether some "&#" does not start a well-formed character reference, which the pre-parse
// check refuses: Qt 5's QXmlStreamReader reads some ("&#x0X41;").
bool hasMalformedReference(const QByteArray &body)
{
    const char *p = body.constData();
    const char *const end = p + body.size();
    const auto isDigit = [](char c, bool hex) {
        return (c >= '0' && c <= '9') || (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f');
    };
    while ((p = find(p, end, '&')) != end) {
        if (++p == end || *p != '#')
            continue;
        const bool hex = ++p != end && *p == 'x';
        const char *digits = hex ? ++p : p;
        while (p != end && isDigit(*p, hex))
            ++p;
        if (p == digits || p == end || *p != ';')
            return true;
    }
    return false;
}

} // namespace

bool mayStream(const QByteArray &body)
{
    return readsAsUtf8(body) && isPlainUtf8(body) && !mayExceedAttributeLimit(body)
        && !hasMalformedReference(body);
}

} // namespace Ostrel
