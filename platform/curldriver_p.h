#pragma once

// The per-thread driver of libcurl's multi handle. It stands for everything the transfers
// of one thread share: the multi handle with its connection and DNS caches, the watched
// sockets and libcurl's timer on that thread's Qt event loop, and the spare easy handles.
// It promises that no code outside the transport runs inside a libcurl callback, and that
// the connections it keeps idle are bounded in number and in time (maxIdleConnections,
// idleConnectionTime()). Its limits: one driver per thread, made on first use; it knows
// jobs only as CurlJob.

#include "tenvo_options_p.h"

#include <curl/curl.h>

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <unordered_map>
#include <vector>

namespace Tenvo::CurlTransfer {

class CurlJob;

// A set of the driver's jobs in which each job keeps its own place (CurlJob::driverPlaces),
// so that adding and removing one costs neither an allocation nor a hash: two hash sets cost
// a call in flight two nodes. The order is not kept.
class JobSet
{
public:
    enum Kind { Living, Running };
    static constexpr size_t nowhere = size_t(-1);

    explicit JobSet(Kind kind) : kind(kind) { }
    bool insert(CurlJob *job);
    bool remove(CurlJob *job);
    bool isEmpty() const { return jobs.empty(); }
    size_t size() const { return jobs.size(); }
    std::vector<CurlJob *>::const_iterator begin() const { return jobs.cbegin(); }
    std::vector<CurlJob *>::const_iterator end() const { return jobs.cend(); }
    // Empties the set; returns what it held.
    std::vector<CurlJob *> takeAll();

private:
    size_t &placeOf(CurlJob *job) const;

    const Kind kind;
    std::vector<CurlJob *> jobs;
};

// One libcurl multi handle per thread, driven by that thread's event loop: libcurl's
// sockets are watched with QSocketNotifiers and its single timeout is one QTimer. The
// handle keeps the connection and DNS caches, so connections are reused across jobs.
//
// No code outside the transport (this driver and CurlJob) runs inside a libcurl callback: the
// callbacks only buffer, and the jobs emit their signals after curl_multi_socket_action() has
// returned. So a receiver may kill any job, start new ones or even spin a nested event loop.
//
// Jobs start from the event loop, all jobs made in one pass of it together: from a zero
// timer, or at once where receivers of finished jobs made them (their calls have returned
// by then); libcurl's request to act at once on the new transfers is then met right there
// instead of through another pass of the loop.
class Driver : public QObject
{
public:
    Driver();
    ~Driver() override;
    Q_DISABLE_COPY(Driver)

    // The calling thread's driver, made on first use and deleted when the thread ends
    // (for the main thread, when the application object is destroyed).
    static Driver *current();
    // The calling thread's driver if it has one, else null.
    static Driver *existing();

    // Each job of the thread is known from its construction to its destruction.
    void adopt(CurlJob *job) { living.insert(job); }
    void forget(CurlJob *job) { living.remove(job); }

    // Starts job from the event loop, once control returns to it.
    void schedule(CurlJob *job);
    // An easy handle with the parsed URL it is given as CURLOPT_CURLU: libcurl then neither
    // parses nor re-assembles the URL for each transfer (measured, 12,000 instructions a call).
    struct Handle
    {
        CURL *easy = nullptr;
        CURLU *url = nullptr;
        // The header lines of the last job, kept with the handle for the next ones, which
        // mostly send the same; made of these metadata values.
        curl_slist *headers = nullptr;
        QString contentType;
        QString userAgent;
        RawHeaders rawHeaders;
        // The server's last response was larger than a small receive buffer takes at once.
        bool largeResponses = false;
        // The trust (see trust()) its TLS sessions were made under: libcurl keeps them in
        // the handle, through curl_easy_reset, and a resumed session skips the
        // certificate check.
        int trust = 0;
    };
    static constexpr long smallReceiveBuffer = 1024;
    static constexpr long largeReceiveBuffer = 16384;
    // A handle for a new transfer to server (see target()): preferably the spare that last
    // served it, left as it was, URL included (kept is then true), else another spare reset,
    // else a new one. Null parts if libcurl cannot make one.
    Handle takeHandle(const QString &server, bool *kept);
    bool add(CurlJob *job, CURL *easy);
    // Starts a job's handle again, on the URL it has been given since its transfer ended.
    bool restart(CURL *easy);
    // Takes job's handle off the multi handle; keeps it as a spare for the calls to
    // keptFor when that is given, else cleans it up.
    void remove(CurlJob *job, const Handle &handle, const QString &keptFor = QString());
    // Records that job has buffered body bytes to deliver after the current action.
    void notePending(CurlJob *job);
    struct Target
    {
        // The URL as libcurl is given it: without user info (credentials go separately)
        // and without fragment.
        QByteArray request;
        // The URL with its user and without password or fragment: what a handle's
        // authentication state and the Basic servers are kept for.
        QString server;
        // Qt never proxies a loopback host, whatever the application's settings, so the
        // lookup is left out for it (it costs more than a tenth of a local call).
        bool loopback = false;
        // A URL that no transfer may take (see Request::refusal()).
        bool refused = false;
    };
    const Target &target(const QUrl &url);
    // Whether server (see Target) has let its user in on Basic alone (and not refused the
    // credentials since): then the next calls answer Basic at once.
    bool takesBasic(const QString &server) const;
    void noteBasic(const QString &server, bool takes);
    // Has checkLimits() run at due (on the clock of now()) or before.
    void armLimit(qint64 due);
    // A monotonic clock in milliseconds for the response timeouts.
    qint64 now() const { return clock.elapsed(); }
    // Opens a socket for libcurl; CURL_SOCKET_BAD with errno set if there is none.
    curl_socket_t openSocket(const curl_sockaddr &address);
    // Closes the idle connections from the event loop once no transfer runs.
    void closeIdleConnectionsSoon();
    // The PEM form of the CA certificates in the application's default TLS configuration,
    // which the transfers trust besides the system's; empty if it names none. A change of
    // them since the last time ends the trust they were under: the spare handles go at
    // once, the handles in flight when their transfers end, and the kept connections at
    // once if no transfer runs, else once none does.
    QByteArray applicationCaCertificates();
    // Counts the changes of the application's CAs.
    int trust() const { return trustChanges; }
    // Kept connections may have been made under an earlier trust: transfers connect afresh.
    bool connectionsUntrusted() const { return untrustedConnections; }

private:
    // Hands its activations to the driver itself: a signal connection would cost Qt's
    // connection tables about 300 bytes for each notifier, two per connection.
    class Notifier : public QSocketNotifier
    {
    public:
        Notifier(curl_socket_t socket, Type type, Driver *driver)
            : QSocketNotifier(socket, type), driver(driver)
        { }

