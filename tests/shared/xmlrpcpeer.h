#pragma once

#include <QProcess>
#include <QUrl>

// A real Python xmlrpc.server on 127.0.0.1 (tests/shared/xmlrpc_peer.py, which lists its
// methods), for one test case or fixture. Its stderr goes to the test's stderr.
class XmlRpcPeer
{
public:
    XmlRpcPeer();
    ~XmlRpcPeer(); // stops the server process

    // Starts the server and waits (at most about 10 s) until it reports its port.
    // Returns false, with a warning saying why, if it does not come up.
    bool start();

    QUrl url() const; // http://127.0.0.1:PORT/RPC2
    quint16 port() const;

private:
    QProcess m_process;
    quint16 m_port = 0;
};
