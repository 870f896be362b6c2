#include "openfiles.h"

#include <QDir>
#include <QFile>
#include <QSet>

namespace {

// The inodes of the sockets among the open descriptors ("socket:[12345]").
QSet<QByteArray> socketInodes()
{
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    QSet<QByteArray> inodes;
    for (const QString &name : descriptors.entryList(QDir::Files | QDir::System)) {
        const QByteArray target = QFile::symLinkTarget(descriptors.filePath(name)).toLatin1();
        const int start = target.indexOf("socket:[");
        if (start >= 0)
            inodes.insert(target.mid(start + 8).chopped(1));
    }
    return inodes;
}

} // namespace

int openConnectionsTo(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QSet<QByteArray> inodes = socketInodes();
    const QByteArray remote = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    int connections = 0;
    table.readLine(); // the column names
    while (!table.atEnd()) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        if (fields.size() <= 9 || !inodes.contains(fields.at(9)))
            continue;
        // A listening socket has no remote port.
        const QByteArray &remoteAddress = fields.at(2);
        if (port ? remoteAddress.endsWith(remote) : !remoteAddress.endsWith(":0000"))
            ++connections;
    }
    return connections;
}
