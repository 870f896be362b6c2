// Holds the markup pre-check against the parser of the Qt it is built with: the text of a
// body it lets through, which is what the parser reads, never parses into elements nested
// deeper than the limit, nor into entity references, expanded or dropped; and the copy it
// hands out to keep blank text parses exactly when that text does, into the same document
// but for the kept blanks and the references it writes out.

#include "markupcheck_p.h"
#include "qtcompat_p.h"
#include "qtversion.h"

#include <QDomDocument>
#include <QList>
#include <QPair>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Small, so that the fuzzer reaches it often.
constexpr int Limit = 8;

// Whether the document holds elements deeper than Limit or an entity reference: one the
// parser expanded, or one to an undeclared entity that it dropped.
bool exceedsCheck(const QDomDocument &doc)
{
    QList<QPair<QDomNode, int>> pending;
    for (QDomNode child = doc.firstChild(); !child.isNull(); child = child.nextSibling())
        pending.append({child, 1});
    while (!pending.isEmpty()) {
        const auto [node, depth] = pending.takeLast();
        if ((node.isElement() && depth > Limit) || node.isEntityReference())
            return true;
        const int childDepth = node.isElement() ? depth + 1 : depth;
        for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling())
            pending.append({child, childDepth});
    }
    return false;
}

// The document without CDATA sections of only white space, as text: what the parser
// builds from the body and from the copy that keeps white space in such sections.
QString withoutWhiteSpaceSections(QDomDocument doc)
{
    QList<QDomNode> pending{doc};
    while (!pending.isEmpty()) {
        const QDomNode node = pending.takeLast();
        for (QDomNode child = node.firstChild(); !child.isNull();) {
            const QDomNode next = child.nextSibling();
            if (child.isCDATASection() && child.nodeValue().trimmed().isEmpty())
                child.parentNode().removeChild(child);
            else
                pending.append(child);
            child = next;
        }
    }
    return doc.toString(-1);
}

bool parse(const QString &text, QDomDocument *doc)
{
    QString error;
    int line = 0;
    int column = 0;
    return Ostrel::parseDocument(doc, text, &error, &line, &column);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    const Ostrel::MarkupCheck check = Ostrel::checkMarkup(body, Limit);
    if (check.verdict != Ostrel::MarkupCheck::Parseable)
        return 0;
    QDomDocument doc;
    const bool parsed = parse(check.text, &doc);
    if (parsed && exceedsCheck(doc))
        std::abort();
    if (check.rewrittenText.isNull())
        return 0;
    QDomDocument copy;
    if (parse(check.rewrittenText, &copy) != parsed)
        std::abort();
    // Qt 5's parser cuts the references beyond U+FFFF that the copy writes out: with it,
    // the documents of text with references may differ.
    const bool cutsReferences = forQt(true, false) && check.text.contains(QLatin1String("&#"));
    if (parsed && !cutsReferences
        && withoutWhiteSpaceSections(copy) != withoutWhiteSpaceSections(doc))
        std::abort();
    return 0;
}
