/*
 * Fills a device record from one JSON object: plain members go through the setters, the nested
 * group and type objects load themselves, and a member absent from the JSON leaves its field
 * unchanged.
 */
#include "bs2api/BS2_API_CustomTypes.h"

#include "bs2api/Wire.h"
#include "platform/json/Json.h"

void TDevice::Load(const TJsonValue& jv)
{
    WalkMembers(jv, {
                        {"id", [this](const TJsonValue& v) { SetId(v.ValueText()); }},
                        {"name", [this](const TJsonValue& v) { SetName(v.ValueText()); }},
                        {"status", [this](const TJsonValue& v) { SetStatus(IntegerOf(v)); }},
                        {"device_group_id", [this](const TJsonValue& v) { DeviceGroup.Load(v); }},
                        {"device_type_id", [this](const TJsonValue& v) { DeviceType.Load(v); }},
                    });
}
