/*
 * Fills a user, with its group, custom fields and cards, from one JSON object, and finds a user's
 * position in a list. The user's load walks the object once and sends each known member to a
 * setter built for its kind, or to a helper for the nested lists. Those helpers append to lists
 * the user owns, so loading twice into the same user adds entries and does not replace them.
 */
#include "bs2api/BS2_API_CustomTypes.h"

#include <memory>

#include "bs2api/Wire.h"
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
    // These three build a setter for one field. The inner lambda captures a reference parameter by
    // reference, which binds it to the user's field itself, so it stays usable after the builder
    // has returned.
    const auto text = [](std::string& field) { return [&field](const TJsonValue& v) { field = v.ValueText(); }; };
    const auto integer = [](int& field) { return [&field](const TJsonValue& v) { field = IntegerOf(v); }; };
    const auto date = [](TDateTime& field) {
        return [&field](const TJsonValue& v) { field = ISO8601ToDate(v.ValueText()); };
    };
    WalkMembers(jv, {
                        {"user_id", text(FUserId)},
                        {"name", text(FName)},
                        {"disabled", text(FDisabled)},
                        {"email", text(FEmail)},
                        {"phone", text(FPhoneNumber)},
                        {"password_exists", text(FPasswordExist)},
                        {"photo_exists", text(FPhotoExist)},
                        {"pin_exists", text(FPinExist)},
                        {"status", text(FStatus)},
                        {"card_count", integer(FCardCount)},
                        {"face_template_count", integer(FFaceTemplateCount)},
                        {"fingerprint_template_count", integer(FFingerprintTemplateCount)},
                        {"last_modify", integer(FLastModify)},
                        {"start_datetime", date(FStartDatetime)},
                        {"expiry_datetime", date(FExpiryDatetime)},
                        {"photo",
                         [&](const TJsonValue& v) {
                             // When the photo is not wanted, FPhoto keeps what it held before; it
                             // is not cleared.
                             if (load_photo) {
                                 FPhoto = v.ValueText();
                             }
                         }},
                        {"user_group_id", [this](const TJsonValue& v) { UserGroup.Load(v); }},
                        {"user_custom_fields", [this](const TJsonValue& v) { LoadCustomFields(v); }},
                        {"cards", [this](const TJsonValue& v) { LoadCards(v); }},
                    });
}

// A value of another kind than expected (the server sends "" or null for an empty list) has no members or
// elements, so it is passed over.
void TUser::LoadCustomFields(const TJsonValue& fields)
{
    for (const auto& element : fields.Elements()) {
        // Declared inside the loop so each element starts empty and cannot inherit a name or value
        // from the one before it.
        std::string fieldName;
        std::string fieldValue;
        WalkMembers(*element,
                    {
                        {"item", [&](const TJsonValue& v) { fieldValue = v.ValueText(); }},
                        {"custom_field",
                         [&](const TJsonValue& v) {
                             WalkMembers(v, {{"name", [&](const TJsonValue& n) { fieldName = n.ValueText(); }}});
                         }},
                    });
        // Checked after the walk because "item" and "custom_field" may come in either order. An
        // item "B12" whose custom_field is named "Locker" is stored with Id "Locker" and Name
        // "B12"; an element without a field name is dropped, its value included.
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
        // An element without an "id" is skipped before a card is created for it. The other members
        // are optional, and one that is absent leaves the card's default, such as status 0 or a
        // false flag.
        const TJsonValue* id = element->Get("id");
        if (id == nullptr) {
            continue;
        }
        // Appended only once complete: a card whose status does not convert is dropped with the error.
        auto card = std::make_unique<TCard>();
        TCard& c = *card;
        c.SetId(id->ValueText());
        LookUpPaths(*element, {
                                  {"card_id", [&](const TJsonValue& v) { c.SetCardId(v.ValueText()); }},
                                  {"display_card_id", [&](const TJsonValue& v) { c.SetDisplayCardId(v.ValueText()); }},
                                  {"status", [&](const TJsonValue& v) { c.SetStatus(IntegerOf(v)); }},
                                  {"is_blocked", [&](const TJsonValue& v) { c.SetIsBlocked(CardFlag(v)); }},
                                  {"is_assigned", [&](const TJsonValue& v) { c.SetIsAssigned(CardFlag(v)); }},
                                  {"mobile_card", [&](const TJsonValue& v) { c.SetMobileCard(CardFlag(v)); }},
                              });
        // Moves ownership into the user's list; cards appended before a later one fails to convert
        // remain there.
        Cards.push_back(std::move(card));
    }
}

// Linear search comparing text exactly, so "7" does not find "007". An empty list gives -1, and a
// returned position holds only until the list is reordered or has items removed.
int TUsers::Find(const std::string& UserId) const
{
    for (std::size_t i = 0; i < user.size(); ++i) {
        if (user[i]->UserId() == UserId) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
