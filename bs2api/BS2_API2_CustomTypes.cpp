/*
 * Fills an id and name pair from a JSON object and finds a group's Id by its name, with one shared
 * search behind both list holders.
 */
#include "bs2api/BS2_API2_CustomTypes.h"

#include "bs2api/Wire.h"
#include "platform/json/Json.h"

namespace {

// A template because the two group types share no base class; it needs just Name() and Id() from
// TGroup.
template <class TGroup> std::string IdOfFirstNamed(const TObjectList<TGroup>& groups, const std::string& name)
{
    for (const auto& group : groups) {
        if (group->Name() == name) {
            return group->Id();
        }
    }
    return {};
}

} // namespace

void TIdName::Load(const TJsonValue& JV)
{
    WalkMembers(JV, {
                        {"id", [this](const TJsonValue& v) { SetId(v.ValueText()); }},
                        {"name", [this](const TJsonValue& v) { SetName(v.ValueText()); }},
                    });
}

std::string TUserGroups::FindId(const std::string& t_name) const
{
    return IdOfFirstNamed(userGroup, t_name);
}

std::string T2UserGroups::FindId(const std::string& t_name) const
{
    return IdOfFirstNamed(userGroup, t_name);
}
