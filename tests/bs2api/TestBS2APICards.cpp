/*
 * Exercises the card operations of the client module against the simulator: reading the total,
 * paging through the list for one card id, and posting a card. Where a case needs an exact body or
 * status it scripts the reply; otherwise the simulator answers from the rows added to it. The
 * targets of the recorded requests show which pages were asked for, so tests that compare offsets
 * clear the record before the call they measure. Expected records are compared as one line of
 * text, which also reveals members left over from rows that did not match.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bs2api/BS2_API.h"
#include "bs2api/BS2_API_CustomTypes.h"
#include "platform/json/Json.h"
#include "tests/bs2api/BS2APITest.h"

namespace {

using namespace std::chrono_literals;

// The collection is pasted in as raw JSON, so a case can give it repeated names or values of the
// wrong type; the outcome around it is a success.
std::string Page(const std::string& collection)
{
    return R"({"CardCollection":)" + collection + R"(,"Response":{"code":"0","message":"Success"}})";
}

class BS2APICards : public TBS2APISignedIn
{
protected:
    /// Cards with ids 1..count and card ids 1001.., as the server keeps them.
    void AddCards(int count)
    {
        // Counting from 1 puts id 201, card id 1201, at offset 200, which makes it the first row
        // of the second page.
        for (int i = 1; i <= count; ++i)
            Sim().AddRow(TSimCollection::Cards, R"({"id":")" + std::to_string(i) + R"(","card_id":")" +
                                                    std::to_string(1000 + i) + R"(","status":"1"})");
    }

    /// The offsets of the pages asked for, joined by commas.
    std::string Offsets()
    {
        std::string offsets;
        for (const auto& r : Sim().Requests()) {
            // "&limit=200" has 10 characters, so this holds only if the target ends with it; a
            // request without it gives npos and fails.
            EXPECT_EQ(r.Target.find("&limit=200"), r.Target.size() - 10) << r.Target;
            const std::size_t at = r.Target.find("offset=");
            // "offset=" has 7 characters, and the number ends at the first '&':
            // "?offset=200&limit=200" yields "200". This needs offset to be the first parameter.
            offsets += (offsets.empty() ? "" : ",") + r.Target.substr(at + 7, r.Target.find('&') - at - 7);
        }
        return offsets;
    }

    TResponse Response;
    TCard Card;
};

TEST_F(BS2APICards, GetCardsReadsTheTotalOnceTheReplyIsTaken)
{
    // Within one collection the first "total" counts (450, not 9), but a later collection replaces
    // an earlier one (17, then 18). A missing total, or a collection that is no object, gives 0.
    const struct
    {
        int Status;
        std::string Body;
        int Total;
        std::string Error;
    } cases[] = {
        {200, Page(R"({"rows":[],"total":"450","total":"9"})"), 450, ""},
        {200, R"({"CardCollection":{"total":17},"CardCollection":{"total":"18"},"Response":{"code":"0"}})", 18, ""},
        {400, R"({"CardCollection":{"total":"3"},"Response":{"code":"400"}})", 3, ""},
        {200, R"({"Response":{"code":"0"}})", 0, ""},
        {200, Page(R"({"rows":[]})"), 0, ""},
        {200, R"({"CardCollection":"450","Response":{"code":"0"}})", 0, ""},
        {200, Page(R"({"total":"many"})"), 0, "'many' is not a valid integer value"},
        {200, Page(R"({"total":"2147483648"})"), 0, "'2147483648' is not a valid integer value"},
        // Before the reply is taken nothing is written.
        {200, "no json", 99, "BioStar 2 reply holds no JSON object (HTTP status 200)"},
        {503, Page(R"({"total":"5"})"), 99, "HTTPProtocolError:503"},
    };
    for (const auto& c : cases) {
        Sim().ScriptReply("GET", "/api/cards", Reply(c.Status, c.Body));
        // No reply holds 99, so a case that ends with 99 shows the call threw before it touched
        // total, and one that ends with 0 shows that total was reset.
        int total = 99;
        std::string error;
        try {
            API.getCards(Response, total, 0, 10);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(total, c.Total) << c.Body;
        EXPECT_EQ(error, c.Error) << c.Body;
    }
}

TEST_F(BS2APICards, GetCardPagesUntilTheCardOrTheTotal)
{
    // Pages hold 200 rows, and the scan stops once the next offset reaches the total: 200 cards
    // take one request, 201 take two and 450 take offsets 0, 200 and 400. An empty list still
    // costs one request.
    const struct
    {
        const char* Name;
        int Cards;
        std::string Sought;
        std::string Offsets;
        std::string FoundId; // empty: not found
    } cases[] = {
        {"NoCards", 0, "1001", "0", ""},
        {"OnePageExactly", 200, "none", "0", ""},
        {"OneMoreThanAPage", 201, "none", "0,200", ""},
        {"OnTheSecondPage", 201, "1201", "0,200", "201"},
        {"OnTheFirstPage", 450, "1004", "0", "4"},
        {"ThreePages", 450, "none", "0,200,400", ""},
        {"LeadingZeroDiffers", 10, "01003", "0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Cards of the case before would add to the count, so each case begins with a restart,
        // followed by a new sign-in.
        Restart(false);
        TResponse response;
        API.Login(response, Server().BaseUrl(), TSimulatorServer::AdminLogin, TSimulatorServer::AdminPassword);
        AddCards(c.Cards);
        // The sign-in's own request must go, because Offsets expects every recorded target to be a
        // card page.
        Sim().ClearRequests();
        TCard card;
        const TJsonValue* row = API.getCard(response, card, c.Sought);
        EXPECT_EQ(Offsets(), c.Offsets);
        // A card that is not there leaves ok false while the code is "0": the exchange succeeded,
        // only the search did not.
        EXPECT_EQ(response.ok, !c.FoundId.empty());
        EXPECT_EQ(response.code, "0");
        if (c.FoundId.empty()) {
            EXPECT_EQ(row, nullptr);
        } else {
            // ASSERT rather than EXPECT, since the next line dereferences row.
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->Get("id")->ValueText(), c.FoundId);
            EXPECT_EQ(card.Id(), c.FoundId);
            EXPECT_EQ(card.CardId(), c.Sought);
        }
    }
}

TEST_F(BS2APICards, GetCardFollowsWhatEachPageSays)
{
    const std::string other = R"({"id":"1","card_id":"other"})";
    const std::string wanted = R"({"id":"2","card_id":"abC"})";
    // "PageNotOk" holds the wanted row and a total of 1000, yet code "5" ends the scan after one
    // page without a match.
    const struct
    {
        const char* Name;
        // Replies for successive requests, the first for offset 0 and the next for offset 200.
        std::vector<std::string> Pages;
        std::string Offsets;
        bool Found;
        std::string Code;
        std::string Error;
    } cases[] = {
        // The total is read anew from every page: a page without one ends the scan.
        {"LaterPageWithoutTotal",
         {Page(R"({"total":"1000","rows":[)" + other + "]}"), Page(R"({"rows":[)" + other + "]}")},
         "0,200",
         false,
         "0",
         ""},
        {"NoTotal", {Page(R"({"rows":[)" + other + "]}")}, "0", false, "0", ""},
        {"PageNotOk",
         {R"({"CardCollection":{"total":"1000","rows":[)" + wanted + R"(]},"Response":{"code":"5"}})"},
         "0",
         false,
         "5",
         ""},
        {"RowsNotAnArrayEndsTheCollectionNotTheScan",
         {Page(R"({"total":"400","rows":"abC","rows":[)" + wanted + "]}"),
          Page(R"({"total":"400","rows":[)" + wanted + "]}")},
         "0,200",
         true,
         "0",
         ""},
        {"LettersMatchInCase", {Page(R"({"total":"1","rows":[{"card_id":"ABC"}]})")}, "0", false, "0", ""},
        {"Status401", {R"({"Response":{"code":"10","message":"Login required."}})"}, "0", false, "10", ""},
        {"Status500",
         {Page(R"({"total":"1","rows":[)" + wanted + "]}")},
         "0",
         false,
         "before",
         "HTTPProtocolError:500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The cases share one simulator, so the pages asked for by the case before are dropped
        // first.
        Sim().ClearRequests();
        // The status depends on the case's name: renaming "Status500" or "Status401" would send
        // 200 instead.
        const int status = std::string(c.Name) == "Status500" ? 500 : std::string(c.Name) == "Status401" ? 401 : 200;
        for (const auto& page : c.Pages)
            Sim().ScriptReply("GET", "/api/cards", Reply(status, page));
        TResponse response;
        // A marker that shows whether the outcome was read: it survives in the 500 case, where the
        // call throws first.
        response.code = "before";
        std::string error;
        // Stays null when getCard throws, which is what Found false expects of the 500 case.
        const TJsonValue* row = nullptr;
        try {
            row = API.getCard(response, Card, "abC");
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.Error);
        EXPECT_EQ(Offsets(), c.Offsets);
        EXPECT_EQ(response.ok, c.Found);
        EXPECT_EQ(row != nullptr, c.Found);
        EXPECT_EQ(response.code, c.Code);
    }
}

std::string Show(const TCard& card)
{
    // The flags take one position each, '-' when off: "-AM" is a card that is not blocked, is
    // assigned and is mobile.
    return card.Id() + "|" + card.CardId() + "|" + card.DisplayCardId() + "|" + std::to_string(card.Status()) + "|" +
           (card.IsBlocked() ? "B" : "-") + (card.IsAssigned() ? "A" : "-") + (card.MobileCard() ? "M" : "-") + "|" +
           card.UserId() + "|" + card.UserName();
}

// Members are written as they are read: rows that turn out not to match leave what came before their card id.
TEST_F(BS2APICards, GetCardWritesEveryRowUpToItsCardId)
{
    // The position of "card_id" in each row decides what is read. In the first row "is_blocked"
    // comes after it, in the third "status" does, and the second row repeats it with another
    // value.
    const std::string rows =
        R"({"total":"3","rows":[{"id":"1","display_card_id":"D1","status":"4","card_id":"A","is_blocked":"true"},)"
        R"("not an object",)"
        R"({"id":"2","card_id":"B","is_assigned":"1","mobile_card":"TRUE","is_blocked":"0",)"
        R"("user_id":{"id":"x","user_id":"u7","name":"Ann"},"display_card_id":"D2","card_id":"C"},)"
        R"({"id":"3","card_id":"B","status":"9"}]})";
    // Sought "B": row 1 leaves status 4 and stops at card id "A"; row 2 matches, so the rest of it
    // is read, and its later "card_id":"C" does not replace "B". Sought "Z": no row matches, id 3
    // comes from the last row, D1 and 4 from the first, and the 9 after the last card id is not
    // read.
    const struct
    {
        std::string Sought;
        std::string Card;
    } cases[] = {
        {"B", "2|B|D2|4|-AM|u7|Ann"},
        {"Z", "3|kept|D1|4|---||"},
        {"A", "1|A|D1|4|B--||"},
    };
    for (const auto& c : cases) {
        Sim().ScriptReply("GET", "/api/cards", Reply(200, Page(rows)));
        TCard card;
        // Shows that a card id is written on a match only: after the search for "Z" the text is
        // still there.
        card.SetCardId("kept");
        TResponse response;
        const TJsonValue* row = API.getCard(response, card, c.Sought);
        EXPECT_EQ(Show(card), c.Card) << c.Sought;
        EXPECT_EQ(row != nullptr, response.ok);
    }

    // A bad value after the matching card id leaves that card id set and the members behind it
    // unread ("late" is missing). In the last case the bad status comes before the card id, so
    // only id 6 is set.
    const struct
    {
        std::string Row;
        std::string Card;
        std::string Error;
    } failures[] = {
        {R"({"id":"5","card_id":"B","status":"x","display_card_id":"late"})", "5|B||0|---||",
         "'x' is not a valid integer value"},
        {R"({"card_id":"B","is_blocked":"yes"})", "|B||0|---||", "'yes' is not a valid boolean value"},
        {R"({"id":"6","status":"2147483648","card_id":"B"})", "6|||0|---||",
         "'2147483648' is not a valid integer value"},
    };
    for (const auto& f : failures) {
        Sim().ScriptReply("GET", "/api/cards", Reply(200, Page(R"({"total":"1","rows":[)" + f.Row + "]}")));
        TCard card;
        TResponse response;
        try {
            API.getCard(response, card, "B");
            // Reached only if the call returned, that is, if the bad value was accepted.
            ADD_FAILURE() << "accepted " << f.Row;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), f.Error);
        }
        EXPECT_EQ(Show(card), f.Card);
        EXPECT_FALSE(response.ok);
    }
}

// The lock is held from the first page to the last, so another thread's operation waits for the whole scan.
TEST_F(BS2APICards, GetCardKeepsOtherOperationsOutBetweenPages)
{
    // One card more than a page, so the scan has a gap between two requests into which another
    // operation could slip.
    AddCards(201);
    Sim().ClearRequests();
    // Only the delay is set. The scan still goes on to offset 200, as the order expected below
    // shows.
    TSimReply slow;
    slow.Delay = 300ms;
    Sim().ScriptReply("GET", "/api/cards", slow);
    std::thread scan([&] {
        TResponse response;
        TCard card;
        API.getCard(response, card, "none");
    });
    // Once the first page has reached the server the scan holds the lock; without this wait
    // getUser could run before the scan has begun.
    ASSERT_TRUE(Sim().WaitForRequest("GET", "/api/cards", 10s));
    TResponse response;
    TUser usr;
    // Called while the first page is still held back for 300 ms, so it has to wait for the lock.
    API.getUser(response, usr, TSimulatorServer::AdminUserId);
    scan.join();
    std::vector<std::string> order;
    for (const auto& r : Sim().Requests())
        order.push_back(r.Target);
    // Without a lock over the whole scan, the user request would stand between the two pages.
    EXPECT_EQ(order, (std::vector<std::string>{"/api/cards?offset=0&limit=200", "/api/cards?offset=200&limit=200",
                                               "/api/users/1"}));
}

TEST_F(BS2APICards, PostedCardIsFoundAgain)
{
    // With 250 rows in place the posted card becomes number 251, so finding it takes a second
    // page.
    AddCards(250);
    EXPECT_TRUE(API.postCard(Response, 0, 255, "0012", "3") != nullptr);
    EXPECT_TRUE(Response.ok);
    const auto stored = TJsonValue::Parse(Sim().Rows(TSimCollection::Cards).back());
    ASSERT_TRUE(stored);
    // Reads the stored row itself, to show that the 255 of the call arrives as the type inside
    // "card_type".
    EXPECT_EQ(stored->FindValue("card_type.type")->ValueText(), "255");
    const TJsonValue* row = API.getCard(Response, Card, "0012");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(Response.ok);
    // The leading zeros of "0012" survive the round trip, as the card id is handled as text and
    // not as a number.
    EXPECT_EQ(Show(Card), "251|0012|0012|1|---||");
}

} // namespace
