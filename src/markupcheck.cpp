#include "markupcheck_p.h"

#include "bodytext_p.h"
#include "glossa.h"
#include "markupscan_p.h"
#include "unicode_p.h"

#include <QStringView>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Ostrel {

namespace {

using Unit = char16_t;

using AttributeNames = QVarLengthArray<QStringView, 4>;

// The name of the attribute whose value opens with the quote at p in a tag that starts at
// tag: the name before '=', white space skipped.
QStringView attributeName(const Unit *tag, const Unit *p)
{
    const auto skipSpaceBackwards = [tag](const Unit *at) {
        while (at != tag && isXmlSpace(at[-1]))
            --at;
        return at;
    };
    p = skipSpaceBackwards(p);
    if (p == tag || p[-1] != '=')
        return {};
    const Unit *nameEnd = p = skipSpaceBackwards(p - 1);
    while (p != tag && !isXmlSpace(p[-1]))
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
    while (p != end && !isXmlSpace(*p) && *p != '/' && *p != '>')
        ++p;
    return p;
}

// The character that a character reference names, and where the reference ends.
struct Reference
{
    char32_t code = 0;
    const Unit *end = nullptr; // null where the reference is malformed
};

// The character reference whose "&#" is at amp, in text that ends at to.
Reference characterReference(const Unit *amp, const Unit *to)
{
    const Unit *p = amp + 2;
    const bool hex = p != to && *p == 'x';
    const Unit *digits = hex ? ++p : p;
    char32_t code = 0;
    for (; p != to && *p != ';'; ++p) {
        const Unit c = *p;
        const int digit = c >= '0' && c <= '9'              ? c - '0'
            : hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                            : -1;
        if (digit < 0)
            return {};
        // Held just beyond the last code point, so that a long reference cannot overflow.
        code = std::min<char32_t>(code * (hex ? 16 : 10) + char32_t(digit), 0x110000);
    }
    if (p == to || p == digits)
        return {};
    return {code, p + 1};
}

// Whether Qt's parser drops a text node made only of this character (QChar::isSpace).
bool isBlank(char32_t code)
{
    return code < 0x10000 && QChar(char16_t(code)).isSpace();
}

// Where, in units of the text, the parser must read something else than the text holds.
struct Edit
{
    int begin;
    int end;
    QString replacement;
};

// Whether the '&' at amp, in text that ends at to, refers to an entity other than the five
// predefined ones: the document declares none, since entity declarations are refused. Qt's
// parser would drop the reference silently. Character references and malformed references
// are left to the parser.
bool isUndeclaredReference(const Unit *amp, const Unit *to)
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
                check->refuse(
                    MarkupCheck::DeclaresEntities,
                    glossd(ostrelTextDomain, "entity declarations are not accepted").toString(),
                    int(p - begin));
                return end;
            }
        }
    }
    return end;
}

// Markup that the parser rejects ends the scan: the parser stops there with its own
// error, and builds nothing after it. A refusal goes to the check; what the parser must
// read otherwise goes to the edits, in document order.
class Scanner
{
public:
    Scanner(const QString &text, int bodySize, int nestingLimit, MarkupCheck *check)
        : begin(reinterpret_cast<const Unit *>(text.utf16())),
          end(begin + text.size()),
          nestingLimit(nestingLimit),
          nodeLimit(nodeLimitFor(bodySize)),
          check(check)
    { }

    void scan();

    std::vector<Edit> edits;

private:
    const Unit *const begin;
    const Unit *const end;
    const int nestingLimit;
    const int nodeLimit;
    MarkupCheck *const check;
    int depth = 0;
    int nodes = 0;

    bool text(const Unit *from, const Unit *to);
    const Unit *markup(const Unit *p);
    bool references(const Unit *from, const Unit *to, bool inContent);
    bool reference(const Unit *amp, const Unit *to);
    bool countNodes(int count, const Unit *at);
    const Unit *startTag(const Unit *p);
    const Unit *blankContent(const Unit *name, const Unit *content);
    const Unit *skipBlank(const Unit *text, QString *read) const;
    int index(const Unit *at) const { return int(at - begin); }
};