    protected:
        bool event(QEvent *event) override;

    private:
        Driver *const driver;
    };

    struct Watch
    {
        std::unique_ptr<Notifier> read;
        std::unique_ptr<Notifier> write;
        int wanted = 0; // the CURL_CSELECT_* events libcurl waits for
        // Opened through openSocket(), and connected: libcurl has waited to read from it.
        // Only the closing of such a socket is sure to reach onCloseSocket() (libcurl closes
        // a failed connection attempt directly).
        bool opened = false;
        bool connected = false;
    };

    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *self, void *);
    static int onTimer(CURLM *, long timeoutMs, void *self);
    static int onCloseSocket(void *self, curl_socket_t socket);
    void watch(curl_socket_t socket, Watch &watch, QSocketNotifier::Type type);
    void onActivated(curl_socket_t socket, int events);
    void act(curl_socket_t socket, int events);
    void dispatch();
    void timerEvent(QTimerEvent *event) override;
    void startScheduled();
    void checkLimits();
    CURLM *makeMulti();
    void dropMulti();
    void boundIdleConnections();
    // The connections libcurl holds open, whose closing reaches onCloseSocket().
    long openConnections() const;
    void onIdleTimer();
    void closeIdleConnections();

    CURLM *multi;
    QTimer timer;
    bool timeoutWanted = false; // libcurl has a timeout for the timer
    qint64 timerExpiry = 0; // when the timer fires, on the clock of now()
    std::vector<QPointer<CurlJob>> scheduled;
    QBasicTimer startTimer; // runs startScheduled() from the event loop
    // One timer for the limits of every job, at the earliest one due. It is moved only to
    // an earlier time, so a call costs it no timer change; firing early for a job gone
    // since costs a look at the others.
    QBasicTimer limitTimer;
    qint64 limitDue = 0;
    bool starting = false; // inside startScheduled()
    bool dispatching = false; // inside dispatch()
    // While jobs are being added, libcurl's "act now" is noted here and met after the adds.
    bool deferImmediate = false;
    bool immediateDue = false;
    // Notifiers are kept per descriptor and only disabled when libcurl lets go of a socket:
    // a reused connection then costs no new notifier, and a notifier is never deleted
    // while it is emitting.
    std::unordered_map<curl_socket_t, Watch> watches;
    // Handles of transfers that ended well, oldest first, each with the server it served:
    // a reused handle spares libcurl's set-up and clean-up of one, and one reused for the
    // same server and user, unreset, keeps libcurl's Digest state (the server's nonce), so
    // that the next call answers the challenge in its first request. Bounded by the most
    // calls in flight at once, so that a steady load never makes and frees handles, and
    // back to a few once the thread has been idle for the idle time.
    struct SpareHandle
    {
        QString server;
        Handle handle;
    };
    static void cleanUp(const Handle &handle);
    void keepSpareHandles(size_t count);
    std::vector<SpareHandle> spareHandles;
    static constexpr size_t idleSpareHandles = 16;
    size_t maxSpareHandles = idleSpareHandles;
    std::vector<QPointer<CurlJob>> withData;
    JobSet jobs{JobSet::Running}; // added to the multi handle
    JobSet living{JobSet::Living};
    // libcurl drops old connections only when a transfer starts; this closes them all
    // once none has run for the idle time.
    QTimer idleTimer;
    qint64 idleSince = 0; // when the last transfer ended
    void endTrust();
    QList<QSslCertificate> lastCaCertificates;
    QByteArray lastCaPem;
    bool caCertificatesRead = false;
    int trustChanges = 0;
    bool untrustedConnections = false;
    QElapsedTimer clock;
    // The servers (see Target) that take Basic.
    QSet<QString> basicServers;
    // The last URL's target: a client posts to the same URL call after call.
    QUrl lastUrl;
    Target lastTarget;
};

} // namespace Tenvo::CurlTransfer
