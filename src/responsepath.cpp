/*
 * Turns a response body into one decoded result, falling back to the DOM decoder only when the
 * direct one returns nothing.
 */
#include "responsepath_p.h"

#include "directdecoder_p.h"
#include "domdecoder_p.h"

namespace Ostrel {

DecodedResponse decodeResponse(const QByteArray &body, int nestingLimit)
{
    if (std::optional<DecodedResponse> ordinary = decodeDirectly(body, nestingLimit))
        return std::move(*ordinary);
    // Tested only after the direct decoder declines, so larger bodies can still decode there; a
    // body of exactly 24 MiB still goes to the DOM.
    if (body.size() > DomPathSizeLimit) {
        DecodedResponse refused;
        refused.kind = DecodedResponse::TooLargeForDom;
        return refused;
    }
    return decodeResponseThroughDom(body, nestingLimit);
}

} // namespace Ostrel
