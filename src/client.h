#pragma once

#include "ostrel_export.h"
#include "query.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <type_traits>
#include <utility>

class QNetworkCookieJar;

namespace Ostrel {

namespace CallArguments {
// The parameters that each kind of call argument stands for, picked as the overloads of
// Client::call pick them, and a string literal as a string rather than as a bool.
inline QList<QVariant> of(const QList<QVariant> &args)
{
    return args;
}
/// A variant stays one parameter, even when it holds a list.
inline QList<QVariant> of(const QVariant &arg)
{
    return QList<QVariant>{arg};
}
inline QList<QVariant> of(int arg)
{
    return of(QVariant(arg));
}
inline QList<QVariant> of(bool arg)
{
    return of(QVariant(arg));
}
inline QList<QVariant> of(double arg)
{
    return of(QVariant(arg));
}
inline QList<QVariant> of(const QString &arg)
{
    return of(QVariant(arg));
}
inline QList<QVariant> of(const QByteArray &arg)
{
    return of(QVariant(arg));
}
inline QList<QVariant> of(const QDateTime &arg)
{
    return of(QVariant(arg));
}
/// One string parameter per entry, not one array.
inline QList<QVariant> of(const QStringList &arg)
{
    QList<QVariant> args;
    args.reserve(arg.size());
    for (const QString &entry : arg)
        args.append(entry);
    return args;
}
/// UTF-8 text as a string; a null pointer as nil.
inline QList<QVariant> of(const char *arg)
{
    return of(arg ? QVariant(QString::fromUtf8(arg)) : QVariant::fromValue(nullptr));
}

template<typename Arg, typename = void> struct IsArgument : std::false_type
{
};
template<typename Arg>
struct IsArgument<Arg, std::void_t<decltype(of(std::declval<const Arg &>()))>> : std::true_type
{
};

// Whether a receiver takes exactly Args: a callable, or a member function of Context.
template<typename Context, typename Receiver, typename... Args>
constexpr bool takes
    = std::is_invocable_v<
          Receiver,
          Args...> || (std::is_member_function_pointer_v<Receiver> && std::is_invocable_v<Receiver, Context *, Args...>);

// A receiver of message() takes its leading arguments, as string receivers may; nullptr
// stands for none.
template<typename Context, typename Receiver>
constexpr bool isResultReceiver
    = std::is_null_pointer_v<
          Receiver> || takes<Context, Receiver, const QList<QVariant> &, const QVariant &> || takes<Context, Receiver, const QList<QVariant> &> || takes<Context, Receiver>;

template<typename Context, typename Receiver>
constexpr bool isFaultReceiver
    = std::is_null_pointer_v<
          Receiver> || takes<Context, Receiver, int, const QString &, const QVariant &> || takes<Context, Receiver, int, const QString &> || takes<Context, Receiver, int> || takes<Context, Receiver>;

template<typename Arg, typename Context, typename OnResult, typename OnFault>
constexpr bool isFunctorCall
    = IsArgument<Arg>::value &&std::is_base_of_v<QObject, Context>
          &&isResultReceiver<Context, OnResult> &&isFaultReceiver<
              Context,
              OnFault> && !(std::is_null_pointer_v<OnResult> && std::is_null_pointer_v<OnFault>);

// Connects a receiver of one of a query's outcome signals; nullptr stands for none.
template<typename Signal, typename Context, typename Receiver>
void connectReceiver(Query *query, Signal signal, const Context *context, Receiver receiver)
{
    if constexpr (!std::is_null_pointer_v<Receiver>)
        QObject::connect(query, signal, context, std::move(receiver));
}
} // namespace CallArguments

/**
 * An XML-RPC endpoint: calls remote methods on one server over HTTP, asynchronously,
 * in the thread and event loop that own the client.
 *
 * Each call() names the remote method, its arguments, a receiver for the result and one
 * for a fault, in Qt's string form (SLOT(...) or SIGNAL(...)), and an optional @p id that
 * comes back with the outcome:
 *
 * \code
 * auto *client = new Ostrel::Client(QUrl(QStringLiteral("http://127.0.0.1:8000/RPC2")), this);
 * client->call(QStringLiteral("add"), QVariantList{2, 3},
 *              this, SLOT(onResult(QVariantList, QVariant)),
 *              this, SLOT(onFault(int, QString, QVariant)), QStringLiteral("sum"));
 * \endcode
 *
 * The result receiver gets (QList<QVariant> values, QVariant id), the fault receiver
 * (int code, QString text, QVariant id); see Query for the fault codes. Receivers may take
 * only the leading arguments, or none. Every call reports exactly once, from the event
 * loop, never from inside call(); settings changed later affect only later calls.
 *
 * Each call runs as a Query, a child of the client, which the client deletes after the
 * outcome was delivered. Destroying the client abandons every call still running: none of
 * them reports anything.
 *
 * A client and its calls belong to the client's thread. call() from another thread writes a
 * warning and makes no call. Moving a client with calls in flight to another thread ends
 * each of them there with the fault MovedToThreadError; the calls still running on a thread
 * that ends are abandoned and freed, as by destroying the client.
 */
class OSTREL_EXPORT Client : public QObject
{
    Q_OBJECT
public:
    explicit Client(QObject *parent = nullptr);
    /// Stores @p url as it is, even when it is invalid.
    explicit Client(const QUrl &url, QObject *parent = nullptr);
    ~Client() override;

