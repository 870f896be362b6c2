#pragma once

// The pieces of markup that the encoder writes, and the writer that they go through.
// Internal to the encoder.
//
// A value's markup is written straight into the buffer of the document (or of `marshal`'s
// result) at a cursor: each piece, an opening literal, a payload and a closing literal, is
// written after one check for room, and the buffer grows by doubling, so no markup is ever
// copied from one buffer into another and a large document is not resized once per piece.

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace Ostrel {

// Writes at the end of a byte array that holds more room than has been written; finish()
// cuts it to what was written.
class MarkupWriter
{
public:
    explicit MarkupWriter(QByteArray &target) : bytes(target)
    {
        // Room for a typical call from the start: growing the document piece by piece from a
        // few bytes cost small calls about a fifth of their encoding time in reallocations.
        const qsizetype used = bytes.size();
        bytes.resize(used + 512);
        point(used);
    }

    // At least `count` bytes of room at the cursor, which it returns.
    Q_ALWAYS_INLINE char *room(qsizetype count)
    {
        if (Q_UNLIKELY(limit - cursor < count))
            grow(count);
        return cursor;
    }
    // Moves the cursor on to `end`, within the room asked for last.
    void advance(char *end) { cursor = end; }

    qsizetype position() const { return cursor - begin; }
    void rewind(qsizetype to) { cursor = begin + to; }
    void finish() { bytes.resize(position()); }

private:
    QByteArray &bytes;
    char *begin = nullptr;
    char *cursor = nullptr;
    char *limit = nullptr;

    void point(qsizetype used)
    {
        begin = bytes.data();
        cursor = begin + used;
        limit = begin + bytes.size();
    }

    Q_NEVER_INLINE void grow(qsizetype count)
    {
        using Size = decltype(bytes.size());
        const qsizetype used = position();
        const qsizetype doubled = std::min<qsizetype>(2 * qsizetype(bytes.size()),
                                                      std::numeric_limits<Size>::max() / 2);
        const Size size = Size(std::max(doubled, used + count));
        // Exactly this much: resize() alone would round the allocation up to the next power
        // of two, and a large document would then take twice the memory, past what the
        // C library keeps for reuse.
        bytes.reserve(size);
        bytes.resize(size);
        point(used);
    }
};

// A number's text, formatted on the stack.
struct NumberText
{
    char text[32]; // "-2.2250738585072014e-308" is the longest
    int size = 0;

    void write(const char *bytes, int count)
    {
        std::memcpy(text + size, bytes, size_t(count));
        size += count;
    }
};

template<typename Integer> NumberText decimalText(Integer value)
{
    NumberText number;
    number.size = int(std::to_chars(number.text, number.text + sizeof number.text, value).ptr
                      - number.text);
    return number;
}

// The shortest text that reads back as exactly the same finite double (or float), laid
// out as Qt's QByteArray::number(value, 'g', QLocale::FloatingPointShortest) writes it (C
// locale: "." and no grouping; "0" for both zeros), but formatted on the stack: Qt's
// version goes through a QString and costs about three times as much.
template<typename Float> NumberText shortestText(Float value)
{
    NumberText number;
    if (value == 0) {
        number.write("0", 1);
        return number;
    }
    if (std::signbit(value)) {
        number.write("-", 1);
        value = -value;
    }
    // The shortest digits with the decimal exponent: "d.ddde+XX".
    char scientific[32];
    const char *begin = scientific;
    const char *end = std::to_chars(scientific, scientific + sizeof scientific, value,
                                    std::chars_format::scientific)
                          .ptr;
    const char *e = std::find(begin, end, 'e');
    char digits[17];
    int count = 0;
    for (const char *c = begin; c != e; ++c) {
        if (*c != '.')
            digits[count++] = *c;
    }
    int exponent = 0;
    std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);

    // Qt keeps the plain form from 1e-4 up to four zeros beyond the last digit.
    if (exponent < -4 || exponent > count + 4) {
        number.write(begin, int(end - begin));
    } else if (exponent < 0) {
        number.write("0.0000", 1 - exponent);
        number.write(digits, count);
    } else if (exponent >= count - 1) {
        number.write(digits, count);
        number.write("00000", exponent - count + 1);
    } else {
        number.write(digits, exponent + 1);
        number.write(".", 1);
        number.write(digits + exponent + 1, count - exponent - 1);
    }
    return number;
}

// Bytes in Base64 (RFC 4648's standard alphabet, padded, no line breaks), encoded straight
// into the document.
struct Base64Text
{
    const QByteArray &bytes;
};

template<int N> constexpr qsizetype partSize(const char (&)[N])
{
    return N - 1;
}
inline qsizetype partSize(const QByteArray &bytes)
{
    return bytes.size();
}
inline qsizetype partSize(const NumberText &number)
{
    return number.size;
}
inline qsizetype partSize(Base64Text base64)
{
    return (qsizetype(base64.bytes.size()) + 2) / 3 * 4;
}

template<int N> char *writePart(char *out, const char (&literal)[N])
{
    std::memcpy(out, literal, N - 1);
    return out + N - 1;
}
inline char *writePart(char *out, const QByteArray &bytes)
{
    std::memcpy(out, bytes.constData(), size_t(bytes.size()));
    return out + bytes.size();
}
inline char *writePart(char *out, const NumberText &number)
{
    std::memcpy(out, number.text, size_t(number.size));
    return out + number.size;
}
inline char *writePart(char *out, Base64Text base64)
{
    static const char alphabet[]
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto *in = reinterpret_cast<const uchar *>(base64.bytes.constData());
    const uchar *const end = in + base64.bytes.size();
    for (; end - in >= 3; in += 3) {
        const uint group = uint(in[0]) << 16 | uint(in[1]) << 8 | in[2];
        *out++ = alphabet[group >> 18];
        *out++ = alphabet[group >> 12 & 0x3f];
        *out++ = alphabet[group >> 6 & 0x3f];
        *out++ = alphabet[group & 0x3f];
    }
    if (in != end) {
        const uint group = uint(in[0]) << 16 | (end - in == 2 ? uint(in[1]) << 8 : 0);
        *out++ = alphabet[group >> 18];
        *out++ = alphabet[group >> 12 & 0x3f];
        *out++ = end - in == 2 ? alphabet[group >> 6 & 0x3f] : '=';
        *out++ = '=';
    }
    return out;
}

// Writes the parts after one check for room.
// Always inlined: out of line, the call costs as much as writing a short piece.
template<typename... Parts> Q_ALWAYS_INLINE void append(MarkupWriter &writer, const Parts &...parts)
{
    char *out = writer.room((partSize(parts) + ...));
    ((out = writePart(out, parts)), ...);
    writer.advance(out);
}

} // namespace Ostrel
