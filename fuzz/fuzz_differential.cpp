// Holds the direct response path to the DOM path, the reference: for every body that the
// direct path takes, both give the same kind of outcome, the same values with the same
// types, the same fault code and text, and the same warnings; a body it hands over leaves
// no warning behind. Any difference aborts with both outcomes on stderr.

#include "directdecoder_p.h"
#include "domdecoder_p.h"
#include "variantdump.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Small, so that the fuzzer reaches it often.
constexpr int Limit = 12;

QStringList warnings;

void recordWarning(QtMsgType, const QMessageLogContext &context, const QString &text)
{
    if (context.category && std::strcmp(context.category, "ordo.xmlrpcclient") == 0)
        warnings.append(text);
}

// The outcome followed by the warnings written while it was decoded.
template<typename Decode> QString observed(Decode decode)
{
    warnings.clear();
    const auto response = decode();
    const QString text = response ? responseDump(*response) : QStringLiteral("handed over");
    return text + QLatin1String("; warnings: ") + warnings.join(QLatin1String(" | "));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(recordWarning);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    const QString direct = observed([&] { return Ostrel::decodeDirectly(body, Limit); });
    if (direct.startsWith(QLatin1String("handed over"))) {
        if (!warnings.isEmpty()) {
            std::fprintf(stderr, "hand-over left warnings: %s\n", qPrintable(direct));
            std::abort();
        }
        return 0;
    }
    const QString reference
        = observed([&] { return std::optional(Ostrel::decodeResponseThroughDom(body, Limit)); });
    if (direct != reference) {
        std::fprintf(stderr, "direct: %s\nDOM:    %s\n", qPrintable(direct), qPrintable(reference));
        std::abort();
    }
    return 0;
}