// Checks the references between from and to: in content all of them, in a tag (where
// an entity reference is left to the parser) the character references.
bool Scanner::references(const Unit *from, const Unit *to, bool inContent)
{
    for (const Unit *amp = find(from, to, '&'); amp != to; amp = find(amp + 1, to, '&')) {
        if ((inContent || (amp + 1 != to && amp[1] == '#')) && !reference(amp, to))
            return false;
    }
    return true;
}

// A reference to an entity other than the five predefined ones, which the parser would
// drop, a malformed character reference, and one to what XML cannot carry, which Qt 5's
// parser would put into the text, are refused. A character reference beyond U+FFFF, which Qt 5's
// parser cuts to 16 bits, is written out as its surrogate pair for the parser.
bool Scanner::reference(const Unit *amp, const Unit *to)
{
    if (amp + 1 == to || amp[1] != '#') {
        if (!isUndeclaredReference(amp, to))
            return true;
        check->refuse(MarkupCheck::UndeclaredEntity,
                      glossd(ostrelTextDomain, "reference to an undeclared entity").toString(),
                      index(amp));
        return false;
    }
    const Reference named = characterReference(amp, to);
    // Qt 5's QXmlStreamReader reads some malformed ones ("&#x0X41;"), Qt's DOM parsers
    // refuse them: refused here for both.
    if (!named.end) {
        check->refuse(MarkupCheck::MalformedReference,
                      glossd(ostrelTextDomain, "malformed character reference").toString(),
                      index(amp));
        return false;
    }
    if (!isXmlChar(named.code)) {
        const QString code = QString::number(named.code, 16).toUpper();
        check->refuse(MarkupCheck::ForbiddenCharacter,
                      glossd(ostrelTextDomain, "a reference to character U+%1 is not allowed")
                          .subs(code.rightJustified(4, QLatin1Char('0')))
                          .toString(),
                      index(amp));
        return false;
    }
    if (named.code > 0xffff) {
        const char32_t code = named.code;
        edits.push_back({index(amp), index(named.end), QString::fromUcs4(&code, 1)});
    }
    return true;
}

// Qt's DOM costs far more per node than per byte of text, so a body dense in nodes would
// cost up to a hundred times its size (an element in every five bytes of a string): the
// nodes of the document are bounded by the body's size.
// An attribute counts as AttributeWeight nodes.
bool Scanner::countNodes(int count, const Unit *at)
{
    if ((nodes += count) <= nodeLimit)
        return true;
    check->refuse(MarkupCheck::TooDense,
                  glossd(ostrelTextDomain,
                         "more elements, texts and comments than the size of "
                         "the response allows")
                      .toString(),
                  index(at));
    return false;
}

// Looks at the content after the start tag whose name starts at name and that ends just
// before content: if the parser would drop it as blank (characters that QChar::isSpace
// holds, references to them included) up to the element's own end tag, and the decoder
// reads it, it goes into a CDATA section, which the parser keeps, references written out.
// Returns where the scan goes on.
const Unit *Scanner::blankContent(const Unit *name, const Unit *content)
{
    const Unit *text = skipBlank(content, nullptr);
    if (end - text < 2 || text[0] != '<' || text[1] != '/')
        return content;
    const Unit *startNameEnd = nameEnd(name, content);
    const Unit *endName = text + 2;
    if (!std::equal(name, startNameEnd, endName, nameEnd(endName, end))
        || !readsWhiteSpace(name, startNameEnd))
        return content;
    QString blank = QStringLiteral("<![CDATA[");
    skipBlank(content, &blank);
    edits.push_back({index(content), index(text), blank + QLatin1String("]]>")});
    return text;
}

// Past the blank text at text: blanks, and references to blanks. What it reads goes to
// *read, if given.
const Unit *Scanner::skipBlank(const Unit *text, QString *read) const
{
    while (text != end) {
        char32_t code = *text;
        const Unit *next = text + 1;
        if (code == '&' && next != end && *next == '#') {
            const Reference named = characterReference(text, end);
            if (!named.end || !isXmlChar(named.code))
                break;
            code = named.code;
            next = named.end;
        }
        if (!isBlank(code))
            break;
        if (read)
            read->append(QChar(char16_t(code)));
        text = next;
    }
    return text;
}