    QUrl url() const;
    /// Stores @p url, or an empty URL if @p url is invalid.
    void setUrl(const QUrl &url);

    /// The User-Agent text; "Quenta XMLRPC resources" by default.
    QString userAgent() const;
    /// An empty text makes calls announce "Quenta-XMLRPC".
    void setUserAgent(const QString &userAgent);

    /// Whether calls answer only HTTP Digest authentication, with the URL's user info.
    bool isDigestAuthEnabled() const;
    void setDigestAuthEnabled(bool enabled);

    /**
     * Whether calls started afterwards write date-times in the compact XML-RPC form,
     * 20240517T08:30:00: the date-time's own wall-clock time, without a zone. By default
     * they use the extended form 2024-05-17T08:30:00Z, which some servers refuse
     * (supervisord, XmlRpc++, Perl's XMLRPC::Lite, Python's with use_builtin_types).
     */
    bool compactDateTimes() const;
    void setCompactDateTimes(bool compact);

    /**
     * Whether calls started afterwards write strings, string-list entries included, in
     * CDATA sections, as by default. Off, they are written as escaped text (&amp;, &lt;,
     * &gt;, and CR as &#13;), and a string of only white space as character references,
     * for servers that do not read CDATA (nzbget, XmlRpc++) or drop text that is only
     * white space. A server that reads XML reads the same values either way.
     */
    bool cdataStrings() const;
    void setCdataStrings(bool enabled);

    /**
     * The limit of each call as a whole, in milliseconds: from the start of its transfer to
     * its outcome, however steadily the server sends. 300000 (5 minutes) by default. A call
     * past it fails with ResponseTimeoutError and a text that names the whole-call limit.
     */
    int callTimeout() const;
    /// Applies to calls started afterwards; a value of 0 or less restores the default.
    void setCallTimeout(int msecs);

    /**
     * The largest response body a call accepts, in bytes, counted after decompression.
     * 128 MiB by default, which keeps the peak memory of a call under 1 GiB even for the
     * costliest shape: a decode needs up to about 6 times the body (see the README). A
     * larger response fails the call with ResponseTooLargeError, at once when its
     * Content-Length announces it. A response with markup that only the document decoder
     * reads (a document type, say), which costs up to about 42 times the body, is refused
     * the same way past 24 MiB, whatever this bound. Calls take at most what a QByteArray holds (with Qt 5,
     * 2 GiB less 64 bytes), whatever larger value is set.
     */
    qint64 maxResponseSize() const;
    /// Applies to calls started afterwards; a value of 0 or less restores the default.
    void setMaxResponseSize(qint64 bytes);

    /**
     * Values that go before the arguments of every call started afterwards, such as
     * aria2's "token:..." secret, a Bugzilla token or an OpenNebula session string. An
     * unsendable value among them fails each call with fault 3, as any argument does, and
     * is counted as the parameter it becomes. None by default.
     */
    QList<QVariant> leadingArguments() const;
    void setLeadingArguments(const QList<QVariant> &args);

