/*
 * Searches the server's event log and loads the matches into the caller's list. Both getEvents
 * forms assemble a JSON query by hand, one from an optional starting datetime, the other from a
 * date range with a sort order, and pass it to SearchEvents while they hold the operation lock.
 * The order of the pieces matters: the datetime and device conditions end in a comma, so the event
 * type condition has to come last.
 */
#include "bs2api/BS2_API.h"

#include <cctype>
#include <stdexcept>

#include "bs2api/BS2_API_CustomTypes.h"
#include "bs2api/Wire.h"
#include "platform/convert/Convert.h"
#include "platform/json/Json.h"

namespace {

// The result is a view into the caller's text and lives no longer than it. The casts are needed
// because std::isspace is undefined for negative char values.
std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

/// The event-type codes as JSON numbers joined by commas. They stand unquoted in the body, so only decimal
/// integers pass: anything else is refused before a request is made.
std::string EventTypeCodes(const std::string& t_evttyp)
{
    // A blank list is not an error: it gives no codes, and the condition goes out with an empty
    // values array.
    if (Trimmed(t_evttyp).empty())
        return {};
    std::string codes;
    std::string_view rest = t_evttyp;
    for (;;) {
        const std::size_t comma = rest.find(',');
        // On the last code comma is npos, and substr then takes the whole remainder.
        const std::string_view code = Trimmed(rest.substr(0, comma));
        try {
            // The parsed number is written out afresh instead of copying the text, so " 12, 34 "
            // becomes 12,34.
            codes += std::to_string(StrToInt(code));
        } catch (const EConvertError&) {
            throw std::invalid_argument("Invalid event type list '" + t_evttyp +
                                        "': expected event type codes (integers) separated by commas");
        }
        if (comma == std::string_view::npos)
            return codes;
        codes += ',';
        rest.remove_prefix(comma + 1);
    }
}

// The pieces are the server's query form byte for byte, blanks after some colons included.
constexpr const char* DeviceCondition = R"({"column": "device_id","operator":0,"values":["<>"]},)";
constexpr const char* EventTypeCondition = R"({"column":"event_type_id","operator":2,"values":[)";

} // namespace

const TJsonValue* TDM_BS2API::getEvents(TResponse& response, TObjectList<TMarcatge>& marcatges,
                                        const std::string& t_datetime_ultim_llegit, const std::string& t_device,
                                        const std::string& t_evttyp)
{
    return LockedOperation([&] {
        std::string body = R"({"Query":{"limit":3000,"conditions":[)";
        // Without a starting datetime the condition is left out altogether, and the query filters
        // by device and event type alone.
        if (!t_datetime_ultim_llegit.empty())
            body += JsonBody(R"({"column": "datetime","operator": 5,"values": ["<>"]},)", {t_datetime_ultim_llegit});
        body += JsonBody(DeviceCondition, {t_device});
        body += EventTypeCondition + EventTypeCodes(t_evttyp) + "]}";
        // Closes the conditions array, the Query object and the body, in that order.
        body += "]}}";
        return SearchEvents(response, marcatges, std::move(body));
    });
}

const TJsonValue* TDM_BS2API::getEvents(TResponse& response, TObjectList<TMarcatge>& marcatges,
                                        const std::string& t_dInici, const std::string& t_dFi,
                                        const std::string& t_device, const std::string& t_evttyp, bool t_descending)
{
    return LockedOperation([&] {
        std::string body = JsonBody(R"({"Query":{"limit":3000,"conditions":[{"column":"datetime","operator":3,)"
                                    R"("values":["<>","<>"]},)",
                                    {t_dInici, t_dFi});
        body += JsonBody(DeviceCondition, {t_device});
        body += EventTypeCondition + EventTypeCodes(t_evttyp) + "]}";
        // The first bracket closes the conditions; orders is their sibling inside Query, which is
        // closed after it.
        body += R"(],"orders":[{"column":"datetime","descending":)";
        body += t_descending ? "true" : "false";
        body += "}]}}";
        return SearchEvents(response, marcatges, std::move(body));
    });
}

// Takes no lock itself: the callers hold it, so the reply cannot be replaced while its rows are
// read.
const TJsonValue* TDM_BS2API::SearchEvents(TResponse& response, TObjectList<TMarcatge>& marcatges, std::string body)
{
    const TJsonValue* reply =
        Call(response, {.Method = THttpMethod::Post, .Path = "events/search", .Body = std::move(body)});
    // On a failed response the list stays as it was, but the reply is still returned to the
    // caller.
    if (response.ok)
        AppendLoadedRows(*reply, "EventCollection", {.NonArrayRowsEndCollection = true}, marcatges);
    return reply;
}
