#pragma once

// The redirects a transfer follows itself (libcurl is never asked to): which statuses
// redirect, where a Location may lead, and how many are followed. It promises that a POST
// body and credentials never go to another server or port: a redirect stays on the same
// host and port, or moves from http to https on the same host and port (or from 80 to
// 443); a 303, which asks for a GET, is not followed; and a target's user info is never
// used. It judges and aims the handle; the job follows.

#include "curloutcome_p.h"

#include <curl/curl.h>

#include <QByteArray>

namespace Tenvo::CurlTransfer {

constexpr int maxRedirects = 5;

struct Redirect
{
    enum Kind {
        None, // not a redirect to follow: the response is the outcome
        Follow, // to location
        Refused, // the transfer ends with refusal
    };
    Kind kind = None;
    QByteArray location;
    bool changesScheme = false; // from http to https
    Outcome refusal;
};

// The redirect of the response that has just ended on easy, with the status and status
// line it came with, after followed redirects of the same transfer.
Redirect redirectOf(CURL *easy, int status, const QByteArray &statusLine, int followed);
// Points url at location without the user, password and options it may name: credentials
// are the caller's, never a redirect's.
bool aimAt(CURLU *url, const QByteArray &location);

} // namespace Tenvo::CurlTransfer
