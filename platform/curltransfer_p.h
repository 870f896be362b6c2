#pragma once

#include "tenvo.h"

// The real HTTP transport on libcurl, driven by the calling thread's event loop.
namespace Tenvo::CurlTransfer {

TransferJob *post(const QUrl &url, const QByteArray &postData, JobFlags flags);

} // namespace Tenvo::CurlTransfer
