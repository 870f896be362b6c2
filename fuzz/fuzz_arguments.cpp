// ostrel-call's reading of one ARG from the command line.

#include "arguments.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto parsed = Ostrel::Cli::parseArgument(
        QString::fromUtf8(reinterpret_cast<const char *>(data), int(size)));
    // Either a value to send or a reason why there is none.
    if (parsed.isValid() != parsed.value.isValid())
        std::abort();
    return 0;
}
