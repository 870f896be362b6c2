#include "markupcheck_p.h"

#include <QString>
#include <QTextCodec>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace Ostrel {

namespace {

enum Mib {
    Utf8 = 106,
    Utf16 = 1015,
    Utf16BE = 1013,
    Utf16LE = 1014,
    Utf32 = 1017,
    Utf32BE = 1018,
    Utf32LE = 1019,
};

// How many bytes the XML reader takes in its first read, the only one it searches for an
// encoding declaration.
constexpr int DeclarationWindow = 1024;

// The encoding that an XML declaration at the start of head names, read the way Qt's XML
// reader reads it: the text between the first two quotes after "encoding", before the
// first '>'.
QByteArray declaredEncoding(const QString &head)
{
    if (!head.startsWith(QLatin1String("<?xml")))
        return {};
    const int end = head.indexOf(QLatin1Char('>'));
    int pos = head.indexOf(QLatin1String("encoding"));
    if (end < 0 || pos < 0 || pos >= end)
        return {};
    const auto isQuote
        = [&](int i) { return head.at(i) == QLatin1Char('"') || head.at(i) == QLatin1Char('\''); };
    while (pos < end && !isQuote(pos))
        ++pos;
    const int start = ++pos;
    while (pos < end && !isQuote(pos))
        ++pos;
    return start < end ? head.mid(start, pos - start).toLatin1() : QByteArray();
}

// The codec that Qt's XML reader decodes the body with: UTF-8 unless a byte-order mark or
// the zero bytes around a leading '<' show UTF-32 or UTF-16; an encoding declaration
// within the first read that names a known codec takes precedence.
QTextCodec *readerCodec(const QByteArray &body)
{
    const auto startsWith = [&](const char *bytes, int length) {
        return body.size() >= length && std::memcmp(body.constData(), bytes, length) == 0;
    };
    int mib = Utf8;
    if (startsWith("\0\0\xfe\xff", 4) || startsWith("\xff\xfe\0\0", 4))
        mib = Utf32;
    else if (startsWith("<\0\0\0", 4))
        mib = Utf32LE;
    else if (startsWith("\0\0\0<", 4))
        mib = Utf32BE;
    else if (startsWith("\xfe\xff", 2) || startsWith("\xff\xfe", 2))
        mib = Utf16;
    else if (startsWith("<\0", 2))
        mib = Utf16LE;
    else if (startsWith("\0<", 2))
        mib = Utf16BE;

    QTextCodec *codec = QTextCodec::codecForMib(mib);
    const QByteArray declared = declaredEncoding(codec->toUnicode(body.left(DeclarationWindow)));
    if (QTextCodec *named = declared.isEmpty() ? nullptr : QTextCodec::codecForName(declared))
        codec = named;
    return codec;
}

// Whether a codec reads every byte below 0x80 as that ASCII character and never uses such
// a byte inside a longer sequence, so that markup can be found in the raw bytes.
bool keepsAsciiBytes(const QTextCodec *codec)
{
    const int mib = codec->mibEnum();
    return mib == Utf8 || mib == 3 // US-ASCII
        || (mib >= 4 && mib <= 13) // ISO-8859-1 to -10
        || (mib >= 109 && mib <= 112) // ISO-8859-13 to -16
        || mib == 2084 || mib == 2088 // KOI8-R, KOI8-U
        || (mib >= 2250 && mib <= 2258); // windows-1250 to -1258
}

// The scanner runs over raw bytes or, for other encodings, over the decoded UTF-16 text.
const char *find(const char *from, const char *end, char c)
{
    const void *found = std::memchr(from, c, end - from);
    return found ? static_cast<const char *>(found) : end;
}

const ushort *find(const ushort *from, const ushort *end, char c)
{
    return std::find(from, end, ushort(c));
}

template<typename Unit> bool startsWith(const Unit *at, const Unit *end, const char *literal)
{
    for (; *literal; ++literal, ++at) {
        if (at == end || *at != Unit(*literal))
            return false;
    }
    return true;
}

// Just past the first terminator at or after from; end if there is none.
template<typename Unit>
const Unit *skipPast(const Unit *from, const Unit *end, const char *terminator)
{
    for (const Unit *p = find(from, end, terminator[0]); p != end;
         p = find(p + 1, end, terminator[0])) {
        if (startsWith(p, end, terminator))
            return p + std::strlen(terminator);
    }
    return end;
}

// The '>' that closes a tag, quoted attribute values skipped; end if there is none.
template<typename Unit> const Unit *tagEnd(const Unit *p, const Unit *end)
{
    for (; p != end; ++p) {
        if (*p == '>')
            return p;
        if ((*p == '"' || *p == '\'') && (p = find(p + 1, end, char(*p))) == end)
            return end;
    }
    return end;
}

template<typename Unit>
MarkupCheck refusedAt(const Unit *begin, const Unit *at, MarkupCheck::Verdict verdict)
{
    MarkupCheck check;
    check.verdict = verdict;
    check.line = 1 + int(std::count(begin, at, Unit('\n')));
    const Unit *lineStart = begin;
    for (const Unit *p = begin; p != at; ++p) {
        if (*p == '\n')
            lineStart = p + 1;
    }
    check.column = 1 + int(at - lineStart);
    return check;
}

template<typename Unit> bool isXmlSpace(Unit c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whether [name, nameEnd) is exactly the letters of literal; anyCase accepts upper-case
// letters too.
template<typename Unit>
bool isName(const Unit *name, const Unit *nameEnd, const char *literal, bool anyCase = false)
{
    const std::size_t length = std::strlen(literal);
    return std::size_t(nameEnd - name) == length
        && std::equal(name, nameEnd, literal, [anyCase](Unit c, char letter) {
               return c == Unit(letter) || (anyCase && (c | 0x20) == Unit(letter));
           });
}

// The elements whose content the decoder reads as text even when it is only white space:
// a string type element (type names are read in any letter case), a member's name and an
// untyped value.
template<typename Unit> bool readsWhiteSpace(const Unit *name, const Unit *nameEnd)
{
    return isName(name, nameEnd, "string", true) || isName(name, nameEnd, "name")
        || isName(name, nameEnd, "value");
}

// The end of the name that starts a tag at p.
template<typename Unit> const Unit *nameEnd(const Unit *p, const Unit *end)
{
    while (p != end && !isXmlSpace(*p) && *p != '/' && *p != '>')
        ++p;
    return p;
}

// Where, in units of the scanned text, an element's content of only white space sits.
struct Span
{
    int begin;
    int end;
};

// Looks at the content after the start tag whose name starts at name and that ends just
// before content: if it is only white space up to the element's own end tag and the
// decoder reads it, notes where it is. Returns where the scan goes on.
template<typename Unit>
const Unit *noteWhiteSpaceContent(const Unit *begin, const Unit *name, const Unit *content,
                                  const Unit *end, std::vector<Span> *kept)
{
    const Unit *text = content;
    while (text != end && isXmlSpace(*text))
        ++text;
    if (end - text < 2 || text[0] != '<' || text[1] != '/')
        return text;
    const Unit *startName = name;
    const Unit *startNameEnd = nameEnd(name, content);
    const Unit *endName = text + 2;
    const Unit *endNameEnd = nameEnd(endName, end);
    if (std::equal(startName, startNameEnd, endName, endNameEnd)
        && readsWhiteSpace(startName, startNameEnd))
        kept->push_back({int(content - begin), int(text - begin)});
    return text;
}

// Whether the '&' at amp, in text that ends at to, refers to an entity other than the five
// predefined ones: the document declares none, since entity declarations are refused. Qt's
// parser would drop the reference silently. Character references and malformed references
// are left to the parser.
template<typename Unit> bool isUndeclaredReference(const Unit *amp, const Unit *to)
{
    const Unit *name = amp + 1;
    const Unit *semicolon = name;
    while (semicolon != to && *semicolon != ';' && *semicolon != '&' && !isXmlSpace(*semicolon))
        ++semicolon;
    if (semicolon == to || *semicolon != ';' || semicolon == name || *name == '#')
        return false;
    switch (semicolon - name) {
    case 2:
        return name[1] != 't' || (name[0] != 'l' && name[0] != 'g');
    case 3:
        return !startsWith(name, semicolon, "amp");
    case 4:
        return !startsWith(name, semicolon, "apos") && !startsWith(name, semicolon, "quot");
    default:
        return true;
    }
}

// Just past a document type declaration whose keyword ends at p. Comments, processing
// instructions and quoted literals are skipped, so markup inside them counts for nothing.
// Refuses, through check, an entity declaration in the internal subset, and groups of a
// content model nested deeper than the limit, since the parser recurses into each group.
template<typename Unit>
const Unit *skipDoctype(const Unit *begin, const Unit *p, const Unit *end, int nestingLimit,
                        MarkupCheck *check)
{
    bool inSubset = false;
    int groups = 0; // open in the current declaration
    for (; p < end; ++p) {
        const Unit c = *p;
        if (c == '"' || c == '\'') {
            if ((p = find(p + 1, end, char(c))) == end)
                break;
        } else if (c == '[') {
            inSubset = true;
        } else if (c == ']') {
            inSubset = false;
        } else if (c == '>' && !inSubset) {
            return p + 1;
        } else if (c == '(' && inSubset) {
            if (++groups > nestingLimit) {
                check->verdict = MarkupCheck::TooDeep;
                return end;
            }
        } else if (c == ')' && inSubset) {
            --groups;
        } else if (c == '<' && inSubset) {
            groups = 0;
            if (startsWith(p, end, "<!--")) {
                p = skipPast(p + 4, end, "-->") - 1;
            } else if (startsWith(p, end, "<?")) {
                p = skipPast(p + 2, end, "?>") - 1;
            } else if (startsWith(p, end, "<!ENTITY")) {
                *check = refusedAt(begin, p, MarkupCheck::DeclaresEntities);
                return end;
            }
        }
    }
    return end;
}

// Markup that the parser rejects ends the scan: the parser stops there with its own
// error, and builds nothing after it. White-space-only contents that the decoder reads are
// noted in kept, in document order.
template<typename Unit>
MarkupCheck scan(const Unit *begin, const Unit *end, int nestingLimit, std::vector<Span> *kept)
{
    int depth = 0;
    // The next '&' of the whole text, looked for once per '&' rather than once per text.
    const Unit *amp = find(begin, end, '&');
    for (const Unit *p = begin;;) {
        const Unit *open = find(p, end, '<');
        for (; amp < open; amp = find(amp + 1, end, '&')) {
            // Before p, the '&' was inside markup the scan skipped.
            if (amp >= p && isUndeclaredReference(amp, open))
                return refusedAt(begin, amp, MarkupCheck::UndeclaredEntity);
        }
        if (open == end || (p = open + 1) == end)
            break;
        if (*p == '/') {
            if (--depth < 0)
                break;
            p = find(p, end, '>');
        } else if (*p == '?') {
            p = skipPast(p + 1, end, "?>");
        } else if (*p == '!') {
            if (startsWith(p, end, "!--")) {
                p = skipPast(p + 3, end, "-->");
            } else if (startsWith(p, end, "![CDATA[")) {
                p = skipPast(p + 8, end, "]]>");
            } else if (startsWith(p, end, "!DOCTYPE")) {
                MarkupCheck check;
                p = skipDoctype(begin, p + 8, end, nestingLimit, &check);
                if (check.verdict != MarkupCheck::Parseable)
                    return check;
            } else {
                break;
            }
        } else {
            const Unit *name = p;
            if ((p = tagEnd(p, end)) == end)
                break;
            if (depth + 1 > nestingLimit) {
                MarkupCheck check;
                check.verdict = MarkupCheck::TooDeep;
                return check;
            }
            if (p[-1] != '/') {
                ++depth;
                // Only content that starts with white space can be white space only; the
                // first comparison spares most tags the others.
                if (p + 1 != end && p[1] <= ' ' && isXmlSpace(p[1]))
                    p = noteWhiteSpaceContent(begin, name, p + 1, end, kept);
            }
        }
    }
    return {};
}

void appendLatin1(QByteArray &text, const char *literal)
{
    text.append(literal);
}

void appendLatin1(QString &text, const char *literal)
{
    text.append(QLatin1String(literal));
}

// The text with each noted content wrapped in a CDATA section: the parser keeps a CDATA
// section of white space as a text node, and reads its characters exactly as the plain text.
template<typename Text> Text withWhiteSpaceKept(const Text &text, const std::vector<Span> &kept)
{
    const char open[] = "<![CDATA[";
    const char close[] = "]]>";
    Text copy;
    copy.reserve(text.size() + int(kept.size() * (sizeof open + sizeof close)));
    int from = 0;
    for (const Span &span : kept) {
        copy.append(text.constData() + from, span.begin - from);
        appendLatin1(copy, open);
        copy.append(text.constData() + span.begin, span.end - span.begin);
        appendLatin1(copy, close);
        from = span.end;
    }
    copy.append(text.constData() + from, text.size() - from);
    return copy;
}

// Whether readerCodec() would pick UTF-8 without looking further: no byte-order mark or
// zero bytes at the start, and no encoding declaration within the first read. UTF-8
// decoding keeps every ASCII byte in place and makes no ASCII out of other bytes, so the
// declaration can be looked for in the raw bytes. Most responses take this path, which
// spares them the codec lookup (a lock and a decoding of the head of the body).
bool plainUtf8(const QByteArray &body)
{
    if (body.size() < 2 || body.at(0) != '<' || body.at(1) == '\0')
        return false;
    const char *head = body.constData();
    const int window = std::min(int(body.size()), DeclarationWindow);
    if (window < 5 || std::memcmp(head, "<?xml", 5) != 0)
        return true;
    const void *close = std::memchr(head, '>', size_t(window));
    return !close
        || std::string_view(head, size_t(static_cast<const char *>(close) - head)).find("encoding")
        == std::string_view::npos;
}

} // namespace

namespace {

template<typename Text, typename Unit>
MarkupCheck checkText(const Text &text, const Unit *units, int nestingLimit,
                      Text MarkupCheck::*keptCopy)
{
    std::vector<Span> kept;
    MarkupCheck check = scan(units, units + text.size(), nestingLimit, &kept);
    if (check.verdict == MarkupCheck::Parseable && !kept.empty())
        check.*keptCopy = withWhiteSpaceKept(text, kept);
    return check;
}

} // namespace

MarkupCheck checkMarkup(const QByteArray &body, int nestingLimit)
{
    if (plainUtf8(body))
        return checkText(body, body.constData(), nestingLimit, &MarkupCheck::keptBody);
    const QTextCodec *codec = readerCodec(body);
    if (keepsAsciiBytes(codec))
        return checkText(body, body.constData(), nestingLimit, &MarkupCheck::keptBody);
    const QString text = codec->toUnicode(body);
    return checkText(text, text.utf16(), nestingLimit, &MarkupCheck::keptText);
}

} // namespace Ostrel
