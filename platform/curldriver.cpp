#include "curldriver_p.h"

#include "curljob_p.h"
#include "curlrequest_p.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QScopedValueRollback>
#include <QThreadStorage>
#include <QTimerEvent>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>

namespace Tenvo::CurlTransfer {

namespace {

QThreadStorage<Driver *> drivers;
// The thread's driver as a plain thread-local pointer: asking the storage costs about as
// much as the rest of making a job. The storage still owns the driver and frees it when
// the thread ends.
thread_local Driver *threadDriver = nullptr;
std::atomic<int> idleConnectionMs{defaultIdleConnectionMs};

// libcurl's global set-up, once per process.
bool curlReady()
{
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

} // namespace

Driver::Driver() : multi(makeMulti())
{
    clock.start();
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [this] {
        if (timeoutWanted)
            act(CURL_SOCKET_TIMEOUT, 0);
    });
    idleTimer.setSingleShot(true);
    QObject::connect(&idleTimer, &QTimer::timeout, [this] { onIdleTimer(); });
}

// Without libcurl there is no multi handle, and every job given to the driver fails.
CURLM *Driver::makeMulti()
{
    CURLM *made = curlReady() ? curl_multi_init() : nullptr;
    curl_multi_setopt(made, CURLMOPT_SOCKETFUNCTION, &Driver::onSocket);
    curl_multi_setopt(made, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(made, CURLMOPT_TIMERFUNCTION, &Driver::onTimer);
    curl_multi_setopt(made, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(made, CURLMOPT_MAXCONNECTS, maxIdleConnections);
    return made;
}

// Closes every connection the multi handle keeps; the sockets still reach onCloseSocket().
void Driver::dropMulti()
{
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, nullptr);
    curl_multi_cleanup(multi);
    timer.stop();
}

// Runs the idle time once from the first moment without transfers, and once more from the
// last such moment if transfers ran meanwhile: a timer restarted after every call would
// cost the event loop more than the call.
void Driver::onIdleTimer()
{
    if (!jobs.isEmpty())
        return;
    const qint64 idle = now() - idleSince;
    if (idle < idleConnectionMs)
        return idleTimer.start(int(idleConnectionMs - idle));
    closeIdleConnections();
}

void Driver::closeIdleConnectionsSoon()
{
    QMetaObject::invokeMethod(
        this, [this] { closeIdleConnections(); }, Qt::QueuedConnection);
}

// libcurl has no call that closes kept connections, so an idle driver starts afresh.
void Driver::closeIdleConnections()
{
    // Jobs waiting for their start will take the connections: calls whose receivers made
    // them while a pass of results ran inside a start of others.
    if (!jobs.isEmpty() || !scheduled.empty())
        return;
    idleTimer.stop();
    dropMulti();
    multi = makeMulti();
    untrustedConnections = false;
    maxSpareHandles = idleSpareHandles;
    keepSpareHandles(maxSpareHandles);
}

Driver::~Driver()
{
    if (threadDriver == this)
        threadDriver = nullptr;
    // The thread's last deferred deletions have run: a job still here was running, or was
    // killed and waits for a deletion that no event loop will carry out.
    for (CurlJob *job : living.takeAll())
        delete job;
    for (const SpareHandle &spare : spareHandles)
        cleanUp(spare.handle);
    dropMulti();
}

Driver *Driver::current()
{
    if (threadDriver)
        return threadDriver;
    if (!drivers.hasLocalData())
        drivers.setLocalData(new Driver);
    threadDriver = drivers.localData();
    return threadDriver;
}

Driver *Driver::existing()
{
    return drivers.hasLocalData() ? drivers.localData() : nullptr;
}

// A zero timer, which the event loop runs on its next pass without the wake-up (a write to
// its eventfd) that a posted event costs.
void Driver::schedule(CurlJob *job)
{
    if (scheduled.empty())
        startTimer.start(0, this);
    scheduled.emplace_back(job);
}

void Driver::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == startTimer.timerId())
        return startScheduled();
    if (event->timerId() == limitTimer.timerId())
        return checkLimits();
    QObject::timerEvent(event);
}

void Driver::armLimit(qint64 due)
{
    if (limitTimer.isActive() && limitDue <= due)
        return;
    limitDue = due;
    limitTimer.start(int(qBound(qint64(0), due - now(), qint64(INT_MAX))), Qt::PreciseTimer, this);
}

// The timer is armed for the jobs that go on before any fails: the receivers of a failure
// may end other jobs, or spin an event loop of their own.
void Driver::checkLimits()
{
    limitTimer.stop();
    const qint64 at = now();
    std::vector<QPointer<CurlJob>> expired;
    for (CurlJob *job : jobs) {
        const qint64 due = job->limitDue();
        if (due <= at)
            expired.emplace_back(job);
        else
            armLimit(due);
    }
    for (const QPointer<CurlJob> &job : expired) {
        if (job)
            job->failOnLimit(at);
    }
}

