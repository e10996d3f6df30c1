#pragma once

#include <string>

/// Default of the shared security string, used while the settings key holds none of its own: 16 distinct
/// characters of the encoding's alphabet. An installation may store its own under RegPwdSecurityString
/// ("pwd-security-string") before any password is saved; passwords decode only with the string they were made with.
inline constexpr char DefaultPWDSecurityString[] = "Q7vK2pXe9LmZ4sRt";

/// The security string both programs encode and decode stored passwords with: the value "pwd-security-string"
/// of the settings key ConfigKey, or DefaultPWDSecurityString while that is missing or empty. Needs
/// InitParameters; raises as TAPIRegistry does when the settings key cannot be opened.
std::string PWDSecurityString();

/// The reversible encoding of stored passwords, and further text transformations; class functions only. Texts
/// are UTF-8 and are worked on as 16-bit characters (UTF-16 code units). Filler comes from one process-wide
/// random generator, seeded once from the clock; any thread may call.
class TCrypt
{
public:
    TCrypt() = delete;

    /// Filler, then two code characters per character of `Data`, each followed by filler; MinV and MaxV bound the
    /// filler runs. Empty for an unusable security string. Raises std::invalid_argument for a character that the
    /// security string cannot carry (code 16 × its length or more: 256 and up for 16 characters) and for text
    /// that is not UTF-8.
    static std::string EncodePWDEx(const std::string& Data, const std::string& SecurityString, int MinV, int MaxV);
    /// The decoded text; the one-character text of code 1 when decoding is impossible.
    static std::string DecodePWDEx(const std::string& Data, const std::string& SecurityString);
    /// `Count` characters drawn at random from `Chars`, no position twice; all of them, in random order, when
    /// `Count` exceeds their number.
    static std::string MakeRNDString(const std::string& Chars, int Count);
    /// A new usable security string: 16 distinct characters of the alphabet.
    static std::string GeneratePWDSecutityString();
    /// Every character replaced by its 16-bit complement; its own inverse. Complements in the surrogate range are
    /// written as single three-byte sequences, which the other functions read back.
    static std::string EnDeCrypt(const std::string& Value);
    /// The last (length mod 3) characters, then the triples from last to first, each reversed.
    static std::string EncryptDesordre(const std::string& Value);
    /// The inverse of EncryptDesordre.
    static std::string DecryptReordre(const std::string& Value);
    /// EncryptDesordre of the three-digit codes of `Codi`'s characters, "$" and the local "ddmmyyyyhh" of now.
    static std::string EncryptAmbDataActual(const std::string& Codi);
    /// True when `ValorEncriptat` carries `Codi` and today's local date (the hour is not compared). Raises
    /// EConvertError when a three-character group before the "$" is not a decimal number.
    static bool EsCorrecteValorAmdDataActual(const std::string& Codi, const std::string& ValorEncriptat);
};
