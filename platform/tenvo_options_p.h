#pragma once

// Limits of one transfer that the library sets besides the job metadata, whose pairs are
// fixed, and the control of the calling thread's kept connections. Not installed and not
// exported.

#include "tenvo.h"

namespace Tenvo {

// Responses are parsed into a whole document first. Measured with bench/worst_shapes.py
// (Qt 5.15.8): a body dense with "<value/>" peaks at about 39 times its size, one dense
// with struct members at 26, legal deep nesting at 21. 24 MiB keeps the worst near 1 GiB.
constexpr qint64 defaultMaxResponseSize = 24 * 1024 * 1024;
// The whole transfer, from its start to its outcome, in milliseconds.
constexpr int defaultDeadlineMs = 300 * 1000;

struct TransferOptions
{
    int deadlineMs = defaultDeadlineMs; // past it the job fails with ErrorResponseTimeout
    qint64 maxResponseSize
        = defaultMaxResponseSize; // decoded body bytes, else ErrorResponseTooLarge
};

// As http_post(url, postData, flags), within the limits of options. A replaced backend
// (tenvo_backend_p.h) gets the post without them.
TransferJob *http_post(const QUrl &url, const QByteArray &postData, const TransferOptions &options,
                       JobFlags flags = DefaultFlags);

// Closes the calling thread's idle connections as soon as no transfer runs there (from the
// event loop, right after the current event if none does). Makes no driver if there is none.
void closeIdleConnections();

} // namespace Tenvo
