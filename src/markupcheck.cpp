#include "markupcheck_p.h"

#include "glossa.h"
#include "qtcompat_p.h"

#include <QStringView>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace Ostrel {

namespace {

using Unit = char16_t;

bool isSpace(char16_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skipSpace(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && isSpace(text[pos]))
        ++pos;
    return pos;
}

// The encoding that an XML declaration at the start of bytes names, however long the
// declaration is; empty when there is no declaration or it names none.
QByteArray declaredEncoding(std::string_view bytes)
{
    if (bytes.substr(0, 5) != "<?xml" || bytes.size() < 6 || !isSpace(bytes[5]))
        return {};
    const std::string_view declaration = bytes.substr(0, bytes.find("?>"));
    std::size_t pos = declaration.find("encoding");
    if (pos == std::string_view::npos)
        return {};
    pos = skipSpace(declaration, pos + 8);
    if (pos == declaration.size() || declaration[pos] != '=')
        return {};
    pos = skipSpace(declaration, pos + 1);
    if (pos == declaration.size() || (declaration[pos] != '"' && declaration[pos] != '\''))
        return {};
    const std::size_t close = declaration.find(declaration[pos], pos + 1);
    if (close == std::string_view::npos)
        return {};
    return QByteArray(declaration.data() + pos + 1, int(close - pos - 1));
}

// The encoding the body is read in. A byte-order mark, or the zero bytes around a leading
// '<', fix UTF-32, UTF-16 or UTF-8 (a declaration can only repeat what they show);
// otherwise the XML declaration names it, and UTF-8 is the default.
QByteArray encodingOf(const QByteArray &body)
{
    const auto startsWith = [&](const char *bytes, int length) {
        return body.size() >= length && std::memcmp(body.constData(), bytes, length) == 0;
    };
    if (startsWith("\0\0\xfe\xff", 4) || startsWith("\0\0\0<", 4))
        return QByteArrayLiteral("UTF-32BE");
    if (startsWith("\xff\xfe\0\0", 4) || startsWith("<\0\0\0", 4))
        return QByteArrayLiteral("UTF-32LE");
    if (startsWith("\xfe\xff", 2) || startsWith("\0<", 2))
        return QByteArrayLiteral("UTF-16BE");
    if (startsWith("\xff\xfe", 2) || startsWith("<\0", 2))
        return QByteArrayLiteral("UTF-16LE");
    if (startsWith("\xef\xbb\xbf", 3))
        return QByteArrayLiteral("UTF-8");
    const QByteArray declared = declaredEncoding(std::string_view(body.constData(), body.size()));
    return declared.isEmpty() ? QByteArrayLiteral("UTF-8") : declared;
}

bool isForbidden(Unit c)
{
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xfffe || c == 0xffff;
}

bool isHighSurrogate(Unit c)
{
    return c >= 0xd800 && c < 0xdc00;
}

bool isLowSurrogate(Unit c)
{
    return c >= 0xdc00 && c < 0xe000;
}

// Where the first character that XML cannot carry stands in text (a control character,
// U+FFFE, U+FFFF or half a surrogate pair), or -1; sets *crAt to the first CR, or -1.
int firstForbidden(QStringView text, int *crAt)
{
    *crAt = -1;
    const Unit *data = text.utf16();
    const int size = int(text.size());
    for (int i = 0; i < size; ++i) {
        const Unit c = data[i];
        if (c >= 0x20 && c < 0xd800)
            continue; // nearly all text
        if (c == '\r' && *crAt < 0)
            *crAt = i;
        if (isHighSurrogate(c) && i + 1 < size && isLowSurrogate(data[i + 1]))
            ++i;
        else if (isForbidden(c) || isHighSurrogate(c) || isLowSurrogate(c))
            return i;
    }
    return -1;
}

// CR LF and a lone CR become LF, from the first CR on, as XML reads line ends.
void normaliseLineEnds(QString *text, int crAt)
{
    Unit *data = reinterpret_cast<Unit *>(text->data());
    const int size = int(text->size());
    int out = crAt;
    for (int i = crAt; i < size; ++i) {
        if (data[i] != '\r') {
            data[out++] = data[i];
            continue;
        }
        data[out++] = '\n';
        if (i + 1 < size && data[i + 1] == '\n')
            ++i;
    }
    text->truncate(out);
}

// Markup is dense, so the stretches between two finds are short: a plain search beats
// QStringView's vectorised one here.
const Unit *find(const Unit *from, const Unit *end, char c)
{
    return std::find(from, end, Unit(c));
}

bool startsWith(const Unit *at, const Unit *end, const char *literal)
{
    for (; *literal; ++literal, ++at) {
        if (at == end || *at != Unit(*literal))
            return false;
    }
    return true;
}

// Just past the first terminator at or after from; end if there is none.
const Unit *skipPast(const Unit *from, const Unit *end, const char *terminator)
{
    for (const Unit *p = find(from, end, terminator[0]); p != end;
         p = find(p + 1, end, terminator[0])) {
        if (startsWith(p, end, terminator))
            return p + std::strlen(terminator);
    }
    return end;
}

using AttributeNames = QVarLengthArray<QStringView, 4>;

// The name of the attribute whose value opens with the quote at p in a tag that starts at
// tag: the name before '=', white space skipped.
QStringView attributeName(const Unit *tag, const Unit *p)
{
    const auto skipSpaceBackwards = [tag](const Unit *at) {
        while (at != tag && isSpace(at[-1]))
            --at;
        return at;
    };
    p = skipSpaceBackwards(p);
    if (p == tag || p[-1] != '=')
        return {};
    const Unit *nameEnd = p = skipSpaceBackwards(p - 1);
    while (p != tag && !isSpace(p[-1]))
        --p;
    return QStringView(p, nameEnd);
}

// The '>' that closes a tag, quoted attribute values skipped; end if there is none. The
// names of the attributes go to names.
const Unit *tagEnd(const Unit *p, const Unit *end, AttributeNames *names)
{
    const Unit *tag = p;
    for (; p != end; ++p) {
        if (*p == '>')
            return p;
        if (*p == '"' || *p == '\'') {
            names->append(attributeName(tag, p));
            if ((p = find(p + 1, end, char(*p))) == end)
                return end;
        }
    }
    return end;
}

// A name that names hold twice, or an empty view.
QStringView repeatedName(AttributeNames *names)
{
    if (names->size() < 2)
        return {};
    std::sort(names->begin(), names->end());
    const auto repeated = std::adjacent_find(names->begin(), names->end());
    return repeated == names->end() ? QStringView() : *repeated;
}

// Sets the check's line and column to those of index in its text (1-based).
void setPosition(MarkupCheck *check, int index)
{
    const QStringView before = QStringView(check->text).left(index);
    check->line = 1 + int(before.count(QLatin1Char('\n')));
    check->column = 1 + int(before.size() - 1 - before.lastIndexOf(QLatin1Char('\n')));
}

void refuse(MarkupCheck *check, MarkupCheck::Verdict verdict, const QString &reason, int index)
{
    check->verdict = verdict;
    check->reason = reason;
    setPosition(check, index);
}

// Whether [name, nameEnd) is exactly the letters of literal; anyCase accepts upper-case
// letters too.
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
bool readsWhiteSpace(const Unit *name, const Unit *nameEnd)
{
    return isName(name, nameEnd, "string", true) || isName(name, nameEnd, "name")
        || isName(name, nameEnd, "value");
}

// The end of the name that starts a tag at p.
const Unit *nameEnd(const Unit *p, const Unit *end)
{
    while (p != end && !isSpace(*p) && *p != '/' && *p != '>')
        ++p;
    return p;
}

// Where, in units of the text, an element's content of only white space sits.
struct Span
{
    int begin;
    int end;
};

// Looks at the content after the start tag whose name starts at name and that ends just
// before content: if it is only white space up to the element's own end tag and the
// decoder reads it, notes where it is. Returns where the scan goes on.
const Unit *noteWhiteSpaceContent(const Unit *begin, const Unit *name, const Unit *content,
                                  const Unit *end, std::vector<Span> *kept)
{
    const Unit *text = content;
    while (text != end && isSpace(*text))
        ++text;
    if (end - text < 2 || text[0] != '<' || text[1] != '/')
        return text;
    const Unit *startNameEnd = nameEnd(name, content);
    const Unit *endName = text + 2;
    const Unit *endNameEnd = nameEnd(endName, end);
    if (std::equal(name, startNameEnd, endName, endNameEnd) && readsWhiteSpace(name, startNameEnd))
        kept->push_back({int(content - begin), int(text - begin)});
    return text;
}

// Whether the '&' at amp, in text that ends at to, refers to an entity other than the five
// predefined ones: the document declares none, since entity declarations are refused. Qt's
// parser would drop the reference silently. Character references and malformed references
// are left to the parser.
bool isUndeclaredReference(const Unit *amp, const Unit *to)
{
    const Unit *name = amp + 1;
    const Unit *semicolon = name;
    while (semicolon != to && *semicolon != ';' && *semicolon != '&' && !isSpace(*semicolon))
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
                refuse(check, MarkupCheck::DeclaresEntities,
                       glossd(ostrelTextDomain, "entity declarations are not accepted").toString(),
                       int(p - begin));
                return end;
            }
        }
    }
    return end;
}

