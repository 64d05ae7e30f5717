// The three controls that draw the work-app catalogue: the vertical list of
// categories, one tile grid per category and one button per app.
#pragma once

#include <duilib/UIlib.h>

namespace DuiLib {

// The skin tag "VerticalWork" ("ver_worklayout"): before laying itself out,
// gives every category grid the height its buttons need at this width.
class CVerticalWorkUI : public CVerticalLayoutUI {
public:
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
};

// The grid of one category ("work_layout_prefix_" and the category id).
class CWorkLayoutUI : public CTileLayoutUI {
public:
    static constexpr int kItemWidth = 104;
    static constexpr int kItemHeight = 91;

    CWorkLayoutUI();
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    // A column is counted for every item width that can be taken from the
    // width while more than one item width remains, so an exact multiple of
    // the item width gives one column less and a width of one item or less
    // gives none (and height 0: the buttons are hidden). Otherwise the rows
    // times the item height, plus the top and bottom insets when the grid
    // holds anything.
    int GetRequiredHeight(int width) override;
};

// One app ("btn_work_select_prefix_" and the app id); its user data is the
// app's entry address.
class CButtonWorkUI : public CButtonUI {
public:
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
};

} // namespace DuiLib
