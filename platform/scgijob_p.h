#pragma once

// One SCGI request on a QTcpSocket or, where the options name a Unix socket, a
// QLocalSocket, driven by the thread's event loop: the URL's checks, the connect and
// silence timeouts and the whole-call deadline, the response-size bound, and the mapping
// of socket errors and response states to the codes of tenvo.h, with the texts HTTP uses
// for the same outcomes. It promises what tenvo.h promises of every job. Its limits: no
// authentication, raw headers, cookies or proxy, and one request per connection.

#include "scgiprotocol_p.h"
#include "tenvo_options_p.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QUrl>

class QIODevice;

namespace Tenvo::ScgiTransfer {

class Living;

class ScgiJob : public TransferJob
{
public:
    ScgiJob(const QUrl &url, const QByteArray &postData, const TransferOptions &options);
    ~ScgiJob() override;

protected:
    void doKill() override { release(); }
    void timerEvent(QTimerEvent *event) override;

private:
    struct Failure
    {
        int error;
        QString what;
    };

    void start();
    // Why the URL cannot be used; empty if it can.
    QString refusal() const;
    void openTcp();
    void openLocal();
    void onConnected();
    void onReadyRead();
    void onPeerClosed();
    void onFailure(const Failure &failure);
    // The trace of the request just written.
    void traceRequest(const QByteArray &headers);
    // The trace of the response's headers once they are in, from the bytes just read; false
    // if its receiver ended the job.
    bool traceResponseHeaders(const QByteArray &bytes);
    // After the bytes of one read: the outcome they decide, if any.
    void takeState(Scgi::ResponseReader::State state);
    void armLimitTimer();
    qint64 now() const { return clock.elapsed(); }
    void fail(int code, const QString &what);
    void release();

    const QUrl url;
    const QByteArray postData;
    const TransferOptions options;
    const qint64 bound; // of the response size, as a QByteArray can hold it
    Living *const home; // the thread's jobs, which outlive this one
    QIODevice *socket = nullptr; // a child of the job while the transfer is under way
    Scgi::ResponseReader reader;
    QByteArray pending; // body bytes not yet emitted
    QByteArray responseHead; // while traced: the response's bytes up to its headers' end
    qint64 received = 0; // body bytes so far

    bool connected = false; // from here on the silence timeout runs
    int responseTimeout = 0;
    qint64 connectDue = 0;
    qint64 lastActivity = 0;
    qint64 deadline = 0;
    QElapsedTimer clock;
    QBasicTimer limitTimer; // the connect and silence timeouts and the deadline
};

TransferJob *post(const QUrl &url, const QByteArray &postData, const TransferOptions &options);

} // namespace Tenvo::ScgiTransfer
