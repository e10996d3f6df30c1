/*
 * Checks how group and Wiegand format records load themselves from JSON by looking members up, and
 * how the group holders find an id by name. A table row pairs a loader built by Into with a JSON
 * text, the record as Show flattens it and the error text to expect. The parameterized test runs
 * the loader and compares both strings, so a load that throws still has its partly filled record
 * checked. The holder test at the end stands apart and runs one template over both holder types.
 */
#include "bs2api/BS2_API2_CustomTypes.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "platform/json/Json.h"

namespace {

std::string Show(const T2UserGroup& group)
{
    return group.Id() + "|" + group.Name() + "|" + std::to_string(group.Depth()) + "|" + group.ParentId() + "|" +
           group.ParentName();
}

std::string Show(const TWiegandFormat& format)
{
    return format.Id() + "|" + format.Name() + "|" + format.Description() + "|" + std::to_string(format.Length());
}

struct TLookupCase
{
    const char* Label;
    // Gives back the shown record; the text of a load failure goes to error, which is left alone
    // when the load succeeds.
    std::function<std::string(const char* json, std::string& error)> Load;
    const char* Json;
    const char* Shown;
    const char* Error; // empty: none
};

std::ostream& operator<<(std::ostream& os, const TLookupCase& c)
{
    return os << c.Label;
}

/// Loads into a record that `prepare` set up first, and shows it.
template <class T> std::function<std::string(const char*, std::string&)> Into(std::function<void(T&)> prepare = {})
{
    // The lambda holds its own copy of prepare, because it is called long after Into has returned.
    return [prepare](const char* json, std::string& error) {
        T record;
        if (prepare)
            prepare(record);
        const auto value = TJsonValue::Parse(json);
        // Thrown outside the try below, so a typo in a case's JSON ends the test instead of
        // passing for a load error.
        if (!value)
            throw std::invalid_argument(std::string("test JSON does not parse: ") + json);
        try {
            record.Load(*value);
        } catch (const std::runtime_error& e) {
            // A class derived from runtime_error is caught here too, but its typeid differs and
            // fails the case: exactly runtime_error is expected.
            EXPECT_EQ(typeid(e), typeid(std::runtime_error));
            error = e.what();
        }
        // Also reached after a failure, to show what was set before the throw: "GroupBadDepth"
        // gives "5|kept|0||", so id and name were in place and the parent was not.
        return Show(record);
    };
}

class PathLookups : public testing::TestWithParam<TLookupCase>
{
};

TEST_P(PathLookups, SetWhatThePathsFind)
{
    std::string error;
    EXPECT_EQ(GetParam().Load(GetParam().Json, error), GetParam().Shown);
    EXPECT_EQ(error, GetParam().Error);
}

// A parent's name is not taken over: the first case has "Staff" in its JSON, yet the last field of
// "7|Night shift|2|3|" is empty.
INSTANTIATE_TEST_SUITE_P(
    Records, PathLookups,
    testing::Values(
        TLookupCase{"GroupWithParent", Into<T2UserGroup>(),
                    R"({"depth":"2","id":"7","parent_id":{"id":"3","name":"Staff"},"name":"Night shift"})",
                    "7|Night shift|2|3|", ""},
        TLookupCase{"GroupWithoutDepthKeepsParentEmpty", Into<T2UserGroup>(),
                    R"({"id":"7","name":"N","parent_id":{"id":"3"}})", "7|N|0||", ""},
        TLookupCase{"GroupWithoutParentIsItsOwn", Into<T2UserGroup>(), R"({"id":"1","name":"All Users","depth":"0"})",
                    "1|All Users|0|1|", ""},
        // The own id is the one the record holds when "depth" is read, also from an earlier load.
        TLookupCase{"GroupWithoutIdTakesTheEarlierOne", Into<T2UserGroup>([](T2UserGroup& g) { g.SetId("old"); }),
                    R"({"depth":"1"})", "old||1|old|", ""},
        TLookupCase{"GroupParentNotAnObject", Into<T2UserGroup>(), R"({"id":"4","depth":"1","parent_id":"3"})",
                    "4||1|4|", ""},
        // A lookup finds the first of two equal names, unlike a walk.
        TLookupCase{"GroupFirstOfDuplicates", Into<T2UserGroup>(), R"({"id":"1","id":"2","name":"a","name":"b"})",
                    "1|a|0||", ""},
        TLookupCase{"GroupBadDepth", Into<T2UserGroup>(),
                    R"({"id":"5","name":"kept","depth":"deep","parent_id":{"id":"1"}})", "5|kept|0||",
                    "'deep' is not a valid integer value"},
        TLookupCase{"GroupNotAnObject", Into<T2UserGroup>(), R"("id")", "||0||", ""},
        TLookupCase{"FormatRow", Into<TWiegandFormat>(),
                    R"({"id":"1","name":"26 bit SIA Standard-H10301","description":"std","length":"26","Length":"9"})",
                    "1|26 bit SIA Standard-H10301|std|26", ""},
        TLookupCase{"FormatWithoutLength", Into<TWiegandFormat>(), R"({"name":"n"})", "|n||0", ""},
        TLookupCase{"FormatBadLength", Into<TWiegandFormat>(), R"({"length":"","id":"2"})", "2|||0",
                    "'' is not a valid integer value"},
        TLookupCase{"FormatStringRow", Into<TWiegandFormat>(), R"("26 bit")", "|||0", ""}),
    [](const testing::TestParamInfo<TLookupCase>& param) { return std::string(param.param.Label); });

template <class TGroups> void ExpectFindIdGivesTheFirstExactName()
{
    TGroups groups;
    EXPECT_EQ(groups.FindId("Staff"), "");
    for (const auto& [id, name] : {std::pair{"1", "All"}, {"2", "Staff"}, {"3", "Staff"}}) {
        // The record type is taken from the holder's own pointer type, since the two holders keep
        // different records.
        groups.userGroup.emplace_back(new typename decltype(TGroups::userGroup)::value_type::element_type());
        groups.userGroup.back()->SetId(id);
        groups.userGroup.back()->SetName(name);
    }
    // Records 2 and 3 are both named "Staff" and the earlier one wins; the next line shows that
    // case matters and that no match gives an empty id.
    EXPECT_EQ(groups.FindId("Staff"), "2");
    EXPECT_EQ(groups.FindId("staff"), "");
}

TEST(GroupHolders, FindIdGivesTheFirstExactName)
{
    ExpectFindIdGivesTheFirstExactName<TUserGroups>();
    ExpectFindIdGivesTheFirstExactName<T2UserGroups>();
}

} // namespace
