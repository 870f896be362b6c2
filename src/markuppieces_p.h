#pragma once

// The pieces of markup that the encoder writes. Internal to the encoder.
//
// A value's markup is written straight into the buffer of the document (or of `marshal`'s
// result): each piece, an opening literal, a payload and a closing literal, is appended with
// a single resize of that buffer, and arrays and structs are written in place, so no
// markup is ever copied from one buffer into another. A piece written into an empty buffer
// takes one allocation of exactly its size.

#include <QByteArray>
#include <QStringView>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace Ostrel {

// Text known to be pure ASCII, written by narrowing each UTF-16 unit: no temporary buffer.
struct AsciiText
{
    QStringView text;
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

template<int N> constexpr int partSize(const char (&)[N])
{
    return N - 1;
}
inline int partSize(const QByteArray &bytes)
{
    return bytes.size();
}
inline int partSize(AsciiText ascii)
{
    return int(ascii.text.size());
}
inline int partSize(const NumberText &number)
{
    return number.size;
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
inline char *writePart(char *out, AsciiText ascii)
{
    for (const QChar c : ascii.text)
        *out++ = char(c.unicode());
    return out;
}
inline char *writePart(char *out, const NumberText &number)
{
    std::memcpy(out, number.text, size_t(number.size));
    return out + number.size;
}

// Appends the parts with one resize of the target (amortised growth).
// Always inlined: out of line, the call costs as much as writing a short piece.
template<typename... Parts> Q_ALWAYS_INLINE void append(QByteArray &target, const Parts &...parts)
{
    const int start = target.size();
    target.resize(start + (partSize(parts) + ...));
    char *out = target.data() + start;
    ((out = writePart(out, parts)), ...);
}

} // namespace Ostrel
