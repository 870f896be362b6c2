#include "markupcheck_p.h"

#include <QString>
#include <QTextCodec>

#include <algorithm>
#include <cstring>
#include <string_view>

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

template<typename Unit> MarkupCheck refusedEntity(const Unit *begin, const Unit *entity)
{
    MarkupCheck check;
    check.verdict = MarkupCheck::DeclaresEntities;
    check.line = 1 + int(std::count(begin, entity, Unit('\n')));
    const Unit *lineStart = begin;
    for (const Unit *p = begin; p != entity; ++p) {
        if (*p == '\n')
            lineStart = p + 1;
    }
    check.column = 1 + int(entity - lineStart);
    return check;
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
                *check = refusedEntity(begin, p);
                return end;
            }
        }
    }
    return end;
}

// Markup that the parser rejects ends the scan: the parser stops there with its own
// error, and builds nothing after it.
template<typename Unit> MarkupCheck scan(const Unit *begin, const Unit *end, int nestingLimit)
{
    int depth = 0;
    for (const Unit *p = find(begin, end, '<'); p != end; p = find(p, end, '<')) {
        if (++p == end)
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
            if ((p = tagEnd(p, end)) == end)
                break;
            if (depth + 1 > nestingLimit) {
                MarkupCheck check;
                check.verdict = MarkupCheck::TooDeep;
                return check;
            }
            if (p[-1] != '/')
                ++depth;
        }
    }
    return {};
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

MarkupCheck checkMarkup(const QByteArray &body, int nestingLimit)
{
    if (plainUtf8(body))
        return scan(body.constData(), body.constData() + body.size(), nestingLimit);
    const QTextCodec *codec = readerCodec(body);
    if (keepsAsciiBytes(codec))
        return scan(body.constData(), body.constData() + body.size(), nestingLimit);
    const QString text = codec->toUnicode(body);
    return scan(text.utf16(), text.utf16() + text.size(), nestingLimit);
}

} // namespace Ostrel
