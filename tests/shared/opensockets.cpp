/*
 * Counts this process's TCP connections by joining two views from /proc: the open descriptors give
 * the inodes of its sockets, and the IPv4 and IPv6 tables give a remote port for each inode. A
 * table row counts when its port fits and its inode is in the set.
 */
#include "opensockets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

// The inode numbers of the sockets among the process's open descriptors.
QSet<QByteArray> socketInodes()
{
    QSet<QByteArray> inodes;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo &entry :
         descriptors.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray target = QFile::encodeName(QFile::symLinkTarget(entry.filePath()));
        // symLinkTarget() may put a directory in front, so the marker is searched for;
        // "socket:[12345]" yields "12345".
        const int start = target.indexOf("socket:[");
        if (start >= 0)
            inodes.insert(target.mid(start + 8, target.indexOf(']', start) - start - 8));
    }
    return inodes;
}

} // namespace

int openConnectionsTo(quint16 port)
{
    const QSet<QByteArray> inodes = socketInodes();
    int connections = 0;
    bool readable = false;
    for (const char *table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        readable = true;
        file.readLine(); // the column titles
        // "sl local_address rem_address st ... uid timeout inode", addresses as HEX:PORT.
        for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 10)
                continue;
            const QByteArray &remote = fields.at(2);
            bool ok = false;
            // An address ending in ":1F90" gives port 8080.
            const uint remotePort = remote.mid(remote.indexOf(':') + 1).toUInt(&ok, 16);
            // A listening socket has remote port 0.
            const bool counted = port ? remotePort == port : remotePort != 0;
            if (ok && counted && inodes.contains(fields.at(9)))
                ++connections;
        }
    }
    // One readable table is enough; -1 means that neither could be opened.
    return readable ? connections : -1;
}