// Past the start tag whose name starts at p; end where the scan stops.
const Unit *Scanner::startTag(const Unit *p)
{
    const Unit *name = p;
    AttributeNames attributes;
    if ((p = tagEnd(p, end, &attributes)) == end)
        return end;
    // Qt's parsers take time quadratic in the attributes of a tag; XML-RPC has none.
    if (attributes.size() > AttributeLimit) {
        check->refuse(MarkupCheck::CrowdedTag,
                      glossd(ostrelTextDomain, "a tag with more than %1 attributes")
                          .subs(AttributeLimit)
                          .toString(),
                      index(name - 1));
        return end;
    }
    if (const QStringView repeated = repeatedName(&attributes); !repeated.isEmpty()) {
        check->refuse(MarkupCheck::RepeatedAttribute,
                      glossd(ostrelTextDomain, "attribute \"%1\" given twice")
                          .subs(repeated.toString())
                          .toString(),
                      index(name - 1));
        return end;
    }
    if (!countNodes(1 + AttributeWeight * int(attributes.size()), name)
        || !references(name, p, false))
        return end;
    if (depth + 1 > nestingLimit) {
        check->verdict = MarkupCheck::TooDeep;
        return end;
    }
    if (p[-1] == '/')
        return p + 1;
    ++depth;
    // Only content that starts with a blank or a reference can be blank.
    if (p + 1 != end && (p[1] == '&' || isBlank(p[1])))
        return blankContent(name, p + 1);
    return p + 1;
}

// Text between two pieces of markup: unless it is only white space, a node, whose
// references are checked.
bool Scanner::text(const Unit *from, const Unit *to)
{
    return std::all_of(from, to, [](Unit c) { return isXmlSpace(c); })
        || (countNodes(1, from) && references(from, to, true));
}

// Past the markup whose '<' stands just before p; end where the scan stops.
const Unit *Scanner::markup(const Unit *p)
{
    if (*p == '/') {
        const Unit *close = find(p, end, '>');
        return --depth < 0 || close == end ? end : close + 1;
    }
    if (*p != '?' && *p != '!')
        return startTag(p);
    if (!countNodes(1, p - 1))
        return end;
    if (*p == '?')
        return skipPast(p + 1, end, "?>");
    if (startsWith(p, end, "!--"))
        return skipPast(p + 3, end, "-->");
    if (startsWith(p, end, "![CDATA["))
        return skipPast(p + 8, end, "]]>");
    if (startsWith(p, end, "!DOCTYPE"))
        return skipDoctype(begin, p + 8, end, nestingLimit, check);
    return end;
}

void Scanner::scan()
{
    for (const Unit *p = begin; check->verdict == MarkupCheck::Parseable;) {
        const Unit *open = find(p, end, '<');
        if (!text(p, open) || open == end || open + 1 == end)
            return;
        p = markup(open + 1);
    }
}

// The text with the edits made.
QString edited(const QString &text, const std::vector<Edit> &edits)
{
    QString copy;
    copy.reserve(text.size() + int(edits.size()) * 12);
    int from = 0;
    for (const Edit &edit : edits) {
        copy.append(QStringView(text).mid(from, edit.begin - from));
        copy.append(edit.replacement);
        from = edit.end;
    }
    copy.append(QStringView(text).mid(from));
    return copy;
}

} // namespace

void MarkupCheck::refuse(Verdict refusal, const QString &why, int index)
{
    verdict = refusal;
    reason = why;
    const QStringView before = QStringView(text).left(index);
    line = 1 + int(before.count(QLatin1Char('\n')));
    column = 1 + int(before.size() - 1 - before.lastIndexOf(QLatin1Char('\n')));
}

MarkupCheck checkMarkup(const QByteArray &body, int nestingLimit)
{
    MarkupCheck check;
    if (!decodeBody(body, &check))
        return check;
    Scanner scanner(check.text, body.size(), nestingLimit, &check);
    scanner.scan();
    if (check.verdict == MarkupCheck::Parseable && !scanner.edits.empty())
        check.rewrittenText = edited(check.text, scanner.edits);
    return check;
}

} // namespace Ostrel
