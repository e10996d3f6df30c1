#include "bs2api/BS2_API.h"

#include <memory>

#include "bs2api/BS2_API_CustomTypes.h"
#include "bs2api/Wire.h"
#include "platform/json/Json.h"

namespace {

/// The first non-empty filter text that occurs in `name`, compared character for character; none for an
/// empty name.
bool NameMatches(const std::string& name, const std::vector<std::string>& filter)
{
    for (const std::string& text : filter)
        if (!text.empty() && name.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace

const TJsonValue* TDM_BS2API::getDevices(TResponse& response)
{
    return LockedOperation([&] { return Call(response, {.Method = THttpMethod::Get, .Path = "devices"}); });
}

const TJsonValue* TDM_BS2API::getDevicesList(TResponse& response, TDevices& devices)
{
    // Held across the request and the walk, so no other operation replaces the reply while it is read.
    return LockedOperation([&] {
        const TJsonValue* reply = getDevices(response);
        if (response.ok)
            AppendLoadedRows(*reply, "DeviceCollection", {}, devices.device);
        return reply;
    });
}

const TJsonValue* TDM_BS2API::getEventTypes(TResponse& response)
{
    return LockedOperation([&] { return Call(response, {.Method = THttpMethod::Get, .Path = "event_types"}); });
}

const TJsonValue* TDM_BS2API::getEventTypesList(TResponse& response, TEventTypes& event_types,
                                                const std::vector<std::string>& filter)
{
    return LockedOperation([&] {
        const TJsonValue* reply = getEventTypes(response);
        if (!response.ok)
            return reply;
        WalkRows(*reply, "EventTypeCollection", {}, [&](const TJsonValue& row) {
            const TJsonValue* name = row.Get("name");
            if (name != nullptr && NameMatches(name->ValueText(), filter)) {
                event_types.eventTypes.push_back(std::make_unique<TEventType>());
                event_types.eventTypes.back()->Load(row);
            }
            return true;
        });
        return reply;
    });
}

const TJsonValue* TDM_BS2API::getWiegandFormats(TResponse& response, TWiegandFormats& wiegandFormats)
{
    return LockedOperation([&] {
        // Rows are read whatever the outcome, and before it is read.
        return CallReadingFirst(
            response, {.Method = THttpMethod::Get, .Path = "cards/wiegand_formats"}, [&](const TJsonValue& reply) {
                AppendLoadedRows(reply, "WiegandFormatCollection", {}, wiegandFormats.wiegandFormat);
            });
    });
}
