// The response path as the query runs it on a received body: pre-check, parse,
// recognition and decoding.

#include "responsepath_p.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The decoder's warnings still run; only their output is dropped.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Ostrel::decodeResponse(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    return 0;
}
