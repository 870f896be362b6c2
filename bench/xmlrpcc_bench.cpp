// The xmlrpc-c peer: the same workloads through xmlrpc-c's C serialize and parse
// functions and its curl client. Qt is used only to read the workload files and time.

#include "benchsupport.h"

#include <QJsonObject>
#include <QUrl>

#include <xmlrpc-c/base.h>
#include <xmlrpc-c/client.h>

#include <cstdio>
#include <cstdlib>

using namespace Bench;

namespace {

const QString tool = QStringLiteral("xmlrpc-c");

// The library reports errors through env, so this has to run before the result of a call is used.
void check(xmlrpc_env &env)
{
    if (env.fault_occurred) {
        std::fprintf(stderr, "xmlrpc-c fault %d: %s\n", env.fault_code, env.fault_string);
        std::exit(1);
    }
}

xmlrpc_value *recordValue(xmlrpc_env &env, const Record &record)
{
    // The UTF-8 copies are named locals because the build call below takes bare pointers into
    // them; they must live until it returns.
    const QByteArray name = record.name.toUtf8();
    const QByteArray tag0 = record.tags.value(0).toUtf8();
    const QByteArray tag1 = record.tags.value(1).toUtf8();
    const QByteArray tag2 = record.tags.value(2).toUtf8();
    // The arguments must match the format string in order and type, as a variadic call converts
    // nothing: "6" reads a pointer and then a size_t, hence the casts on the blob. "(sss)" fixes
    // the tags at three strings, and value() supplies an empty one where a record has fewer.
    xmlrpc_value *value = xmlrpc_build_value(
        &env, "{s:i,s:s,s:d,s:b,s:(sss),s:6}", "id", record.id, "name", name.constData(), "score",
        record.score, "active", xmlrpc_bool(record.active), "tags", tag0.constData(),
        tag1.constData(), tag2.constData(), "blob",
        reinterpret_cast<const unsigned char *>(record.blob.constData()),
        size_t(record.blob.size()));
    check(env);
    return value;
}

// The caller owns the returned reference and releases it with xmlrpc_DECREF.
xmlrpc_value *smallArguments(xmlrpc_env &env, const SmallCall &call)
{
    const QByteArray text = call.stringArg.toUtf8();
    xmlrpc_value *params
        = xmlrpc_build_value(&env, "(isd)", call.intArg, text.constData(), call.doubleArg);
    check(env);
    return params;
}

// The encoded bytes of one call, or exit on failure.
size_t serializeCall(xmlrpc_env &env, const char *method, xmlrpc_value *params)
{
    xmlrpc_mem_block *output = xmlrpc_mem_block_new(&env, 0);
    check(env);
    xmlrpc_serialize_call(&env, output, method, params);
    check(env);
    // The size has to be read before the block is freed.
    const size_t size = xmlrpc_mem_block_size(output);
    xmlrpc_mem_block_free(output);
    return size;
}

// There are three outcomes: a body that cannot be parsed sets env, a well-formed fault response
// sets faultString, and otherwise result holds a reference to release. The first two end the
// program, so a timed run contains successful parses only.
void parseResponse(xmlrpc_env &env, const QByteArray &body)
{
    xmlrpc_value *result = nullptr;
    int faultCode = 0;
    const char *faultString = nullptr;
    xmlrpc_parse_response2(&env, body.constData(), body.size(), &result, &faultCode, &faultString);
    check(env);
    if (faultString) {
        std::fprintf(stderr, "fault response %d: %s\n", faultCode, faultString);
        std::exit(1);
    }
    xmlrpc_DECREF(result);
}

void encodeBig(const QStringList &args)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *records = xmlrpc_array_new(&env);
    for (const Record &record : loadRecords(args.at(0))) {
        xmlrpc_value *value = recordValue(env, record);
        xmlrpc_array_append_item(&env, records, value);
        // The array holds its own reference to the item, so the one from recordValue is dropped
        // here.
        xmlrpc_DECREF(value);
    }
    // A parameter list with a single parameter, the whole array. It takes a further reference to
    // records, which is why both are released below. Building it here keeps the construction out
    // of the timing.
    xmlrpc_value *params = xmlrpc_build_value(&env, "(A)", records);
    check(env);
    size_t bytes = 0;
    const QVector<double> seconds = timeRepeated(
        intArgument(args.at(1)), [&] { bytes = serializeCall(env, "bench.store", params); });
    xmlrpc_DECREF(params);
    xmlrpc_DECREF(records);
    reportSeconds(QStringLiteral("encode-big"), tool, seconds, QLatin1String("bytes"),
                  double(bytes));
}

// The parser refuses documents above a process-wide size limit, so this must come before the first
// parse. It only ever raises the limit.
void allowBigResponses(size_t size)
{
    if (size > xmlrpc_limit_get(XMLRPC_XML_SIZE_LIMIT_ID))
        xmlrpc_limit_set(XMLRPC_XML_SIZE_LIMIT_ID, size);
}

void decodeBig(const QStringList &args)
{
    const QByteArray body = readFile(args.at(0));
    allowBigResponses(body.size());
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    const QVector<double> seconds
        = timeRepeated(intArgument(args.at(1)), [&] { parseResponse(env, body); });
    reportSeconds(QStringLiteral("decode-big"), tool, seconds, QLatin1String("bytes"),
                  double(body.size()));
}

