// The floor of a round trip: the request bytes of Ostrel's small call through a minimal
// loop on libcurl's multi interface, curl_multi_socket_action driven by epoll, with the
// easy options, header lines and handle reuse of Ostrel's transport, and no Qt and no XML.
// What Ostrel spends per call beyond this is the cost of its event loop, objects and codec.
//
//     floor_bench round-trip URL BODY_FILE CALLS IN_FLIGHT
//
// prints one JSON line as the other benchmark programs do (tool "floor").

#include <curl/curl.h>

#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "floor_bench: %s\n", what);
    std::exit(1);
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The high-water mark of this program's own memory (ru_maxrss would carry the peak of the
// process that started it over execve()).
long peakRssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // atol() skips the padding after the label and stops at the unit, so "VmHWM:   1234 kB"
        // gives 1234.
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::atol(line.c_str() + 6);
    }
    fail("no VmHWM in /proc/self/status");
}

// libcurl hands over a body in pieces, hence the append. Returning anything but the full size
// would make it abort the transfer.
size_t keepBody(char *bytes, size_t size, size_t count, void *response)
{
    static_cast<std::string *>(response)->append(bytes, size * count);
    return size * count;
}

// Discards the header line, but still has to return its full size for the transfer to go on.
size_t skipHeader(char *, size_t size, size_t count, void *)
{
    return size * count;
}

// Joins libcurl to epoll on one thread. libcurl says through onSocket() which sockets to watch and
// through onTimer() how long to wait; run() waits for either and passes the outcome to act(),
// which lets libcurl work, collects finished transfers and starts the next ones. libcurl keeps a
// pointer to the Loop for its callbacks, so the object must stay at one address.
class Loop
{
public:
    Loop(const std::string &url, const std::string &body) : body(body)
    {
        epoll = epoll_create1(0);
        multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Loop::onSocket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Loop::onTimer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
        // Parsed once and then given to each transfer as a handle, so no call has to parse the URL
        // text.
        parsedUrl = curl_url();
        curl_url_set(parsedUrl, CURLUPART_URL, url.c_str(), 0);
        // A header name without a value removes the line libcurl would add itself; otherwise a
        // large POST could wait for a "100 Continue" before sending its body.
        headers = curl_slist_append(nullptr, "Expect:");
        headers = curl_slist_append(headers, "Accept-Encoding: gzip, deflate");
        headers = curl_slist_append(headers, "Content-Type: text/xml; charset=utf-8");
        headers = curl_slist_append(headers, "User-Agent: Quenta XMLRPC resources");
    }

    // Runs `calls` calls with `inFlight` at a time; false if any failed.
    bool run(int calls, int inFlight)
    {
        // failed is not reset, so after one failed call later runs return false too.
        toStart = calls;
        running = 0;
        // Fills the window only; act() starts the rest as calls finish. With 3 calls and 8 in
        // flight, 3 are started here.
        for (int i = 0; i < inFlight && toStart > 0; ++i)
            start();
        while (running > 0 && !failed) {
            epoll_event events[64];
            const int ready = epoll_wait(epoll, events, 64, timeoutMs);
            // Zero means that the wait ran out, so libcurl's timer is due. On -1, as after an
            // interrupting signal, neither this branch nor the loop below does anything and the
            // wait is repeated.
            if (ready == 0) {
                // Must come before act(): libcurl may set a new timeout through onTimer() during
                // that call, and clearing it afterwards would lose it.
                timeoutMs = -1;
                act(CURL_SOCKET_TIMEOUT, 0);
            }
            for (int i = 0; i < ready; ++i) {
                // epoll reports EPOLLERR and EPOLLHUP without being asked for them, so they are
                // translated although onSocket() never requests them.
                const int flags = ((events[i].events & EPOLLIN) ? CURL_CSELECT_IN : 0)
                    | ((events[i].events & EPOLLOUT) ? CURL_CSELECT_OUT : 0)
                    | ((events[i].events & (EPOLLERR | EPOLLHUP)) ? CURL_CSELECT_ERR : 0);
                act(events[i].data.fd, flags);
            }
        }
        return !failed;
    }

private:
    // libcurl holds pointers to the Transfer and to its response while a call runs, so each lives
    // on the heap and spares stores pointers.
    struct Transfer
    {
        CURL *easy = nullptr;
        std::string response;
    };

