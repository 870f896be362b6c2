#include "bodytext_p.h"

#include "glossa.h"
#include "qtcompat_p.h"
#include "unicode_p.h"

#include <cstring>
#include <string_view>

namespace Ostrel {

namespace {

using Unit = char16_t;

std::size_t skipSpace(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && isXmlSpace(text[pos]))
        ++pos;
    return pos;
}

// The encoding that an XML declaration at the start of bytes names, however long the
// declaration is; empty when there is no declaration or it names none.
QByteArray declaredEncoding(std::string_view bytes)
{
    if (bytes.substr(0, 5) != "<?xml" || bytes.size() < 6 || !isXmlSpace(bytes[5]))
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

// The XML declaration at the start of text, up to its "?>"; empty if there is none.
QStringView declarationOf(const QString &text)
{
    if (!text.startsWith(QLatin1String("<?xml")) || text.size() < 6
        || !isXmlSpace(text.at(5).unicode()))
        return {};
    const qsizetype end = text.indexOf(QLatin1String("?>"));
    return QStringView(text).left(end < 0 ? text.size() : end);
}

// XML 1.1 (or any later 1.x) is read as XML 1.0, as Qt 5's parser reads it and Python does,
// where Qt 6's refuses it: the version in the declaration is rewritten in place, at the
// same length, so that positions stay those of the body.
void readAsXml10(QString *text, QStringView declaration)
{
    qsizetype at = declaration.indexOf(QLatin1String("version"));
    if (at < 0)
        return;
    at += 7;
    while (at < declaration.size()
           && (declaration[at] == QLatin1Char('=') || isXmlSpace(declaration[at].unicode())))
        ++at;
    const QStringView value = declaration.mid(at);
    if (value.size() >= 5 && (value[0] == QLatin1Char('"') || value[0] == QLatin1Char('\''))
        && value.mid(1, 2) == QLatin1String("1.") && value[3].isDigit() && value[4] == value[0])
        (*text)[int(at + 3)] = QLatin1Char('0');
}

} // namespace

bool decodeBody(const QByteArray &body, MarkupCheck *check)
{
    const QByteArray encoding = encodingOf(body);
    const TextCodec codec(encoding);
    if (!codec.isKnown()) {
        check->refuse(MarkupCheck::Undecodable,
                      glossd(ostrelTextDomain, "encoding \"%1\" is not supported")
                          .subs(QString::fromLatin1(encoding))
                          .toString(),
                      0);
        return false;
    }
    if (!codec.decode(body, &check->text)) {
        check->refuse(MarkupCheck::Undecodable,
                      glossd(ostrelTextDomain, "bytes not valid in the encoding %1")
                          .subs(QString::fromLatin1(encoding))
                          .toString(),
                      int(check->text.indexOf(QChar(QChar::ReplacementCharacter))));
        check->text.clear();
        return false;
    }
    int crAt = -1;
    if (const int forbidden = firstForbidden(check->text, &crAt); forbidden >= 0) {
        const QString code = QString::number(check->text.at(forbidden).unicode(), 16).toUpper();
        check->refuse(MarkupCheck::ForbiddenCharacter,
                      glossd(ostrelTextDomain, "character U+%1 is not allowed")
                          .subs(code.rightJustified(4, QLatin1Char('0')))
                          .toString(),
                      forbidden);
        check->text.clear();
        return false;
    }
    if (crAt >= 0)
        normaliseLineEnds(&check->text, crAt);
    // Given twice, the encoding is read by one parser from the first, by another from the
    // last, and refused by a third: no reading of such a body can be trusted.
    const QStringView declaration = declarationOf(check->text);
    const qsizetype named = declaration.indexOf(QLatin1String("encoding"));
    if (named >= 0 && declaration.lastIndexOf(QLatin1String("encoding")) != named) {
        check->refuse(
            MarkupCheck::AmbiguousEncoding,
            glossd(ostrelTextDomain, "the XML declaration names its encoding twice").toString(),
            int(declaration.lastIndexOf(QLatin1String("encoding"))));
        check->text.clear();
        return false;
    }
    readAsXml10(&check->text, declaration);
    return true;
}

} // namespace Ostrel
