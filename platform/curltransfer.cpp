#include "curltransfer_p.h"

#include <QMetaObject>
#include <QUrl>

namespace Tenvo::CurlTransfer {

namespace {

// A URL as error texts show it: never with its password.
QString displayUrl(const QUrl &url)
{
    return url.toString(QUrl::RemovePassword);
}

class CurlJob : public TransferJob
{
public:
    CurlJob(const QUrl &url, const QByteArray &postData) : url(url), postData(postData)
    {
        // Queued, so that the caller's metadata and connections apply and even an
        // immediate failure arrives from the event loop.
        QMetaObject::invokeMethod(
            this, [this] { start(); }, Qt::QueuedConnection);
    }

private:
    void start()
    {
        if (url.isEmpty())
            return fail(ErrorMalformedUrl, QStringLiteral("The URL is empty"));
        if (!url.isValid() || url.isRelative())
            return fail(ErrorMalformedUrl,
                        QStringLiteral("Malformed URL: %1").arg(displayUrl(url)));
        const QString scheme = url.scheme();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            return fail(
                ErrorUnsupportedProtocol,
                QStringLiteral("Unsupported protocol \"%1\": %2").arg(scheme, displayUrl(url)));
        if (url.host().isEmpty())
            return fail(ErrorMalformedUrl,
                        QStringLiteral("Malformed URL, no host: %1").arg(displayUrl(url)));
        fail(ErrorTransfer, QStringLiteral("No HTTP transport yet: %1").arg(displayUrl(url)));
    }

    void fail(int code, const QString &text)
    {
        setError(code);
        setErrorText(text);
        emitResult();
    }

    const QUrl url;
    const QByteArray postData;
};

} // namespace

TransferJob *post(const QUrl &url, const QByteArray &postData, JobFlags)
{
    return new CurlJob(url, postData);
}

} // namespace Tenvo::CurlTransfer