    // A spare handle, as Ostrel keeps them for the same server: unreset, its options set
    // once, with those of each call set again.
    Transfer *take()
    {
        if (!spares.empty()) {
            Transfer *transfer = spares.back();
            spares.pop_back();
            return transfer;
        }
        auto *transfer = new Transfer;
        CURL *easy = transfer->easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        // A redirect is not followed, so its 3xx status makes act() count the call as failed.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // Switches on decoding of compressed responses; the header list carries the same value as
        // an explicit line.
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &keepBody);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &skipHeader);
        return transfer;
    }

    // Needs toStart above 0, which both callers check first.
    void start()
    {
        --toStart;
        ++running;
        Transfer *transfer = take();
        // keepBody() appends, and act() takes an empty response for a failure, so the previous
        // call's text has to go.
        transfer->response.clear();
        CURL *easy = transfer->easy;
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 1024L);
        curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer);
        curl_easy_setopt(easy, CURLOPT_CURLU, parsedUrl);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        // libcurl does not copy these bytes; they stay valid because body is a constant member.
        // The size set above spares it from looking for a terminating zero.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer->response);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 50000L);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, nullptr);
        // Sends nothing yet: libcurl asks for a prompt timeout through onTimer(), and the next
        // pass of run() sets the transfer going.
        curl_multi_add_handle(multi, easy);
    }

    void act(curl_socket_t socket, int flags)
    {
        int stillRunning = 0;
        curl_multi_socket_action(multi, socket, flags, &stillRunning);
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Transfer *transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            long status = 0;
            curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
            // The body is not parsed, so an XML-RPC fault sent with status 200 counts as a
            // success.
            if (message->data.result != CURLE_OK || status != 200 || transfer->response.empty())
                failed = true;
            // Removing the handle invalidates message, so the result and status are read before
            // this. The handle must also leave the multi handle before start() can add it again.
            curl_multi_remove_handle(multi, message->easy_handle);
            // Returned before start() is called, so that take() finds this very handle instead of
            // creating another.
            spares.push_back(transfer);
            --running;
            if (toStart > 0)
                start();
        }
    }

    static int onSocket(CURL *, curl_socket_t socket, int what, void *self, void *)
    {
        auto *loop = static_cast<Loop *>(self);
        if (what == CURL_POLL_REMOVE) {
            epoll_ctl(loop->epoll, EPOLL_CTL_DEL, socket, nullptr);
            return 0;
        }
        epoll_event event{};
        event.data.fd = socket;
        // CURL_POLL_INOUT has both bits set and so gives EPOLLIN and EPOLLOUT together.
        event.events
            = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
        // Modifying fails for a socket that epoll doesn't know yet, and then it is added; this way
        // no list of known sockets is needed.
        if (epoll_ctl(loop->epoll, EPOLL_CTL_MOD, socket, &event) != 0)
            epoll_ctl(loop->epoll, EPOLL_CTL_ADD, socket, &event);
        return 0;
    }

    static int onTimer(CURLM *, long timeoutMs, void *self)
    {
        // Both sides read the value alike: -1 means no timer to libcurl and an unlimited wait to
        // epoll_wait(), and 0 means act at once. A new value replaces the old one.
        static_cast<Loop *>(self)->timeoutMs = int(timeoutMs);
        return 0;
    }

    const std::string body;
    int epoll = -1;
    CURLM *multi = nullptr;
    CURLU *parsedUrl = nullptr;
    curl_slist *headers = nullptr;
    std::vector<Transfer *> spares;
    int timeoutMs = -1;
    // Calls not yet started, while running counts those started and not yet collected. Each
    // finished call starts another while any are left, so running reaches 0 only when toStart has.
    int toStart = 0;
    int running = 0;
    bool failed = false;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6 || std::string(argv[1]) != "round-trip")
        fail("usage: floor_bench round-trip URL BODY_FILE CALLS IN_FLIGHT");
    std::ifstream file(argv[3], std::ios::binary);
    // A file that cannot be opened also gives an empty body and is caught by the check below.
    const std::string body{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (body.empty())
        fail("no request body");
    const int calls = std::atoi(argv[4]);
    const int inFlight = std::atoi(argv[5]);
    // Has to come before the Loop, whose constructor already calls libcurl.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Loop loop(argv[2], body);
    // A first round opens the connections, as the other programs' warm-up does.
    if (!loop.run(inFlight, inFlight))
        fail("a warm-up call failed");
    // The timed run uses the same Loop, and with it the easy handles and open connections left by
    // the warm-up.
    const double cpuBefore = cpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    if (!loop.run(calls, inFlight))
        fail("a call failed");
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - begin;
    // The same keys as Bench::reportRoundTrip() prints, written in alphabetical order because
    // QJsonObject sorts its keys.
    std::printf("{\"calls\":%d,\"cpu_seconds\":%.6f,\"in_flight\":%d,\"peak_rss_kib\":%ld,"
                "\"seconds\":%.6f,\"tool\":\"floor\",\"workload\":\"round-trip\"}\n",
                calls, cpuSeconds() - cpuBefore, inFlight, peakRssKiB(), seconds.count());
    return 0;
}
