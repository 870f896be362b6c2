// The SCGI response reader on any bytes, split into reads as the first byte says: it must
// end in one state, hold no more than its header bounds, and give the same body however
// the bytes arrive.

#include "scgiprotocol_p.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using Reader = Tenvo::Scgi::ResponseReader;

Reader::State readInPieces(const char *bytes, int size, int pieceSize, QByteArray *body)
{
    Reader reader;
    for (int at = 0; at < size; at += pieceSize)
        reader.read(bytes + at, qMin(pieceSize, size - at), body);
    // Bytes after the end change nothing.
    const Reader::State before = reader.state();
    const int bodySize = int(body->size());
    if (before != Reader::ReadingHeaders && before != Reader::ReadingBody
        && (reader.read("more\r\n", 6, body) != before || body->size() != bodySize))
        std::abort();
    return reader.close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int pieceSize = data[0] % 16 + 1;
    const auto *bytes = reinterpret_cast<const char *>(data + 1);
    const int length = int(size - 1);
    QByteArray whole;
    QByteArray pieces;
    const Reader::State once = readInPieces(bytes, length, qMax(length, 1), &whole);
    const Reader::State split = readInPieces(bytes, length, pieceSize, &pieces);
    if (once != split || whole != pieces || whole.size() > length)
        std::abort();
    return 0;
}
