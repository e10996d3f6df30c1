#include "bs2api/BS2_API_CustomTypes.h"

#include <memory>
#include <stdexcept>

#include "platform/convert/Convert.h"
#include "platform/error/PlainError.h"
#include "platform/json/Json.h"

namespace {

// Only the exact text "true" sets a flag: "True" and "1" leave it false, and nothing fails.
bool CardFlag(const TJsonValue& value)
{
    return value.ValueText() == "true";
}

} // namespace

void TUser::Load(const TJsonValue& jv, bool load_photo)
{
    WithPlainErrors([&] {
        for (const TJsonMember& member : jv.Members()) {
            LoadMember(member.Name, *member.Value, load_photo);
        }
    });
}

void TUser::LoadMember(const std::string& name, const TJsonValue& value, bool load_photo)
{
    static const std::pair<const char*, std::string TUser::*> texts[] = {
        {"user_id", &TUser::FUserId},          {"name", &TUser::FName},
        {"disabled", &TUser::FDisabled},       {"email", &TUser::FEmail},
        {"phone", &TUser::FPhoneNumber},       {"password_exists", &TUser::FPasswordExist},
        {"photo_exists", &TUser::FPhotoExist}, {"pin_exists", &TUser::FPinExist},
        {"status", &TUser::FStatus},
    };
    static const std::pair<const char*, int TUser::*> integers[] = {
        {"card_count", &TUser::FCardCount},
        {"face_template_count", &TUser::FFaceTemplateCount},
        {"fingerprint_template_count", &TUser::FFingerprintTemplateCount},
        {"last_modify", &TUser::FLastModify},
    };
    static const std::pair<const char*, TDateTime TUser::*> dates[] = {
        {"start_datetime", &TUser::FStartDatetime},
        {"expiry_datetime", &TUser::FExpiryDatetime},
    };
    for (const auto& [known, field] : texts) {
        if (name == known) {
            this->*field = value.ValueText();
            return;
        }
    }
    for (const auto& [known, field] : integers) {
        if (name == known) {
            this->*field = StrToInt(value.ValueText());
            return;
        }
    }
    for (const auto& [known, field] : dates) {
        if (name == known) {
            this->*field = ISO8601ToDate(value.ValueText());
            return;
        }
    }
    if (name == "photo") {
        if (load_photo) {
            FPhoto = value.ValueText();
        }
    } else if (name == "user_group_id") {
        UserGroup.Load(value);
    } else if (name == "user_custom_fields") {
        LoadCustomFields(value);
    } else if (name == "cards") {
        LoadCards(value);
    }
}

// A value of another kind than expected (the server sends "" or null for an empty list) has no members or
// elements, so it is passed over.
void TUser::LoadCustomFields(const TJsonValue& fields)
{
    for (const auto& element : fields.Elements()) {
        std::string fieldName;
        std::string fieldValue;
        for (const TJsonMember& member : element->Members()) {
            if (member.Name == "item") {
                fieldValue = member.Value->ValueText();
            } else if (member.Name == "custom_field") {
                for (const TJsonMember& inner : member.Value->Members()) {
                    if (inner.Name == "name") {
                        fieldName = inner.Value->ValueText();
                    }
                }
            }
        }
        if (!fieldName.empty()) {
            auto field = std::make_unique<TIdName>();
            field->SetId(std::move(fieldName));
            field->SetName(std::move(fieldValue));
            CampsAfegits.push_back(std::move(field));
        }
    }
}

void TUser::LoadCards(const TJsonValue& cards)
{
    for (const auto& element : cards.Elements()) {
        const TJsonValue* id = element->Get("id");
        if (id == nullptr) {
            continue;
        }
        // Appended only once complete: a card whose status does not convert is dropped with the error.
        auto card = std::make_unique<TCard>();
        card->SetId(id->ValueText());
        if (const TJsonValue* value = element->Get("card_id")) {
            card->SetCardId(value->ValueText());
        }
        if (const TJsonValue* value = element->Get("display_card_id")) {
            card->SetDisplayCardId(value->ValueText());
        }
        if (const TJsonValue* value = element->Get("status")) {
            card->SetStatus(StrToInt(value->ValueText()));
        }
        if (const TJsonValue* value = element->Get("is_blocked")) {
            card->SetIsBlocked(CardFlag(*value));
        }
        if (const TJsonValue* value = element->Get("is_assigned")) {
            card->SetIsAssigned(CardFlag(*value));
        }
        if (const TJsonValue* value = element->Get("mobile_card")) {
            card->SetMobileCard(CardFlag(*value));
        }
        Cards.push_back(std::move(card));
    }
}

int TUsers::Find(const std::string& UserId) const
{
    for (std::size_t i = 0; i < user.size(); ++i) {
        if (user[i]->UserId() == UserId) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