void decodeRss(const QStringList &args)
{
    const QByteArray body = readFile(args.at(0));
    allowBigResponses(body.size());
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    // Read once the body is in memory, so that the body is already part of the earlier peak. The
    // parse runs just once, as the peak cannot be reset for another try.
    const long before = peakRssKiB();
    parseResponse(env, body);
    reportDecodeRss(tool, body.size(), before);
}

void smallCall(const QStringList &args)
{
    const SmallCall call = loadSmallCall(args.at(0));
    const QByteArray method = call.method.toUtf8();
    const QByteArray response = readFile(args.at(1));
    const int calls = intArgument(args.at(2));
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    // Each sample covers all the calls: 1000 calls and 5 repetitions give five timings of 1000
    // encodes and decodes each. Building and releasing the parameters is part of the timed work.
    const QVector<double> seconds = timeRepeated(intArgument(args.at(3)), [&] {
        for (int i = 0; i < calls; ++i) {
            xmlrpc_value *params = smallArguments(env, call);
            serializeCall(env, method.constData(), params);
            xmlrpc_DECREF(params);
            parseResponse(env, response);
        }
    });
    reportSeconds(QStringLiteral("small-call"), tool, seconds, QLatin1String("calls"), calls);
}

// Keeps a fixed number of asynchronous calls in flight: each response starts the next.
struct RoundTrip
{
    xmlrpc_client *client = nullptr;
    xmlrpc_server_info *server = nullptr;
    xmlrpc_value *params = nullptr;
    QByteArray method;
    int calls = 0;
    int issued = 0;
    int failures = 0;
    int done = 0;

    // Called by run to fill the window and by answered to refill it. With 3 calls and 2 in flight,
    // run issues two, the first answer issues the third, and later answers find issued equal to
    // calls and start nothing.
    void issue()
    {
        if (issued == calls)
            return;
        ++issued;
        xmlrpc_env env;
        xmlrpc_env_init(&env);
        // The handler gets this object back as its user data, so the object must stay in place
        // until the call is answered. All calls share the same params and method.
        xmlrpc_client_start_rpc(&env, client, server, method.constData(), params, &answered, this);
        check(env);
    }

    static void answered(const char *, const char *, xmlrpc_value *, void *self, xmlrpc_env *fault,
                         xmlrpc_value *)
    {
        auto *trip = static_cast<RoundTrip *>(self);
        // The counter moves only on a fault, and only the first one is printed. A fault still
        // counts as done below, or run would wait forever.
        if (fault->fault_occurred && trip->failures++ == 0)
            std::fprintf(stderr, "fault %d: %s\n", fault->fault_code, fault->fault_string);
        ++trip->done;
        trip->issue();
    }

    bool run(int count, int inFlight)
    {
        calls = count;
        issued = 0;
        done = 0;
        // A window larger than count is harmless, since issue returns once count calls have
        // started.
        for (int i = 0; i < inFlight; ++i)
            issue();
        // A call started from a response handler is not awaited by the event loop that
        // ran the handler, so the loop runs again until every call has been answered.
        while (done < calls)
            xmlrpc_client_event_loop_finish(client);
        return failures == 0;
    }
};

void roundTrip(const QStringList &args)
{
    const SmallCall call = loadSmallCall(args.at(1));
    const int calls = intArgument(args.at(2));
    const int inFlight = intArgument(args.at(3));
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    // Global setup comes before the client is created, and its teardown after the client is
    // destroyed.
    xmlrpc_client_setup_global_const(&env);
    check(env);
    xmlrpc_curl_xportparms curlParms{};
    xmlrpc_clientparms clientParms{};
    clientParms.transport = "curl";
    clientParms.transportparmsP = &curlParms;
    // The size tells the library how far into the struct the caller's fields reach, here up to and
    // including referer. Setting a later field means naming that one instead. The zeroed fields
    // leave the transport at its defaults.
    clientParms.transportparm_size = XMLRPC_CXPSIZE(referer);

    RoundTrip trip;
    xmlrpc_client_create(&env, XMLRPC_CLIENT_NO_FLAGS, "bench", "1", &clientParms,
                         XMLRPC_CPSIZE(transportparm_size), &trip.client);
    check(env);
    trip.server = xmlrpc_server_info_new(&env, args.at(0).toUtf8().constData());
    check(env);
    trip.params = smallArguments(env, call);
    trip.method = call.method.toUtf8();

    reportRoundTrip(tool, calls, inFlight, [&](int n) { return trip.run(n, inFlight); });

    // run returns only when every call has been answered, so nothing is still using these values.
    xmlrpc_DECREF(trip.params);
    xmlrpc_server_info_free(trip.server);
    xmlrpc_client_destroy(trip.client);
    xmlrpc_client_teardown_global_const();
}

} // namespace

int main(int argc, char **argv)
{
    // dispatch counts the words in each middle string, so they must agree with the args.at()
    // indexes the command uses: four words allow indexes 0 to 3.
    return dispatch(argc, argv,
                    {
                        {"encode-big", "RECORDS_JSON REPETITIONS", encodeBig},
                        {"decode-big", "BODY REPETITIONS", decodeBig},
                        {"decode-rss", "BODY", decodeRss},
                        {"small-call", "CALL_JSON RESPONSE CALLS REPETITIONS", smallCall},
                        {"round-trip", "URL CALL_JSON CALLS IN_FLIGHT", roundTrip},
                    });
}
