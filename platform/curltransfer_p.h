#pragma once

#include "tenvo_options_p.h"
#include "transfercommon_p.h"

// The real HTTP transport on libcurl, driven by the calling thread's event loop.
namespace Tenvo::CurlTransfer {

// Each thread keeps at most this many idle connections, and closes an idle one after
// idleConnectionTime() (at the latest once no transfer runs on the thread).
constexpr long maxIdleConnections = 32;
constexpr int defaultIdleConnectionMs = 60 * 1000;
int idleConnectionTime();
// For tests: the idle time of connections from now on, in milliseconds.
void setIdleConnectionTime(int ms);

TransferJob *post(const QUrl &url, const QByteArray &postData, const TransferOptions &options);
void closeIdleConnections();

} // namespace Tenvo::CurlTransfer
