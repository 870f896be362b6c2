// Compiled, never run: the usual spellings of Client::call must each pick one overload,
// with g++ -pedantic-errors and with clang, so that the functor forms can never make a
// string-receiver call ambiguous or take it over.

#include <ostrel/client.h>

#include <QDateTime>
#include <QObject>
#include <QStringList>

using Ostrel::Client;
using Ostrel::Query;

namespace spelling {

class Window : public QObject
{
public:
    void onResult(const QList<QVariant> &, const QVariant &) { }
    void onValues(const QList<QVariant> &) { }
    void onFault(int, const QString &, const QVariant &) { }
    void onCode(int) { }
    void onNothing() { }
};

class DerivedWindow : public Window
{
};

using namespace Ostrel::CallArguments;
static_assert(!isFunctorCall<QVariantList, Window, const char *, Window *>);
static_assert(!isFunctorCall<QVariantList, Window, const char *, const char *>);
static_assert(!isFunctorCall<QVariantList, Window, std::nullptr_t, std::nullptr_t>);
static_assert(!isFunctorCall<QVariantList, Window, std::nullptr_t, Window *>);
static_assert(isFunctorCall<QVariantList, Window, decltype(&Window::onValues), std::nullptr_t>);
static_assert(isFunctorCall<int, DerivedWindow, std::nullptr_t, decltype(&Window::onCode)>);
// A fault receiver that cannot take the fault's leading arguments.
static_assert(
    !isFunctorCall<int, Window, decltype(&Window::onValues), decltype(&Window::onValues)>);
static_assert(!isFunctorCall<Window, Window, decltype(&Window::onNothing), std::nullptr_t>);

} // namespace spelling

using spelling::DerivedWindow;
using spelling::Window;

void spellings(Client *client, Window *window, DerivedWindow *derived)
{
    const QString method = QStringLiteral("m");
    const QVariant id(1);
    const char *text = "text";
    // The nine slots and the text overload, with and without an id, SLOT() and SIGNAL().
    client->call(method, QVariantList{1, 2}, window, SLOT(a()), window, SLOT(b()));
    client->call(method, QVariantList{1, 2}, window, SLOT(a()), window, SLOT(b()), id);
    client->call(method, QVariant(1), derived, SLOT(a()), derived, SIGNAL(b()));
    client->call(method, 1, window, SLOT(a()), nullptr, nullptr);
    client->call(method, 0, nullptr, nullptr, window, SLOT(b()), id);
    client->call(method, true, derived, SLOT(a()), window, SLOT(b()));
    client->call(method, 2.5, window, SLOT(a()), window, SLOT(b()), id);
    client->call(method, QStringLiteral("s"), window, SLOT(a()), window, SLOT(b()));
    client->call(method, QByteArray("b"), window, SLOT(a()), window, SLOT(b()), id);
    client->call(method, QDateTime(), window, SLOT(a()), window, SLOT(b()));
    client->call(method, QStringList{QStringLiteral("s")}, window, SLOT(a()), window, SLOT(b()));
    client->call(method, "literal", window, SLOT(a()), window, SLOT(b()));
    client->call(method, text, window, SLOT(a()), window, SLOT(b()), id);
    client->call(method, nullptr, window, SLOT(a()), window, SLOT(b()));
    // The functor forms: lambdas, member functions of the context's class or its base,
    // leading arguments, nullptr for one side.
    client->call(method, QVariantList{1}, window, &Window::onResult, &Window::onFault);
    client->call(method, 1, derived, &Window::onValues, &Window::onCode, id);
    client->call(
        method, "literal", window, [](const QVariantList &, const QVariant &) {}, nullptr);
    client->call(
        method, QStringList(), window, nullptr, [](int, const QString &) {}, id);
    client->call(
        method, text, window, [] {}, [] {});
    client->call(method, QVariantMap(), derived, &DerivedWindow::onNothing, nullptr);
    Query *query = client->start(method, {1, QStringLiteral("two")});
    QObject::connect(query, &Query::message, window, &Window::onResult);
    query->abort();
}
