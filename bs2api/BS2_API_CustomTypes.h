#pragma once

#include <string>
#include <utility>

#include "bs2api/BS2_API2_CustomTypes.h"
#include "platform/datetime/DateTime.h"

class TJsonValue;

/// One card. The user's Load fills it from the user's "cards"; UserId and UserName are left to the card
/// lookup.
class TCard
{
public:
    const std::string& Id() const { return FId; }
    void SetId(std::string value) { FId = std::move(value); }
    const std::string& CardId() const { return FCardId; }
    void SetCardId(std::string value) { FCardId = std::move(value); }
    const std::string& DisplayCardId() const { return FDisplayCardId; }
    void SetDisplayCardId(std::string value) { FDisplayCardId = std::move(value); }
    int Status() const { return FStatus; }
    void SetStatus(int value) { FStatus = value; }
    bool IsBlocked() const { return FIsBlocked; }
    void SetIsBlocked(bool value) { FIsBlocked = value; }
    bool IsAssigned() const { return FIsAssigned; }
    void SetIsAssigned(bool value) { FIsAssigned = value; }
    bool MobileCard() const { return FMobileCard; }
    void SetMobileCard(bool value) { FMobileCard = value; }
    const std::string& UserId() const { return FUserId; }
    void SetUserId(std::string value) { FUserId = std::move(value); }
    const std::string& UserName() const { return FUserName; }
    void SetUserName(std::string value) { FUserName = std::move(value); }

private:
    std::string FId;
    std::string FCardId;
    std::string FDisplayCardId;
    int FStatus = 0;
    bool FIsBlocked = false;
    bool FIsAssigned = false;
    bool FMobileCard = false;
    std::string FUserId;
    std::string FUserName;
};

/// One BioStar 2 user with its group, its custom fields (field name in Id, value in Name) and its cards,
/// all owned by the user. Dates are in UTC.
class TUser
{
public:
    TIdName UserGroup;
    TObjectList<TIdName> CampsAfegits;
    TObjectList<TCard> Cards;

    TUser() = default;
    TUser(const TUser&) = delete;
    TUser& operator=(const TUser&) = delete;
    TUser(TUser&&) = default;
    TUser& operator=(TUser&&) = default;

    /// Walks the members of one user object in document order, applying each known member at once, so the
    /// later of two equal names wins; custom fields and cards are appended. "photo" is read only when
    /// `load_photo`. A member that does not convert ends the load with a std::runtime_error carrying the
    /// conversion's message; what was applied before it stays.
    void Load(const TJsonValue& jv, bool load_photo);

    const std::string& UserId() const { return FUserId; }
    void SetUserId(std::string value) { FUserId = std::move(value); }
    const std::string& Name() const { return FName; }
    void SetName(std::string value) { FName = std::move(value); }
    const std::string& Disabled() const { return FDisabled; }
    void SetDisabled(std::string value) { FDisabled = std::move(value); }
    int CardCount() const { return FCardCount; }
    void SetCardCount(int value) { FCardCount = value; }
    int FaceTemplateCount() const { return FFaceTemplateCount; }
    void SetFaceTemplateCount(int value) { FFaceTemplateCount = value; }
    int FingerprintTemplateCount() const { return FFingerprintTemplateCount; }
    void SetFingerprintTemplateCount(int value) { FFingerprintTemplateCount = value; }
    int LastModify() const { return FLastModify; }
    void SetLastModify(int value) { FLastModify = value; }
    const std::string& Email() const { return FEmail; }
    void SetEmail(std::string value) { FEmail = std::move(value); }
    const std::string& PhoneNumber() const { return FPhoneNumber; }
    void SetPhoneNumber(std::string value) { FPhoneNumber = std::move(value); }
    const std::string& PasswordExist() const { return FPasswordExist; }
    void SetPasswordExist(std::string value) { FPasswordExist = std::move(value); }
    const std::string& PhotoExist() const { return FPhotoExist; }
    void SetPhotoExist(std::string value) { FPhotoExist = std::move(value); }
    const std::string& Photo() const { return FPhoto; }
    void SetPhoto(std::string value) { FPhoto = std::move(value); }
    const std::string& PinExist() const { return FPinExist; }
    void SetPinExist(std::string value) { FPinExist = std::move(value); }
    const std::string& Status() const { return FStatus; }
    void SetStatus(std::string value) { FStatus = std::move(value); }
    TDateTime StartDatetime() const { return FStartDatetime; }
    void SetStartDatetime(TDateTime value) { FStartDatetime = value; }
    TDateTime ExpiryDatetime() const { return FExpiryDatetime; }
    void SetExpiryDatetime(TDateTime value) { FExpiryDatetime = value; }

private:
    void LoadMember(const std::string& name, const TJsonValue& value, bool load_photo);
    void LoadCustomFields(const TJsonValue& fields);
    void LoadCards(const TJsonValue& cards);

    std::string FUserId;
    std::string FName;
    std::string FDisabled = "false";
    int FCardCount = 0;
    int FFaceTemplateCount = 0;
    int FFingerprintTemplateCount = 0;
    int FLastModify = 0;
    std::string FEmail;
    std::string FPhoneNumber;
    std::string FPasswordExist;
    std::string FPhotoExist;
    std::string FPhoto;
    std::string FPinExist;
    std::string FStatus;
    TDateTime FStartDatetime;
    TDateTime FExpiryDatetime;
};

/// List holder for users; nothing fills message, status_code or total.
class TUsers
{
public:
    TObjectList<TUser> user;
    std::string message;
    std::string status_code;
    int total = 0;

    /// The position (from 0) of the first user whose UserId is exactly `UserId`, or -1.
    int Find(const std::string& UserId) const;
};
