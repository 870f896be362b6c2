#pragma once

// One HTTP POST on libcurl, run: the easy handle it takes from the driver, the header and
// body callbacks that only buffer, the response timeout and the whole-call deadline, and
// the redirects it follows. What it asks of libcurl is set up in curlrequest_p.h, its
// cookies come from and go to the application's jar through curlcookies_p.h, where a
// redirect may lead is judged in curlredirect_p.h, and how it ended is mapped to the
// codes of tenvo.h in curloutcome_p.h. It promises one result per job, after all of its
// data, within its deadline. Its limits: it runs only on the driver of the thread that
// made it, and one response body is held at most up to the response-size bound.

#include "bodydecoder_p.h"
#include "curldriver_p.h"
#include "curloutcome_p.h"
#include "curltrace_p.h"
#include "curltransfer_p.h"

#include <curl/curl.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <utility>
#include <vector>

namespace Tenvo::CurlTransfer {

class CurlJob : public TransferJob
{
public:
    CurlJob(const QUrl &url, const QByteArray &postData, const TransferOptions &options);

    ~CurlJob() override;

    // The job's places in the driver's sets of jobs, kept by those sets.
    size_t driverPlaces[2] = {JobSet::nowhere, JobSet::nowhere};

    // The driver's side, called outside libcurl's callbacks.
    // Sets the transfer up; on failure, records the error for reportFailure() and
    // returns false. Emits nothing.
    bool start(Driver *by);
    void reportFailure() { emitResult(); }
    // Emits the trace events and then the body bytes that came since the last time; a
    // request body that is still being sent waits, unless the transfer is over.
    void deliverPending(bool over = false);
    void complete(CURLcode code);
    // Stops the transfer and frees libcurl's side of it; reports nothing. The handle is
    // kept for the next jobs only when the transfer ended well.
    void release(bool reusable = false);
    // When the earlier of the response timeout and the deadline is due, on the driver's
    // clock.
    qint64 limitDue() const;
    // Fails the job on whichever of them has passed at now.
    void failOnLimit(qint64 now);

protected:
    void doKill() override { release(); }

private:
    bool configureHandle();
    bool configure(bool tls);
    // With the CAs read into trustedCas.
    void configureTrust(bool tls);
    // Asks the jar for the cookie line of requestUrl; false if the jar ended the job.
    bool takeCookieLine();
    // Gives the jar the cookies of the responses so far; false if the jar ended the job.
    bool storeCookies();
    // Takes the redirect of a finished response, or ends the job if it may not be followed.
    // False when the response is no redirect to follow.
    bool followRedirect();
    Ending ending(CURLcode code) const;
    bool announcesTooMuch();
    void armLimit();
    // Records the error code and its text, with the URL.
    void setFailure(int code, const QString &what);
    void fail(int code, const QString &what);

    static size_t onBody(char *bytes, size_t size, size_t count, void *self);
    static bool takeDecoded(void *self, const char *bytes, size_t length);
    static size_t onHeader(char *bytes, size_t size, size_t count, void *self);
    static int onRequestReady(void *self, char *, char *, int, int);
    static curl_socket_t onOpenSocket(void *self, curlsocktype, curl_sockaddr *address);
    static int onDebug(CURL *, curl_infotype type, char *data, size_t size, void *self);
    // Has deliverPending() called after the current action, if it is not yet due.
    void notePending();
    void addTrace(TraceKind kind, const QByteArray &text);

    const QUrl url;
    const QByteArray postData; // libcurl reads the body from here
    const TransferOptions options;
    const qint64 bound; // of the response size, as a QByteArray can hold it
    Driver::Target target; // of url, once the job has started
    Driver *const home; // the driver of the job's thread, which outlives the job
    Driver *driver = nullptr; // while the transfer is under way
    Driver::Handle handle; // the URL in it is what libcurl requests, redirects included
    char curlError[CURL_ERROR_SIZE] = {};

    QByteArray pending; // body bytes not yet emitted
    std::vector<Trace::Event> traceEvents; // not yet emitted
    bool deliveryDue = false; // the driver calls deliverPending() after the current action
    qint64 received = 0; // body bytes of the current response, decoded
    bool tooLarge = false;
    QByteArray encoding; // of the current response: ",value" for each Content-Encoding line
    BodyDecoder decoder; // of the current response's body
    BodyDecoder::Result bodyResult = BodyDecoder::Decoded;
    int status = 0; // of the latest response, once its headers are in
    bool basicCandidate = false; // with credentials that Basic may carry
    QByteArray statusLine; // of the latest response, as it came
    bool atStatusLine = true; // the next header line starts a response
    int redirects = 0;
    int socketError = 0; // errno of the last socket that could not be opened
    QByteArray trustedCas; // PEM, added to the system's trust
    QUrl requestUrl; // of the current request, redirects included
    QByteArray cookieLine; // its Cookie header
    QList<QByteArray> setCookies; // the Set-Cookie values of its responses, for the jar

    bool requestUnderWay = false; // connected; from here on the response timeout runs
    int responseTimeout = 0;
    qint64 lastActivity = 0;
    qint64 deadline = 0; // on the driver's clock
};

} // namespace Tenvo::CurlTransfer