    /**
     * An extra header for every request of the calls started afterwards, such as Tryton's
     * "Authorization: Session ...", a bearer token, an API key or a CSRF header. A null
     * @p value removes the header; names compare without regard to case, and setting a
     * name again replaces its value in place. A name must be an HTTP token, and a value may
     * hold HTAB but no other control character; the headers that the transport writes
     * itself (Host, Content-Length, Content-Type, Transfer-Encoding, Connection, Expect,
     * Accept-Encoding, User-Agent) are refused. What is refused writes a warning and is not
     * set.
     *
     * The headers go to the client's server and the redirects followed on the same host,
     * never to another host or into a proxy's CONNECT; a plain http:// request through a
     * proxy goes to the proxy as a whole, as every such request does. An Authorization
     * header takes the place of the credentials in the URL, which are then not used. A
     * Cookie header goes first in the one Cookie line, before the cookie jar's cookies.
     */
    void setRawHeader(const QByteArray &name, const QByteArray &value);
    /// The value of the header @p name, compared without regard to case; null if not set.
    QByteArray rawHeader(const QByteArray &name) const;
    /// The names of the headers set, in the order they were first set.
    QList<QByteArray> rawHeaderList() const;

    /**
     * Whether a call with credentials in its URL sends them as Basic in its first request,
     * as curl -u and Python's xmlrpc.client do, instead of waiting for the server to ask:
     * one request a call for a server that closes the connection after a 401. Over http://
     * the password then travels in clear, and a server that takes Digest alone refuses the
     * call with fault 110 without a Digest round. Off by default; setDigestAuthEnabled()
     * wins over it.
     */
    bool basicAuthFirst() const;
    void setBasicAuthFirst(bool enabled);

    /**
     * The cookie jar of the calls started afterwards: the cookies the server sets go into
     * it for the URL, and every request, redirects included, sends its cookiesForUrl().
     * Not owned, and followed if it is destroyed; nullptr, the default, means no cookies.
     * It may be shared with a QNetworkAccessManager (which takes ownership of a jar it is
     * given) or persisted by the application. A jar that lives in another thread is
     * refused with a warning. Cookies never pass to another client through the
     * connections kept open.
     */
    QNetworkCookieJar *cookieJar() const;
    void setCookieJar(QNetworkCookieJar *jar);

    /**
     * The Unix socket that calls connect to instead of the URL's host and port; empty, the
     * default, for none. Over HTTP the URL still gives the request path and the Host
     * header, as curl's --unix-socket does: an http://localhost/RPC2 URL with the path
     * /run/supervisor.sock reaches supervisord's default socket. With an scgi://localhost/
     * URL it carries SCGI. A socket that is missing, refuses or may not be opened fails the
     * call with ConnectionRefusedError, naming the path; a path longer than 107 bytes, the
     * most a Unix socket address holds, fails it with MalformedUrlError before connecting.
     */
    QString unixSocketPath() const;
    /// Applies to calls started afterwards.
    void setUnixSocketPath(const QString &path);

public Q_SLOTS:
    /// Calls @p method with one parameter per element of @p args.
    void call(const QString &method, const QList<QVariant> &args, QObject *msgObj,
              const char *messageSlot, QObject *faultObj, const char *faultSlot,
              const QVariant &id = QVariant());
    /// Calls @p method with @p arg as its only parameter, a list or map included.
    void call(const QString &method, const QVariant &arg, QObject *msgObj, const char *messageSlot,
              QObject *faultObj, const char *faultSlot, const QVariant &id = QVariant());
    void call(const QString &method, int arg, QObject *msgObj, const char *messageSlot,
              QObject *faultObj, const char *faultSlot, const QVariant &id = QVariant());
    void call(const QString &method, bool arg, QObject *msgObj, const char *messageSlot,
              QObject *faultObj, const char *faultSlot, const QVariant &id = QVariant());
    void call(const QString &method, double arg, QObject *msgObj, const char *messageSlot,
              QObject *faultObj, const char *faultSlot, const QVariant &id = QVariant());
    void call(const QString &method, const QString &arg, QObject *msgObj, const char *messageSlot,
              QObject *faultObj, const char *faultSlot, const QVariant &id = QVariant());
    void call(const QString &method, const QByteArray &arg, QObject *msgObj,
              const char *messageSlot, QObject *faultObj, const char *faultSlot,
              const QVariant &id = QVariant());
    void call(const QString &method, const QDateTime &arg, QObject *msgObj, const char *messageSlot,
              QObject *faultObj, const char *faultSlot, const QVariant &id = QVariant());
    /// Calls @p method with one string parameter per entry of @p arg (not one array).
    void call(const QString &method, const QStringList &arg, QObject *msgObj,
              const char *messageSlot, QObject *faultObj, const char *faultSlot,
              const QVariant &id = QVariant());

public:
    /**
     * Starts a call of @p method with one parameter per element of @p args, with all of
     * the client's settings, and returns its query: a child of the client, which the
     * client deletes after finished(). Connect its signals to member functions or lambdas
     * right away; nothing is reported from inside start():
     *
     * \code
     * Ostrel::Query *query = client->start(QStringLiteral("add"), {2, 3});
     * connect(query, &Ostrel::Query::message, this, [](const QVariantList &values) {
     *     qDebug() << values;
     * });
     * \endcode
     *
     * Called from a thread other than the client's, it writes a warning, makes no call and
     * returns nullptr.
     */
    Query *start(const QString &method, const QList<QVariant> &args,
                 const QVariant &id = QVariant());

