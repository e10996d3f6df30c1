#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

class TJsonValue;

/// An ordered list that owns its items and frees them with itself.
template <class T> using TObjectList = std::vector<std::unique_ptr<T>>;

/// Id and name pair: a user's group or custom field, a door, a device, a group of the group search.
/// ParentId and ParentName exist but nothing fills them.
class TIdName
{
public:
    const std::string& Id() const { return FId; }
    void SetId(std::string value) { FId = std::move(value); }
    const std::string& Name() const { return FName; }
    void SetName(std::string value) { FName = std::move(value); }
    int ParentId() const { return FParentId; }
    void SetParentId(int value) { FParentId = value; }
    const std::string& ParentName() const { return FParentName; }
    void SetParentName(std::string value) { FParentName = std::move(value); }

    /// Walks the members of `JV` in document order: "id" and "name" set Id and Name to their value texts.
    /// A value that is no object sets nothing.
    void Load(const TJsonValue& JV);

private:
    std::string FId;
    std::string FName;
    int FParentId = 0;
    std::string FParentName;
};

/// List holder for the groups of the group search; nothing fills message or status_code.
class TUserGroups
{
public:
    TObjectList<TIdName> userGroup;
    std::string message;
    std::string status_code;

    /// The Id of the first group whose Name is exactly `t_name`, or the empty text.
    std::string FindId(const std::string& t_name) const;
};
