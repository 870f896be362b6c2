#pragma once

// Tenvo: POST transfers driven by the calling thread's Qt event loop, over HTTP on libcurl
// (the driver in curldriver_p.h, one job per transfer in curljob_p.h) or over SCGI on Qt's
// sockets (scgijob_p.h), as the URL's scheme says. It promises that a job starts only once
// control returns to the event loop, delivers the body in order through data() and ends
// with exactly one result(), never from inside http_post(); errors come as the codes below,
// the same for both transports. Its limits: http, https and scgi only, one POST per job, no
// streaming upload, a response-size bound, and a job belongs to the thread that made it.

#include "errand.h"

#include <QByteArray>
#include <QFlags>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

class QUrl;

// Asynchronous HTTP transfers driven by the calling thread's Qt event loop.
namespace Tenvo {

enum JobFlag {
    DefaultFlags = 0,
    HideProgressInfo = 1,
};
Q_DECLARE_FLAGS(JobFlags, JobFlag)

// Error codes of transfer jobs; Errand::KilledError (100) is the code of a killed job.
// They start at 100 so that they cannot be mistaken for the codes an XML-RPC query
// reports itself.
enum Error {
    NoError = 0,
    ErrorMalformedUrl = 101, // empty or malformed URL
    ErrorUnsupportedProtocol = 102, // a scheme other than http, https or scgi
    ErrorUnknownHost = 103,
    ErrorConnectionRefused = 104,
    ErrorConnectTimeout = 105,
    ErrorResponseTimeout = 106,
    ErrorTls = 107, // handshake or certificate verification failed
    ErrorHttpStatus = 108, // a status other than 2xx; the text carries code and reason
    ErrorConnectionDropped = 109, // the connection ended before the whole response
    ErrorAccessDenied = 110, // authentication refused
    // The decoded body exceeded the response-size bound, or the headers libcurl's bounds.
    ErrorResponseTooLarge = 111,
    ErrorTransfer = 112, // any other transfer failure
};

// The events of a traced transfer (TransferOptions::trace), in the order they happen.
enum TraceKind {
    RequestHeaders, // the request line and header lines, as sent
    RequestBody, // as sent
    ResponseHeaders, // the status line and header lines of one response, as they came
    ResponseBody, // decoded; the job itself reports none, its data() carries the body
    TransportText, // what the transport says: connects, reuses, redirects, authentication
};

// A job with metadata: key-value pairs that steer the transfer. Later pairs with the
// same key replace earlier ones; unknown keys are ignored.
class Job : public Errand
{
    Q_OBJECT
public:
    ~Job() override;

    void addMetaData(const QString &key, const QString &value);
    using MetaDataPairs = QList<QPair<QString, QString>>;
    // Adds the pairs of first, then those of then, each as addMetaData() adds it. Where
    // then names every key of first (a client's pairs do), the job holds then itself,
    // shared, instead of a map of its own, which would cost each job in flight its nodes.
    void addMetaData(const MetaDataPairs &first, const QMap<QString, QString> &then);
    QString metaData(const QString &key) const;
    QMap<QString, QString> allMetaData() const;

protected:
    explicit Job(QObject *parent = nullptr);
    // Called by addMetaData() after each pair is stored, in call order.
    virtual void metaDataAdded(const QString &key, const QString &value);

private:
    class Private;
    Private *const d;
};

// A job that delivers a response body in chunks, then reports its result.
class TransferJob : public Job
{
    Q_OBJECT
public:
    ~TransferJob() override;

    // Takes the body and the result through plain calls, ahead of the receivers of data()
    // and result(): the two signal connections it spares cost Qt about 400 bytes per job.
    // The consumer must kill the job before it goes.
    class Consumer
    {
    public:
        virtual void jobData(const QByteArray &data) = 0;
        virtual void jobResult(Errand *job) = 0;

    protected:
        ~Consumer() = default;
    };
    void setConsumer(Consumer *consumer) { this->consumer = consumer; }

Q_SIGNALS:
    // The response body's pieces, in order.
    void data(Tenvo::Job *job, const QByteArray &data);
    // An event of a traced transfer, from the event loop: never inside the transport's own
    // code. Credentials in headers and texts are masked; bodies are as sent.
    void traced(Tenvo::TraceKind kind, const QByteArray &text);

protected:
    explicit TransferJob(QObject *parent = nullptr);
    // Emits data(); does nothing once the job has finished.
    void emitData(const QByteArray &bytes);
    // Emits traced(); does nothing once the job has finished.
    void emitTrace(TraceKind kind, const QByteArray &text);
    void announceResult() override;

private:
    Consumer *consumer = nullptr;
};

// Starts a POST of postData to url (over SCGI for an scgi URL) from the event loop, once
// control returns to it, so that metadata and connections made right after the call apply.
// The transports make a job for every URL, and one that cannot be used fails with its
// error from the event loop; a backend set through tenvo_backend_p.h may return nullptr
// instead, so callers must check.
TransferJob *http_post(const QUrl &url, const QByteArray &postData, JobFlags flags = DefaultFlags);

} // namespace Tenvo

Q_DECLARE_OPERATORS_FOR_FLAGS(Tenvo::JobFlags)
