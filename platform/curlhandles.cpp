// The driver's easy handles: the spares kept for the next calls, and the trust of the
// application's CAs that they and the kept connections were made under.

#include "curldriver_p.h"

#include "curltransfer_p.h"

#include <QSslCertificate>
#include <QSslConfiguration>

#include <algorithm>
#include <utility>

namespace Tenvo::CurlTransfer {

// Cleans up the oldest spares beyond count.
void Driver::keepSpareHandles(size_t count)
{
    while (spareHandles.size() > count) {
        cleanUp(spareHandles.front().handle);
        spareHandles.erase(spareHandles.begin());
    }
}

Driver::Handle Driver::takeHandle(const QString &server, bool *kept)
{
    // The driver opens and closes the sockets, so that it hears of every close (see watch()).
    const auto ready = [this](CURL *easy) {
        const auto set = [easy](CURLoption option, auto value) {
            return curl_easy_setopt(easy, option, value) == CURLE_OK;
        };
        return set(CURLOPT_MAXAGE_CONN, long(qMax(1, idleConnectionTime() / 1000)))
            && set(CURLOPT_CLOSESOCKETFUNCTION, &Driver::onCloseSocket)
            && set(CURLOPT_CLOSESOCKETDATA, this);
    };
    const auto same
        = std::find_if(spareHandles.rbegin(), spareHandles.rend(),
                       [&server](const SpareHandle &spare) { return spare.server == server; });
    *kept = same != spareHandles.rend();
    if (*kept) {
        const Handle handle = same->handle;
        spareHandles.erase(std::next(same).base());
        return handle;
    }
    while (!spareHandles.empty()) {
        // Forgets every option and the state of the server it served; the header lines,
        // which depend on the calls alone, stay.
        Handle handle = spareHandles.back().handle;
        spareHandles.pop_back();
        curl_easy_reset(handle.easy);
        handle.largeResponses = false;
        if (ready(handle.easy))
            return handle;
        cleanUp(handle);
    }
    Handle handle;
    handle.easy = curl_easy_init();
    handle.url = curl_url();
    handle.trust = trustChanges;
    if (!handle.easy || !handle.url || !ready(handle.easy)) {
        cleanUp(handle);
        return {};
    }
    return handle;
}

void Driver::cleanUp(const Handle &handle)
{
    curl_easy_cleanup(handle.easy);
    curl_url_cleanup(handle.url);
    curl_slist_free_all(handle.headers);
}

QByteArray Driver::applicationCaCertificates()
{
    const QList<QSslCertificate> certificates
        = QSslConfiguration::defaultConfiguration().caCertificates();
    if (certificates != lastCaCertificates || !caCertificatesRead) {
        lastCaPem.clear();
        for (const QSslCertificate &certificate : certificates)
            lastCaPem += certificate.toPem();
        lastCaCertificates = certificates;
        // Before the first reading no transfer has used TLS.
        if (std::exchange(caCertificatesRead, true))
            endTrust();
    }
    return lastCaPem;
}

// A CA the application has taken away must not stay trusted through what was made while it
// was there: TLS sessions (a resumed one skips the certificate check) and connections.
void Driver::endTrust()
{
    ++trustChanges;
    keepSpareHandles(0);
    untrustedConnections = true;
    closeIdleConnections();
}

} // namespace Tenvo::CurlTransfer
