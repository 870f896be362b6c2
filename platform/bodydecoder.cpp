#include "bodydecoder_p.h"

#include <QList>

#include <utility>

namespace Tenvo::CurlTransfer {

namespace {

// zlib tells a gzip header from a zlib one itself.
constexpr int gzipWindow = MAX_WBITS + 32;
constexpr int rawWindow = -MAX_WBITS;

// A zlib stream starts with two bytes whose first names deflate and whose value is a
// multiple of 31.
bool isZlibHeader(unsigned char first, unsigned char second)
{
    return (first & 0x0f) == Z_DEFLATED && ((first << 8) | second) % 31 == 0;
}

} // namespace

void BodyDecoder::start(const QByteArray &encodings)
{
    stop();
    for (const QByteArray &entry : encodings.split(',')) {
        const QByteArray name = entry.trimmed().toLower();
        if (name.isEmpty() || name == "identity")
            continue;
        const bool known = name == "gzip" || name == "x-gzip" || name == "deflate";
        if (!known || state != Inactive) {
            state = Refused;
            return;
        }
        deflate = name == "deflate";
        state = Waiting;
    }
}

void BodyDecoder::stop()
{
    if (state == Inflating || state == Ended)
        inflateEnd(stream.get());
    stream.reset();
    state = Inactive;
    head.clear();
}

BodyDecoder::Result BodyDecoder::decode(const char *bytes, size_t length, Sink sink, void *context)
{
    if (state == Inactive)
        return sink(context, bytes, length) ? Decoded : Stopped;
    if (length == 0)
        return Decoded;
    if (state == Refused)
        return UnknownEncoding;
    if (state != Waiting)
        return inflateAll(bytes, length, sink, context);
    // A deflate body's first two bytes tell its form: a body that comes a byte at a time
    // holds the first back.
    if (deflate && head.size() + length < 2) {
        head.append(bytes, int(length));
        return Decoded;
    }
    if (head.isEmpty())
        return begin(bytes) ? inflateAll(bytes, length, sink, context) : Corrupt;
    const QByteArray joined = std::exchange(head, QByteArray()) + QByteArray(bytes, int(length));
    return begin(joined.constData())
        ? inflateAll(joined.constData(), size_t(joined.size()), sink, context)
        : Corrupt;
}

// Starts inflating in the form the first bytes (two of them for deflate) tell.
bool BodyDecoder::begin(const char *bytes)
{
    const auto first = static_cast<unsigned char>(bytes[0]);
    const int window = !deflate                                     ? gzipWindow
        : isZlibHeader(first, static_cast<unsigned char>(bytes[1])) ? MAX_WBITS
                                                                    : rawWindow;
    stream = std::make_unique<z_stream>();
    if (inflateInit2(stream.get(), window) != Z_OK)
        return false;
    state = Inflating;
    return true;
}

BodyDecoder::Result BodyDecoder::inflateAll(const char *bytes, size_t length, Sink sink,
                                            void *context)
{
    stream->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes));
    stream->avail_in = uInt(length);
    char out[16384];
    bool produced = true;
    while (stream->avail_in > 0 || produced) {
        if (state == Ended)
            return stream->avail_in > 0 ? DataAfterEnd : Decoded;
        stream->next_out = reinterpret_cast<Bytef *>(out);
        stream->avail_out = sizeof out;
        const int rc = inflate(stream.get(), Z_NO_FLUSH);
        // Z_BUF_ERROR: no progress was possible, as the input ran out.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            return Corrupt;
        if (rc == Z_STREAM_END)
            state = Ended;
        const size_t size = sizeof out - stream->avail_out;
        produced = size > 0;
        if (produced && !sink(context, out, size))
            return Stopped;
    }
    return Decoded;
}

} // namespace Tenvo::CurlTransfer
