// ostrel-call's reading of one ARG from the command line.

#include "arguments.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    // Never a file of the machine, or stdin, which would wait.
    if (Ostrel::Cli::readsFile(text))
        return 0;
    const auto parsed = Ostrel::Cli::parseArgument(text);
    // Either a value to send or a reason why there is none.
    if (parsed.isValid() != parsed.value.isValid())
        std::abort();
    return 0;
}