// Markup that the parser rejects ends the scan: the parser stops there with its own
// error, and builds nothing after it. A refusal goes to check; white-space-only contents
// that the decoder reads are noted in kept, in document order.
void scan(const Unit *begin, const Unit *end, int nestingLimit, MarkupCheck *check,
          std::vector<Span> *kept)
{
    int depth = 0;
    // The next '&' of the whole text, looked for once per '&' rather than once per text.
    const Unit *amp = find(begin, end, '&');
    for (const Unit *p = begin;;) {
        const Unit *open = find(p, end, '<');
        for (; amp < open; amp = find(amp + 1, end, '&')) {
            // Before p, the '&' was inside markup the scan skipped.
            if (amp >= p && isUndeclaredReference(amp, open)) {
                refuse(check, MarkupCheck::UndeclaredEntity,
                       glossd(ostrelTextDomain, "reference to an undeclared entity").toString(),
                       int(amp - begin));
                return;
            }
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
                p = skipDoctype(begin, p + 8, end, nestingLimit, check);
                if (check->verdict != MarkupCheck::Parseable)
                    return;
            } else {
                break;
            }
        } else {
            const Unit *name = p;
            AttributeNames attributes;
            if ((p = tagEnd(p, end, &attributes)) == end)
                break;
            if (const QStringView repeated = repeatedName(&attributes); !repeated.isEmpty()) {
                refuse(check, MarkupCheck::RepeatedAttribute,
                       glossd(ostrelTextDomain, "attribute \"%1\" given twice")
                           .subs(repeated.toString())
                           .toString(),
                       int(name - 1 - begin));
                return;
            }
            if (depth + 1 > nestingLimit) {
                check->verdict = MarkupCheck::TooDeep;
                return;
            }
            if (p[-1] != '/') {
                ++depth;
                // Only content that starts with white space can be white space only; the
                // first comparison spares most tags the others.
                if (p + 1 != end && p[1] <= ' ' && isSpace(p[1]))
                    p = noteWhiteSpaceContent(begin, name, p + 1, end, kept);
            }
        }
    }
}

