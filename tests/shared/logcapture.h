#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records every Qt log message (category, type and text) while it is alive, instead of
// printing it. One capture at a time; the previous message handler comes back on
// destruction. Messages from any thread are recorded.
class LogCapture
{
public:
    struct Message
    {
        QByteArray category;
        QtMsgType type;
        QString text;
        QByteArray file; // the source location, where the writer gave one
        int line;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<Message> messages() const;
    // The texts of the warnings in one category, in the order they were written.
    QStringList warnings(const QByteArray &category = QByteArrayLiteral("ordo.xmlrpcclient")) const;
    void clear();

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text);

    mutable QMutex m_mutex;
    QList<Message> m_messages;
    QtMessageHandler m_previous;
};
