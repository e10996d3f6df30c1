#include "bs2api/BS2_API2_CustomTypes.h"

#include <stdexcept>

#include "platform/json/Json.h"

void TIdName::Load(const TJsonValue& JV)
{
    try {
        for (const TJsonMember& member : JV.Members()) {
            if (member.Name == "id") {
                SetId(member.Value->ValueText());
            } else if (member.Name == "name") {
                SetName(member.Value->ValueText());
            }
        }
    } catch (const std::exception& error) {
        throw std::runtime_error(error.what());
    }
}

std::string TUserGroups::FindId(const std::string& t_name) const
{
    for (const auto& group : userGroup) {
        if (group->Name() == t_name) {
            return group->Id();
        }
    }
    return {};
}