// The text with each noted content wrapped in a CDATA section: the parser keeps a CDATA
// section of white space as a text node, and reads its characters exactly as the plain text.
QString withWhiteSpaceKept(const QString &text, const std::vector<Span> &kept)
{
    const QLatin1String open("<![CDATA[");
    const QLatin1String close("]]>");
    QString copy;
    copy.reserve(text.size() + int(kept.size()) * (open.size() + close.size()));
    int from = 0;
    for (const Span &span : kept) {
        copy.append(QStringView(text).mid(from, span.begin - from));
        copy.append(open);
        copy.append(QStringView(text).mid(span.begin, span.end - span.begin));
        copy.append(close);
        from = span.end;
    }
    copy.append(QStringView(text).mid(from));
    return copy;
}

} // namespace

MarkupCheck checkMarkup(const QByteArray &body, int nestingLimit)
{
    MarkupCheck check;
    const QByteArray encoding = encodingOf(body);
    const TextCodec codec(encoding);
    if (!codec.isKnown()) {
        refuse(&check, MarkupCheck::Undecodable,
               glossd(ostrelTextDomain, "encoding \"%1\" is not supported")
                   .subs(QString::fromLatin1(encoding))
                   .toString(),
               0);
        return check;
    }
    if (!codec.decode(body, &check.text)) {
        refuse(&check, MarkupCheck::Undecodable,
               glossd(ostrelTextDomain, "bytes not valid in the encoding %1")
                   .subs(QString::fromLatin1(encoding))
                   .toString(),
               int(check.text.indexOf(QChar(QChar::ReplacementCharacter))));
        check.text.clear();
        return check;
    }
    int crAt = -1;
    if (const int forbidden = firstForbidden(check.text, &crAt); forbidden >= 0) {
        const QString code = QString::number(check.text.at(forbidden).unicode(), 16).toUpper();
        refuse(&check, MarkupCheck::ForbiddenCharacter,
               glossd(ostrelTextDomain, "character U+%1 is not allowed")
                   .subs(code.rightJustified(4, QLatin1Char('0')))
                   .toString(),
               forbidden);
        check.text.clear();
        return check;
    }
    if (crAt >= 0)
        normaliseLineEnds(&check.text, crAt);
    const Unit *begin = reinterpret_cast<const Unit *>(check.text.utf16());
    std::vector<Span> kept;
    scan(begin, begin + check.text.size(), nestingLimit, &check, &kept);
    if (check.verdict == MarkupCheck::Parseable && !kept.empty())
        check.keptText = withWhiteSpaceKept(check.text, kept);
    return check;
}

} // namespace Ostrel
