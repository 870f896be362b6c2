#pragma once

#include "callrecorder.h"
#include "xmlrpcpeer.h"

#include <QObject>

// The base of tests that call Python's xmlrpc.server through the public API: the peer runs
// for the whole test case, and each test function gets a client of its own and a recorder
// for what the client's calls report.
class PeerTest : public QObject
{
    Q_OBJECT
protected:
    // Calls method through client and waits for the first outcome that recorder holds; a
    // Finished outcome if none came within 20 s.
    CallRecorder::Outcome callAndWait(const QString &method, const QVariantList &args);

    XmlRpcPeer peer;
    Ostrel::Client *client = nullptr;
    CallRecorder *recorder = nullptr;

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
};
