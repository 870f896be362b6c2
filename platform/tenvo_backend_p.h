#pragma once

// The backend seam: where http_post() gets its jobs, so that tests can replace the libcurl
// transport with a scripted one (tests/shared/scriptedtransport.h) for what a real server
// cannot show deterministically. It promises only to route the calling thread's posts to
// the backend set; the backend's jobs must keep the promises of tenvo.h themselves. Not
// installed and not exported; nothing outside tests sets it.

#include "tenvo.h"

namespace Tenvo {

class Backend
{
public:
    virtual ~Backend();
    // Returns the job for one POST; may return nullptr (no job could be made).
    virtual TransferJob *post(const QUrl &url, const QByteArray &postData, JobFlags flags) = 0;
};

// Makes http_post() go to backend for the calling thread; nullptr restores libcurl.
// The backend is not owned.
void setBackend(Backend *backend);

} // namespace Tenvo
