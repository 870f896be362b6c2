#pragma once

#include "tenvo.h"

// The real HTTP transport on libcurl, driven by the calling thread's event loop.
namespace Tenvo::CurlTransfer {

// Past this many decoded body bytes a job fails with ErrorResponseTooLarge. A response
// parsed into a QDomDocument costs about 20 to 25 times its size in memory, so 32 MiB
// already means close to 800 MiB at the peak.
constexpr qint64 maxResponseSize = 32 * 1024 * 1024;

// Defaults, in seconds, when the metadata "ConnectTimeout" or "ResponseTimeout" is
// missing or not a positive number.
constexpr double defaultConnectTimeout = 30;
constexpr double defaultResponseTimeout = 300;

TransferJob *post(const QUrl &url, const QByteArray &postData, JobFlags flags);

} // namespace Tenvo::CurlTransfer
