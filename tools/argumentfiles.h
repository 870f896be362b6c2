#pragma once

#include <QByteArray>
#include <QString>

namespace Ostrel::Cli {

/// The most that one ARG reads from a file or from stdin: 64 MiB.
constexpr qint64 MaxArgumentFileSize = qint64(64) << 20;

// The bytes of a file an ARG names, or why it gives none.
struct FileContent
{
    QByteArray bytes;
    QString error; // a one-line reason that names the file; empty when bytes holds it
};

/// Reads the file @p name, or stdin when @p name is "-", up to MaxArgumentFileSize.
FileContent readArgumentFile(const QString &name);

/// How messages name the file @p name: "stdin" for "-".
QString argumentFileName(const QString &name);

/// Whether @p bytes are valid UTF-8.
bool isUtf8(const QByteArray &bytes);

} // namespace Ostrel::Cli
