#include "peertest.h"

#include "client.h"

#include <QtTest>

CallRecorder::Outcome PeerTest::callAndWait(const QString &method, const QVariantList &args)
{
    client->call(method, args, recorder, CallRecorder::messageSlot, recorder,
                 CallRecorder::faultSlot);
    if (!recorder->waitFor(1))
        return CallRecorder::Outcome();
    return recorder->outcomes.first();
}

void PeerTest::initTestCase()
{
    QVERIFY(peer.start());
}

void PeerTest::init()
{
    client = new Ostrel::Client(peer.url());
    recorder = new CallRecorder;
}

void PeerTest::cleanup()
{
    delete client;
    delete recorder;
}
