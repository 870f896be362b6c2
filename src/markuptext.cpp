#include "markuptext_p.h"

#include <QChar>

namespace Ostrel {

namespace {

// A unit that stands for itself in the form, by far the most common: printable ASCII
// that the form does not protect.
template<TextForm Form> constexpr bool standsForItself(char16_t unit)
{
    if (unit < 0x20 || unit > 0x7f)
        return false;
    if constexpr (Form == TextForm::Cdata)
        return unit != u']';
    else
        return unit != u'&' && unit != u'<' && unit != u'>';
}

// What an ASCII unit that does not stand for itself becomes, and how many units it takes.
struct Replacement
{
    const char *bytes = nullptr; // null: XML cannot carry the unit
    int size = 0;
    int units = 1;
};

template<int N> constexpr Replacement becomes(const char (&bytes)[N], int units = 1)
{
    return {bytes, N - 1, units};
}

// Only what the form protects, and the ASCII control characters, come here. "]]>" cannot
// stand inside a CDATA section: close the section after "]]" and reopen it before ">". A
// parser turns a CR, even one in CDATA, into LF: it survives only as a character
// reference, in CDATA between two sections. The receiver's parser joins the sections back
// into the same text.
template<TextForm Form> Replacement replacement(const char16_t *in, const char16_t *end)
{
    switch (*in) {
    case u'\t':
        return becomes("\t");
    case u'\n':
        return becomes("\n");
    case u'\r':
        if constexpr (Form == TextForm::Cdata)
            return becomes("]]>&#13;<![CDATA[");
        else
            return becomes("&#13;");
    case u']':
        if (end - in >= 3 && in[1] == u']' && in[2] == u'>')
            return becomes("]]]]><![CDATA[>", 3);
        return becomes("]");
    case u'&':
        return becomes("&amp;");
    case u'<':
        return becomes("&lt;");
    case u'>':
        return becomes("&gt;");
    default:
        return {}; // XML cannot carry the other control characters
    }
}

// Writes a unit of U+0080 and above (with its low surrogate, if it is a high one) in
// UTF-8; null if XML cannot carry it.
char *writeNonAscii(char *out, const char16_t *&in, const char16_t *end)
{
    const char16_t unit = *in++;
    if (unit < 0x800) {
        *out++ = char(0xc0 | unit >> 6);
        *out++ = char(0x80 | (unit & 0x3f));
        return out;
    }
    if (QChar::isSurrogate(unit)) {
        if (!QChar::isHighSurrogate(unit) || in == end || !QChar::isLowSurrogate(*in))
            return nullptr;
        const char32_t c = QChar::surrogateToUcs4(unit, *in++);
        *out++ = char(0xf0 | c >> 18);
        *out++ = char(0x80 | (c >> 12 & 0x3f));
        *out++ = char(0x80 | (c >> 6 & 0x3f));
        *out++ = char(0x80 | (c & 0x3f));
        return out;
    }
    if (unit >= 0xfffe)
        return nullptr;
    *out++ = char(0xe0 | unit >> 12);
    *out++ = char(0x80 | (unit >> 6 & 0x3f));
    *out++ = char(0x80 | (unit & 0x3f));
    return out;
}

// Four UTF-16 units at once, as the lanes of one 64-bit word.
constexpr quint64 lanes(quint64 unit)
{
    return unit * 0x0001000100010001u;
}

// Where the word holds the i-th unit of the text it was read from.
constexpr int laneShift(int i)
{
    return Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? 16 * i : 48 - 16 * i;
}

// Whether a lane of the word, all of whose lanes are below 0x80, holds `unit`: only a lane
// that is zero after the XOR borrows into its top bit.
constexpr bool holdsUnit(quint64 word, char16_t unit)
{
    return ((word ^ lanes(unit)) - lanes(1)) & lanes(0x8000);
}

// Whether all four units of the word stand for themselves, tested at once: most text is
// printable ASCII, and a test per unit cost about three times as much.
template<TextForm Form> constexpr bool standForThemselves(quint64 word)
{
    if (word & lanes(0xff80)) // a unit of U+0080 or above
        return false;
    if (((word + lanes(0x60)) & lanes(0x80)) != lanes(0x80)) // one below U+0020
        return false;
    if constexpr (Form == TextForm::Cdata)
        return !holdsUnit(word, u']');
    else
        return !holdsUnit(word, u'&') && !holdsUnit(word, u'<') && !holdsUnit(word, u'>');
}

template<TextForm Form> bool writeIn(MarkupWriter &writer, const char16_t *in, const char16_t *end)
{
    // UTF-8 takes at most three bytes for a UTF-16 unit (four for a pair); only a
    // replacement can take more, and asks for its own room.
    char *out = writer.room(3 * (end - in));
    while (in != end) {
        quint64 word;
        if (end - in >= 4
            && (std::memcpy(&word, in, sizeof word), standForThemselves<Form>(word))) {
            for (int i = 0; i < 4; ++i)
                out[i] = char(word >> laneShift(i));
            in += 4;
            out += 4;
        } else if (Q_LIKELY(standsForItself<Form>(*in))) {
            *out++ = char(*in++);
        } else if (*in >= 0x80) {
            out = writeNonAscii(out, in, end);
            if (!out)
                return false;
        } else {
            const Replacement r = replacement<Form>(in, end);
            if (!r.bytes)
                return false;
            in += r.units;
            writer.advance(out);
            out = writer.room(r.size + 3 * (end - in));
            std::memcpy(out, r.bytes, size_t(r.size));
            out += r.size;
        }
    }
    writer.advance(out);
    return true;
}

} // namespace

bool writeText(MarkupWriter &writer, QStringView text, TextForm form)
{
    const char16_t *begin = text.utf16();
    if (form == TextForm::Cdata)
        return writeIn<TextForm::Cdata>(writer, begin, begin + text.size());
    return writeIn<TextForm::Escaped>(writer, begin, begin + text.size());
}

void writeReferences(MarkupWriter &writer, QStringView text)
{
    for (const QChar c : text)
        append(writer, "&#", decimalText(c.unicode()), ";");
}

} // namespace Ostrel
