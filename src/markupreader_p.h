#pragma once

// The lexical layer of the direct decoder (directdecoder_p.h): the bytes of a response in
// UTF-8 read as XML markup, with XML's rules and the markup check's bounds, and nothing
// read that the DOM path might read otherwise: whatever is not plainly so is handed over.
// Internal to the library.

#include "markupcheck_p.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QVarLengthArray>

#include <algorithm>

namespace Ostrel {

// Whether the markup check would take the bytes as they stand: valid UTF-8, and no
// character that it refuses.
bool isPlainUtf8(const char *begin, const char *end);

// Text that the DOM's parser drops: it keeps no text node that is only white space.
inline bool isBlank(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

inline bool isAllXmlSpace(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')
            || c == QLatin1Char('\r');
    });
}

class MarkupReader
{
public:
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

    // anyEncoding: the text was decoded from another encoding already, which the XML
    // declaration may name.
    MarkupReader(const char *begin, const char *end, int bodySize, int nestingLimit,
                 bool anyEncoding);

    // After reading stopped: the encoding that the declaration names, if it names one other
    // than UTF-8 and nothing else stood in the way before it.
    QByteArray otherEncoding() const { return stop == OtherEncoding ? declared : QByteArray(); }

protected:
    // Each of these returns false when reading must stop, with the reason in stop.
    bool handOver();
    bool countNodes(int count);
    bool at(const char *literal) const;
    bool atEnd() const { return p == end; }
    bool atEndTag() const;
    bool atMarkup() const { return at("<!--") || at("<?"); }
    bool skipMarkup();
    bool skipMisc();
    bool readDeclaration();
    bool readStartTag(Tag *tag, bool attributes);
    static bool isNamed(const Tag &tag, const char *name);
    bool readEndTag(const Tag &tag);
    bool enter(const char *name, Tag *tag);
    bool leave(const Tag &tag);
    bool readPieces(Pieces *pieces);

    Stop stop = Running;

private:
    bool skipPast(const char *terminator);
    bool readQuotedValue(QByteArray *value);
    void appendRaw(QString *text, const char *stop);
    bool appendReference(QString *text);
    bool readRun(Piece *piece);

    const char *p;
    const char *const end;
    const int nestingLimit;
    const int nodeLimit;
    const bool anyEncoding;
    QByteArray declared;
    int depth = 0;
    int nodes = 0;
};

} // namespace Ostrel
