#include "xmlrpcpeer.h"

#include <QDeadlineTimer>
#include <QtGlobal>

namespace {
constexpr int startTimeoutMs = 10000;
constexpr int stopTimeoutMs = 5000;
const QByteArray portPrefix = QByteArrayLiteral("PORT ");
} // namespace

XmlRpcPeer::XmlRpcPeer()
{
    // Only stderr is forwarded; stdout must stay readable here because the port arrives on it.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

XmlRpcPeer::~XmlRpcPeer()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The server exits when its stdin closes; kill it only if it does not.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(stopTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(stopTimeoutMs);
    }
}

bool XmlRpcPeer::start(Protocol protocol, bool unixSocket)
{
    const QString script = QStringLiteral(OSTREL_TEST_DATA_DIR "/shared/xmlrpc_peer.py");
    QStringList arguments{script};
    m_protocol = protocol;
    if (protocol == Protocol::Scgi)
        arguments << QStringLiteral("--scgi");
    if (unixSocket) {
        m_socketPath = m_folder.filePath(QStringLiteral("peer.sock"));
        arguments << QStringLiteral("--unix") << m_socketPath;
    }
    m_process.start(QStringLiteral(OSTREL_PYTHON), arguments + extraArguments);

    const QDeadlineTimer deadline(startTimeoutMs);
    while (!m_process.canReadLine()) {
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired()
            || !m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            qWarning("XmlRpcPeer: %s gave no port: %s", qPrintable(script),
                     qPrintable(m_process.errorString()));
            return false;
        }
    }
    const QByteArray line = m_process.readLine().trimmed();
    bool ok = false;
    const uint port = line.startsWith(portPrefix) ? line.mid(portPrefix.size()).toUInt(&ok) : 0;
    if (!ok || (port == 0) != unixSocket || port > 65535) {
        qWarning("XmlRpcPeer: unexpected first line from %s: %s", qPrintable(script),
                 line.constData());
        return false;
    }
    m_port = quint16(port);
    return true;
}

QUrl XmlRpcPeer::url() const
{
    const QString scheme
        = m_protocol == Protocol::Scgi ? QStringLiteral("scgi") : QStringLiteral("http");
    if (!m_socketPath.isEmpty())
        return QUrl(scheme + QStringLiteral("://localhost/RPC2"));
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/RPC2").arg(scheme).arg(m_port));
}

QString XmlRpcPeer::socketPath() const
{
    return m_socketPath;
}

quint16 XmlRpcPeer::port() const
{
    return m_port;
}
