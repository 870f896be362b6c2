#pragma once

// What libcurl's debug callback tells of a transfer, as the events of TransferJob::traced():
// the request's header block and body as sent, the response's status line and headers, and
// libcurl's own texts (connects, reuses, authentication rounds). It promises that the
// values of Authorization, Proxy-Authorization, Cookie and Set-Cookie, and the password
// of any URL in a header or text, never reach an event: they read "***" (tracemask_p.h). (libcurl's
// texts name the user, never the password.) Bodies are left as sent. The response body is not taken
// from here but from the decoded data.

#include "tenvo.h"

#include <curl/curl.h>

#include <QByteArray>

#include <vector>

namespace Tenvo::CurlTransfer::Trace {

struct Event
{
    TraceKind kind;
    QByteArray text;
};

// Turns the debug callback on for easy, with data for its pointer, or off when data is null.
void setUp(CURL *easy, curl_debug_callback callback, void *data);

// Adds what the debug callback reported to events, masked; a piece of the same header block
// or body as the last event is joined to it. TLS records and the raw response body are
// left out.
void add(std::vector<Event> &events, curl_infotype type, const char *data, size_t size);

// Takes the events that are complete off the front of events: all of them if bodySize is
// negative, else all but a request body shorter than bodySize at the end (libcurl's texts
// may follow it), which more pieces may still join.
std::vector<Event> takeComplete(std::vector<Event> &events, qint64 bodySize);

} // namespace Tenvo::CurlTransfer::Trace
