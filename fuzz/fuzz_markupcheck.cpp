// Holds the markup pre-check against Qt's parser: a body it lets through never parses
// into elements nested deeper than the limit, nor into expanded internal entities.

#include "markupcheck_p.h"

#include <QDomDocument>
#include <QList>
#include <QPair>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Small, so that the fuzzer reaches it often.
constexpr int Limit = 8;

// Whether the document holds elements deeper than Limit or an entity reference with
// content, that is one the parser expanded.
bool exceedsCheck(const QDomDocument &doc)
{
    QList<QPair<QDomNode, int>> pending;
    for (QDomNode child = doc.firstChild(); !child.isNull(); child = child.nextSibling())
        pending.append({child, 1});
    while (!pending.isEmpty()) {
        const auto [node, depth] = pending.takeLast();
        if ((node.isElement() && depth > Limit)
            || (node.isEntityReference() && node.hasChildNodes()))
            return true;
        const int childDepth = node.isElement() ? depth + 1 : depth;
        for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling())
            pending.append({child, childDepth});
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    if (Ostrel::checkMarkup(body, Limit).verdict != Ostrel::MarkupCheck::Parseable)
        return 0;
    QDomDocument doc;
    if (doc.setContent(body, false) && exceedsCheck(doc))
        std::abort();
    return 0;
}
