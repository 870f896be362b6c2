#include "responsepath_p.h"

#include "domdecoder_p.h"
#include "directdecoder_p.h"

namespace Ostrel {

DecodedResponse decodeResponse(const QByteArray &body, int nestingLimit)
{
    if (std::optional<DecodedResponse> ordinary = decodeDirectly(body, nestingLimit))
        return std::move(*ordinary);
    return decodeResponseThroughDom(body, nestingLimit);
}

} // namespace Ostrel
