#include "bs2api/BS2_API2_CustomTypes.h"

#include <stdexcept>

#include "platform/error/PlainError.h"
#include "platform/json/Json.h"

void TIdName::Load(const TJsonValue& JV)
{
    WithPlainErrors([&] {
        for (const TJsonMember& member : JV.Members()) {
            if (member.Name == "id") {
                SetId(member.Value->ValueText());
            } else if (member.Name == "name") {
                SetName(member.Value->ValueText());
            }
        }
    });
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
