#pragma once

// The texts of numbers in the markup, formatted on the stack. Internal to the encoder.

#include <QtGlobal>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace Ostrel {

// The shortest significant digits that read back as a positive finite number, and the
// decimal exponent of the first.
struct Digits
{
    char text[17];
    int count = 0;
    int exponent = 0;

    // By std::to_chars's search for the shortest digits.
    template<typename Float> void read(Float value)
    {
        char scientific[32]; // "d.ddde+XX"
        const char *end = std::to_chars(scientific, scientific + sizeof scientific, value,
                                        std::chars_format::scientific)
                              .ptr;
        const char *c = scientific;
        for (; *c != 'e'; ++c) {
            if (*c != '.')
                text[count++] = *c;
        }
        std::from_chars(c + (c[1] == '+' ? 2 : 1), end, exponent);
    }

    // Most doubles that applications send are decimals of a few digits (prices, scores,
    // measurements); the search of read() costs several times as much as finding them
    // directly. For the fewest decimal places p at which some integer m reads back as the
    // value (m / 10^p, one correctly rounded division, is exactly what a reader makes of
    // the text), m holds the shortest digits: below 2^40 the scaled value is so close to
    // m that rounding finds it, and a double's neighbours are too close for another m to
    // read back as it too. False, reading nothing, where that does not hold.
    bool readShortDecimal(double value)
    {
        static constexpr double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        for (int places = 0; places < int(std::size(powers)); ++places) {
            const double scaled = value * powers[places];
            if (!(scaled < 1099511627776.0)) // 2^40
                return false;
            const double m = std::round(scaled);
            if (m == 0 || m / powers[places] != value)
                continue;
            char decimal[16];
            int length
                = int(std::to_chars(decimal, decimal + sizeof decimal, quint64(m)).ptr - decimal);
            exponent = length - 1 - places;
            while (decimal[length - 1] == '0')
                --length;
            std::memcpy(text, decimal, size_t(length));
            count = length;
            return true;
        }
        return false;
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
    // "d.ddde+XX", as printf's %e writes it.
    void writeScientific(const Digits &digits)
    {
        write(digits.text, 1);
        if (digits.count > 1) {
            write(".", 1);
            write(digits.text + 1, digits.count - 1);
        }
        write(digits.exponent < 0 ? "e-" : "e+", 2);
        const int magnitude = std::abs(digits.exponent);
        if (magnitude < 10)
            write("0", 1);
        size = int(std::to_chars(text + size, text + sizeof text, magnitude).ptr - text);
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
    Digits digits;
    if constexpr (std::is_same_v<Float, double>) {
        if (!digits.readShortDecimal(value))
            digits.read(value);
    } else {
        digits.read(value);
    }

    // Qt keeps the plain form from 1e-4 up to four zeros beyond the last digit.
    const int exponent = digits.exponent;
    const int count = digits.count;
    if (exponent < -4 || exponent > count + 4) {
        number.writeScientific(digits);
    } else if (exponent < 0) {
        number.write("0.0000", 1 - exponent);
        number.write(digits.text, count);
    } else if (exponent >= count - 1) {
        number.write(digits.text, count);
        number.write("00000", exponent - count + 1);
    } else {
        number.write(digits.text, exponent + 1);
        number.write(".", 1);
        number.write(digits.text + exponent + 1, count - exponent - 1);
    }
    return number;
}

} // namespace Ostrel
