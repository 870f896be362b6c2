#include "curltrace_p.h"

#include "tracemask_p.h"

#include <iterator>

namespace Tenvo::CurlTransfer::Trace {
namespace {

// Whether a piece of kind belongs to the event last: libcurl hands a header block and a body
// over in pieces, and a response's headers end with an empty line.
bool continues(const Event &last, TraceKind kind)
{
    if (last.kind != kind)
        return false;
    if (kind == RequestBody)
        return true;
    return kind == ResponseHeaders && !last.text.endsWith("\r\n\r\n") && !last.text.endsWith("\n\n")
        && last.text != "\r\n" && last.text != "\n";
}

} // namespace

void setUp(CURL *easy, curl_debug_callback callback, void *data)
{
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, data ? callback : nullptr);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, data);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, data ? 1L : 0L);
}

void add(std::vector<Event> &events, curl_infotype type, const char *data, size_t size)
{
    TraceKind kind;
    switch (type) {
    case CURLINFO_TEXT:
        kind = TransportText;
        break;
    case CURLINFO_HEADER_OUT:
        kind = RequestHeaders;
        break;
    case CURLINFO_DATA_OUT:
        kind = RequestBody;
        break;
    case CURLINFO_HEADER_IN:
        kind = ResponseHeaders;
        break;
    default:
        return;
    }
    const QByteArray piece(data, int(size));
    // A body is as sent; a header block is masked line by line as it grows.
    const QByteArray shown = kind == RequestBody ? piece : maskedCredentials(piece);
    // libcurl's texts may come between the pieces of one block.
    auto last = events.rbegin();
    while (kind != TransportText && last != events.rend() && last->kind == TransportText)
        ++last;
    if (last != events.rend() && continues(*last, kind))
        last->text += shown;
    else
        events.push_back({kind, shown});
}

std::vector<Event> takeComplete(std::vector<Event> &events, qint64 bodySize)
{
    auto end = events.end();
    if (bodySize >= 0) {
        auto last = events.rbegin();
        while (last != events.rend() && last->kind == TransportText)
            ++last;
        if (last != events.rend() && last->kind == RequestBody && last->text.size() < bodySize)
            end = std::prev(last.base());
    }
    std::vector<Event> complete(std::make_move_iterator(events.begin()),
                                std::make_move_iterator(end));
    events.erase(events.begin(), end);
    return complete;
}

} // namespace Tenvo::CurlTransfer::Trace
