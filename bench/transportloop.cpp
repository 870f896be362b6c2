/*
 * Posts the same body over and over through Tenvo, with up to a given number of posts in flight.
 * run() issues the first batch and waits in the event loop; from there each result issues the next
 * post, until the last answer ends the loop. transportRoundTrip() reads body and counts from its
 * arguments and passes run() to the benchmark's report as a callback.
 */
#include "transportloop.h"

#include "benchsupport.h"
#include "errand.h"
#include "tenvo.h"
#include "tenvo_options_p.h"

#include <QEventLoop>
#include <QFile>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

namespace {

class TransportLoop
{
public:
    TransportLoop(const QUrl &url, const QByteArray &body, int inFlight)
        : url(url), body(body), inFlight(inFlight)
    { }

    bool run(int count)
    {
        calls = count;
        issued = answered = 0;
        for (int i = 0; i < inFlight; ++i)
            issue();
        loop.exec();
        return failures == 0;
    }

private:
    // With the metadata a call gives its job.
    void issue()
    {
        // Also cuts the first batch short when inFlight exceeds calls.
        if (issued == calls)
            return;
        ++issued;
        Tenvo::TransferJob *job
            = Tenvo::http_post(url, body, Tenvo::TransferOptions(), Tenvo::HideProgressInfo);
        job->addMetaData(QStringLiteral("content-type"),
                         QStringLiteral("Content-Type: text/xml; charset=utf-8"));
        job->addMetaData(QStringLiteral("ConnectTimeout"), QStringLiteral("50"));
        job->addMetaData(QStringLiteral("UserAgent"), QStringLiteral("Quenta XMLRPC resources"));
        QObject::connect(job, &Tenvo::TransferJob::data, job,
                         [](Tenvo::Job *, const QByteArray &) {});
        QObject::connect(job, &Errand::result, job, [this](Errand *done) {
            // run() does not reset failures, so a driver prints its first error only.
            if (done->error() != 0 && failures++ == 0)
                std::fprintf(stderr, "error %d: %s\n", done->error(),
                             qPrintable(done->errorString()));
            // With 10 calls and 4 in flight, answers 1 to 6 each issue another post, 7 to 9 find
            // none left, and the tenth quits the loop.
            if (++answered == calls)
                loop.quit();
            else
                issue();
        });
    }

    const QUrl url;
    const QByteArray body;
    const int inFlight;
    QEventLoop loop;
    int calls = 0;
    int issued = 0;
    int answered = 0;
    int failures = 0;
};

} // namespace

void transportRoundTrip(const QString &tool, const QStringList &args)
{
    QFile file(args.at(1));
    if (!file.open(QIODevice::ReadOnly))
        std::exit(1);
    const int calls = Bench::intArgument(args.at(2));
    const int inFlight = Bench::intArgument(args.at(3));
    TransportLoop driver(QUrl(args.at(0)), file.readAll(), inFlight);
    Bench::reportRoundTrip(tool, calls, inFlight, [&](int n) { return driver.run(n); });
}
