#pragma once

// How a transfer ended, in the terms of tenvo.h: libcurl's result and the HTTP status of
// the last response mapped to an error code, and the texts of the transport's faults. It
// promises one code and one text for every ending, with libcurl's own wording only where
// no text of ours says more. It knows nothing of the job, the handle or the driver.

#include "bodydecoder_p.h"
#include "tenvo.h"
#include "transfercommon_p.h"

#include <curl/curl.h>

#include <QByteArray>
#include <QString>

class QUrl;

namespace Tenvo::CurlTransfer {

struct Outcome
{
    int error = NoError;
    QString what;
};

// What the job saw of a transfer when libcurl ended it.
struct Ending
{
    CURLcode code = CURLE_OK;
    int status = 0; // of the last response, once its headers were in
    QByteArray statusLine; // of the last response, as it came
    const char *curlError = ""; // libcurl's error buffer
    int socketError = 0; // errno of the last socket that could not be opened
    long connectError = 0; // errno of the last connect that failed
    QString unixSocketPath; // connected to instead of the URL's host, if set
    bool requestUnderWay = false; // connected: the response timeout ran
    bool inHeaders = false; // the headers of a response had begun and not ended
    bool tooLarge = false; // the body passed the response-size bound
    int responseTimeoutMs = 0;
    qint64 maxResponseSize = 0;
    long certificateCheck = 0; // OpenSSL's verdict on the server's certificate (X509_V_*)
    BodyDecoder::Result bodyResult = BodyDecoder::Decoded; // of the last body bytes
    bool cut = false; // the compressed body of a response that came whole ended early
    QByteArray encoding; // the Content-Encoding of the last response
    QByteArray decoderDetail; // zlib's word for a corrupt body
};

Outcome outcomeOf(const Ending &ending);

// "HTTP 404 Not Found"
QString statusText(int status, const QByteArray &statusLine);

} // namespace Tenvo::CurlTransfer