// Jobs scheduled from here on wait for the next start. The failures are reported
// last, once libcurl has been given the new transfers, so that no receiver runs while the
// immediate action is deferred.
void Driver::startScheduled()
{
    startTimer.stop();
    const QScopedValueRollback<bool> guard(starting, true);
    const std::vector<QPointer<CurlJob>> jobsToStart = std::exchange(scheduled, {});
    std::vector<QPointer<CurlJob>> failed;
    deferImmediate = true;
    for (const QPointer<CurlJob> &job : jobsToStart) {
        if (job && !job->start(this))
            failed.push_back(job);
    }
    deferImmediate = false;
    if (std::exchange(immediateDue, false))
        act(CURL_SOCKET_TIMEOUT, 0);
    for (const QPointer<CurlJob> &job : failed) {
        if (job)
            job->reportFailure();
    }
}

namespace {

// Qt's own rule, for the hosts it never proxies.
bool isLoopback(const QString &host)
{
    return host == QLatin1String("localhost") || host.startsWith(QLatin1String("localhost."))
        || QHostAddress(host).isLoopback();
}

} // namespace

const Driver::Target &Driver::target(const QUrl &url)
{
    if (url != lastUrl || lastTarget.request.isEmpty()) {
        lastTarget = {url.toEncoded(QUrl::RemoveUserInfo | QUrl::RemoveFragment),
                      url.toString(QUrl::RemovePassword | QUrl::RemoveFragment),
                      isLoopback(url.host()), Request::refusal(url).error != NoError};
        lastUrl = url;
    }
    return lastTarget;
}

void Driver::notePending(CurlJob *job)
{
    withData.emplace_back(job);
}

bool Driver::restart(CURL *easy)
{
    curl_multi_remove_handle(multi, easy);
    return curl_multi_add_handle(multi, easy) == CURLM_OK;
}

bool Driver::takesBasic(const QString &server) const
{
    return !basicServers.isEmpty() && basicServers.contains(server);
}

void Driver::noteBasic(const QString &server, bool takes)
{
    if (takes)
        basicServers.insert(server);
    else if (!basicServers.isEmpty())
        basicServers.remove(server);
}

size_t &JobSet::placeOf(CurlJob *job) const
{
    return job->driverPlaces[kind];
}

bool JobSet::insert(CurlJob *job)
{
    size_t &place = placeOf(job);
    if (place != nowhere)
        return false;
    place = jobs.size();
    jobs.push_back(job);
    return true;
}

// The last job takes the place of the one removed.
bool JobSet::remove(CurlJob *job)
{
    size_t &place = placeOf(job);
    if (place == nowhere)
        return false;
    CurlJob *last = jobs.back();
    jobs[place] = last;
    placeOf(last) = place;
    jobs.pop_back();
    place = nowhere;
    return true;
}

std::vector<CurlJob *> JobSet::takeAll()
{
    for (CurlJob *job : jobs)
        placeOf(job) = nowhere;
    return std::exchange(jobs, {});
}

bool Driver::add(CurlJob *job, CURL *easy)
{
    if (!multi || curl_multi_add_handle(multi, easy) != CURLM_OK)
        return false;
    jobs.insert(job);
    maxSpareHandles = std::max(maxSpareHandles, size_t(jobs.size()));
    boundIdleConnections();
    return true;
}

long Driver::openConnections() const
{
    return long(std::count_if(watches.cbegin(), watches.cend(), [](const auto &entry) {
        return entry.second.opened && entry.second.connected;
    }));
}

// libcurl's bound counts the connections in use as well: as many as there are transfers,
// plus the idle ones. Calls in flight at once then keep their connections, and a
// connection handed back beyond the bound closes the oldest idle one. While results are
// dispatched the bound stays, and is set once the calls their receivers made have taken
// connections: lowered with each transfer that ended, it closed the connections that those
// calls then had to open anew (at 64 calls in flight, one call in 15).
void Driver::boundIdleConnections()
{
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, long(jobs.size()) + maxIdleConnections);
}

void Driver::remove(CurlJob *job, const Handle &handle, const QString &keptFor)
{
    const bool added = jobs.remove(job);
    if (added) {
        if (!dispatching)
            boundIdleConnections();
        curl_multi_remove_handle(multi, handle.easy);
    }
    // A spare still points into the job that used it last; every job sets those options
    // anew before libcurl runs the handle again.
    if (added && !keptFor.isEmpty() && handle.trust == trustChanges) {
        keepSpareHandles(maxSpareHandles - 1);
        spareHandles.push_back({keptFor, handle});
    } else {
        cleanUp(handle);
    }
    if (!jobs.isEmpty())
        return;
    idleSince = now();
    // Transfers that ended in one pass all kept their connections: past the bound, the
    // idle ones go at once.
    if (untrustedConnections || openConnections() > maxIdleConnections)
        closeIdleConnectionsSoon();
    else if (!idleTimer.isActive())
        idleTimer.start(idleConnectionMs);
}

