/*
 * Reads one user group or one card format from its JSON object through a table of paths, each
 * paired with the setter that takes the value found there.
 */
#include "bs2api/BS2_API2_CustomTypes.h"

#include "bs2api/Wire.h"
#include "platform/json/Json.h"

void T2UserGroup::Load(const TJsonValue& JV)
{
    LookUpPaths(JV, {
                        {"id", [this](const TJsonValue& v) { SetId(v.ValueText()); }},
                        {"name", [this](const TJsonValue& v) { SetName(v.ValueText()); }},
                        {"depth",
                         [&](const TJsonValue& v) {
                             SetDepth(IntegerOf(v));
                             // A group that names no parent is its own parent; Id is read as it stands now.
                             const TJsonValue* parent = JV.FindValue("parent_id.id");
                             // With id 5, depth 1 and no parent_id, ParentId becomes 5; with a
                             // parent_id object whose id is 2, it becomes 2.
                             SetParentId(parent ? parent->ValueText() : Id());
                         }},
                    });
}

// Length keeps its former value, 0 in a new object, when the path is absent.
void TWiegandFormat::Load(const TJsonValue& JV)
{
    LookUpPaths(JV, {
                        {"id", [this](const TJsonValue& v) { SetId(v.ValueText()); }},
                        {"name", [this](const TJsonValue& v) { SetName(v.ValueText()); }},
                        {"description", [this](const TJsonValue& v) { SetDescription(v.ValueText()); }},
                        {"length", [this](const TJsonValue& v) { SetLength(IntegerOf(v)); }},
                    });
}
