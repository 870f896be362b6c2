#pragma once

// The pieces of markup that the encoder writes, and the writer that they go through.
// Internal to the encoder.
//
// A value's markup is written straight into the buffer of the document (or of `marshal`'s
// result) at a cursor: each piece, an opening literal, a payload and a closing literal, is
// written after one check for room, and the buffer grows by doubling, so no markup is ever
// copied from one buffer into another and a large document is not resized once per piece.

#include "numbertext_p.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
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
