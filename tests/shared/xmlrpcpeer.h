#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

// A real Python xmlrpc.server on 127.0.0.1 (tests/shared/xmlrpc_peer.py, which lists its
// methods), for one test case or fixture. Its stderr goes to the test's stderr.
class XmlRpcPeer
{
public:
    XmlRpcPeer();
    ~XmlRpcPeer(); // stops the server process

    enum class Protocol { Http, Scgi };

    // Starts the server and waits (at most about 10 s) until it reports its port, or
    // listens on a Unix socket in a temporary folder. Returns false, with a warning saying
    // why, if it does not come up.
    bool start(Protocol protocol = Protocol::Http, bool unixSocket = false);
    // More arguments for the script, given before start(), such as "--multicall".
    QStringList extraArguments;

    // http://127.0.0.1:PORT/RPC2 or scgi://127.0.0.1:PORT/RPC2; on a Unix socket
    // http://localhost/RPC2 or scgi://localhost/RPC2.
    QUrl url() const;
    quint16 port() const;
    QString socketPath() const; // empty unless on a Unix socket

private:
    QProcess m_process;
    quint16 m_port = 0;
    Protocol m_protocol = Protocol::Http;
    QTemporaryDir m_folder;
    QString m_socketPath;
};