    /// Calls @p method with the UTF-8 text @p arg as its only parameter, a string; a null
    /// @p arg is sent as nil. A string literal picks this rather than the bool overload.
    void call(const QString &method, const char *arg, QObject *msgObj, const char *messageSlot,
              QObject *faultObj, const char *faultSlot, const QVariant &id = QVariant());

    /**
     * Calls @p method with @p arg, which stands for its parameters as in the other call()
     * overloads (a list is one parameter per element, a QStringList one string per entry,
     * a string literal one string), and hands the outcome to callables: @p onResult gets
     * (QList<QVariant> values, QVariant id), @p onFault (int code, QString text,
     * QVariant id), or leading arguments of those. Either may be a member function of
     * @p context's class, or nullptr, but not both nullptr. They run in @p context's
     * thread, and never once @p context is destroyed:
     *
     * \code
     * client->call(QStringLiteral("add"), QVariantList{2, 3}, this,
     *              [](const QVariantList &values) { qDebug() << values; },
     *              [](int code, const QString &text) { qWarning() << code << text; });
     * \endcode
     */
    template<
        typename Arg, typename Context, typename OnResult, typename OnFault,
        std::enable_if_t<CallArguments::isFunctorCall<Arg, Context, OnResult, OnFault>, int> = 0>
    void call(const QString &method, const Arg &arg, const Context *context, OnResult onResult,
              OnFault onFault, const QVariant &id = QVariant())
    {
        Query *query = start(method, CallArguments::of(arg), id);
        if (!query)
            return;
        CallArguments::connectReceiver(query, &Query::message, context, std::move(onResult));
        CallArguments::connectReceiver(query, &Query::fault, context, std::move(onFault));
    }

    /// One event of a call's exchange with its server, for setTraceHandler().
    struct TraceEvent
    {
        enum Kind {
            RequestHeaders, ///< the request line and header lines, as sent
            RequestBody, ///< the request body, as sent
            ResponseHeaders, ///< the status line and header lines of one response
            ResponseBody, ///< the body that the call received, decoded
            Transport, ///< what the transport says: connects, reuses, redirects, auth rounds
        };
        Kind kind;
        QByteArray text;
        Query *query; ///< the call
    };
    using TraceHandler = std::function<void(const TraceEvent &event)>;

    /**
     * Hands @p handler every event of the exchange with the server of each call started
     * afterwards, in order, on the client's thread and never from inside the transport:
     * each request (a 401 round, a redirect and a retry included) with its headers and
     * body, each response's status line and headers, the final response body, decoded,
     * and what the transport says. The values of Authorization and Proxy-Authorization
     * (after a scheme libcurl sends: Basic, Digest, Bearer, Negotiate, NTLM), Cookie and
     * Set-Cookie, and the password of any URL, read "***";
     * bodies are as sent, so a secret that travels in the body (aria2's token) shows.
     * The handler may abort the call or destroy the client. An empty handler, the
     * default, traces nothing and costs nothing.
     *
     * \code
     * client->setTraceHandler([](const Ostrel::Client::TraceEvent &event) {
     *     qDebug() << event.kind << event.text;
     * });
     * \endcode
     */
    void setTraceHandler(TraceHandler handler);

    /// Aborts every call pending now, as Query::abort() does: each reports its own fault.
    void abortAll();
    /// The calls that have not yet reported their outcome, in the order they were made.
    QList<Query *> pendingCalls() const;

private Q_SLOTS:
    void queryFinished(Query *);

private:
    friend Query *startWithoutLeadingArguments(Client *client, const QString &method,
                                               const QList<QVariant> &args);

    class Private;
    Private *const d;
};

} // namespace Ostrel
