/*
 * Lists cards page by page, searches those pages for one card, and posts a new card. The search
 * drives the listing: it asks for a page, walks its rows through a row reader that fills the
 * caller's card, and goes on until a row matches or the reported total is covered. Each operation
 * runs under the same lock, and the search takes it again for each page, so the lock must let its
 * holder enter a second time.
 */
#include "bs2api/BS2_API.h"

#include <cstdint>

#include "bs2api/BS2_API_CustomTypes.h"
#include "bs2api/Wire.h"
#include "platform/json/Json.h"

namespace {

// Serves both as the limit sent and as the step between offsets; if the two differed, the search
// would skip cards or read them twice.
constexpr int CardPage = 200;

/// Writes one row's members into `card` as they come, up to a "card_id" other than `card_id`. True when
/// the row is the card sought (a later "card_id" that differs ends the row but does not undo the match).
bool ReadCardRow(const TJsonValue& row, TCard& card, const std::string& card_id)
{
    // Stays false for a row without a "card_id", so such a row is never taken as the match.
    bool found = false;
    for (const TJsonMember& member : row.Members()) {
        const TJsonValue& value = *member.Value;
        if (member.Name == "card_id") {
            if (value.ValueText() != card_id) {
                return found;
            }
            found = true;
            card.SetCardId(value.ValueText());
        } else if (member.Name == "id") {
            card.SetId(value.ValueText());
        } else if (member.Name == "display_card_id") {
            card.SetDisplayCardId(value.ValueText());
        } else if (member.Name == "status") {
            card.SetStatus(IntegerOf(value));
        } else if (member.Name == "is_blocked") {
            card.SetIsBlocked(BooleanOf(value));
        } else if (member.Name == "is_assigned") {
            card.SetIsAssigned(BooleanOf(value));
        } else if (member.Name == "mobile_card") {
            card.SetMobileCard(BooleanOf(value));
        } else if (member.Name == "user_id" && value.IsObject()) {
            // The outer "user_id" is an object holding the owner's own "user_id" and "name"; a
            // plain value there is passed over and leaves the owner fields alone.
            for (const TJsonMember& owner : value.Members()) {
                if (owner.Name == "user_id") {
                    card.SetUserId(owner.Value->ValueText());
                } else if (owner.Name == "name") {
                    card.SetUserName(owner.Value->ValueText());
                }
            }
        }
    }
    return found;
}

} // namespace

const TJsonValue* TDM_BS2API::getCards(TResponse& response, int& total, int offset, int limit)
{
    return LockedOperation([&] {
        return CallReadingFirst(response,
                                {.Method = THttpMethod::Get,
                                 .Path = "cards",
                                 .Query = {{"offset", std::to_string(offset)}, {"limit", std::to_string(limit)}}},
                                [&](const TJsonValue& reply) {
                                    // Cleared first, so a reply without a total reports 0 and not
                                    // the figure the caller's variable held from an earlier page.
                                    total = 0;
                                    for (const TJsonMember& collection : reply.Members()) {
                                        if (collection.Name != "CardCollection" || !collection.Value->IsObject())
                                            continue;
                                        if (const TJsonValue* value = collection.Value->Get("total"))
                                            total = IntegerOf(*value);
                                    }
                                });
    });
}

const TJsonValue* TDM_BS2API::getCard(TResponse& response, TCard& card, const std::string& card_id)
{
    // Held across the pages so no other operation replaces a page's reply, or the row handed back.
    return LockedOperation([&]() -> const TJsonValue* {
        int total = 0;
        int offset = 0;
        // With a total of 450 the offsets run 0, 200, 400, and the search ends there because 450
        // is not above 600. With exactly 400 it ends after offset 200, so no empty page is
        // requested. A total of 0 ends it after the first page.
        for (;;) {
            const TJsonValue* page = getCards(response, total, offset, CardPage);
            if (!response.ok)
                return nullptr;
            // From here ok means "card found" and no longer "request succeeded". A search that
            // runs out of pages therefore returns null with ok false, even though its requests
            // went through.
            response.ok = false;
            const TJsonValue* found = nullptr;
            WalkRows(*page, "CardCollection", {.NonArrayRowsEndCollection = true, .SkipNonObjectRows = true},
                     [&](const TJsonValue& row) {
                         if (ReadCardRow(row, card, card_id)) {
                             response.ok = true;
                             found = &row;
                         }
                         // Ends the walk at the match, so no later row can write into the card.
                         return !response.ok;
                     });
            if (response.ok)
                return found;
            // In 64 bits: a total near the top of the 32-bit range must not wrap the next offset.
            if (static_cast<std::int64_t>(total) <= static_cast<std::int64_t>(offset) + CardPage)
                return nullptr;
            // Cannot overflow: this point is reached only when total, itself an int, is above
            // offset plus the page size.
            offset += CardPage;
        }
    });
}

const TJsonValue* TDM_BS2API::postCard(TResponse& response, std::uint8_t t_card_type_id, std::uint8_t t_card_type,
                                       const std::string& t_card_id, const std::string& t_wiegand_format_id)
{
    return LockedOperation([&] {
        // The values fill the "<>" marks in order, so the list must keep the order of the
        // template. The card id appears twice because it serves as both card_id and
        // display_card_id.
        return Call(response,
                    {.Method = THttpMethod::Post,
                     .Path = "cards",
                     .Body = JsonBody(R"({"CardCollection": {"rows": [{"card_type": {"id":"<>","type":"<>"},)"
                                      R"("card_id":"<>","display_card_id":"<>","idDel":false,)"
                                      R"("wiegand_format_id": {"id":"<>"}}]}})",
                                      {t_card_type_id, t_card_type, t_card_id, t_card_id, t_wiegand_format_id})});
    });
}
