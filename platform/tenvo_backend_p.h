#pragma once

// A seam through which tests replace the HTTP transport with a scripted one.
// Not installed and not exported.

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