int Driver::onSocket(CURL *, curl_socket_t socket, int what, void *self, void *)
{
    auto *driver = static_cast<Driver *>(self);
    Watch &watch = driver->watches[socket];
    const bool removed = what == CURL_POLL_REMOVE;
    watch.wanted = (!removed && (what & CURL_POLL_IN) ? CURL_CSELECT_IN : 0)
        | (!removed && (what & CURL_POLL_OUT) ? CURL_CSELECT_OUT : 0);
    watch.connected = watch.connected || (watch.wanted & CURL_CSELECT_IN);
    driver->watch(socket, watch, QSocketNotifier::Read);
    driver->watch(socket, watch, QSocketNotifier::Write);
    return 0;
}

// Turning a notifier on or off costs the glib event loop a wake-up each time, and libcurl
// lets go of a kept connection after every response and takes it up again for the next
// request. So on a connection whose closing we hear of, the read notifier stays on when no
// longer wanted, until it fires (onActivated() turns it off then) or the socket is closed.
void Driver::watch(curl_socket_t socket, Watch &watch, QSocketNotifier::Type type)
{
    const bool read = type == QSocketNotifier::Read;
    const int events = read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
    std::unique_ptr<Notifier> &notifier = read ? watch.read : watch.write;
    const bool wanted = watch.wanted & events;
    if (!notifier) {
        if (!wanted)
            return;
        notifier = std::make_unique<Notifier>(socket, type, this);
    }
    if (wanted || !(read && watch.opened && watch.connected))
        notifier->setEnabled(wanted);
}

bool Driver::Notifier::event(QEvent *event)
{
    if (event->type() != QEvent::SockAct)
        return QSocketNotifier::event(event);
    driver->onActivated(curl_socket_t(socket()),
                        type() == QSocketNotifier::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
    return true;
}

void Driver::onActivated(curl_socket_t socket, int events)
{
    Watch &watch = watches[socket];
    if (watch.wanted & events)
        return act(socket, events);
    (events == CURL_CSELECT_IN ? watch.read : watch.write)->setEnabled(false);
}

curl_socket_t Driver::openSocket(const curl_sockaddr &address)
{
    const curl_socket_t socket = ::socket(address.family, address.socktype, address.protocol);
    if (socket != CURL_SOCKET_BAD) {
        Watch &watch = watches[socket];
        watch.opened = true;
        watch.connected = false;
    }
    return socket;
}

int Driver::onCloseSocket(void *self, curl_socket_t socket)
{
    auto *driver = static_cast<Driver *>(self);
    const auto found = driver->watches.find(socket);
    if (found != driver->watches.end()) {
        Watch &watch = found->second;
        watch.wanted = 0;
        watch.opened = watch.connected = false;
        if (watch.read)
            watch.read->setEnabled(false);
        if (watch.write)
            watch.write->setEnabled(false);
    }
    return ::close(socket);
}

// libcurl calls back whenever the expiry of its next timeout changes, and mostly moves it
// later or takes it off while transfers start and end (each call sets a connect timeout,
// then lifts it). Restarting the timer each time costs a timer change in the event loop, so
// the timer is restarted only for an expiry sooner than it would fire, and left running
// otherwise. A timer that fires before libcurl's expiry still hands the timeout to libcurl,
// which then calls back with the time that is left.
int Driver::onTimer(CURLM *, long timeoutMs, void *self)
{
    auto *driver = static_cast<Driver *>(self);
    const bool deferred = timeoutMs == 0 && driver->deferImmediate;
    driver->immediateDue = driver->immediateDue || deferred;
    driver->timeoutWanted = timeoutMs >= 0 && !deferred;
    if (!driver->timeoutWanted)
        return 0;
    const qint64 expiry = driver->now() + timeoutMs;
    if (!driver->timer.isActive() || driver->timerExpiry > expiry) {
        driver->timerExpiry = expiry;
        driver->timer.start(int(qMin(timeoutMs, long(INT_MAX))));
    }
    return 0;
}

void Driver::act(curl_socket_t socket, int events)
{
    int running = 0;
    curl_multi_socket_action(multi, socket, events, &running);
    dispatch();
}

// Runs after libcurl has returned: first the buffered body bytes, then the results.
// Receivers may kill or finish any job on the way, hence the guarded pointers.
void Driver::dispatch()
{
    const QScopedValueRollback<bool> guard(dispatching, true);
    std::vector<std::pair<QPointer<CurlJob>, CURLcode>> done;
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CurlJob *job = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &job);
        done.emplace_back(job, message->data.result);
    }
    const std::vector<QPointer<CurlJob>> delivering = std::exchange(withData, {});
    for (const QPointer<CurlJob> &job : delivering) {
        if (job)
            job->deliverPending();
    }
    for (const auto &[job, code] : done) {
        if (job)
            job->complete(code);
    }
    // The calls that the receivers of these results made have returned to here, with their
    // metadata and connections in place: they start now rather than a pass of the event
    // loop later. Not while jobs are being started, which would recurse with every call.
    if (!scheduled.empty() && !starting)
        startScheduled();
    boundIdleConnections();
}

int idleConnectionTime()
{
    return idleConnectionMs;
}

void setIdleConnectionTime(int ms)
{
    idleConnectionMs = ms;
}

void closeIdleConnections()
{
    if (Driver *driver = Driver::existing())
        driver->closeIdleConnectionsSoon();
}

} // namespace Tenvo::CurlTransfer
