#pragma once

// The Content-Encoding of a response body undone, on zlib: gzip (or the zlib form under
// that name, as libcurl took it), and deflate in its zlib form or raw, as some servers
// send it. It promises to tell a compressed stream that ends
// early, or that has bytes after its end, from a whole one (libcurl's own decoding lets
// both pass). Its limits: one compression per body (identity entries aside); any other
// encoding is refused once body bytes come.

#include <QByteArray>

#include <zlib.h>

#include <memory>

namespace Tenvo::CurlTransfer {

class BodyDecoder
{
public:
    enum Result {
        Decoded,
        Stopped, // the sink wanted no more
        UnknownEncoding,
        Corrupt,
        DataAfterEnd,
    };

    BodyDecoder() = default;
    ~BodyDecoder() { stop(); }
    Q_DISABLE_COPY(BodyDecoder)

    // Readies the decoder for a body with these Content-Encoding values (comma-separated,
    // in order); for none, or identity alone, it stays inactive.
    void start(const QByteArray &encodings);
    void stop();
    // Decodes the next bytes of the body, giving each decoded piece to sink, which returns
    // false to stop; an inactive decoder gives the bytes as they are.
    using Sink = bool (*)(void *context, const char *bytes, size_t length);
    Result decode(const char *bytes, size_t length, Sink sink, void *context);
    // Whether a compressed body that has begun has not reached its end.
    bool isCut() const { return state == Inflating || (state == Waiting && !head.isEmpty()); }
    // zlib's word for a corrupt stream.
    QByteArray detail() const
    {
        return stream && stream->msg ? QByteArray(stream->msg) : QByteArray();
    }

private:
    enum State {
        Inactive,
        Refused, // an encoding it does not know
        Waiting, // for the first bytes, which tell the form of a deflate body
        Inflating,
        Ended,
    };
    bool begin(const char *bytes);
    Result inflateAll(const char *bytes, size_t length, Sink sink, void *context);

    State state = Inactive;
    bool deflate = false;
    QByteArray head; // the first byte of a deflate body, until the second comes
    // Made for a compressed body only: most are not, and every job in flight has a decoder.
    std::unique_ptr<z_stream> stream;
};

} // namespace Tenvo::CurlTransfer
