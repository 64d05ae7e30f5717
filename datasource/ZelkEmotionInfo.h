/*
 * Declares the reference-counted face table, with pictures that are loaded separately from the
 * codes.
 */
#pragma once

#include <ZelkDataSource/IZelkEmotionInfo.h>

#include <cstdint>
#include <map>
#include <memory>

#include <QImage>

namespace Quarn {

class CZelkEmotionInfo : public IZelkEmotionInfo {
public:
    CZelkEmotionInfo();
    ~CZelkEmotionInfo() override;

    int AddRef() override;
    int Release() override;
    const wchar_t* GetFaceCode(int index) override;
    const wchar_t* GetFaceTipKey(int index) override;
    int GetFaceCount() override;
    std::wstring GetFaceDir() override;
    int FindFaceIndex(const wchar_t* text) override;
    QImage* GetFaceImage(int number) override;
    void LoadFaceImages() override;

private:
    int32_t m_nRef = 0;
    // Keyed by picture number from 1, not by table index. Adding entries leaves the QImage objects
    // where they are, so pointers already handed out stay valid.
    std::map<int, std::unique_ptr<QImage>> m_images;
};

} // namespace Quarn
