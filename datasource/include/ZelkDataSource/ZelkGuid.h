// Interface identifiers of the data-source library and its one export.
#pragma once

#include <cstdint>
#include <cstring>

namespace Quarn {

// The standard 16-byte interface identifier layout.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

inline bool operator==(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

using ZRESULT = int32_t;
constexpr ZRESULT ZQ_S_OK = 0;
constexpr ZRESULT ZQ_E_NOINTERFACE = static_cast<ZRESULT>(0x80004002u);

// {C66E60DE-20C0-4F44-9F56-7A6C608DC277}
constexpr GUID IID_IZelkEmotionInfo = {0xC66E60DE, 0x20C0, 0x4F44, {0x9F, 0x56, 0x7A, 0x6C, 0x60, 0x8D, 0xC2, 0x77}};
// {EFCF07E4-39D5-4195-B830-0B97FFD42078}
constexpr GUID IID_IZelkLanguage = {0xEFCF07E4, 0x39D5, 0x4195, {0xB8, 0x30, 0x0B, 0x97, 0xFF, 0xD4, 0x20, 0x78}};
// {59CFCA84-4204-468F-B3C7-0385C2E3713F}
constexpr GUID IID_IZelkIni = {0x59CFCA84, 0x4204, 0x468F, {0xB3, 0xC7, 0x03, 0x85, 0xC2, 0xE3, 0x71, 0x3F}};
// {5D2CA2A2-F5A5-4C02-905A-E24332E7D617}
constexpr GUID IID_IZelkShareData = {0x5D2CA2A2, 0xF5A5, 0x4C02, {0x90, 0x5A, 0xE2, 0x43, 0x32, 0xE7, 0xD6, 0x17}};
// {160567D6-4872-426A-AAF9-FF2271F75161}
constexpr GUID IID_IZelkRoster = {0x160567D6, 0x4872, 0x426A, {0xAA, 0xF9, 0xFF, 0x22, 0x71, 0xF7, 0x51, 0x61}};
// {9A87D608-87A5-4FF6-BF66-F7CEABF9F564}
constexpr GUID IID_IZelkLoginDB = {0x9A87D608, 0x87A5, 0x4FF6, {0xBF, 0x66, 0xF7, 0xCE, 0xAB, 0xF9, 0xF5, 0x64}};
// {8ABCF737-8904-1234-1177-FFF9B5C9F87D}
constexpr GUID IID_IZelkConfigDB = {0x8ABCF737, 0x8904, 0x1234, {0x11, 0x77, 0xFF, 0xF9, 0xB5, 0xC9, 0xF8, 0x7D}};
// {ACFF77F5-1245-8877-FA4F-5F778A2C1EB8}
constexpr GUID IID_IZelkImmsgDB = {0xACFF77F5, 0x1245, 0x8877, {0xFA, 0x4F, 0x5F, 0x77, 0x8A, 0x2C, 0x1E, 0xB8}};
// {2C58F2EC-FB32-4929-8003-739A1578409C}
constexpr GUID IID_IZelkAppManager = {0x2C58F2EC, 0xFB32, 0x4929, {0x80, 0x03, 0x73, 0x9A, 0x15, 0x78, 0x40, 0x9C}};
// {1CFF98F5-1231-9987-FE2F-9FF71A2C3E48}
constexpr GUID IID_IZelkMsgReportDB = {0x1CFF98F5, 0x1231, 0x9987, {0xFE, 0x2F, 0x9F, 0xF7, 0x1A, 0x2C, 0x3E, 0x48}};

// Signature of the export: the requested identifier and the caller's interface
// pointer variable, written only on success.
using ZQueryInterfaceFunc = ZRESULT (*)(const GUID* riid, void** ppv);

} // namespace Quarn

extern "C" Quarn::ZRESULT ZQueryInterface(const Quarn::GUID* riid, void** ppv);
